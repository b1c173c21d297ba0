#include "platform/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>

namespace sortbay {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::expected<std::string, int> read_open_file(int fd, std::uint64_t max_bytes) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return std::unexpected(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    // Checked before anything is allocated: a sparse file can claim any size at all.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return std::unexpected(EFBIG);
    }

    try {
        std::string content;
        content.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::unexpected(errno);
            }
            if (got == 0) {
                return content;
            }
            // The file may grow while it is read.
            if (content.size() + static_cast<std::uint64_t>(got) > max_bytes) {
                return std::unexpected(EFBIG);
            }
            content.append(buffer, static_cast<std::size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(ENOMEM);
    }
}

constexpr int MAX_LINK_HOPS = 40;  // as the kernel allows
constexpr std::string_view TEMPORARY_SUFFIX = ".XXXXXX";

// What mkostemp puts in place of the X's.
bool is_temporary_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + TEMPORARY_SUFFIX.size() - 1) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `dir_fd` is the file open as `fd`.
bool names_open_file(int dir_fd, const char* name, int fd) {
    struct stat named;
    struct stat open;
    return fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 && same_file(named, open);
}

// Removes the temporary files of earlier saves of `name` that no save holds locked any
// more: what a crash in the middle of a save left behind.
void remove_abandoned_temporaries(const std::filesystem::path& folder, const std::string& name) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::string prefix = "." + name + ".";
    while (const dirent* entry = readdir(dir)) {
        if (!is_temporary_name(entry->d_name, prefix)) {
            continue;
        }
        const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The name must still be the file that was locked: a leftover removed meanwhile by
        // another save may have had its name reused by a new save.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && names_open_file(dirfd(dir), entry->d_name, fd)) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
        close(fd);
    }
    closedir(dir);
}

struct OwnTemporary {
    std::string path;
    int fd = -1;       // written
    int lock_fd = -1;  // holds the lock; -1 where the file system gives no locks
};

constexpr int TEMPORARY_TRIES = 100;

// A new temporary file in `folder` for the save of `name`, locked, so that another save
// does not take it for a leftover. Between its creation and its lock another save's
// clean-up may find it unlocked and remove it: a file that its name no longer names once it
// is locked is given up for a new one.
std::expected<OwnTemporary, int> create_own_temporary(const std::filesystem::path& folder, const std::string& name) {
    for (int tries = 1; tries <= TEMPORARY_TRIES; ++tries) {
        // Hidden, so that a crash's leftover does not show up as a file to sort.
        OwnTemporary own{.path = (folder / ("." + name + std::string(TEMPORARY_SUFFIX))).native()};
        own.fd = mkostemp(own.path.data(), O_CLOEXEC);
        if (own.fd < 0) {
            return std::unexpected(errno);
        }
        // The lock is held through a second, read-only handle: the written one is closed
        // before the rename, so that a watcher of the folder sees the name appear once, whole.
        own.lock_fd = open(own.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (own.lock_fd < 0) {
            const int code = errno;
            close(own.fd);
            if (code == ENOENT) {
                continue;  // already taken for a leftover
            }
            unlink(own.path.c_str());
            return std::unexpected(code);
        }
        if (flock(own.lock_fd, LOCK_EX) != 0) {
            // This file system gives no locks, so no save can lock a leftover either.
            close(own.lock_fd);
            own.lock_fd = -1;
            return own;
        }
        struct stat written;
        struct stat locked;
        if (fstat(own.fd, &written) == 0 && fstat(own.lock_fd, &locked) == 0 && same_file(written, locked) &&
            names_open_file(AT_FDCWD, own.path.c_str(), own.fd)) {
            return own;
        }
        close(own.fd);
        close(own.lock_fd);
    }
    return std::unexpected(EAGAIN);
}

}  // namespace

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<std::string, int> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // O_NONBLOCK so that a FIFO in the file's place cannot hang the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    std::expected<std::string, int> content = read_open_file(fd, max_bytes);
    close(fd);
    return content;
}

