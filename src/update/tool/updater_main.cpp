// sortbay-updater: installs, updates and uninstalls the per-user copy of Sortbay.
//   sortbay-updater install PACKAGE
//   sortbay-updater uninstall
//   sortbay-updater apply --wait PID [--start] VERSION [-- ARGUMENTS...]
//   sortbay-updater finish
// Each exits with 0 when it did its work, and otherwise names on standard error what it
// could not do. "apply" and "finish" are started by the program itself, which discards
// their output when it runs them in the background.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "update/apply.hpp"
#include "update/installation.hpp"
#include "update/process.hpp"
#include "update/startup.hpp"
#include "update/updater.hpp"

namespace sortbay {

namespace {

constexpr std::chrono::milliseconds WAIT_FOR_PROGRAM{120'000};

// Of the project's own variables, the start that goes on after a hand-over keeps those that
// shaped the start it continues: the feed it was pointed at, and whether hook arguments open
// the window.
constexpr std::string_view HAND_OVER_VARIABLES[] = {FEED_VARIABLE, HOOK_DEBUG_VARIABLE};

int usage() {
    std::fputs(
        "Usage: sortbay-updater install PACKAGE\n"
        "       sortbay-updater uninstall\n",
        stderr);
    return 2;
}

int report(const std::string& text) {
    std::fprintf(stderr, "sortbay-updater: %s\n", text.c_str());
    return 1;
}

// The installed copy's folder and the folder of desktop entries and icons.
struct Places {
    std::filesystem::path root;
    std::filesystem::path share;
};

std::expected<Places, std::string> places() {
    auto root = default_install_root();
    auto share = xdg_data_home();
    if (!root || !share) {
        return std::unexpected(std::string("HOME is not set to an absolute folder."));
    }
    return Places{*root, *share};
}

int install(const std::filesystem::path& package) {
    auto where = places();
    if (!where) {
        return report(where.error());
    }
    auto installed = install_package(package, where->root, where->share);
    if (!installed) {
        return report(installed.error());
    }
    const std::string version = installed->version.text();
    const std::string root = path_to_text(where->root);
    switch (installed->kind) {
    case InstallOutcome::Kind::Installed:
        std::printf("Installed Sortbay %s in %s\n", version.c_str(), root.c_str());
        break;
    case InstallOutcome::Kind::Completed:
        std::printf("Completed Sortbay %s in %s\n", version.c_str(), root.c_str());
        break;
    case InstallOutcome::Kind::Updated:
        std::printf("Updated Sortbay to %s in %s\n", version.c_str(), root.c_str());
        break;
    }
    return 0;
}

int remove_copy() {
    auto where = places();
    if (!where) {
        return report(where.error());
    }
    if (auto removed = uninstall(where->root, where->share); !removed) {
        return report(removed.error());
    }
    std::printf("Removed Sortbay from %s\n", path_to_text(where->root).c_str());
    return 0;
}

int apply(std::vector<std::string_view> args) {
    if (args.size() < 3 || args[0] != "--wait") {
        return 2;
    }
    pid_t pid = 0;
    if (std::from_chars(args[1].data(), args[1].data() + args[1].size(), pid).ec != std::errc() || pid <= 0) {
        return 2;
    }
    std::size_t next = 2;
    const bool start = args[next] == "--start";
    next += start ? 1 : 0;
    const auto version = next < args.size() ? parse_semver(args[next]) : std::nullopt;
    if (!version) {
        return 2;
    }
    ++next;
    std::vector<std::string> program_args;
    if (next < args.size() && args[next] == "--") {
        program_args.assign(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end());
    }
    auto executable = self_executable();
    if (!executable) {
        return report(executable.error());
    }
    auto copy = running_copy_of(*executable);
    if (!copy) {
        return report(copy.error());
    }
    if (!wait_for_exit(pid, WAIT_FOR_PROGRAM)) {
        return report("Process " + std::to_string(pid) + " did not end; version " + version->text() +
                      " was not applied.");
    }
    int code = 0;
    if (auto applied = apply_package(copy->root, *version); !applied) {
        code = report(applied.error());
    }
    if (start) {
        // The start the user asked for goes on, with the new version or, failing that, the
        // old: the program of the version in use, never whatever else `current` names.
        auto in_use = version_in_use(copy->root);
        if (!in_use) {
            return report("Cannot start Sortbay: " + in_use.error());
        }
        const std::filesystem::path program = in_use->dir / PROGRAM_FILE;
        program_args.insert(program_args.begin(), program.string());
        if (auto started = spawn_detached(program, program_args, {{JUST_UPDATED_VARIABLE, "1"}},
                                          project_variables(HAND_OVER_VARIABLES));
            !started) {
            code = report(started.error());
        }
    }
    return code;
}

// Completes an update of this copy that was cut off after its switch.
int finish() {
    auto executable = self_executable();
    auto copy = executable ? running_copy_of(*executable) : std::unexpected(executable.error());
    if (!copy) {
        return report(copy.error());
    }
    if (auto finished = finish_cut_off_update(copy->root); !finished) {
        return report(finished.error());
    }
    return 0;
}

}  // namespace

}  // namespace sortbay

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() == 2 && args[0] == "install") {
        return sortbay::install(args[1]);
    }
    if (args.size() == 1 && args[0] == "uninstall") {
        return sortbay::remove_copy();
    }
    if (args.size() == 1 && args[0] == "finish") {
        return sortbay::finish();
    }
    if (!args.empty() && args[0] == "apply") {
        return sortbay::apply({args.begin() + 1, args.end()});
    }
    return sortbay::usage();
}
