/*
 * Reads file identities and versions through stat, and finds a file in a folder by identity rather
 * than by name. file_version follows links and gives an empty, not-present version when stat
 * fails. FileFinder lists a folder on its first search and keeps that folder's regular files,
 * keyed by inode and stamp, for every later search there.
 */
#include "platform/file_id.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fs.hpp"

namespace sortbay {

FileVersion file_version(const std::filesystem::path& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    // Times become whole nanoseconds; for example, 2 s and 5 ns give 2000000005.
    constexpr std::int64_t NS = 1'000'000'000;
    return FileVersion{
        .present = true,
        .device = info.st_dev,
        .inode = info.st_ino,
        .size = static_cast<std::uint64_t>(info.st_size),
        .modified_ns = info.st_mtim.tv_sec * NS + info.st_mtim.tv_nsec,
        .changed_ns = info.st_ctim.tv_sec * NS + info.st_ctim.tv_nsec,
    };
}

std::optional<FileId> regular_file_id(const std::filesystem::path& path) {
    std::optional<ListedFile> file = regular_file_at(AT_FDCWD, path.c_str());
    if (!file) {
        return std::nullopt;
    }
    return file->identity;
}

std::optional<std::filesystem::path> FileFinder::find(const std::filesystem::path& folder, const FileId& id) {
    // A folder that cannot be opened still gets an empty listing, so later searches there find
    // nothing without listing again.
    auto [listing, added] = listings_.try_emplace(folder);
    if (added) {
        // Every name examined, not only its inode number from the listing: on some file
        // systems (overlays) the two differ.
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (std::optional<ListedFile> file = regular_file_at(dirfd(dir), entry->d_name)) {
                    listing->second.emplace(file->identity, std::move(file->name));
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
