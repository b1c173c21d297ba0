#include "update/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "update/installation.hpp"

extern char** environ;

namespace sortbay {

std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const EnvChanges& env) {
    const auto started = spawn_detached(args, {.program = program, .new_session = true, .environment = env});
    if (!started) {
        return std::unexpected(errno_text("Cannot start", program, started.error()));
    }
    return {};
}

std::expected<int, std::string> run_and_wait(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout) {
    std::vector<char*> arguments;
    for (const std::string& arg : args) {
        arguments.push_back(const_cast<char*>(arg.c_str()));
    }
    arguments.push_back(nullptr);
    pid_t child = -1;
    if (const int code = posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments.data(), environ);
        code != 0) {
        return std::unexpected(errno_text("Cannot start", program, code));
    }
    if (!wait_for_exit(child, timeout)) {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) {
        return std::unexpected(program.filename().string() + " did not finish in time.");
    }
    return WEXITSTATUS(status);
}

}  // namespace sortbay
