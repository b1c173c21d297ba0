#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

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

}  // namespace

// A double fork: the middle process starts the program and ends at once, and this process
// reaps the middle one before returning, so the program is handed to init (or the nearest
// subreaper), which reaps it when it ends. This needs no SIGCHLD handler, no thread and no
// later waitpid, and it leaves other waitpid users of this process alone. A pipe that closes
// on exec tells whether the exec succeeded: it reads empty on success and carries the errno
// otherwise. The middle process uses _Fork, which, unlike fork, is async-signal-safe: it runs
// no fork handlers that could wait for locks held by this process's other threads.
std::expected<void, int> spawn_detached(const std::vector<std::string>& argv, bool new_session) {
    if (argv.empty()) {
        return std::unexpected(EINVAL);
    }
    const std::expected<std::string, int> program = find_program(argv[0]);
    if (!program) {
        return std::unexpected(program.error());
    }
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    const pid_t middle = fork();
    if (middle < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return std::unexpected(error);
    }
    if (middle == 0) {
        close(report[0]);
        if (new_session) {
            setsid();  // a forked child never leads a process group, so this cannot fail
        }
        const pid_t child = _Fork();
        if (child < 0) {
            report_error(report[1], errno);
            _exit(1);
        }
        if (child == 0) {
            reset_inherited_state();
            execv(program->c_str(), arguments.data());
            report_error(report[1], errno);
            _exit(127);
        }
        _exit(0);
    }
    close(report[1]);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        return std::unexpected(error);
    }
    return {};
}

}  // namespace sortbay
