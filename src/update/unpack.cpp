/*
 * Unpacks a gzip-compressed tar package into a folder that already exists, refusing the whole
 * package at the first entry that breaks a rule. Each header is checked on its text alone: its
 * path must split into safe parts, its type and mode bits must be allowed, it must not lie below a
 * link seen earlier, a link's target must not climb out, and the running size must stay within the
 * limits. Only then is the entry's path rewritten to an absolute one under the folder and passed
 * to the disk writer. Once everything is written, every link in the tree is followed on disk, and
 * the package fails if any of them ends outside the folder's canonical path.
 */
#include "update/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace sortbay {

namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The path's parts with "." dropped; nothing when it is absolute or has a ".." part.
std::optional<std::vector<std::string_view>> safe_parts(std::string_view path) {
    // An empty path is refused as well as an absolute one; "./" passes and yields no parts, which
    // the caller reads as the folder itself.
    if (path.empty() || path.front() == '/') {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        // With no slash left, substr(0, npos) takes the whole remainder, and the step at the end
        // of the loop empties the path, which ends the loop.
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (part == "..") {
            return std::nullopt;
        }
        // Empty parts from "a//b" or a trailing slash are dropped with ".", so "./a//b/" gives
        // {"a", "b"}.
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return parts;
}

// Whether a link at `link_parts` pointing at `target` resolves inside the folder, by its text.
bool link_stays_inside(const std::vector<std::string_view>& link_parts, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    // Requires at least one part, which the caller ensures by skipping empty entries first;
    // dropping the last part starts resolution in the link's own folder.
    std::vector<std::string_view> resolved(link_parts.begin(), link_parts.end() - 1);
    while (!target.empty()) {
        const std::size_t slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        // Example: a link "a/b/l" with target "../../x" goes {a} then {} then {x} and stays
        // inside, while "../../../x" pops an empty list and is refused. Other links are not
        // followed here, which is why the tree is checked again after writing.
        if (part == "..") {
            if (resolved.empty()) {
                return false;
            }
            resolved.pop_back();
        } else if (!part.empty() && part != ".") {
            resolved.push_back(part);
        }
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    }
    return true;
}

// Where a path leads, each link followed as the system would, also when the end does not
// exist; nothing for a loop.
std::optional<std::filesystem::path> resolve_physically(const std::filesystem::path& path) {
    std::deque<std::string> pending;
    // Only the parts below the root are queued; the caller always passes an absolute path.
    for (const auto& part : path.relative_path()) {
        pending.push_back(part.string());
    }
    std::filesystem::path resolved = "/";
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // The parent of "/" is "/", so a ".." at the top stays at the top.
            resolved = resolved.parent_path();
            continue;
        }
        const std::filesystem::path next = resolved / part;
        std::error_code error;
        // symlink_status does not follow the link; a part that does not exist reports an error and
        // counts as no link, so the walk goes on through paths that are not there yet.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(next, error))) {
            resolved = next;
            continue;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(next, error);
        // The count covers the whole walk, so the 41st link followed gives nothing, which covers
        // loops of links.
        if (error || ++hops > 40) {
            return std::nullopt;
        }
        std::vector<std::string> parts;
        for (const auto& target_part : target.relative_path()) {
            parts.push_back(target_part.string());
        }
        // The target's parts go ahead of what is still pending. A relative target resolves from
        // the link's folder, because `resolved` was not advanced to the link; an absolute one
        // starts again at the root.
        pending.insert(pending.begin(), parts.begin(), parts.end());
        if (target.is_absolute()) {
            resolved = "/";
        }
    }
    return resolved;
}

std::string archive_error(archive* handle, const std::string& fallback) {
    const char* text = archive_error_string(handle);
    // Falls back to the caller's text, ending with a full stop, when the library has no message.
    return text ? fallback + ": " + text : fallback + ".";
}

}  // namespace

std::expected<void, std::string> unpack_package(const std::filesystem::path& archive_path,
                                                const std::filesystem::path& into, const UnpackLimits& limits) {
    // O_CLOEXEC keeps the descriptor out of programs started later through exec.
    const int fd = open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected("Cannot open " + archive_path.filename().string() + ": " + std::strerror(errno));
    }
    auto unpacked = unpack_open_package(fd, archive_path.filename().string(), into, limits);
    // Closed whether or not unpacking succeeded; unpack_open_package itself leaves the descriptor
    // open.
    close(fd);
    return unpacked;
}

