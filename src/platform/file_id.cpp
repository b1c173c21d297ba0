#include "platform/file_id.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace sortbay {

std::optional<FileId> regular_file_id(const std::filesystem::path& path) {
    struct statx info;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MTIME, &info) != 0 ||
        (info.stx_mask & STATX_TYPE) == 0 || !S_ISREG(info.stx_mode)) {
        return std::nullopt;
    }
    const statx_timestamp& time = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
    return FileId{
        .device = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor,
        .inode = info.stx_ino,
        .stamp = static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec,
    };
}

std::optional<std::filesystem::path> FileFinder::find(const std::filesystem::path& folder, const FileId& id) {
    auto [listing, added] = listings_.try_emplace(folder);
    auto& names = listing->second;
    if (added) {
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                names.emplace_back(static_cast<std::uint64_t>(entry->d_ino), entry->d_name);
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
    }
    auto at = std::lower_bound(names.begin(), names.end(), std::pair<std::uint64_t, std::string>(id.inode, ""));
    for (; at != names.end() && at->first == id.inode; ++at) {
        // The listing's inode alone could belong to another file system mounted there.
        std::filesystem::path candidate = folder / at->second;
        if (regular_file_id(candidate) == id) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace sortbay
