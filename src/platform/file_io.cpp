#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::expected<void, int> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder = folder_of(path);
    // Hidden, so that a crash's leftover does not show up as a file to sort.
    std::string temporary = (folder / ("." + path.filename().native() + ".XXXXXX")).native();
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno);
    }

    auto fail = [&](int code) -> std::expected<void, int> {
        unlink(temporary.c_str());
        return std::unexpected(code);
    };

    std::expected<void, int> written = write_all(fd, bytes);
    if (!written) {
        close(fd);
        return fail(written.error());
    }
    if (fsync(fd) != 0) {
        const int code = errno;
        close(fd);
        return fail(code);
    }
    if (close(fd) != 0) {
        return fail(errno);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        return fail(errno);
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

}  // namespace sortbay
