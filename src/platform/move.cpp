/*
 * Renames, links and removes names, each giving the errno as its error. rename_no_replace_at asks
 * renameat2 never to replace the target; when that fails with EINVAL it falls back to a hard link
 * and then an unlink. rename_no_replace is the same on paths taken from the working folder.
 */
#include "platform/move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace sortbay {

std::expected<void, int> rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to) {
    if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL) {
        return std::unexpected(errno);
    }
    // A file system without RENAME_NOREPLACE: a hard link fails just the same on a taken
    // name, and only then is the old name dropped.
    if (linkat(from_dir, from, to_dir, to, 0) != 0) {
        // EPERM from the fallback link is reported as EINVAL, the error renameat2 already gave, so
        // callers see one error either way.
        return std::unexpected(errno == EPERM ? EINVAL : errno);
    }
    if (unlinkat(from_dir, from, 0) != 0) {
        const int code = errno;
        // Dropping the new link again leaves the file under its old name only.
        unlinkat(to_dir, to, 0);
        return std::unexpected(code);
    }
    return {};
}

std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

std::expected<void, int> link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
        return std::unexpected(errno);
    }
    return {};
}

std::expected<void, int> remove_file(const std::filesystem::path& path) {
    // A name already gone is success, so removing the same name twice does not fail.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(errno);
    }
    return {};
}

std::expected<void, int> remove_empty_folder(const std::filesystem::path& folder) {
    // A folder that still holds anything makes rmdir fail, and its errno is returned.
    if (rmdir(folder.c_str()) != 0) {
        return std::unexpected(errno);
    }
    return {};
}

}  // namespace sortbay
