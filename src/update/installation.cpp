/*
 * Maps an installed copy's folder layout to paths and builds and parses package file names, which
 * must round-trip exactly. It also reads and writes the install.json record and a version folder's
 * version file. The version in use comes from the `current` link, resolved through version_folder,
 * with install.json as a fallback when the link does not name a valid folder. needs_finishing
 * compares that version with the record, versions/ and packages/ to spot leftover work. The file
 * also provides the per-folder shared locks, the whole-copy lock and the atomic switch of
 * `current` by renaming a fresh link over it.
 */
#include "update/installation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/file_io.hpp"
#include "platform/text.hpp"

#ifndef SORTBAY_ARCH
#define SORTBAY_ARCH "x86_64"
#endif

namespace sortbay {

namespace {

constexpr std::string_view PACKAGE_PREFIX = "sortbay-";
constexpr std::string_view PACKAGE_SUFFIX = ".tar.gz";
// An install.json larger than this is not parsed at all and is treated as recording no version.
constexpr std::size_t MAX_RECORD_BYTES = 64 * 1024;

// For example, "1.4.0\r\n" becomes "1.4.0". Only the end is trimmed, so leading spaces remain and
// make parsing fail.
std::string trim_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::filesystem::path versions_dir(const std::filesystem::path& root) { return root / "versions"; }
std::filesystem::path version_dir(const std::filesystem::path& root, const SemVer& version) {
    return versions_dir(root) / version.text();
}
std::filesystem::path current_link(const std::filesystem::path& root) { return root / "current"; }
std::filesystem::path packages_dir(const std::filesystem::path& root) { return root / "packages"; }
std::filesystem::path install_record_path(const std::filesystem::path& root) { return root / "install.json"; }
std::filesystem::path lock_path(const std::filesystem::path& root) { return root / "update.lock"; }

std::string_view package_arch() { return SORTBAY_ARCH; }

// For example, version 1.4.0 with the default arch gives "sortbay-1.4.0-linux-x86_64.tar.gz".
std::string package_file_name(const SemVer& version) {
    return std::string(PACKAGE_PREFIX) + version.text() + "-linux-" + std::string(package_arch()) +
           std::string(PACKAGE_SUFFIX);
}

std::string signature_file_name(const SemVer& version) { return package_file_name(version) + ".minisig"; }

std::filesystem::path package_path(const std::filesystem::path& root, const SemVer& version) {
    return packages_dir(root) / package_file_name(version);
}

std::filesystem::path signature_path(const std::filesystem::path& root, const SemVer& version) {
    return packages_dir(root) / signature_file_name(version);
}

std::optional<SemVer> version_of_package_file(std::string_view name) {
    const std::string tail = "-linux-" + std::string(package_arch()) + std::string(PACKAGE_SUFFIX);
    // The size check makes sure something lies between the prefix and the tail. A signature name
    // such as "….tar.gz.minisig" fails the tail check and gives nothing.
    if (!name.starts_with(PACKAGE_PREFIX) || !name.ends_with(tail) ||
        name.size() <= PACKAGE_PREFIX.size() + tail.size()) {
        return std::nullopt;
    }
    auto version = parse_semver(name.substr(PACKAGE_PREFIX.size(), name.size() - PACKAGE_PREFIX.size() - tail.size()));
    // Only the one spelling we would have made ourselves.
    if (!version || package_file_name(*version) != name) {
        return std::nullopt;
    }
    return version;
}

std::expected<std::filesystem::path, std::string> default_install_root() {
    auto home = home_dir();
    if (!home) {
        return std::unexpected(std::string("HOME is not set to an absolute folder."));
    }
    return join_path(*home, ".local/opt/sortbay");
}

std::string errno_text(std::string_view what, const std::filesystem::path& path, int code) {
    return std::string(what) + " " + path_to_text(path) + ": " + std::strerror(code);
}

std::expected<SemVer, std::string> read_install_record(const std::filesystem::path& root) {
    const std::filesystem::path path = install_record_path(root);
    auto bytes = read_file(path);
    if (!bytes) {
        return std::unexpected(errno_text("Cannot read", path, bytes.error()));
    }
    // Parsing with exceptions off yields a discarded value on bad JSON. Like the null used for
    // oversized files, that value is not an object, so both end in "records no version".
    const nlohmann::json record = bytes->size() > MAX_RECORD_BYTES
                                      ? nlohmann::json()
                                      : nlohmann::json::parse(*bytes, nullptr, false);
    const auto version_field = record.is_object() ? record.find("version") : record.end();
    if (!record.is_object() || version_field == record.end() || !version_field->is_string()) {
        return std::unexpected(path_to_text(path) + " records no version.");
    }
    auto version = parse_semver(version_field->get<std::string>());
    if (!version) {
        return std::unexpected(path_to_text(path) + " records no valid version.");
    }
    return *version;
}

std::expected<void, std::string> write_install_record(const std::filesystem::path& root, const SemVer& version) {
    nlohmann::ordered_json record;
    // dump(2) writes two-space-indented JSON, for example {"version": "1.4.0"} spread over lines,
    // followed by a newline.
    record["version"] = version.text();
    const std::filesystem::path path = install_record_path(root);
    if (auto written = write_file_atomically(path, record.dump(2) + "\n"); !written) {
        return std::unexpected(errno_text("Cannot write", path, written.error()));
    }
    return {};
}

std::expected<SemVer, std::string> read_version_file(const std::filesystem::path& dir) {
    const std::filesystem::path path = dir / VERSION_FILE;
    auto bytes = read_file(path);
    if (!bytes) {
        return std::unexpected(errno_text("Cannot read", path, bytes.error()));
    }
    // Version files over 256 bytes are rejected without being parsed.
    auto version = bytes->size() > 256 ? std::nullopt : parse_semver(trim_line_end(*bytes));
    if (!version) {
        return std::unexpected(path_to_text(path) + " holds no valid version.");
    }
    return *version;
}

namespace {

// The version folder `link_text` names, when it is versions/NAME, a folder, with NAME a
// version in the spelling we give those folders.
std::expected<VersionInUse, std::string> version_folder(const std::filesystem::path& root,
                                                        const std::filesystem::path& link_text) {
    const std::string name = link_text.filename().string();
    // link_text must be exactly "versions/NAME", relative. An absolute target or
    // "../versions/1.4.0" has a different parent and fails.
    const auto version = link_text.parent_path() == "versions" ? parse_semver(name) : std::nullopt;
    const std::filesystem::path dir = root / link_text;
    struct stat info;
    // lstat rejects a NAME that is itself a link, even one pointing at a folder. The text
    // comparison rejects any spelling of the version that text() would not write back identically.
    if (!version || version->text() != name || lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::unexpected(path_to_text(link_text) + " is not a version folder.");
    }
    return VersionInUse{*version, dir};
}

}  // namespace

std::optional<VersionInUse> current_version(const std::filesystem::path& root) {
    std::error_code error;
    // read_symlink fails when `current` is missing or is not a link, and then there is no version.
    const std::filesystem::path target = std::filesystem::read_symlink(current_link(root), error);
    if (error) {
        return std::nullopt;
    }
    auto in_use = version_folder(root, target);
    return in_use ? std::optional(std::move(*in_use)) : std::nullopt;
}

std::expected<VersionInUse, std::string> version_in_use(const std::filesystem::path& root) {
    if (auto in_use = current_version(root)) {
        return std::move(*in_use);
    }
    auto recorded = read_install_record(root);
    if (!recorded) {
        return std::unexpected(path_to_text(current_link(root)) + " does not point at a version, and " +
                               recorded.error());
    }
    // The fallback looks only in versions/ under the recorded version's own spelling, and the
    // folder must exist there.
    auto in_use = version_folder(root, std::filesystem::path("versions") / recorded->text());
    if (!in_use) {
        return std::unexpected(path_to_text(current_link(root)) + " does not point at a version, and " +
                               in_use.error());
    }
    return in_use;
}

bool needs_finishing(const std::filesystem::path& root) {
    const auto in_use = version_in_use(root);
    if (!in_use) {
        return false;
    }
    const auto recorded = read_install_record(root);
    // The record is compared only after version_in_use succeeded. The first test is true when that
    // version came from install.json because `current` did not name a valid folder.
    if (!current_version(root) || !recorded || recorded->text() != in_use->version.text()) {
        return true;
    }
    std::error_code error;
    // Any entry besides the folder in use counts, files included. A versions/ folder that cannot
    // be listed ends the loop without a verdict.
    for (auto it = std::filesystem::directory_iterator(versions_dir(root), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (it->path() != in_use->dir) {
            return true;
        }
    }
    for (auto it = std::filesystem::directory_iterator(packages_dir(root), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto version = version_of_package_file(it->path().filename().native());
        // Packages older than or equal to the version in use are leftovers; newer ones may belong
        // to a pending update and are left alone.
        if (version && !newer_than(*version, in_use->version)) {
            return true;
        }
    }
    return false;
}

std::optional<std::filesystem::path> version_folder_of(const std::filesystem::path& executable) {
    // The check is purely on the path's text, with no filesystem access. For example,
    // /h/.local/opt/sortbay/versions/1.4.0/bin/sortbay gives /h/.local/opt/sortbay/versions/1.4.0.
    const std::filesystem::path bin = executable.parent_path();
    const std::filesystem::path version = bin.parent_path();
    if (!executable.is_absolute() || bin.filename() != "bin" || version.parent_path().filename() != "versions" ||
        version.filename().empty()) {
        return std::nullopt;
    }
    return version;
}

std::expected<int, int> hold_version_folder(const std::filesystem::path& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    int locked;
    // The shared lock blocks while a clear-up holds the folder exclusively, and it is retried
    // after a signal interrupts the wait.
    do {
        locked = flock(fd, LOCK_SH);
    } while (locked != 0 && errno == EINTR);
    struct stat info;
    // A link count of zero after locking means the folder was removed while this waited, and that
    // is reported as ENOENT. On every failure the descriptor is closed here.
    const int code = locked != 0 ? errno : fstat(fd, &info) != 0 ? errno : info.st_nlink == 0 ? ENOENT : 0;
    if (code != 0) {
        close(fd);
        return std::unexpected(code);
    }
    return fd;
}

std::expected<RunningCopy, std::string> running_copy_of(const std::filesystem::path& executable) {
    const auto version = version_folder_of(executable);
    if (!version) {
        return std::unexpected(std::string("This is not an installed copy of Sortbay."));
    }
    // The root lies two levels above versions/NAME.
    const std::filesystem::path root = version->parent_path().parent_path();
    auto installed = version_in_use(root);
    if (!installed) {
        return std::unexpected(std::string("This is not an installed copy of Sortbay: ") + installed.error());
    }
    // The installed version can differ from the version folder the executable runs from, for
    // example when an update switched `current` after this program started.
    return RunningCopy{root, *version, installed->version};
}

std::expected<std::filesystem::path, std::string> self_executable() {
    std::string buffer(4096, '\0');
    // readlink adds no terminating NUL. A result that fills the whole buffer may have been cut
    // off, so it is refused.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::unexpected(std::string("Cannot find the running program."));
    }
    buffer.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(buffer);
}

std::expected<void, std::string> switch_current(const std::filesystem::path& root, const SemVer& version) {
    std::random_device random;
    // The random suffix keeps this link clear of earlier `.current-` leftovers, which
    // clear_current_links removes. symlink fails rather than overwrite an existing name.
    const std::filesystem::path fresh = root / (".current-" + std::to_string(random()));
    // A relative target of this exact form is what version_folder accepts when it reads the link
    // back.
    const std::string target = "versions/" + version.text();
    if (symlink(target.c_str(), fresh.c_str()) != 0) {
        return std::unexpected(errno_text("Cannot create", fresh, errno));
    }
    // A folder made by hand in its place goes, when empty, so that a link can take its place.
    struct stat info;
    if (lstat(current_link(root).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        // rmdir removes only an empty folder. A folder with contents stays, the rename below then
        // fails, and that failure is reported.
        rmdir(current_link(root).c_str());
    }
    if (rename(fresh.c_str(), current_link(root).c_str()) != 0) {
        const int code = errno;
        // The unused fresh link is removed so that it does not stay behind.
        unlink(fresh.c_str());
        return std::unexpected(errno_text("Cannot switch", current_link(root), code));
    }
    // The switch lasts only once the root's own entries are on the disk.
    const int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return {};
}

std::expected<InstallLock, std::string> InstallLock::acquire(const std::filesystem::path& root) {
    const std::filesystem::path path = lock_path(root);
    // The lock is released when the InstallLock, which owns the FileLock, is destroyed.
    std::expected<FileLock, int> lock = lock_file(path);
    if (!lock) {
        return std::unexpected(errno_text("Cannot lock", path, lock.error()));
    }
    return InstallLock(std::move(*lock));
}

}  // namespace sortbay
