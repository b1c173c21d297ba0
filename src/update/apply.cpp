#include "update/apply.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/text.hpp"
#include "update/http.hpp"
#include "update/install_folders.hpp"
#include "update/installation.hpp"
#include "update/minisign.hpp"
#include "update/process.hpp"
#include "update/unpack.hpp"

namespace sortbay {

namespace {

constexpr std::string_view ICON_FILE = "apps/sortbay.png";

std::filesystem::path icon_path(const std::filesystem::path& share, std::string_view size) {
    return share / "icons/hicolor" / size / ICON_FILE;
}

void remove_tree(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A descriptor closed when it goes.
struct OpenFile {
    int fd = -1;
    OpenFile() = default;
    explicit OpenFile(int opened) : fd(opened) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Writes what was written to the open file or folder through to the disk.
std::expected<void, std::string> flush_path(const std::filesystem::path& path, int flags) {
    const OpenFile file(open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.fd < 0 || fsync(file.fd) != 0) {
        return std::unexpected(errno_text("Cannot write", path, errno));
    }
    return {};
}

std::expected<void, std::string> flush_folder(const std::filesystem::path& folder) {
    return flush_path(folder, O_DIRECTORY);
}

// Writes a freshly unpacked tree through to the disk: every file, then every folder from
// the deepest up, so that nothing a switch of `current` makes reachable is still only in
// memory when the power goes. Links live in their folders and go with them.
std::expected<void, std::string> flush_tree(const std::filesystem::path& top) {
    std::vector<std::filesystem::path> folders{top};
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(top, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (std::filesystem::is_directory(status)) {
            folders.push_back(it->path());
        } else if (std::filesystem::is_regular_file(status)) {
            if (auto flushed = flush_path(it->path(), 0); !flushed) {
                return flushed;
            }
        }
    }
    if (error) {
        return std::unexpected("Cannot list " + path_to_text(top) + ": " + error.message());
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        if (auto flushed = flush_folder(*folder); !flushed) {
            return flushed;
        }
    }
    return {};
}

// Unpacks the open package into a fresh folder beside the versions and checks what came
// out: its version file (equal to `expected` when given), both programs and the public
// key. Once it is on the disk, gives it its name after the version, and gives the version.
std::expected<SemVer, std::string> unpack_version(const std::filesystem::path& root, int package_fd,
                                                  const std::filesystem::path& package,
                                                  const std::optional<SemVer>& expected) {
    const std::filesystem::path versions = versions_dir(root);
    if (auto made = create_private_folders(versions); !made) {
        return std::unexpected(made.error());
    }
    std::string pattern = (versions / ".unpack-XXXXXX").native();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(errno_text("Cannot create a folder in", versions, errno));
    }
    const std::filesystem::path staging = pattern;
    auto fail = [&](std::string text) -> std::expected<SemVer, std::string> {
        remove_tree(staging);
        return std::unexpected(std::move(text));
    };
    if (auto unpacked = unpack_open_package(package_fd, package.filename().string(), staging); !unpacked) {
        return fail(unpacked.error());
    }
    auto version = read_version_file(staging);
    if (!version) {
        return fail(version.error());
    }
    if (expected && version->text() != expected->text()) {
        return fail(package.filename().string() + " holds version " + version->text() + ", not " +
                    expected->text() + ".");
    }
    for (const std::string_view program : {PROGRAM_FILE, UPDATER_FILE}) {
        const std::filesystem::path path = staging / program;
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)) ||
            access(path.c_str(), X_OK) != 0) {
            return fail(package.filename().string() + " holds no program " + std::string(program) + ".");
        }
    }
    if (auto key = read_public_key(staging / PUBLIC_KEY_FILE); !key) {
        return fail(key.error());
    }
    if (auto flushed = flush_tree(staging); !flushed) {
        return fail(flushed.error());
    }
    const std::filesystem::path target = version_dir(root, *version);
    remove_tree(target);  // what an earlier attempt left; never the version in use, which is older
    if (rename(staging.c_str(), target.c_str()) != 0) {
        return fail(errno_text("Cannot create", target, errno));
    }
    if (auto flushed = flush_folder(versions); !flushed) {
        remove_tree(target);
        return std::unexpected(flushed.error());
    }
    return version;
}

void run_hook(const std::filesystem::path& version_folder, std::string_view hook, const SemVer& version) {
    const std::filesystem::path program = version_folder / PROGRAM_FILE;
    static_cast<void>(run_and_wait(program, {program.string(), std::string(hook), version.text()}, HOOK_TIMEOUT));
}

