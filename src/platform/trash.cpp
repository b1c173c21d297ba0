/*
 * Moves a file into a freedesktop.org trash on the file's own file system. trash_file uses the
 * home trash when it is on the file's device, else the per-user trash under the top folder of the
 * file's mount, and gives no trash on network mounts. Trash folders are opened by descriptor and
 * refused when they are links or belong to another user. For each candidate name the .trashinfo
 * file is created exclusively first, then the file is renamed into files/ without replacing
 * anything, and the info file is removed again if a later step fails.
 */
#include "platform/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/env.hpp"
#include "platform/file_io.hpp"
#include "platform/move.hpp"
#include "platform/private_files.hpp"
#include "platform/text.hpp"
#include "platform/unique_fd.hpp"

namespace sortbay {

namespace {

// statfs gives no network hint for FUSE, so on_network_file_system reads the subtype from
// mountinfo for this type only.
constexpr std::uint32_t FUSE_MAGIC = 0x65735546;

constexpr std::array<std::uint32_t, 9> NETWORK_MAGICS{
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x01021997,  // 9P
    0x00C36400,  // Ceph
};

// Compared whole against the mountinfo type; any FUSE subtype not listed counts as local.
constexpr std::array<std::string_view, 14> NETWORK_FUSE_TYPES{
    "fuse.sshfs",      "fuse.rclone",    "fuse.s3fs",     "fuse.gcsfuse",    "fuse.goofys",
    "fuse.curlftpfs",  "fuse.smbnetfs",  "fuse.davfs",    "fuse.davfs2",     "fuse.glusterfs",
    "fuse.ceph-fuse",  "fuse.afpfs",     "fuse.gvfsd-fuse", "fuse.fuse-nfs",
};

constexpr std::string_view INFO_SUFFIX = ".trashinfo";
// The longest NAME whose NAME.trashinfo still fits in one directory entry.
constexpr std::size_t MAX_TRASH_NAME = NAME_MAX - INFO_SUFFIX.size();

// Each helper builds the failure for one kind; only Refused carries an errno.
std::unexpected<TrashFailure> no_trash() {
    return std::unexpected(TrashFailure{TrashFailure::Kind::NoTrash, 0});
}

std::unexpected<TrashFailure> refused(int code) {
    return std::unexpected(TrashFailure{TrashFailure::Kind::Refused, code});
}

std::unexpected<TrashFailure> replaced_file() {
    return std::unexpected(TrashFailure{TrashFailure::Kind::Replaced, 0});
}

// A folder the trash may use: a real folder (never a link) owned by this user, made
// with mode 0700 when missing.
UniqueFd open_own_folder(int at, const char* name) {
    // O_NOFOLLOW makes a symlink fail to open rather than be followed. On ENOENT the folder is
    // made and opened again. EEXIST from mkdirat means another process made it in between, which
    // is accepted.
    constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd{openat(at, name, FLAGS)};
    if (!fd && errno == ENOENT && (mkdirat(at, name, 0700) == 0 || errno == EEXIST)) {
        fd = UniqueFd{openat(at, name, FLAGS)};
    }
    struct stat info;
    // The owner and type checks run on the opened descriptor, so they apply to the very folder
    // later used, whoever made it.
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        return UniqueFd{};
    }
    return fd;
}

// fd stays open so that files/ and info/ are opened relative to the folder that was checked, not
// looked up again by path.
struct TrashFolder {
    UniqueFd fd;
    std::filesystem::path path;
    std::filesystem::path top;  // empty for the home trash, whose Path= values are absolute
};

// The device the home trash is (or would be) on: its own (a link's own, so that a link
// is refused rather than followed), else that of its nearest existing folder.
std::optional<dev_t> trash_device(const std::filesystem::path& trash) {
    struct stat info;
    if (lstat(trash.c_str(), &info) == 0) {
        return info.st_dev;
    }
    // Walks up until some parent can be stat'ed. Example: when only /home/u exists,
    // /home/u/.local/share/Trash gets /home/u's device.
    for (std::filesystem::path folder = trash.parent_path();; folder = folder.parent_path()) {
        if (stat(folder.c_str(), &info) == 0) {
            return info.st_dev;
        }
        if (folder.parent_path() == folder || folder.empty()) {
            return std::nullopt;
        }
    }
}

// Returns nothing when there is no data home or the trash would be on another device; trash_file
// then falls back to the top-folder trash. When the folder cannot be opened or made, a TrashFolder
// with an empty fd is returned instead, so trash_file reports NoTrash rather than trying the top
// folder.
std::optional<TrashFolder> home_trash(dev_t device) {
    const std::optional<std::filesystem::path> data_home = xdg_data_home();
    if (!data_home) {
        return std::nullopt;
    }
    std::filesystem::path path = join_path(*data_home, "Trash");
    if (trash_device(path) != device) {
        return std::nullopt;
    }
    UniqueFd fd = open_own_folder(AT_FDCWD, path.c_str());
    // Made private, as every folder of the user's data should be.
    if (!fd && create_private_folders(*data_home)) {
        fd = open_own_folder(AT_FDCWD, path.c_str());
    }
    return TrashFolder{std::move(fd), std::move(path), {}};
}

// The mount point holding `folder` (a canonical path on `device`).
std::filesystem::path top_folder(std::filesystem::path folder, dev_t device) {
    // Climbs while the parent is on the same device. The folder whose parent is the root itself,
    // cannot be stat'ed or is on another device is taken as the top.
    for (;;) {
        std::filesystem::path parent = folder.parent_path();
        struct stat info;
        if (parent == folder || stat(parent.c_str(), &info) != 0 || info.st_dev != device) {
            return folder;
        }
        folder = std::move(parent);
    }
}

// $top/.Trash may belong to anyone, but it must be a real folder with the sticky bit, and the uid
// folder inside it must be this user's. Otherwise $top/.Trash-$uid is used, with an empty fd when
// it cannot be used.
TrashFolder top_trash(const std::filesystem::path& top) {
    const std::string uid = std::to_string(geteuid());
    const std::filesystem::path shared = join_path(top, ".Trash");
    UniqueFd shared_fd{open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info;
    if (shared_fd && fstat(shared_fd.get(), &info) == 0 && (info.st_mode & S_ISVTX) != 0) {
        if (UniqueFd fd = open_own_folder(shared_fd.get(), uid.c_str())) {
            return TrashFolder{std::move(fd), join_path(shared, uid), top};
        }
    }
    std::filesystem::path own = join_path(top, ".Trash-" + uid);
    return TrashFolder{open_own_folder(AT_FDCWD, own.c_str()), std::move(own), top};
}

// A failed statfs counts as local. Only FUSE mounts read /proc/self/mountinfo; an unreadable file
// gives empty text, no type, and so local.
bool on_network_file_system(const std::filesystem::path& folder, dev_t device) {
    struct statfs info;
    if (statfs(folder.c_str(), &info) != 0) {
        return false;
    }
    std::string type;
    if (static_cast<std::uint32_t>(info.f_type) == FUSE_MAGIC) {
        std::ifstream file("/proc/self/mountinfo");
        const std::string mountinfo{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        type = mount_type(mountinfo, device).value_or("");
    }
    return is_network_file_system(static_cast<long>(info.f_type), type);
}

// NAME for the trash: the file's own name, numbered from 2 on a clash ("a.2.txt"), its
// stem cut (at a character boundary) so that NAME.trashinfo stays a legal name.
std::string trash_name(const std::string& name, unsigned number) {
    // A leading dot belongs to the stem, so ".bashrc" has no extension.
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    std::string stem = has_extension ? name.substr(0, dot) : name;
    std::string extension = has_extension ? name.substr(dot) : std::string{};
    std::string suffix;
    if (number > 1) {
        suffix = '.';
        suffix += std::to_string(number);
    }
    // When the number suffix and the extension together take more than half the room, the
    // extension joins the stem and may be cut with it. Example: "a.txt" with number 3 stays split
    // and gives "a.3.txt".
    if (suffix.size() + extension.size() > MAX_TRASH_NAME / 2) {
        stem += extension;
        extension.clear();
    }
    cut_to_bytes(stem, MAX_TRASH_NAME - suffix.size() - extension.size());
    return stem + suffix + extension;
}

// In the home trash, Path= is the source path as given. Otherwise it is the real folder with the
// top prefix removed, plus the file name. Example: top "/mnt/usb", real folder "/mnt/usb/docs" and
// file a.txt give "docs/a.txt".
std::string trash_path_text(const std::filesystem::path& source, const std::filesystem::path& real_folder,
                            const std::filesystem::path& top) {
    if (top.empty()) {
        return source.native();
    }
    std::string relative = real_folder.native().substr(top.native().size());
    while (!relative.empty() && relative.front() == '/') {
        relative.erase(0, 1);
    }
    if (!relative.empty()) {
        relative += '/';
    }
    return relative + source.filename().native();
}

}  // namespace

// Encodes byte by byte, so a multi-byte UTF-8 character becomes several %XX. Example: "a b" gives
// "a%20b".
std::string percent_encode_path(std::string_view path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                          byte == '~' || byte == '/';
        if (keep) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0xF];
        }
    }
    return encoded;
}

