#include "update/apply.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/text.hpp"
#include "platform/unique_fd.hpp"
#include "update/http.hpp"
#include "update/install_folders.hpp"
#include "update/installation.hpp"
#include "update/minisign.hpp"
#include "update/process.hpp"
#include "update/unpack.hpp"

namespace sortbay {

namespace {

constexpr std::string_view ICON_FILE = "apps/sortbay.png";
constexpr std::string_view DESKTOP_ENTRY = "applications/sortbay.desktop";

std::filesystem::path icon_path(const std::filesystem::path& share, std::string_view size) {
    return share / "icons/hicolor" / size / ICON_FILE;
}

void remove_tree(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Writes what was written to the open file or folder through to the disk.
std::expected<void, std::string> flush_path(const std::filesystem::path& path, int flags) {
    const UniqueFd file(open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file || fsync(file.get()) != 0) {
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

// A package unpacked into a fresh folder beside the versions; the folder goes with the
// object unless it was placed among the versions.
struct StagedVersion {
    std::filesystem::path folder;
    SemVer version;
    StagedVersion() = default;
    StagedVersion(const StagedVersion&) = delete;
    StagedVersion& operator=(const StagedVersion&) = delete;
    ~StagedVersion() {
        if (!folder.empty()) {
            remove_tree(folder);
        }
    }
};

// Unpacks the open package into `staged` and checks what came out: its version file (equal
// to `expected` when given), both programs and the public key; then writes it to the disk.
std::expected<void, std::string> unpack_staged(const std::filesystem::path& root, int package_fd,
                                               const std::filesystem::path& package,
                                               const std::optional<SemVer>& expected, StagedVersion& staged) {
    const std::filesystem::path versions = versions_dir(root);
    if (auto made = create_private_folders(versions); !made) {
        return std::unexpected(made.error());
    }
    std::string pattern = (versions / ".unpack-XXXXXX").native();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(errno_text("Cannot create a folder in", versions, errno));
    }
    staged.folder = pattern;
    if (auto unpacked = unpack_open_package(package_fd, package.filename().string(), staged.folder); !unpacked) {
        return unpacked;
    }
    auto version = read_version_file(staged.folder);
    if (!version) {
        return std::unexpected(version.error());
    }
    if (expected && version->text() != expected->text()) {
        return std::unexpected(package.filename().string() + " holds version " + version->text() + ", not " +
                               expected->text() + ".");
    }
    for (const std::string_view program : {PROGRAM_FILE, UPDATER_FILE}) {
        const std::filesystem::path path = staged.folder / program;
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)) ||
            access(path.c_str(), X_OK) != 0) {
            return std::unexpected(package.filename().string() + " holds no program " + std::string(program) + ".");
        }
    }
    if (auto key = read_public_key(staged.folder / PUBLIC_KEY_FILE); !key) {
        return std::unexpected(key.error());
    }
    staged.version = std::move(*version);
    return flush_tree(staged.folder);
}

// Gives the unpacked folder its name after its version, once it is on the disk.
std::expected<void, std::string> place_version(const std::filesystem::path& root, StagedVersion& staged) {
    const std::filesystem::path target = version_dir(root, staged.version);
    remove_tree(target);  // what an earlier attempt left; never the version in use, which is older
    if (rename(staged.folder.c_str(), target.c_str()) != 0) {
        return std::unexpected(errno_text("Cannot create", target, errno));
    }
    staged.folder.clear();
    if (auto flushed = flush_folder(versions_dir(root)); !flushed) {
        remove_tree(target);
        return flushed;
    }
    return {};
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
std::expected<UniqueFd, std::string> open_package(const std::filesystem::path& package) {
    UniqueFd file(open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        return std::unexpected(errno_text("Cannot open", package, errno));
    }
    return file;
}

std::expected<void, std::string> rewind(int fd, const std::filesystem::path& package) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return std::unexpected(errno_text("Cannot read", package, errno));
    }
    return {};
}

// Brings the rest of the copy in line with the version `current` was switched to:
// install.json, then the hooks, then what the update replaced. Gives what it could not do.
std::expected<void, std::string> complete_switch(const std::filesystem::path& root, const VersionInUse& in_use,
                                                 const std::optional<VersionInUse>& replaced) {
    std::expected<void, std::string> recorded;
    if (auto record = read_install_record(root); !record || record->text() != in_use.version.text()) {
        recorded = write_install_record(root, in_use.version);
    }
    if (replaced) {
        run_hook(in_use.dir, "--sortbay-updated", in_use.version);
        run_hook(replaced->dir, "--sortbay-obsolete", in_use.version);
    }
    clear_leftovers(root);  // the replaced version among them: `current` now points at in_use
    remove_old_packages(root, in_use.version);
    return recorded;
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
    const auto package_file = open_package(package);
    if (!package_file) {
        return discard(package_file.error());
    }
    if (auto verified = verify_open_file(package_file->get(), package.filename().string(), *signature_text, *key,
                                         PACKAGE_LIMITS.max_bytes);
        !verified) {
        return discard(verified.error());
    }
    if (auto rewound = rewind(package_file->get(), package); !rewound) {
        return std::unexpected(rewound.error());
    }
    StagedVersion staged;
    if (auto unpacked = unpack_staged(root, package_file->get(), package, version, staged); !unpacked) {
        return discard(unpacked.error());
    }
    if (auto placed = place_version(root, staged); !placed) {
        return discard(placed.error());
    }
    const VersionInUse updated{version, version_dir(root, version)};
    // The one step that makes the update take effect: cut off before it, the copy stays on
    // the old version and the package waits for the next start; after it, it is on the new.
    if (auto switched = switch_current(root, version); !switched) {
        remove_tree(updated.dir);
        return std::unexpected(switched.error());
    }
    return complete_switch(root, updated, *in_use);
}

