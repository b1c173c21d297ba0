#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "update/semver.hpp"

namespace sortbay {

// The arguments the updater starts the program with at install, after an update, when a
// version becomes obsolete and before uninstall, each followed by the version concerned.
inline constexpr std::array<std::string_view, 4> HOOK_ARGUMENTS{
    "--sortbay-install", "--sortbay-updated", "--sortbay-obsolete", "--sortbay-uninstall"};

// While set (to anything but empty), hook arguments are ordinary arguments, so that a
// developer can start the window with them.
inline constexpr const char* HOOK_DEBUG_VARIABLE = "SORTBAY_HOOKS_DEBUG";

// Set by the updater on the program it starts after applying a package at start-up, so
// that this start does not hand a package over again.
inline constexpr const char* JUST_UPDATED_VARIABLE = "SORTBAY_JUST_UPDATED";

// Whether the arguments after the program name are a hook call: at least two, the first a
// hook argument in any ASCII letter case.
bool is_hook_call(std::span<const char* const> args);

enum class StartupOutcome { Continue, Exit };

// Runs before anything else in main: answers hook calls (Exit at once); for an installed
// copy holds the version folder the program was started from until the process ends (see
// hold_version_folder), and hands a downloaded package newer than the installed version to
// the updater with this process's arguments (Exit when the updater started).
StartupOutcome handle_startup(int argc, const char* const* argv);
// The same, as if `executable` were the running program.
StartupOutcome handle_startup_as(const std::filesystem::path& executable, int argc, const char* const* argv);

// The newest package in packages/ that is newer than `installed`, with its signature beside it.
std::optional<SemVer> pending_package(const std::filesystem::path& root, const SemVer& installed);

}  // namespace sortbay
