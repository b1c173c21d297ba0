#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

extern char** environ;

namespace sortbay {

namespace {

// Resolves the program as execvp would, before any fork: between fork and exec only
// async-signal-safe calls are allowed, and a PATH search allocates.
std::expected<std::string, int> find_program(const std::string& name) {
    if (name.empty()) {
        return std::unexpected(ENOENT);
    }
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* variable = std::getenv("PATH");
    const std::string_view search = variable != nullptr ? variable : "/bin:/usr/bin";
    int error = ENOENT;
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string_view::npos) {
            end = search.size();
        }
        const std::string_view folder = search.substr(start, end - start);
        std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            error = EACCES;  // found but not executable; a later folder may still hold one
        }
        start = end + 1;
    }
    return std::unexpected(error);
}

// This process's environment with `changes` applied and `unset` left out: the entries to
// hand to exec.
std::vector<std::string> changed_environment(const EnvChanges& changes, const std::vector<std::string>& unset) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::ranges::any_of(changes, [&](const auto& change) { return change.first == name; }) ||
                              std::ranges::find(unset, name) != unset.end();
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void report_error(int fd, int code) {
    const ssize_t written = write(fd, &code, sizeof code);
    (void)written;
}

// In the grandchild: what this process set up for itself is not the program's business.
void reset_inherited_state() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    // Handlers end with exec anyway; ignored signals would stay ignored in the program.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        sigaction(signal_number, &by_default, nullptr);
    }
#ifdef CLOSE_RANGE_CLOEXEC
    // Descriptors this process opened without O_CLOEXEC close at exec.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
}

// Everything exec reads, made before any fork: the started process may only read memory.
struct ExecTexts {
    std::string program;
    std::vector<std::string> argument_texts;
    std::vector<char*> arguments;
    std::vector<std::string> environment_texts;
    std::vector<char*> environment_entries;

    char* const* environment() const {
        return environment_entries.empty() ? environ : environment_entries.data();
    }
};

std::expected<ExecTexts, int> exec_texts(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) {
        return std::unexpected(EINVAL);
    }
    const std::expected<std::string, int> program =
        options.program.empty() ? find_program(argv[0]) : options.program.string();
    if (!program) {
        return std::unexpected(program.error());
    }
    ExecTexts texts;
    texts.program = *program;
    texts.argument_texts = argv;
    texts.arguments = pointers_to(texts.argument_texts);
    if (!options.environment.empty() || !options.unset.empty()) {
        texts.environment_texts = changed_environment(options.environment, options.unset);
        texts.environment_entries = pointers_to(texts.environment_texts);
    }
    return texts;
}

// In the process that becomes the program: only async-signal-safe calls. Ends the process
// when exec fails, with the errno written to `report`.
[[noreturn]] void become_program(const ExecTexts& texts, const SpawnOptions& options, int report) {
    reset_inherited_state();
    if (options.discard_output) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO) {
                close(null);
            }
        }
    }
    execve(texts.program.c_str(), texts.arguments.data(), texts.environment());
    report_error(report, errno);
    _exit(127);
}

// What the pipe that closes on exec brought: empty on success, the errno otherwise.
std::expected<void, int> exec_report(int report) {
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report);
    if (got == static_cast<ssize_t>(sizeof error)) {
        return std::unexpected(error);
    }
    return {};
}

// Starts the program as a child of this process, or, when `detach`, by a double fork: the
// middle process starts the program and ends at once, and this process reaps the middle one
// before returning, so the program is handed to init (or the nearest subreaper), which reaps
// it when it ends. That needs no SIGCHLD handler, no thread and no later waitpid, and it
// leaves other waitpid users of this process alone. A pipe that closes on exec tells whether
// the exec succeeded: it reads empty on success and carries the errno otherwise. The middle
// process uses _Fork, which, unlike fork, is async-signal-safe: it runs no fork handlers that
// could wait for locks held by this process's other threads. Gives the process this one
// forked: the program's, or the middle one's, already reaped.
std::expected<pid_t, int> start_program(const std::vector<std::string>& argv, const SpawnOptions& options,
                                        bool detach) {
    const auto texts = exec_texts(argv, options);
    if (!texts) {
        return std::unexpected(texts.error());
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    const pid_t forked = fork();
    if (forked < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return std::unexpected(error);
    }
    if (forked == 0) {
        close(report[0]);
        if (options.new_session) {
            setsid();  // a forked child never leads a process group, so this cannot fail
        }
        if (detach) {
            const pid_t child = _Fork();
            if (child < 0) {
                report_error(report[1], errno);
                _exit(1);
            }
            if (child > 0) {
                _exit(0);
            }
        }
        become_program(*texts, options, report[1]);
    }
    close(report[1]);
    const auto started = exec_report(report[0]);
    if (detach || !started) {
        while (waitpid(forked, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!started) {
        return std::unexpected(started.error());
    }
    return forked;
}

}  // namespace

std::expected<void, int> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options) {
    const auto started = start_program(argv, options, true);
    if (!started) {
        return std::unexpected(started.error());
    }
    return {};
}

std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options) {
    return start_program(argv, options, false);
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
