/*
 * Tests file listing, in-use detection and replacement checks, some of them across forked
 * processes. list_files reports an in_use flag per entry and, given a filter, tests only the
 * entries the filter accepts; replaced_since_listed compares a path's identity with one taken
 * earlier. Child forks a process that loops over a body until a flag in shared memory is set. The
 * lease tests pit such a child running file_in_use against this process opening the same file
 * without blocking, and check the child neither dies nor has a signal reach its handlers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sortbay.hpp"
#include "support/files.hpp"

namespace sortbay {
namespace {

// Returns the in_use flag of the named entry; a missing name records a failure and reads as not in
// use.
bool listed_in_use(const std::vector<ListedFile>& files, const std::string& name) {
    for (const ListedFile& file : files) {
        if (file.name == name) {
            return file.in_use;
        }
    }
    ADD_FAILURE() << name << " was not listed";
    return false;
}

// Both files are held open elsewhere. Unfiltered, both show in use; the filter is asked about both
// visible files but not .hidden, and the .part file it rejects reads as not in use.
TEST(ListFiles, TestsForUseOnlyTheFilesTheFilterAsksFor) {
    test::TempDir dir;
    test::write_file(dir / "busy.txt");
    test::write_file(dir / "busy.part");
    test::write_file(dir / ".hidden");
    test::OpenElsewhere busy(dir / "busy.txt");
    test::OpenElsewhere downloading(dir / "busy.part");

    const auto everything = list_files(dir.path());
    ASSERT_TRUE(everything.has_value());
    EXPECT_TRUE(listed_in_use(*everything, "busy.txt"));
    EXPECT_TRUE(listed_in_use(*everything, "busy.part"));

    std::set<std::string> asked;
    const auto filtered = list_files(dir.path(), [&asked](const ListedFile& file) {
        asked.insert(file.name);
        return !file.name.ends_with(".part");
    });
    ASSERT_TRUE(filtered.has_value());
    EXPECT_TRUE(listed_in_use(*filtered, "busy.txt"));
    EXPECT_FALSE(listed_in_use(*filtered, "busy.part")) << "not tested";
    EXPECT_EQ(asked, (std::set<std::string>{"busy.txt", "busy.part"}));
}

// A changed stamp alone is not a replacement; a different file renamed over the path is.
TEST(ReplacedSinceListed, GoesByDeviceAndInodeNotByTheStamp) {
    test::TempDir dir;
    test::write_file(dir / "a.txt");
    const std::optional<FileId> listed = regular_file_id(dir / "a.txt");
    ASSERT_TRUE(listed.has_value());

    // Where the stamp is the last modification, a write to the file changes it.
    FileId written = *listed;
    // Moves the stamp forward while device and inode stay, as a write would.
    written.stamp += 1'000'000'000;
    EXPECT_FALSE(replaced_since_listed(dir / "a.txt", written));

    test::write_file(dir / "b.txt");
    // Renaming b.txt over a.txt puts a different inode at the same path.
    std::filesystem::rename(dir / "b.txt", dir / "a.txt");
    EXPECT_TRUE(replaced_since_listed(dir / "a.txt", *listed));
}

// A forked child that runs `body` until told to stop; its exit code is what `body` last
// returned, and a signal that ends it shows in how it ended.
class Child {
public:
    template <class Body>
    explicit Child(Body body) {
        // The stop flag lives in an anonymous shared mapping so the parent's store reaches the
        // child after fork; placement new constructs it there.
        void* shared =
            mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            throw std::runtime_error("mmap");
        }
        stop_ = new (shared) std::atomic<bool>(false);
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork");
        }
        // In the child, body runs until the flag is set; _exit then skips the atexit handlers and
        // buffered output copied from the parent.
        if (pid_ == 0) {
            int code = 0;
            while (!stop_->load()) {
                code = body();
            }
            _exit(code);
        }
    }
    // If stop was never called the child is killed and reaped; the mapping is unmapped either way.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        munmap(stop_, sizeof(std::atomic<bool>));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // How the child ended, as a text that names the signal when one ended it.
    std::string stop() {
        // The child sees the flag only after its current body call returns; clearing pid_ keeps
        // the destructor from killing a reaped process.
        stop_->store(true);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (WIFSIGNALED(status)) {
            return std::string("killed by ") + sigabbrev_np(WTERMSIG(status));
        }
        return "exit " + std::to_string(WEXITSTATUS(status));
    }

private:
    pid_t pid_ = -1;
    std::atomic<bool>* stop_ = nullptr;
};

// Counts signals reaching the child's handlers; the body returns it capped at 100 so it fits an
// exit code.
std::atomic<int> stray_signals{0};

void count_stray_signal(int) {
    stray_signals.fetch_add(1);
}

// Opens `path` without waiting as another program would, until `breaks` opens met a lease
// or `limit` passed. Returns how many met one.
int open_against_leases(const std::filesystem::path& path, int breaks, std::chrono::milliseconds limit) {
    // With O_NONBLOCK, an open that meets a lease fails with EWOULDBLOCK instead of waiting; other
    // failures are ignored, and a successful open is closed at once so later opens can meet new
    // leases.
    int met = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (met < breaks && std::chrono::steady_clock::now() < end) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
        } else if (errno == EWOULDBLOCK) {
            ++met;
        }
    }
    return met;
}

struct LeaseHostCase {
    std::string name;
    std::vector<int> handled;  // signals the program has its own handler for
    bool leases = true;        // whether a lease test can still be made
};

class LeaseBreak : public testing::TestWithParam<LeaseHostCase> {};

// The child tests the file over and over through a directory descriptor opened here, installing
// the case's handlers once, while the parent opens the file; exit 0 means no signal reached a
// handler and none ended the child.
TEST_P(LeaseBreak, AnotherProgramOpeningTheFileNeitherEndsNorSignalsTheTester) {
    const LeaseHostCase& host = GetParam();
    test::TempDir dir;
    test::write_file(dir / "download.bin", "content");
    const int dir_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);

    // installed belongs to the lambda, so the handlers go in on the first body call in the child,
    // never in the parent.
    Child tester([&host, dir_fd, installed = false]() mutable {
        if (!installed) {
            for (const int signal : host.handled) {
                struct sigaction action{};
                action.sa_handler = count_stray_signal;
                sigaction(signal, &action, nullptr);
            }
            installed = true;
        }
        file_in_use(dir_fd, "download.bin");
        return std::min(stray_signals.load(), 100);
    });
    // Up to 20 seconds to meet 50 leases where leases are expected, 1 second where none should be
    // met.
    const int met = open_against_leases(dir / "download.bin", 50, std::chrono::seconds(host.leases ? 20 : 1));
    EXPECT_EQ(tester.stop(), "exit 0") << "stray signals are the exit code";
    if (host.leases) {
        EXPECT_GT(met, 0) << "no open met a lease";
    } else {
        EXPECT_EQ(met, 0);
    }
    close(dir_fd);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LeaseBreak,
    testing::Values(LeaseHostCase{.name = "DefaultSignals", .handled = {}},
                    LeaseHostCase{.name = "ProgramHandlesSIGURG", .handled = {SIGURG}},
                    LeaseHostCase{
                        .name = "ProgramHandlesSIGURGAndSIGWINCH", .handled = {SIGURG, SIGWINCH}, .leases = false}),
    [](const testing::TestParamInfo<LeaseHostCase>& info) { return info.param.name; });

// Two children list a folder of 200 files over and over for two seconds; each exits 0 only if its
// last listing succeeded, and one ended by a signal shows as killed by it.
TEST(ListFiles, TwoProgramsListingOneFolderAtOnceBothLive) {
    test::TempDir dir;
    for (int i = 0; i < 200; ++i) {
        test::write_file(dir / ("file " + std::to_string(i) + ".txt"), "x");
    }
    auto list = [&dir] { return list_files(dir.path()) ? 0 : 1; };
    Child first(list);
    Child second(list);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(first.stop(), "exit 0");
    EXPECT_EQ(second.stop(), "exit 0");
}

}  // namespace
}  // namespace sortbay