// Packages (with their signatures) in packages/ that are not newer than `installed`.
void remove_old_packages(const std::filesystem::path& root, const SemVer& installed) {
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(packages_dir(root), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto version = version_of_package_file(it->path().filename().native());
        if (version && !newer_than(*version, installed)) {
            std::error_code ignored;
            std::filesystem::remove(package_path(root, *version), ignored);
            std::filesystem::remove(signature_path(root, *version), ignored);
        }
    }
}

// The package, opened once without following a link: it is checked from this descriptor
// and, rewound, unpacked from it, so a file put in its place meanwhile is never read.
std::expected<void, std::string> open_package(const std::filesystem::path& package, OpenFile& file) {
    file.fd = open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) {
        return std::unexpected(errno_text("Cannot open", package, errno));
    }
    return {};
}

std::expected<void, std::string> rewind(int fd, const std::filesystem::path& package) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return std::unexpected(errno_text("Cannot read", package, errno));
    }
    return {};
}

// Brings the rest of the copy in line with the version `current` was switched to:
// install.json, then the hooks, then what the update replaced.
void complete_switch(const std::filesystem::path& root, const VersionInUse& in_use,
                     const std::optional<VersionInUse>& replaced) {
    auto recorded = read_install_record(root);
    if (!recorded || recorded->text() != in_use.version.text()) {
        static_cast<void>(write_install_record(root, in_use.version));
    }
    if (replaced) {
        run_hook(in_use.dir, "--sortbay-updated", in_use.version);
        run_hook(replaced->dir, "--sortbay-obsolete", in_use.version);
    }
    clear_leftovers(root);  // the replaced version among them: `current` now points at in_use
    remove_old_packages(root, in_use.version);
}

std::expected<std::string, std::string> read_signature(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) {
        return std::unexpected(errno_text("Cannot read", path, text.error()));
    }
    if (text->size() > SIGNATURE_LIMITS.max_bytes) {
        return std::unexpected(path_to_text(path) + " is not a signature.");
    }
    return std::move(*text);
}

}  // namespace

std::expected<void, std::string> apply_package(const std::filesystem::path& root, const SemVer& version) {
    if (auto private_folders = check_private_folders(root); !private_folders) {
        return std::unexpected(private_folders.error());
    }
    auto lock = InstallLock::acquire(root);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    clear_leftovers(root);
    const std::filesystem::path package = package_path(root, version);
    const std::filesystem::path signature = signature_path(root, version);
    auto discard = [&](std::string text) -> std::expected<void, std::string> {
        std::error_code ignored;
        std::filesystem::remove(package, ignored);
        std::filesystem::remove(signature, ignored);
        return std::unexpected(std::move(text));
    };
    auto in_use = version_in_use(root);
    if (!in_use) {
        return std::unexpected(in_use.error());
    }
    if (!newer_than(version, in_use->version)) {
        // Another updater got here first, or the package is stale.
        return discard("Version " + version.text() + " is not newer than the installed " + in_use->version.text() +
                       ".");
    }
    auto key = read_public_key(in_use->dir / PUBLIC_KEY_FILE);
    if (!key) {
        return std::unexpected(key.error());
    }
    auto signature_text = read_signature(signature);
    if (!signature_text) {
        return discard(signature_text.error());
    }
    OpenFile package_file;
    if (auto opened = open_package(package, package_file); !opened) {
        return discard(opened.error());
    }
    if (auto verified = verify_open_file(package_file.fd, package.filename().string(), *signature_text, *key,
                                         PACKAGE_LIMITS.max_bytes);
        !verified) {
        return discard(verified.error());
    }
    if (auto rewound = rewind(package_file.fd, package); !rewound) {
        return std::unexpected(rewound.error());
    }
    auto unpacked = unpack_version(root, package_file.fd, package, version);
    if (!unpacked) {
        return discard(unpacked.error());
    }
    const VersionInUse updated{version, version_dir(root, version)};
    // The one step that makes the update take effect: cut off before it, the copy stays on
    // the old version and the package waits for the next start; after it, it is on the new.
    if (auto switched = switch_current(root, version); !switched) {
        remove_tree(updated.dir);
        return std::unexpected(switched.error());
    }
    complete_switch(root, updated, *in_use);
    return {};
}

void finish_cut_off_update(const std::filesystem::path& root) {
    if (!check_private_folders(root)) {
        return;
    }
    auto lock = InstallLock::acquire(root);
    if (!lock) {
        return;
    }
    auto in_use = version_in_use(root);
    if (!in_use) {
        return;
    }
    // Without a version folder of its own behind `current`, the version in use is the one
    // install.json names.
    if (!current_version(root) && !switch_current(root, in_use->version)) {
        return;
    }
    complete_switch(root, *in_use, std::nullopt);
}