std::expected<void, std::string> finish_cut_off_update(const std::filesystem::path& root) {
    if (auto private_folders = check_private_folders(root); !private_folders) {
        return private_folders;
    }
    auto lock = InstallLock::acquire(root);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    auto in_use = version_in_use(root);
    if (!in_use) {
        return std::unexpected(in_use.error());
    }
    // Without a version folder of its own behind `current`, the version in use is the one
    // install.json names.
    if (!current_version(root)) {
        if (auto switched = switch_current(root, in_use->version); !switched) {
            return switched;
        }
    }
    return complete_switch(root, *in_use, std::nullopt);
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

namespace {

// The files the menu shows the program by: the desktop entry, then the icons.
std::vector<std::filesystem::path> menu_files(const std::filesystem::path& data_home) {
    std::vector<std::filesystem::path> files{data_home / DESKTOP_ENTRY};
    for (const std::string_view size : ICON_SIZES) {
        files.push_back(icon_path(data_home, size));
    }
    return files;
}

// Puts the icons and then the desktop entry of the version in use into the menu, the
// entry starting the program through `current`.
std::expected<void, std::string> add_to_menu(const std::filesystem::path& root, const std::filesystem::path& installed,
                                             const std::filesystem::path& data_home) {
    for (const std::string_view size : ICON_SIZES) {
        const std::filesystem::path target = icon_path(data_home, size);
        auto icon = read_file(icon_path(installed / "share", size));
        if (!icon) {
            return std::unexpected(errno_text("Cannot read", icon_path(installed / "share", size), icon.error()));
        }
        if (auto made = create_private_folders(target.parent_path()); !made) {
            return made;
        }
        if (auto written = write_file_atomically(target, *icon); !written) {
            return std::unexpected(errno_text("Cannot write", target, written.error()));
        }
    }
    auto entry = read_file(installed / DESKTOP_FILE);
    if (!entry) {
        return std::unexpected(errno_text("Cannot read", installed / DESKTOP_FILE, entry.error()));
    }
    const std::filesystem::path entry_path = data_home / DESKTOP_ENTRY;
    if (auto made = create_private_folders(entry_path.parent_path()); !made) {
        return made;
    }
    if (auto written = write_file_atomically(entry_path, desktop_entry_for(*entry, current_link(root) / PROGRAM_FILE));
        !written) {
        return std::unexpected(errno_text("Cannot write", entry_path, written.error()));
    }
    return {};
}

// Takes the desktop entry and the icons out of the menu, for good: their removal is on the
// disk before anything else of the program goes. Tries each; gives the first failure.
std::expected<void, std::string> remove_from_menu(const std::filesystem::path& data_home) {
    std::expected<void, std::string> removed;
    std::set<std::filesystem::path> folders;
    for (const std::filesystem::path& file : menu_files(data_home)) {
        std::error_code error;
        if (std::filesystem::remove(file, error)) {
            folders.insert(file.parent_path());
        } else if (error && removed) {
            removed = std::unexpected("Cannot remove " + path_to_text(file) + ": " + error.message());
        }
    }
    for (const std::filesystem::path& folder : folders) {
        if (auto flushed = flush_folder(folder); !flushed && removed) {
            removed = flushed;
        }
    }
    return removed;
}

// Whether anything of the program is in the menu.
bool in_menu(const std::filesystem::path& data_home) {
    for (const std::filesystem::path& file : menu_files(data_home)) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
            return true;
        }
    }
    return false;
}

// Removes every entry of `folder` but those named in `kept`; gives the first failure.
std::expected<void, std::string> remove_entries_but(const std::filesystem::path& folder,
                                                    const std::set<std::string>& kept) {
    std::expected<void, std::string> removed;
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (!kept.contains(it->path().filename().string())) {
            entries.push_back(it->path());
        }
    }
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected("Cannot list " + path_to_text(folder) + ": " + error.message());
    }
    for (const std::filesystem::path& entry : entries) {
        std::filesystem::remove_all(entry, error);
        if (error && removed) {
            removed = std::unexpected("Cannot remove " + path_to_text(entry) + ": " + error.message());
        }
    }
    return removed;
}

