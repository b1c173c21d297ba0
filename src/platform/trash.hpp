#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.hpp"

namespace sortbay {

// The freedesktop.org Trash, as file managers and trash-cli read it.

struct TrashedFile {
    std::filesystem::path file;  // files/NAME in the trash
    std::filesystem::path info;  // info/NAME.trashinfo
};

struct TrashFailure {
    enum class Kind {
        NoTrash,   // no usable trash for this file (or not an absolute path); nothing touched
        Refused,   // the trash could not take the file; `code` is the errno
        Replaced,  // the name no longer names the listed file; nothing touched
    };
    Kind kind = Kind::NoTrash;
    int code = 0;
    bool operator==(const TrashFailure&) const = default;
};

// Moves one file into the trash of its file system: the home trash when the file lies on
// the same file system as $XDG_DATA_HOME/Trash, else the trash in the top folder of its
// own mount. Never copies between file systems. With `listed`, the name must still be that
// regular file right before the move.
std::expected<TrashedFile, TrashFailure> trash_file(const std::filesystem::path& source,
                                                    const std::optional<FileId>& listed = std::nullopt);

// The trash folder that files on the mount with top folder `top` go to, made when
// missing: $top/.Trash/$uid when $top/.Trash is a real sticky folder, else $top/.Trash-$uid.
// Nothing when neither is a real folder of this user.
std::optional<std::filesystem::path> top_folder_trash(const std::filesystem::path& top);

// Path= value: every byte outside the URI unreserved set and '/' as %XX.
std::string percent_encode_path(std::string_view path);

// The whole .trashinfo text for a path already in its Path= form (before encoding).
std::string trash_info_text(std::string_view path, time_t deletion_time);

// Network file systems get no trash: a rename into one would not stay on that machine's
// disk, and file managers treat them so too. `fs_type` is the mountinfo type, which for
// FUSE carries the subtype ("fuse.sshfs").
bool is_network_file_system(long magic, std::string_view fs_type);

// The file system type of the mount with device `device` in a /proc/self/mountinfo text.
std::optional<std::string> mount_type(std::string_view mountinfo, dev_t device);

}  // namespace sortbay
