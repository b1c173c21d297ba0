/*
 * Filesystem helpers for tests: a temporary folder with full cleanup, whole-file writes and reads,
 * counting folder entries, setting the modification time and a sparse size, and a child process
 * that keeps a file open. Failing calls throw `std::system_error` carrying `errno`.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace sortbay::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    // `errno` is read here, so this must be called straight after the failing call, before
    // anything else can change it.
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sortbay-test-XXXXXX").string();
    // `mkdtemp` fills in the XXXXXX inside `pattern`'s own buffer, so `pattern` then holds the
    // created path.
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave folders without write permission behind.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Only real folders get their permissions restored, so the change never lands on a link's
        // target.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // The iterator does not visit the root itself, so it is opened up separately.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    // Checking the stream after the write also catches a failed open, since the stream stays
    // failed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        fail("write " + path.string());
    }
}

std::size_t files_in(const std::filesystem::path& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void set_age(const std::filesystem::path& path, double seconds_ago) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Example: at 1000.25 s with `seconds_ago` 0.5, `when` is 999.75, giving 999 s and 750000000
    // ns.
    const long double when = static_cast<long double>(now.tv_sec) + now.tv_nsec / 1e9L - seconds_ago;
    const long double whole = std::floor(when);
    const timespec times[2] = {
        {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
        {.tv_sec = static_cast<time_t>(whole), .tv_nsec = static_cast<long>((when - whole) * 1e9L)},
    };
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        fail("utimensat " + path.string());
    }
}

void set_size(const std::filesystem::path& path, std::uint64_t size) {
    // Growing the file leaves a hole with no data written; a smaller size cuts the file.
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
        fail("truncate " + path.string());
    }
}

OpenElsewhere::OpenElsewhere(const std::filesystem::path& path) {
    int ready[2];
    // The pipe lets the constructor return only after the child has tried the open and reported
    // 'y' or 'n'.
    if (pipe(ready) != 0) {
        fail("pipe");
    }
    child_ = fork();
    if (child_ < 0) {
        fail("fork");
    }
    if (child_ == 0) {
        const int fd = open(path.c_str(), O_RDONLY);
        const char state = fd >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &state, 1);
        // The child sleeps with the file open until a signal ends it.
        pause();
        _exit(0);
    }
    close(ready[1]);
    char state = 'n';
    (void)!read(ready[0], &state, 1);
    close(ready[0]);
    if (state != 'y') {
        throw std::runtime_error("the child could not open " + path.string());
    }
}

OpenElsewhere::~OpenElsewhere() {
    if (child_ > 0) {
        // SIGKILL ends the pause, and `waitpid` reaps the child so no zombie is left.
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
}

}  // namespace sortbay::test