// Removes the installed copy, keeping the updater that the uninstall command runs
// (current/bin/sortbay-updater) to the last, so that a removal cut off anywhere before can
// be finished by that same command; what is left after it goes is empty folders, the link
// `current` and the empty lock file.
std::expected<void, std::string> remove_copy(const std::filesystem::path& root) {
    const auto in_use = current_version(root);
    std::expected<void, std::string> removed =
        remove_entries_but(root, {"current", "versions", lock_path(root).filename().string()});
    auto note = [&](std::expected<void, std::string> step) {
        if (!step && removed) {
            removed = std::move(step);
        }
    };
    if (in_use) {
        note(remove_entries_but(versions_dir(root), {in_use->dir.filename().string()}));
        note(remove_entries_but(in_use->dir, {"bin"}));
        note(remove_entries_but(in_use->dir / "bin", {std::filesystem::path(UPDATER_FILE).filename().string()}));
    }
    if (!removed) {
        return removed;  // the command stays for another try
    }
    std::error_code error;
    if (in_use) {
        std::filesystem::remove(in_use->dir / UPDATER_FILE, error);
    }
    if (!error) {
        std::filesystem::remove_all(root, error);
    }
    if (error) {
        return std::unexpected("Cannot remove " + path_to_text(root) + ": " + error.message());
    }
    return {};
}

}  // namespace

std::expected<InstallOutcome, std::string> install_package(const std::filesystem::path& package,
                                                           const std::filesystem::path& root,
                                                           const std::filesystem::path& data_home) {
    if (auto private_folders = check_private_folders(root); !private_folders) {
        return std::unexpected(private_folders.error() + " Sortbay installs only into folders no one else can change.");
    }
    std::error_code error;
    const bool made_root = !std::filesystem::exists(std::filesystem::symlink_status(root, error));
    if (auto made = create_private_folders(root); !made) {
        return std::unexpected(made.error());
    }
    auto installed = [&]() -> std::expected<InstallOutcome, std::string> {
        auto lock = InstallLock::acquire(root);
        if (!lock) {
            return std::unexpected(lock.error());
        }
        const UniqueFd package_file(open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!package_file) {
            return std::unexpected(errno_text("Cannot open", package, errno));
        }
        StagedVersion staged;
        if (auto unpacked = unpack_staged(root, package_file.get(), package, std::nullopt, staged); !unpacked) {
            return std::unexpected(unpacked.error());
        }
        const SemVer version = staged.version;
        const VersionInUse target{version, version_dir(root, version)};
        // A copy with no version in use is installed afresh over whatever is left of it.
        auto before = version_in_use(root);
        std::optional<VersionInUse> replaced;
        InstallOutcome outcome{version, InstallOutcome::Kind::Installed};
        if (before && before->version.text() == version.text()) {
            outcome.kind = InstallOutcome::Kind::Completed;  // the copy of an install cut off: made whole
        } else if (before && !newer_than(version, before->version)) {
            return std::unexpected("Sortbay " + before->version.text() + " is installed in " + path_to_text(root) +
                                   "; this package holds " + version.text() +
                                   ", which is not newer. To go back to it, uninstall Sortbay first.");
        } else {
            if (before) {
                replaced = std::move(*before);
                outcome.kind = InstallOutcome::Kind::Updated;
            }
            if (auto placed = place_version(root, staged); !placed) {
                return std::unexpected(placed.error());
            }
        }
        if (const auto current = current_version(root); !current || current->dir != target.dir) {
            if (auto switched = switch_current(root, version); !switched) {
                return std::unexpected(switched.error());
            }
        }
        if (auto completed = complete_switch(root, target, replaced); !completed) {
            return std::unexpected(completed.error());
        }
        if (auto added = add_to_menu(root, target.dir, data_home); !added) {
            return std::unexpected(added.error());
        }
        if (!replaced) {
            run_hook(target.dir, "--sortbay-install", version);
        }
        return outcome;
    }();
    if (!installed && made_root) {
        remove_tree(root);
    }
    return installed;
}

std::expected<void, std::string> uninstall(const std::filesystem::path& root, const std::filesystem::path& data_home) {
    std::error_code error;
    const bool copy_there = std::filesystem::exists(std::filesystem::symlink_status(root, error));
    if (!copy_there && !in_menu(data_home)) {
        return std::unexpected("No installed copy of Sortbay in " + path_to_text(root) + ".");
    }
    std::optional<InstallLock> lock;
    if (copy_there) {
        // Removing follows no link, but a folder others can change may be swapped for one
        // while it is being removed.
        if (auto private_folders = check_private_folders(root); !private_folders) {
            return std::unexpected(private_folders.error() + " Sortbay removes only a copy no one else can change.");
        }
        auto acquired = InstallLock::acquire(root);
        if (!acquired) {
            return std::unexpected(acquired.error());
        }
        lock.emplace(std::move(*acquired));
        if (auto in_use = version_in_use(root)) {
            run_hook(in_use->dir, "--sortbay-uninstall", in_use->version);
        }
    }
    // Never a menu entry for a program that is gone: the copy goes only once the entry has.
    if (auto removed = remove_from_menu(data_home); !removed || !copy_there) {
        return removed;
    }
    return remove_copy(root);
}

}  // namespace sortbay
