#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sortbay {

// Far above any file the program reads (settings, run log, user-dirs.dirs), and far below
// what memory allows.
inline constexpr std::uint64_t MAX_READ_BYTES = std::uint64_t{256} << 20;

// The whole content of a regular file. A folder fails with EISDIR, anything else that is
// not a regular file (a FIFO, a device) with EINVAL, instead of blocking or reading forever;
// a file longer than `max_bytes` with EFBIG, before anything is read, and running out of
// memory with ENOMEM.
std::expected<std::string, int> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = MAX_READ_BYTES);

// Writes all of `bytes` to `fd`, going on after short writes and interruptions.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Creates the folder and every missing parent; an existing folder is success.
std::expected<void, int> create_folders(const std::filesystem::path& folder);

// Replaces `path` with exactly `bytes`, or leaves it as it was: the text goes to a new
// temporary file beside it (mode 0600, flushed to disk) that is then renamed over it.
// On failure the temporary file is removed and the errno is returned.
std::expected<void, int> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace sortbay
