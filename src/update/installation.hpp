#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_io.hpp"
#include "update/semver.hpp"

namespace sortbay {

// An installed copy lives in one per-user folder (by default ~/.local/opt/sortbay):
//   current               link to versions/X.Y.Z, switched by renaming a new link over it;
//                         the version it points at is the installed one
//   install.json          the installed version, written after each switch
//   versions/X.Y.Z/       one unpacked package each
//   packages/             downloaded packages and their signatures
//   update.lock           held while the copy is changed
// Every version folder holds the package as it was built:
inline constexpr std::string_view PROGRAM_FILE = "bin/sortbay";
inline constexpr std::string_view UPDATER_FILE = "bin/sortbay-updater";
inline constexpr std::string_view VERSION_FILE = "share/sortbay/version";
inline constexpr std::string_view PUBLIC_KEY_FILE = "share/sortbay/minisign.pub";
inline constexpr std::string_view DESKTOP_FILE = "share/applications/sortbay.desktop";
inline constexpr std::string_view ICON_SIZES[] = {"16x16", "32x32", "48x48", "256x256"};

std::filesystem::path versions_dir(const std::filesystem::path& root);
std::filesystem::path version_dir(const std::filesystem::path& root, const SemVer& version);
std::filesystem::path current_link(const std::filesystem::path& root);
std::filesystem::path packages_dir(const std::filesystem::path& root);
std::filesystem::path install_record_path(const std::filesystem::path& root);
std::filesystem::path lock_path(const std::filesystem::path& root);

// The machine name in package file names ("x86_64").
std::string_view package_arch();

// "sortbay-X.Y.Z-linux-ARCH.tar.gz" and its ".minisig": always made by us from a version,
// never taken from the feed.
std::string package_file_name(const SemVer& version);
std::string signature_file_name(const SemVer& version);
std::filesystem::path package_path(const std::filesystem::path& root, const SemVer& version);
std::filesystem::path signature_path(const std::filesystem::path& root, const SemVer& version);

// The version a package file name was made from; nothing for any other name.
std::optional<SemVer> version_of_package_file(std::string_view file_name);

// $HOME/.local/opt/sortbay.
std::expected<std::filesystem::path, std::string> default_install_root();

// The version recorded in install.json.
std::expected<SemVer, std::string> read_install_record(const std::filesystem::path& root);
std::expected<void, std::string> write_install_record(const std::filesystem::path& root, const SemVer& version);

// The version text in a version folder's share/sortbay/version.
std::expected<SemVer, std::string> read_version_file(const std::filesystem::path& dir);

// The version in use and its folder.
struct VersionInUse {
    SemVer version;
    std::filesystem::path dir;  // versions/NAME
};

// The version folder `current` itself points at, when it points at one: versions/NAME, a
// folder, NAME a version written as we write it. install.json is not consulted.
std::optional<VersionInUse> current_version(const std::filesystem::path& root);

// The version `current` points at: the folder versions/NAME, which an update only makes
// once it has checked that the package in it holds version NAME. Switching `current`
// is the one step that makes an update take effect, so install.json, written afterwards,
// can lag behind it; it stands in only when `current` does not point at such a folder
// (missing, or changed by hand), and then only when its version's folder is there.
std::expected<VersionInUse, std::string> version_in_use(const std::filesystem::path& root);

// Whether an update was left unfinished after its switch of `current`, or the copy was
// changed by hand in a way the updater can mend: `current` not pointing at the version in
// use, install.json naming another version, other folders in versions/, or packages that
// are not newer. Reads only; false when there is no version in use.
bool needs_finishing(const std::filesystem::path& root);

// The version folder versions/NAME an executable lies in, directly in its bin/; nothing
// for an executable anywhere else.
std::optional<std::filesystem::path> version_folder_of(const std::filesystem::path& executable);

// Every program started from a version folder holds a shared lock on that folder for as
// long as it runs; the clear-up of old versions takes it exclusively without waiting and
// leaves a folder it cannot lock for a later clear-up. Gives the descriptor that holds the
// lock (closed on exec), or the errno: ENOENT when the folder is gone, also when it was
// removed while this waited for the lock.
std::expected<int, int> hold_version_folder(const std::filesystem::path& dir);

// The installed copy an executable belongs to: it lies directly in versions/NAME/bin/ of a
// folder with a version in use.
struct RunningCopy {
    std::filesystem::path root;
    std::filesystem::path version_dir;  // versions/NAME of the executable
    SemVer installed;                   // the version in use
};
std::expected<RunningCopy, std::string> running_copy_of(const std::filesystem::path& executable);

// The running executable, from /proc/self/exe.
std::expected<std::filesystem::path, std::string> self_executable();

// Points `current` at versions/NAME by renaming a fresh link over it, so that a reader sees
// either the old or the new target, never none.
std::expected<void, std::string> switch_current(const std::filesystem::path& root, const SemVer& version);

// An exclusive lock on the installed copy, held until the object goes.
class InstallLock {
public:
    static std::expected<InstallLock, std::string> acquire(const std::filesystem::path& root);

private:
    explicit InstallLock(FileLock lock) : lock_(std::move(lock)) {}
    FileLock lock_;
};

// The system's text for an errno value, in the user's words.
std::string errno_text(std::string_view what, const std::filesystem::path& path, int code);

}  // namespace sortbay
