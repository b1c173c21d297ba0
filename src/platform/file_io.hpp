#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sortbay {

// Far above any file the program reads whole (settings, user-dirs.dirs), and far below
// what memory allows. The run log has its own bound.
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

// Where a write to `path` lands: the path itself, or, through symbolic links, the path the
// last link names (which may not exist yet). Fails with ELOOP on a loop of links.
std::expected<std::filesystem::path, int> link_target(const std::filesystem::path& path);

// Replaces the file at `path`, or at the end of its links, with exactly `bytes`, or leaves
// it as it was: the text goes to a new hidden temporary file beside the target (flushed to
// disk, with the old file's permission bits, 0600 for a new file) that is then renamed over
// it, so a link stays a link. An existing target that is not a regular file is refused
// (EISDIR, EINVAL). Temporary files that earlier saves of the same file abandoned in a
// crash are removed first; a temporary file that another save still owns never is. On
// failure the temporary file is removed and the errno returned.
std::expected<void, int> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// An exclusive advisory lock on a file, held until the object goes. Processes that lock the
// same file take turns; the lock goes with the process, also when it is killed.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();

    bool held() const { return fd_ >= 0; }
    // Whether another holder had to be waited for.
    bool waited() const { return waited_; }

private:
    friend std::expected<FileLock, int> lock_file(const std::filesystem::path& path);
    int fd_ = -1;
    bool waited_ = false;
};

// Locks the regular file at `path`, waiting while another holds it. A missing file is
// created 0600 whatever the umask; a link there is never followed (ELOOP), and anything but
// a regular file is refused (EINVAL). Fails with the errno.
std::expected<FileLock, int> lock_file(const std::filesystem::path& path);

}  // namespace sortbay
