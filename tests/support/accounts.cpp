/*
 * Makes and removes real system accounts for tests by running the account tools, and runs a
 * function as such an account in a forked child. Each tool call is retried up to 100 times, 50 ms
 * apart, and only then throws, because tests running side by side contend for the account files.
 * `as_account` brings the child's string back through a pipe and turns any failure into "child
 * failed".
 */
#include "support/accounts.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/system.hpp"

namespace sortbay::test {

namespace {

// Tests run side by side, and the account files take one change at a time: a tool that
// finds them locked is run again.
void run_account_tool(const std::vector<std::string>& argv) {
    // 100 tries at 50 ms each is about five seconds before giving up. Any nonzero exit is retried,
    // not only a lock.
    for (int tries = 0; tries < 100; ++tries) {
        if (run_command(argv).exit_code == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The message names the tool's path and its last argument.
    throw std::runtime_error("failed: " + argv.front() + " " + argv.back());
}

}  // namespace

TestAccount::TestAccount(std::string_view role) {
    // The process id plus a per-process counter keep names unique across processes and within one.
    // For example, pid 4242 making its third account with role "owner" gives "sbt4242-2owner".
    static std::atomic<int> made{0};
    name_ = "sbt" + std::to_string(getpid()) + "-" + std::to_string(made++) + std::string(role);
    run_account_tool({"/usr/sbin/useradd", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", name_});
    // Reads back the uid and gid that useradd assigned. `--user-group` makes the gid the account's
    // own group.
    const passwd* account = getpwnam(name_.c_str());
    if (account == nullptr) {
        throw std::runtime_error("no account " + name_ + " after useradd");
    }
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
}

TestAccount::~TestAccount() {
    // Errors are swallowed, because an exception leaving a destructor would terminate the test
    // run.
    try {
        run_account_tool({"/usr/sbin/userdel", name_});
        // Left behind when it was another account's primary group meanwhile.
        if (getgrnam(name_.c_str()) != nullptr) {
            run_account_tool({"/usr/sbin/groupdel", name_});
        }
    } catch (const std::exception&) {
        // Nothing a destructor can do; the name tells which test left it.
    }
}

void TestAccount::set_primary_group(const std::string& group) const {
    run_account_tool({"/usr/sbin/usermod", "-g", group, name_});
}

void TestAccount::join(const std::string& group) const {
    run_account_tool({"/usr/bin/gpasswd", "-a", name_, group});
}

bool set_acl(const std::filesystem::path& path, const std::string& entries) {
    // A single attempt with no retry: only the exit code is reported.
    return run_command({"setfacl", "-m", entries, path.string()}).exit_code == 0;
}

bool can_make_accounts() {
    return geteuid() == 0 && access("/usr/sbin/useradd", X_OK) == 0;
}

std::string as_account(const TestAccount& account, const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return "child failed";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        std::string said = "child failed";
        // Groups are set before the uid is dropped, because after setuid to an ordinary account
        // the process may no longer change its groups.
        if (initgroups(account.name().c_str(), account.own_group()) == 0 && setgid(account.own_group()) == 0 &&
            setuid(account.uid()) == 0) {
            said = body();
        }
        const ssize_t written = write(pipe_fds[1], said.data(), said.size());
        // `_exit` skips the parent's exit handlers and static destructors, which the forked child
        // inherited. A short write gives exit 1, so the parent reports failure.
        _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    // The parent must close its write end, or the read loop would never see end-of-file.
    close(pipe_fds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The text is kept only when the child exited normally with status 0.
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "child failed";
}

}  // namespace sortbay::test
