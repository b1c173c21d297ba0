/*
 * Process and environment helpers for tests: scoped environment changes, a temporary folder on
 * another file system, running programs with captured output, running code in a child with a
 * bounded address space, polling until a condition holds, and counting or interrupting system
 * calls with strace. on_path and the strace helpers build command lines and pass them to
 * run_command, which finds the program on PATH, spawns it and waits for its exit code.
 */
#include "support/system.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace sortbay::test {

EnvOverride::EnvOverride(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
}

EnvOverride::~EnvOverride() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

std::unique_ptr<TempDir> temp_dir_on_other_file_system() {
    const char* shm = "/dev/shm";
    struct stat shm_info;
    struct stat tmp_info;
    if (stat(shm, &shm_info) != 0 || stat(std::filesystem::temp_directory_path().c_str(), &tmp_info) != 0 ||
        shm_info.st_dev == tmp_info.st_dev || access(shm, W_OK) != 0) {
        return nullptr;
    }
    // TMPDIR points at /dev/shm only while the TempDir is made; the override restores it when the
    // function returns.
    const EnvOverride tmpdir{{"TMPDIR", shm}};
    return std::make_unique<TempDir>();
}

CommandResult run_command(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    CommandResult result;
    // Output is read to end of file before waitpid, so a child that fills the pipe cannot stall. A
    // failed spawn leaves exit_code at -1.
    if (spawned == 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        waitpid(child, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(out[0]);
    return result;
}

int exit_code_within_memory(std::uint64_t headroom_bytes, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (child == 0) {
        // Caught before any catch of std::bad_alloc in the code under test could hide it.
        std::set_new_handler([] { _exit(OUT_OF_MEMORY); });
        std::uint64_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // The first statm field is the current size in pages. For example, 5000 pages of 4096
        // bytes plus 1 MiB of headroom gives a limit of 21528576 bytes.
        const rlim_t limit = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + headroom_bytes;
        // Soft and hard limits are equal, so the body cannot raise its own limit.
        const rlimit bounded{limit, limit};
        if (pages == 0 || setrlimit(RLIMIT_AS, &bounded) != 0) {
            // 255 marks a child that could not set up the limit.
            _exit(255);
        }
        // Only the low 8 bits of body's result reach the parent through the exit status.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // done is checked before the deadline, so a condition that is already true returns true even
    // with a zero limit; otherwise it retries every 10 ms.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string umask_name(unsigned mask) {
    char text[16];
    // Prints four octal digits with zero padding: 022 gives "Umask0022".
    std::snprintf(text, sizeof text, "Umask%04o", mask);
    return text;
}

bool on_path(const char* program) {
    // command -v exits 0 only when the shell finds the name. The program string goes into the
    // shell command unquoted.
    return run_command({"sh", "-c", std::string("command -v ") + program}).exit_code == 0;
}

std::size_t calls_made(const std::vector<std::string>& argv, const std::string& call) {
    const TempDir folder;
    const std::filesystem::path trace = folder / "trace";
    // -f follows child processes and -qq hides attach and exit messages, so the file holds only
    // lines for the traced call.
    std::vector<std::string> command{"strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=" + call};
    command.insert(command.end(), argv.begin(), argv.end());
    run_command(command);
    std::istringstream lines(read_file(trace));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        // With -f each line begins with the process id.
        const std::size_t at = line.find(call + "(");
        // The name must start the line or follow a space, so when counting "stat" a line with
        // "fstat(" is not counted.
        count += at != std::string::npos && (at == 0 || line[at - 1] == ' ') ? 1 : 0;
    }
    return count;
}

CommandResult run_killed_at_call(const std::vector<std::string>& argv, const std::string& call, int nth) {
    std::vector<std::string> command{"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                                     "-e", "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(nth)};
    command.insert(command.end(), argv.begin(), argv.end());
    return run_command(command);
}

}  // namespace sortbay::test
