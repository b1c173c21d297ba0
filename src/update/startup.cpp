#include "update/startup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/install_folders.hpp"
#include "update/installation.hpp"
#include "update/process.hpp"

namespace sortbay {

namespace {

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool variable_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool is_hook_call(std::span<const char* const> args) {
    if (args.size() < 2 || args[0] == nullptr) {
        return false;
    }
    for (const std::string_view hook : HOOK_ARGUMENTS) {
        if (equals_ascii_case_insensitive(args[0], hook)) {
            return true;
        }
    }
    return false;
}

std::optional<SemVer> pending_package(const std::filesystem::path& root, const SemVer& installed) {
    const std::filesystem::path folder = packages_dir(root);
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return std::nullopt;
    }
    std::optional<SemVer> newest;
    while (const dirent* entry = readdir(listing)) {
        auto version = version_of_package_file(entry->d_name);
        if (!version || !newer_than(*version, installed) || (newest && !newer_than(*version, *newest))) {
            continue;
        }
        struct stat info;
        const std::string signature = signature_file_name(*version);
        if (fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            fstatat(dirfd(listing), signature.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            newest = std::move(version);
        }
    }
    closedir(listing);
    return newest;
}

namespace {

// Holds the version folder this program was started from until the process ends, so that
// no clear-up removes it from under the program (its window module, its updater). When a
// clear-up removed it between the start and now, the version `current` points at starts in
// this one's place, with the same arguments; when that cannot start, this start goes on.
void hold_running_version(const std::filesystem::path& executable, const char* const* argv) {
    const auto version = version_folder_of(executable);
    if (!version) {
        return;
    }
    const auto held = hold_version_folder(*version);
    if (held || held.error() != ENOENT) {
        return;  // the descriptor stays open, unused, until the process ends
    }
    const auto current = current_version(version->parent_path().parent_path());
    if (current && current->dir != *version) {
        execv((current->dir / PROGRAM_FILE).c_str(), const_cast<char* const*>(argv));
    }
}

// `given` stands in for the running executable, which is otherwise looked up only after
// the hooks, since they answer without it; the running program's own version folder is
// held only for the running executable.
StartupOutcome handle_startup_with(int argc, const char* const* argv, const std::filesystem::path* given) {
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 1 ? argc - 1 : 0);
    if (is_hook_call(args) && !variable_set(HOOK_DEBUG_VARIABLE)) {
        return StartupOutcome::Exit;
    }
    auto executable = given ? std::expected<std::filesystem::path, std::string>(*given) : self_executable();
    if (executable && !given && argc > 0) {
        hold_running_version(*executable, argv);
    }
    if (variable_set(JUST_UPDATED_VARIABLE)) {
        unsetenv(JUST_UPDATED_VARIABLE);  // the children of this start may hand packages over again
        return StartupOutcome::Continue;
    }
    if (!executable) {
        return StartupOutcome::Continue;
    }
    auto copy = running_copy_of(*executable);
    if (!copy) {
        return StartupOutcome::Continue;
    }
    const auto package = pending_package(copy->root, copy->installed);
    // The updater would refuse to apply into a copy others can change, and hand back to a
    // new start that would find the same package: such a copy starts as it is.
    if (!package || !check_private_folders(copy->root)) {
        return StartupOutcome::Continue;
    }
    const std::filesystem::path tool = copy->version_dir / UPDATER_FILE;
    std::vector<std::string> updater_args{tool.string(), "apply", "--wait", std::to_string(getpid()), "--start",
                                          package->text(), "--"};
    updater_args.insert(updater_args.end(), args.begin(), args.end());
    return spawn_detached(tool, updater_args) ? StartupOutcome::Exit : StartupOutcome::Continue;
}

}  // namespace

StartupOutcome handle_startup(int argc, const char* const* argv) {
    return handle_startup_with(argc, argv, nullptr);
}

StartupOutcome handle_startup_as(const std::filesystem::path& executable, int argc, const char* const* argv) {
    return handle_startup_with(argc, argv, &executable);
}

}  // namespace sortbay
