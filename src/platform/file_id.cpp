#include "platform/file_id.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace sortbay {

std::optional<FileId> regular_file_id(const std::filesystem::path& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileId{.device = static_cast<std::uint64_t>(info.st_dev), .inode = static_cast<std::uint64_t>(info.st_ino)};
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
