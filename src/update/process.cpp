#include "update/process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace sortbay {

namespace {

// The argument and environment arrays, made before any fork so that the child only reads.
struct SpawnArrays {
    std::vector<std::string> env_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

SpawnArrays make_arrays(const std::vector<std::string>& args, const EnvChanges& env) {
    SpawnArrays arrays;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& change : env) {
            replaced = replaced || change.first == name;
        }
        if (!replaced) {
            arrays.env_storage.emplace_back(text);
        }
    }
    for (const auto& [name, value] : env) {
        arrays.env_storage.push_back(name + "=" + value);
    }
    for (const std::string& arg : args) {
        arrays.argv.push_back(const_cast<char*>(arg.c_str()));
    }
    arrays.argv.push_back(nullptr);
    for (std::string& entry : arrays.env_storage) {
        arrays.envp.push_back(entry.data());
    }
    arrays.envp.push_back(nullptr);
    return arrays;
}

std::string spawn_error(const std::filesystem::path& program, int code) {
    return "Cannot start " + program.string() + ": " + std::strerror(code);
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const EnvChanges& env) {
    SpawnArrays arrays = make_arrays(args, env);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        const int code = errno;
        posix_spawnattr_destroy(&attributes);
        return std::unexpected(spawn_error(program, code));
    }
    const pid_t middle = fork();
    if (middle == 0) {
        close(pipe_fds[0]);
        pid_t child;
        int code = posix_spawn(&child, program.c_str(), nullptr, &attributes, arrays.argv.data(), arrays.envp.data());
        while (write(pipe_fds[1], &code, sizeof code) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    const int fork_error = errno;
    close(pipe_fds[1]);
    posix_spawnattr_destroy(&attributes);
    if (middle < 0) {
        close(pipe_fds[0]);
        return std::unexpected(spawn_error(program, fork_error));
    }
    int code = ECHILD;
    ssize_t got;
    while ((got = read(pipe_fds[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    close(pipe_fds[0]);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got != sizeof code || code != 0) {
        return std::unexpected(spawn_error(program, got == sizeof code ? code : ECHILD));
    }
    return {};
}

std::expected<int, std::string> run_and_wait(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout) {
    SpawnArrays arrays = make_arrays(args, {});
    pid_t child = -1;
    if (const int code = posix_spawn(&child, program.c_str(), nullptr, nullptr, arrays.argv.data(), arrays.envp.data());
        code != 0) {
        return std::unexpected(spawn_error(program, code));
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

bool wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd ready{pidfd, POLLIN, 0};
        int polled;
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            polled = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        } while (polled < 0 && errno == EINTR);
        close(pidfd);
        return polled > 0;
    }
    if (errno == ESRCH) {
        return true;
    }
    // Kernels without pidfd: ask every few milliseconds.
    while (kill(pid, 0) == 0 || errno == EPERM) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace sortbay
