#include "platform/file_id.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace sortbay {

namespace {

std::optional<FileId> regular_file_id_at(int dir_fd, const char* name) {
    struct statx info;
    if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MTIME, &info) != 0 ||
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

}  // namespace

std::optional<FileId> regular_file_id(const std::filesystem::path& path) {
    return regular_file_id_at(AT_FDCWD, path.c_str());
}

std::optional<std::filesystem::path> FileFinder::find(const std::filesystem::path& folder, const FileId& id) {
    auto [listing, added] = listings_.try_emplace(folder);
    if (added) {
        // Every name examined, not only its inode number from the listing: on some file
        // systems (overlays) the two differ.
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (std::optional<FileId> file = regular_file_id_at(dirfd(dir), entry->d_name)) {
                    listing->second.emplace(*file, entry->d_name);
                }
            }
            closedir(dir);
        }
    }
    const auto found = listing->second.find(id);
    if (found == listing->second.end()) {
        return std::nullopt;
    }
    return folder / found->second;
}

}  // namespace sortbay
