#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/private_files.hpp"

namespace sortbay {

// Whoever can write to the installed copy's folders can replace `current` and have code run
// as its owner: the updater makes them private whatever the umask (create_private_folders),
// and refuses folders another user owns or can write to.

// Fails, saying why, when the copy's root, versions/ or packages/ is not a folder, belongs
// to another user or can be written by one by any means (check_private). A folder that
// does not exist yet passes.
std::expected<void, std::string> check_private_folders(const std::filesystem::path& root);

// Partial downloads in packages/ are named with this prefix and hold a lock on their open
// descriptor for as long as their download lives.
inline constexpr std::string_view DOWNLOAD_PREFIX = ".download-";

// Removes what a cut-off download, apply or removal left behind: partial downloads that no
// live download holds, signatures whose package is gone, `.current-N` links that were never
// renamed into place, and every folder in versions/ but the one `current` points at, `keep`
// and those a running program was started from (nothing there when `current` does not
// point at a version). Only under the copy's lock, which every download takes to make or
// store its files.
void clear_leftovers(const std::filesystem::path& root, const std::filesystem::path& keep = {});

}  // namespace sortbay
