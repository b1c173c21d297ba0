#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "update/semver.hpp"

namespace sortbay {

// How long the updater lets a hook run before it is stopped.
inline constexpr std::chrono::milliseconds HOOK_TIMEOUT{10'000};

// Applies packages/<version package> to the installed copy at `root`, under the copy's lock:
// checks it again against the public key of the version in use, unpacks it into a new
// versions/ folder and writes it to the disk, switches `current` (the step that makes the
// update take effect), records the version, runs the new version's updated hook and the
// old one's obsolete hook, and removes the old version (with any other one an interrupted
// update left) and the applied package.
// A package that fails its check or its unpacking is deleted. Any failure before the switch
// leaves `current` and the version in use as they were; after it, only a failure to record
// the version is reported (the update has taken effect; the next check records it). A
// version that is not newer than the installed one is not applied.
std::expected<void, std::string> apply_package(const std::filesystem::path& root, const SemVer& version);

// Finishes what an update cut off after its switch of `current` left undone, and what a
// hand-made change left that can be mended safely: points `current` at the version in use
// when it does not, records that version in install.json, and removes other versions and
// packages that are not newer. Waits for the copy's lock. Fails, saying why, when it cannot
// act (a copy others can change, no version in use) or cannot record the version.
std::expected<void, std::string> finish_cut_off_update(const std::filesystem::path& root);

// What an install did with the copy at its root.
struct InstallOutcome {
    enum class Kind {
        Installed,  // there was no copy, or no version in use in what was left of one
        Completed,  // the same version was there: what a cut-off install left undone is done
        Updated,    // an older version was there: replaced as an update replaces it
    };
    SemVer version;
    Kind kind = Kind::Installed;
};

// Installs a package file the user chose into the copy at `root`, under the copy's lock:
// its version unpacked into versions/, `current` pointed at it and install.json; then the
// icons and the desktop entry under `data_home` (~/.local/share), then the install hook.
// Over a copy of the same version it completes what a cut-off install left; over an older
// one it updates it (hooks as an update runs them); a package older than the copy's
// version is refused. A new copy that fails is removed again.
std::expected<InstallOutcome, std::string> install_package(const std::filesystem::path& package,
                                                           const std::filesystem::path& root,
                                                           const std::filesystem::path& data_home);

// Under the copy's lock: runs the uninstall hook, removes the desktop entry and the icons
// (and only once they are gone) the installed copy, keeping to the last the updater that
// `current/bin/sortbay-updater uninstall` runs, so that the same command finishes a removal
// cut off anywhere before. The user's settings and run log, in the data folder, stay.
// Gives the first thing it could not remove.
std::expected<void, std::string> uninstall(const std::filesystem::path& root, const std::filesystem::path& data_home);

// The desktop entry of an installed copy: the package's entry with Exec pointing at
// `program` (quoted as desktop entries require).
std::string desktop_entry_for(std::string_view package_entry, const std::filesystem::path& program);

}  // namespace sortbay