std::expected<void, int> create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(error.value());
    }
    return {};
}

std::expected<std::filesystem::path, int> link_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0; hops < MAX_LINK_HOPS; ++hops) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return current;  // a new file, or the one a dangling link names
            }
            return std::unexpected(errno);
        }
        if (!S_ISLNK(info.st_mode)) {
            return current;
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) {
            return std::unexpected(error.value());
        }
        // A relative target is relative to the folder that holds the link.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::unexpected(ELOOP);
}

std::expected<void, int> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // Through a link the target is replaced in its own folder, so the link stays and the
    // rename never crosses into another file system.
    const std::expected<std::filesystem::path, int> target = link_target(path);
    if (!target) {
        return std::unexpected(target.error());
    }
    struct stat old;
    const bool replaces = stat(target->c_str(), &old) == 0;
    if (replaces && !S_ISREG(old.st_mode)) {
        // A folder, a device or a FIFO is not a file to replace.
        return std::unexpected(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    }

    const std::filesystem::path folder = folder_of(*target);
    const std::string name = target->filename().native();
    remove_abandoned_temporaries(folder, name);
    std::expected<OwnTemporary, int> own = create_own_temporary(folder, name);
    if (!own) {
        return std::unexpected(own.error());
    }
    const std::string& temporary = own->path;
    const int fd = own->fd;
    const int lock_fd = own->lock_fd;

    // The first failure decides the result; the temporary file goes with it.
    int code = 0;
    if (replaces && fchmod(fd, old.st_mode & 07777) != 0) {
        code = errno;
    }
    if (code == 0) {
        if (std::expected<void, int> written = write_all(fd, bytes); !written) {
            code = written.error();
        }
    }
    if (code == 0 && fsync(fd) != 0) {
        code = errno;
    }
    if (close(fd) != 0 && code == 0) {
        code = errno;
    }
    if (code == 0 && rename(temporary.c_str(), target->c_str()) != 0) {
        code = errno;
    }
    if (code != 0) {
        unlink(temporary.c_str());
    }
    if (lock_fd >= 0) {
        close(lock_fd);
    }
    if (code != 0) {
        return std::unexpected(code);
    }

    // The new content is in place by now; flushing the folder only makes the rename
    // itself survive a power cut, so a failure there is not worth reporting.
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        fsync(folder_fd);
        close(folder_fd);
    }
    return {};
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), waited_(other.waited_) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.fd_;
        waited_ = other.waited_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::expected<FileLock, int> lock_file(const std::filesystem::path& path) {
    // Read-only is enough for flock, and works in a folder that can no longer be written.
    // O_NONBLOCK: a FIFO put there must not hang the open.
    constexpr int FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    FileLock lock;
    for (int tries = 0; lock.fd_ < 0 && tries < TEMPORARY_TRIES; ++tries) {
        lock.fd_ = open(path.c_str(), FLAGS);
        if (lock.fd_ >= 0 || errno != ENOENT) {
            break;
        }
        lock.fd_ = open(path.c_str(), FLAGS | O_CREAT | O_EXCL, 0600);
        if (lock.fd_ >= 0 && fchmod(lock.fd_, 0600) != 0) {
            // The umask may take bits from 0600; they are given back, or the file not used.
            return std::unexpected(errno);
        }
        if (lock.fd_ < 0 && errno != EEXIST) {
            break;
        }
        // EEXIST: made by another meanwhile, and opened as it is on the next try.
    }
    if (lock.fd_ < 0) {
        return std::unexpected(errno);
    }
    struct stat info;
    if (fstat(lock.fd_, &info) != 0) {
        return std::unexpected(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    if (flock(lock.fd_, LOCK_EX | LOCK_NB) == 0) {
        return lock;
    }
    if (errno != EWOULDBLOCK) {
        return std::unexpected(errno);
    }
    lock.waited_ = true;
    while (flock(lock.fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
    return lock;
}

}  // namespace sortbay
