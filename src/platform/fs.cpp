#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <limits>
#include <system_error>

namespace sortbay {

namespace {

std::int64_t to_ns(std::int64_t seconds, long nanoseconds) {
    constexpr std::int64_t NS = 1'000'000'000;
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    if (seconds > (MAX - nanoseconds) / NS) {
        return MAX;
    }
    if (seconds < MIN / NS + 1) {
        return MIN;
    }
    return seconds * NS + nanoseconds;
}

// One look at a name, the name itself (a link is not followed): everything a listing, the
// identity of a file and the test before a move need, in one call.
bool look_at(int dir_fd, const char* name, struct statx& info) {
    return statx(dir_fd, name, AT_SYMLINK_NOFOLLOW,
                 STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) == 0;
}

bool is_regular(const struct statx& info) {
    return (info.stx_mask & STATX_TYPE) != 0 && S_ISREG(info.stx_mode);
}

FileId file_id_of(const struct statx& info) {
    const statx_timestamp& time = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
    return FileId{
        .device = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor,
        .inode = info.stx_ino,
        .stamp = static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec,
    };
}

bool may_be_regular(unsigned char type) {
    return type == DT_REG || type == DT_UNKNOWN;
}

// The signal the kernel sends when another process opens a file while this one holds a
// lease on it. SIGIO, the default, ends the process. These two are dropped unseen while
// the program leaves them at their default action (or ignores them), so one of those is
// chosen; a program that handles both gets no lease test rather than a stray signal.
int quiet_lease_signal() {
    for (const int candidate : {SIGURG, SIGWINCH}) {
        struct sigaction action;
        if (sigaction(candidate, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
            (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN)) {
            return candidate;
        }
    }
    return 0;
}

// file_in_use, with the signal chosen once per listing rather than once per file.
bool lease_test(int dir_fd, const char* name, int lease_signal) {
    if (lease_signal == 0) {
        return false;  // nothing can be told without disturbing the program
    }
    // O_NONBLOCK: a file swapped for a FIFO after it was examined must not hang the scan.
    const int fd = openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    bool in_use = false;
    // Set before the lease exists: a break may come the moment it is granted.
    if (fcntl(fd, F_SETSIG, lease_signal) != 0) {
        close(fd);
        return false;
    }
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
        // EINVAL / ENOLCK: this file system gives no leases, so nothing can be told.
        in_use = errno == EAGAIN;
    }
    close(fd);
    return in_use;
}

}  // namespace

bool file_in_use(int dir_fd, const char* name) {
    return lease_test(dir_fd, name, quiet_lease_signal());
}

std::optional<ListedFile> regular_file_at(int dir_fd, const char* name) {
    struct statx info;
    if (!look_at(dir_fd, name, info) || !is_regular(info)) {
        return std::nullopt;
    }
    return ListedFile{
        .name = name,
        .identity = file_id_of(info),
        .size = info.stx_size,
        .modified_ns = to_ns(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec),
    };
}

std::expected<std::vector<ListedFile>, int> list_files(const std::filesystem::path& folder,
                                                       const InUseTestFilter& needs_test) {
    const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        return std::unexpected(errno);
    }
    DIR* dir = fdopendir(dir_fd);
    if (dir == nullptr) {
        const int code = errno;
        close(dir_fd);
        return std::unexpected(code);
    }

    const int lease_signal = quiet_lease_signal();
    std::vector<ListedFile> files;
    while (const dirent* entry = readdir(dir)) {
        // Hidden names, "." and ".." included.
        if (entry->d_name[0] == '.' || !may_be_regular(entry->d_type)) {
            continue;
        }
        std::optional<ListedFile> found = regular_file_at(dir_fd, entry->d_name);
        if (!found) {
            continue;
        }
        ListedFile& file = files.emplace_back(std::move(*found));
        if (!needs_test || needs_test(file)) {
            file.in_use = lease_test(dir_fd, entry->d_name, lease_signal);
        }
    }
    closedir(dir);
    return files;
}

bool replaced_since_listed(const std::filesystem::path& path, const FileId& listed) {
    struct statx info;
    if (!look_at(AT_FDCWD, path.c_str(), info)) {
        return false;
    }
    const FileId now = file_id_of(info);
    return !is_regular(info) || now.device != listed.device || now.inode != listed.inode;
}

std::expected<NameSet, int> list_names(const std::filesystem::path& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return std::unexpected(errno);
    }
    NameSet names;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace(name);
        }
    }
    closedir(dir);
    return names;
}

std::string system_error_text(int code) {
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

bool exists_following_links(const std::filesystem::path& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::size_t max_name_bytes(const std::filesystem::path& folder) {
    std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : folder;
    for (;;) {
        errno = 0;
        const long limit = pathconf(at.c_str(), _PC_NAME_MAX);
        if (limit > 0) {
            return static_cast<std::size_t>(limit);
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return NAME_MAX;  // no limit told, or no asking
        }
        std::filesystem::path parent = at.parent_path();
        if (parent.empty() || parent == at) {
            return NAME_MAX;
        }
        at = std::move(parent);
    }
}

std::int64_t realtime_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return to_ns(now.tv_sec, now.tv_nsec);
}

}  // namespace sortbay
