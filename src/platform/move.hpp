#pragma once

#include <expected>
#include <filesystem>

namespace sortbay {

// Renames within one file system and never replaces what is at `to`: a taken name fails
// with EEXIST, another file system with EXDEV (nothing is copied). Errors are errno values.
std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, int> rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to);

// Removes `folder` only when it is empty.
std::expected<void, int> remove_empty_folder(const std::filesystem::path& folder);

}  // namespace sortbay