std::expected<void, std::string> unpack_open_package(int fd, std::string_view package_name,
                                                     const std::filesystem::path& into, const UnpackLimits& limits) {
    // Both handles are freed by their unique_ptr on every return below.
    ReadArchive reader(archive_read_new(), archive_read_free);
    WriteArchive writer(archive_write_disk_new(), archive_write_free);
    if (!reader || !writer) {
        return std::unexpected(std::string("The archive library cannot start."));
    }
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Our own checks come first; these make the library refuse the same things again.
    // (Its own link check is left off: it would also refuse links above `into`, such as a
    // home folder that is a link; nothing is written through a link of the package below.)
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const std::string name(package_name);
    // Reads the descriptor in blocks of 1 << 16 = 65536 bytes.
    if (archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK) {
        return std::unexpected(archive_error(reader.get(), "Cannot open " + name));
    }
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> links;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            return std::unexpected(archive_error(reader.get(), "Cannot read " + name));
        }
        // A copy: the entry's own text goes when its path is set to the target below, and the
        // error texts still name it.
        const char* raw_path = archive_entry_pathname(entry);
        // A missing pathname becomes "", which safe_parts refuses.
        const std::string path = raw_path ? raw_path : "";
        const std::string refused = name + " holds an entry that is not allowed: " + path;
        const auto parts = safe_parts(path);
        // The count only advances for paths that passed, and it includes the "." entry; with the
        // default limit of 10,000, the 10,001st entry fails.
        if (!parts || ++entries > limits.max_entries) {
            return std::unexpected(refused);
        }
        const mode_t type = archive_entry_filetype(entry);
        const mode_t mode = archive_entry_perm(entry);
        // Refuses hard links, setuid, setgid and sticky bits, and every type except regular files,
        // folders and symbolic links.
        if (archive_entry_hardlink(entry) != nullptr || (mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0 ||
            (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
            return std::unexpected(refused);
        }
        if (parts->empty()) {
            continue;  // the folder itself
        }
        // The cleaned relative path, for example "a/b" for "./a//b", is what earlier links are
        // compared against.
        std::string joined;
        for (const std::string_view part : *parts) {
            if (!joined.empty()) {
                joined += '/';
            }
            joined += part;
        }
        for (const std::string& link : links) {
            // The added "/" keeps a link "l" from matching an entry "lib"; only links that came
            // earlier in the archive are known at this point.
            if (joined.starts_with(link + "/")) {
                return std::unexpected(refused);  // would be written through a link
            }
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_stays_inside(*parts, target)) {
                return std::unexpected(refused);
            }
            // Recorded only after its target passed the textual check.
            links.push_back(joined);
        }
        // A negative size counts as zero; the sum across all entries is held against max_bytes, 1
        // << 30 bytes by default.
        bytes += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        if (bytes > limits.max_bytes) {
            return std::unexpected(name + " unpacks to more than " + std::to_string(limits.max_bytes) + " bytes.");
        }
        std::filesystem::path target = into;
        for (const std::string_view part : *parts) {
            target /= part;
        }
        archive_entry_set_pathname(entry, target.c_str());
        // Drops the write bits for group and others, so 0775 becomes 0755.
        archive_entry_set_perm(entry, mode & 0755);
        // The owner and group recorded in the archive are not passed on to the disk writer.
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return std::unexpected(archive_error(writer.get(), "Cannot unpack " + path));
        }
        // Only regular files carry data; folders and links are complete with their header.
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int read_status;
            // Each block is written at its own offset until the reader reports the end of the
            // entry; any other status fails the package.
            while ((read_status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                    return std::unexpected(archive_error(writer.get(), "Cannot unpack " + path));
                }
            }
            if (read_status != ARCHIVE_EOF) {
                return std::unexpected(archive_error(reader.get(), "Cannot read " + name));
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return std::unexpected(archive_error(writer.get(), "Cannot unpack " + path));
        }
    }
    // Closing the disk writer can still fail, for example while it applies deferred folder
    // attributes, so its result is checked.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return std::unexpected(archive_error(writer.get(), "Cannot finish unpacking " + name));
    }
    // Links that point through other links are only known once all are there.
    std::error_code error;
    // Canonical, so that a parent folder that is itself a link, such as the home folder, does not
    // make every resolved link look as if it lies outside.
    const std::filesystem::path inside = std::filesystem::canonical(into, error);
    // The iterator does not follow links to folders by default, so each link is visited but not
    // entered.
    for (auto it = std::filesystem::recursive_directory_iterator(into, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink(error)) {
            continue;
        }
        // The link's path is rebuilt below the canonical folder and then followed on disk, link by
        // link.
        const auto resolved = resolve_physically(inside / it->path().lexically_relative(into));
        if (!resolved ||
            std::mismatch(inside.begin(), inside.end(), resolved->begin(), resolved->end()).first != inside.end()) {
            return std::unexpected(name + " holds a link that leaves its folder: " +
                                   it->path().lexically_relative(into).string());
        }
    }
    // An error while listing the tree fails the package, because its links could not all be
    // checked.
    if (error) {
        return std::unexpected(name + " cannot be checked after unpacking: " + error.message());
    }
    return {};
}

}  // namespace sortbay
