/*
 * Launches programs for the update layer through the platform process functions. spawn_detached
 * starts a program in a new session and words failures for the user. run_and_wait starts a hook
 * with the project's own variables removed, kills it if it outlasts its timeout, and reaps it for
 * its exit code. project_variables scans this process's environment to find the names it strips.
 */
#include "update/process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

#include "update/installation.hpp"

namespace sortbay {

std::vector<std::string> project_variables(std::span<const std::string_view> keep) {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name is the text before the first '='; an entry with no '=' is taken whole.
        const std::string_view name = text.substr(0, text.find('='));
        // `keep` is matched exactly, so SORTBAY_X=1 is listed unless `keep` holds "SORTBAY_X".
        if (name.starts_with(PROJECT_VARIABLE_PREFIX) && std::ranges::find(keep, name) == keep.end()) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const EnvChanges& env,
                                                const std::vector<std::string>& unset, bool discard_output) {
    const auto started = spawn_detached(args, {.program = program,
                                               .new_session = true,
                                               .environment = env,
                                               .unset = unset,
                                               .discard_output = discard_output});
    if (!started) {
        return std::unexpected(errno_text("Cannot start", program, started.error()));
    }
    return {};
}

std::expected<int, std::string> run_and_wait(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout, bool discard_output) {
    // The default empty `keep` strips every SORTBAY_ variable from the hook's environment.
    const auto child =
        spawn_child(args, {.program = program, .unset = project_variables(), .discard_output = discard_output});
    if (!child) {
        return std::unexpected(errno_text("Cannot start", program, child.error()));
    }
    if (!wait_for_exit(*child, timeout)) {
        kill(*child, SIGKILL);
    }
    int status = 0;
    // waitpid always runs, even after a kill, so the child is reaped; EINTR is retried.
    while (waitpid(*child, &status, 0) < 0 && errno == EINTR) {
    }
    // Any end other than a normal exit, including death by a signal not sent here, gets this
    // message.
    if (!WIFEXITED(status)) {
        return std::unexpected(program.filename().string() + " did not finish in time.");
    }
    return WEXITSTATUS(status);
}

}  // namespace sortbay