// DeletionDate is local time with no zone, to the second, in the form YYYY-MM-DDThh:mm:ss.
std::string trash_info_text(std::string_view path, time_t deletion_time) {
    std::tm local{};
    localtime_r(&deletion_time, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + percent_encode_path(path) + "\nDeletionDate=" + date + "\n";
}

// top_trash may create the folder, and a path is given only when that folder was opened and
// checked as this user's.
std::optional<std::filesystem::path> top_folder_trash(const std::filesystem::path& top) {
    TrashFolder trash = top_trash(top);
    if (!trash.fd) {
        return std::nullopt;
    }
    return std::move(trash.path);
}

// The magic is compared as 32 bits. The subtype list is consulted only when the magic is FUSE's.
bool is_network_file_system(long magic, std::string_view fs_type) {
    const auto type = static_cast<std::uint32_t>(magic);
    for (const std::uint32_t network : NETWORK_MAGICS) {
        if (type == network) {
            return true;
        }
    }
    if (type != FUSE_MAGIC) {
        return false;
    }
    for (const std::string_view network : NETWORK_FUSE_TYPES) {
        if (fs_type == network) {
            return true;
        }
    }
    return false;
}

// Finds the first line whose third field is device's MAJOR:MINOR and returns the first word after
// " - ". The separator is searched for because optional tags vary the number of fields before it.
// A matching line without the separator is skipped.
std::optional<std::string> mount_type(std::string_view mountinfo, dev_t device) {
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    while (!mountinfo.empty()) {
        const std::size_t end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view{} : mountinfo.substr(end + 1);

        // "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS"
        std::string_view fields = line;
        // Drops the mount ID and the parent ID to reach the device field.
        for (int skip = 0; skip < 2; ++skip) {
            const std::size_t blank = fields.find(' ');
            fields = blank == std::string_view::npos ? std::string_view{} : fields.substr(blank + 1);
        }
        if (fields.substr(0, fields.find(' ')) != wanted) {
            continue;
        }
        const std::size_t separator = line.find(" - ");
        if (separator == std::string_view::npos) {
            continue;
        }
        const std::string_view rest = line.substr(separator + 3);
        return std::string(rest.substr(0, rest.find(' ')));
    }
    return std::nullopt;
}

std::expected<TrashedFile, TrashFailure> trash_file(const std::filesystem::path& source,
                                                    const std::optional<FileId>& listed) {
    // A relative path, or one ending in a separator, gets NoTrash before anything is touched.
    if (!source.is_absolute() || !source.has_filename()) {
        return no_trash();
    }
    struct stat file_info;
    // lstat, so a link is trashed itself, and the link's own device picks the trash.
    if (lstat(source.c_str(), &file_info) != 0) {
        return refused(errno);
    }
    if (on_network_file_system(source.parent_path(), file_info.st_dev)) {
        return no_trash();
    }

    std::optional<TrashFolder> trash = home_trash(file_info.st_dev);
    std::filesystem::path real_folder;
    if (!trash) {
        // A top-folder trash names the file relative to its mount, by its real path.
        char* resolved = realpath(source.parent_path().c_str(), nullptr);
        if (resolved == nullptr) {
            return refused(errno);
        }
        real_folder = resolved;
        std::free(resolved);
        trash = top_trash(top_folder(real_folder, file_info.st_dev));
    }
    if (!trash->fd) {
        return no_trash();
    }
    const UniqueFd files = open_own_folder(trash->fd.get(), "files");
    const UniqueFd info = open_own_folder(trash->fd.get(), "info");
    if (!files || !info) {
        return no_trash();
    }

    // The info text is built once; only the name changes between attempts.
    const std::string content = trash_info_text(trash_path_text(source, real_folder, trash->top), std::time(nullptr));
    const std::string file_name = source.filename().native();
    for (unsigned number = 1;; ++number) {
        const std::string name = trash_name(file_name, number);
        const std::string info_name = name + std::string(INFO_SUFFIX);
        // O_EXCL makes creating the info file the claim on a name: EEXIST moves on to the next
        // number, and no existing info file is overwritten.
        const UniqueFd info_file{openat(info.get(), info_name.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (!info_file) {
            if (errno == EEXIST) {
                continue;
            }
            return refused(errno);
        }
        if (auto written = write_all(info_file.get(), content); !written) {
            unlinkat(info.get(), info_name.c_str(), 0);
            return refused(written.error());
        }
        // Checked after the info file is written, right before the rename; on a mismatch the info
        // file is removed and Replaced reported.
        if (listed && replaced_since_listed(source, *listed)) {
            unlinkat(info.get(), info_name.c_str(), 0);
            return replaced_file();
        }
        auto moved = rename_no_replace_at(AT_FDCWD, source.c_str(), files.get(), name.c_str());
        if (moved) {
            return TrashedFile{join_path(join_path(trash->path, "files"), name),
                               join_path(join_path(trash->path, "info"), info_name)};
        }
        // EEXIST from the rename means files/NAME was taken although info/ was free. The info file
        // is dropped either way, and only that case tries the next number.
        unlinkat(info.get(), info_name.c_str(), 0);
        if (moved.error() != EEXIST) {
            return refused(moved.error());
        }
    }
}

}  // namespace sortbay
