#pragma once

#include <expected>
#include <filesystem>

namespace sortbay {

// Renames within one file system and never replaces what is at `to`: a taken name fails
// with EEXIST, another file system with EXDEV (nothing is copied). Errors are errno values.
std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, int> rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to);

// A second name for the file at `from` (a link there is not followed); fails with the errno,
// EEXIST when `to` is taken, EXDEV on another file system, EPERM where the file system
// keeps no hard links.
std::expected<void, int> link_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the name `path` (a link itself, never its target); nothing there is success.
std::expected<void, int> remove_file(const std::filesystem::path& path);

// Removes `folder` only when it is empty.
std::expected<void, int> remove_empty_folder(const std::filesystem::path& folder);

}  // namespace sortbay