std::string desktop_entry_for(std::string_view package_entry, const std::filesystem::path& program) {
    // Exec takes the program quoted, with " ` $ \ escaped inside the quotes; the entry's
    // own string escaping then doubles every backslash, and % is written %%.
    std::string quoted = "\"";
    for (const char c : program.native()) {
        if (c == '\\') {
            quoted += "\\\\\\\\";
        } else if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += "\"";
    std::string entry;
    while (!package_entry.empty()) {
        const std::size_t end = package_entry.find('\n');
        const std::string_view line = package_entry.substr(0, end);
        if (line.starts_with("Exec=")) {
            entry += "Exec=" + quoted;
        } else {
            entry += line;
        }
        entry += '\n';
        package_entry = end == std::string_view::npos ? std::string_view() : package_entry.substr(end + 1);
    }
    return entry;
}

std::expected<SemVer, std::string> install_package(const std::filesystem::path& package,
                                                   const std::filesystem::path& root,
                                                   const std::filesystem::path& data_home) {
    std::error_code error;
    // `current` is there once an install has taken effect, even one cut off before its record.
    if (std::filesystem::exists(install_record_path(root), error) ||
        std::filesystem::is_symlink(std::filesystem::symlink_status(current_link(root), error))) {
        return std::unexpected("Sortbay is already installed in " + path_to_text(root) + "; uninstall it first.");
    }
    if (auto private_folders = check_private_folders(root); !private_folders) {
        return std::unexpected(private_folders.error() + " Sortbay installs only into folders no one else can change.");
    }
    const bool made_root = !std::filesystem::exists(root, error);
    if (auto made = create_private_folders(root); !made) {
        return std::unexpected(made.error());
    }
    auto fail = [&](std::string text) -> std::expected<SemVer, std::string> {
        if (made_root) {
            remove_tree(root);
        }
        return std::unexpected(std::move(text));
    };
    auto version = [&]() -> std::expected<SemVer, std::string> {
        auto lock = InstallLock::acquire(root);
        if (!lock) {
            return std::unexpected(lock.error());
        }
        const OpenFile package_file(open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (package_file.fd < 0) {
            return std::unexpected(errno_text("Cannot open", package, errno));
        }
        auto unpacked = unpack_version(root, package_file.fd, package, std::nullopt);
        if (!unpacked) {
            return unpacked;
        }
        if (auto switched = switch_current(root, *unpacked); !switched) {
            return std::unexpected(switched.error());
        }
        if (auto recorded = write_install_record(root, *unpacked); !recorded) {
            return std::unexpected(recorded.error());
        }
        return unpacked;
    }();
    if (!version) {
        return fail(version.error());
    }
    const std::filesystem::path installed = version_dir(root, *version);
    auto entry = read_file(installed / DESKTOP_FILE);
    if (!entry) {
        return fail(errno_text("Cannot read", installed / DESKTOP_FILE, entry.error()));
    }
    const std::filesystem::path entry_path = data_home / "applications/sortbay.desktop";
    if (auto made = create_private_folders(entry_path.parent_path()); !made) {
        return fail(made.error());
    }
    if (auto written = write_file_atomically(entry_path, desktop_entry_for(*entry, current_link(root) / PROGRAM_FILE));
        !written) {
        return fail(errno_text("Cannot write", entry_path, written.error()));
    }
    for (const std::string_view size : ICON_SIZES) {
        const std::filesystem::path target = icon_path(data_home, size);
        auto icon = read_file(icon_path(installed / "share", size));
        if (!icon) {
            return fail(errno_text("Cannot read", icon_path(installed / "share", size), icon.error()));
        }
        if (auto made = create_private_folders(target.parent_path()); !made) {
            return fail(made.error());
        }
        if (auto written = write_file_atomically(target, *icon); !written) {
            return fail(errno_text("Cannot write", target, written.error()));
        }
    }
    run_hook(installed, "--sortbay-install", *version);
    return version;
}

std::expected<void, std::string> uninstall(const std::filesystem::path& root, const std::filesystem::path& data_home) {
    if (!read_install_record(root) && !version_in_use(root)) {
        return std::unexpected("No installed copy of Sortbay in " + path_to_text(root) + ".");
    }
    {
        auto lock = InstallLock::acquire(root);
        if (!lock) {
            return std::unexpected(lock.error());
        }
        if (auto in_use = version_in_use(root)) {
            run_hook(in_use->dir, "--sortbay-uninstall", in_use->version);
        }
    }
    std::error_code error;
    std::filesystem::remove(data_home / "applications/sortbay.desktop", error);
    for (const std::string_view size : ICON_SIZES) {
        std::filesystem::remove(icon_path(data_home, size), error);
    }
    std::filesystem::remove_all(root, error);
    if (error) {
        return std::unexpected("Cannot remove " + path_to_text(root) + ": " + error.message());
    }
    return {};
}

}  // namespace sortbay
