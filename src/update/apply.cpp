#include "update/apply.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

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

// Unpacks the package into a fresh folder beside the versions and checks what came out:
// its version file (equal to `expected` when given), both programs and the public key.
// Gives the version, its folder named after it.
std::expected<SemVer, std::string> unpack_version(const std::filesystem::path& root,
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
    if (auto unpacked = unpack_package(package, staging); !unpacked) {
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
    const std::filesystem::path target = version_dir(root, *version);
    remove_tree(target);  // what an earlier attempt left; never the version in use, which is older
    if (rename(staging.c_str(), target.c_str()) != 0) {
        return fail(errno_text("Cannot create", target, errno));
    }
    return version;
}

// The version folder `current` points at.
std::expected<std::filesystem::path, std::string> current_dir(const std::filesystem::path& root) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(current_link(root), error);
    if (error || target.is_absolute() || target.parent_path() != "versions") {
        return std::unexpected(path_to_text(current_link(root)) + " does not point at a version.");
    }
    return root / target;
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

// Version folders other than `keep`, and unpacking folders an interrupted run left behind;
// only ever called under the copy's lock, which every unpacking holds.
void remove_other_versions(const std::filesystem::path& root, const std::filesystem::path& keep) {
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(versions_dir(root), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (it->path() != keep) {
            remove_tree(it->path());
        }
    }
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
    auto installed = read_install_record(root);
    if (!installed) {
        return std::unexpected(installed.error());
    }
    if (!newer_than(version, *installed)) {
        // Another updater got here first, or the package is stale.
        return discard("Version " + version.text() + " is not newer than the installed " + installed->text() + ".");
    }
    auto old_dir = current_dir(root);
    if (!old_dir) {
        return std::unexpected(old_dir.error());
    }
    auto key = read_public_key(*old_dir / PUBLIC_KEY_FILE);
    if (!key) {
        return std::unexpected(key.error());
    }
    auto signature_text = read_signature(signature);
    if (!signature_text) {
        return discard(signature_text.error());
    }
    if (auto verified = verify_file(package, *signature_text, *key, PACKAGE_LIMITS.max_bytes); !verified) {
        return discard(verified.error());
    }
    auto unpacked = unpack_version(root, package, version);
    if (!unpacked) {
        return discard(unpacked.error());
    }
    const std::filesystem::path new_dir = version_dir(root, version);
    if (auto recorded = write_install_record(root, version); !recorded) {
        remove_tree(new_dir);
        return std::unexpected(recorded.error());
    }
    if (auto switched = switch_current(root, version); !switched) {
        static_cast<void>(write_install_record(root, *installed));
        remove_tree(new_dir);
        return std::unexpected(switched.error());
    }
    run_hook(new_dir, "--sortbay-updated", version);
    run_hook(*old_dir, "--sortbay-obsolete", version);
    remove_other_versions(root, new_dir);
    remove_old_packages(root, version);
    return {};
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
    if (std::filesystem::exists(install_record_path(root), error)) {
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
        auto unpacked = unpack_version(root, std::filesystem::absolute(package), std::nullopt);
        if (!unpacked) {
            return unpacked;
        }
        if (auto recorded = write_install_record(root, *unpacked); !recorded) {
            return std::unexpected(recorded.error());
        }
        if (auto switched = switch_current(root, *unpacked); !switched) {
            return std::unexpected(switched.error());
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
    auto installed = read_install_record(root);
    if (!installed) {
        return std::unexpected("No installed copy of Sortbay in " + path_to_text(root) + ".");
    }
    {
        auto lock = InstallLock::acquire(root);
        if (!lock) {
            return std::unexpected(lock.error());
        }
        if (auto in_use = current_dir(root)) {
            run_hook(*in_use, "--sortbay-uninstall", *installed);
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
