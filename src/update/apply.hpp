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
// A package that fails its check or its unpacking is deleted. Any failure leaves `current`
// and the version in use as they were. A version that is not newer than the installed one
// is not applied.
std::expected<void, std::string> apply_package(const std::filesystem::path& root, const SemVer& version);

// Finishes what an update cut off after its switch of `current` left undone, and what a
// hand-made change left that can be mended safely: points `current` at the version in use
// when it does not, records that version in install.json, and removes other versions and
// packages that are not newer. Waits for the copy's lock; silent.
void finish_cut_off_update(const std::filesystem::path& root);

// Lays out a new installed copy at `root` from a package file the user chose: its unpacked
// version, install.json and `current`; then the desktop entry and icons under
// `data_home` (~/.local/share), then the install hook. Fails when a copy is there already.
std::expected<SemVer, std::string> install_package(const std::filesystem::path& package,
                                                   const std::filesystem::path& root,
                                                   const std::filesystem::path& data_home);

// Runs the uninstall hook, then removes the desktop entry, the icons and the installed copy.
// The user's settings and run log, which live in the data folder, stay.
std::expected<void, std::string> uninstall(const std::filesystem::path& root, const std::filesystem::path& data_home);

// The desktop entry of an installed copy: the package's entry with Exec pointing at
// `program` (quoted as desktop entries require).
std::string desktop_entry_for(std::string_view package_entry, const std::filesystem::path& program);

}  // namespace sortbay
