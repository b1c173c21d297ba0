#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace sortbay {

// Which file a name stands for: it stays with the file through every rename on its file
// system, so a file can be found again after it was moved. The stamp tells a file from a
// later one that was given the inode number of a deleted file.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t stamp = 0;  // birth time in ns where the file system keeps it, else last modification
    bool operator==(const FileId&) const = default;
};

// Whether two identities found in one folder are the same file. The device is not
// compared: it is the folder's, and some file systems (btrfs subvolumes, FUSE) number it
// anew after a restart.
inline bool same_file_in_folder(const FileId& a, const FileId& b) {
    return a.inode == b.inode && a.stamp == b.stamp;
}

// What a file's name holds at one moment, closely enough to tell that it was written or
// replaced since: every save of a file through write_file_atomically makes a new file, and
// a write in place moves its change time.
struct FileVersion {
    bool present = false;  // something could be examined there, through links
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileVersion&) const = default;
};

// The version of what `path` names, following links; not present when nothing can be
// examined there.
FileVersion file_version(const std::filesystem::path& path);

// The regular file at `path`, the name itself (a link is not followed); nothing for
// anything else or when it cannot be examined.
std::optional<FileId> regular_file_id(const std::filesystem::path& path);

// Finds a file by what it is rather than by its name, lying directly in one folder, as
// `same_file_in_folder` tells. Each folder is listed, and each of its names examined,
// once, on its first search.
class FileFinder {
public:
    std::optional<std::filesystem::path> find(const std::filesystem::path& folder, const FileId& id);

private:
    struct Order {
        bool operator()(const FileId& a, const FileId& b) const {
            return std::tie(a.inode, a.stamp) < std::tie(b.inode, b.stamp);
        }
    };
    // The regular files of each folder searched so far, by what they are.
    std::map<std::filesystem::path, std::map<FileId, std::string, Order>> listings_;
};

}  // namespace sortbay
