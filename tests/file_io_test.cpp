/*
 * Tests the file helpers in sortbay.hpp. write_file_atomically writes to a hidden temporary file
 * beside the final target and renames it into place, so readers only ever see a whole file. On
 * failure it keeps the old file and leaves no temporary, and it follows links to write at their
 * final target. It also keeps the old permission bits and removes temporaries left behind by a
 * crash. read_file reads only regular files within a size limit, and lock_file takes a private
 * lock file that waits for another holder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sortbay.hpp"
#include "support/storage_fixture.hpp"
#include "support/system.hpp"

namespace sortbay {
namespace {

using AtomicWrite = StorageTest;

TEST_F(AtomicWrite, CreatesThenReplacesTheWholeFilePrivately) {
    const std::filesystem::path file = root() / "f.json";
    ASSERT_TRUE(write_file_atomically(file, "first, longer content"));
    ASSERT_TRUE(write_file_atomically(file, "second"));
    EXPECT_EQ(read_text(file), "second");
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // names_in is compared as a sorted list, and home comes from the fixture; no temporary may
    // remain.
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.json", "home"}));
}

TEST_F(AtomicWrite, TemporaryFileThatCannotBeCreatedLeavesTheOldFile) {
    // The temporary name is longer than the target's, so it alone exceeds NAME_MAX.
    const std::filesystem::path file = root() / std::string(250, 'n');
    write_text(file, "old");
    const auto result = write_file_atomically(file, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ENAMETOOLONG);
    EXPECT_EQ(read_text(file), "old");
}

TEST_F(AtomicWrite, WriteThatFailsHalfwayLeavesTheOldFileAndNoTemporary) {
    const std::filesystem::path file = root() / "f.json";
    write_text(file, "old content");

    std::expected<void, int> result;
    // A limit of 4 bytes makes the write stop partway with EFBIG, after the temporary already
    // exists.
    with_file_size_limit(4, [&] { result = write_file_atomically(file, "new content that is longer than the limit"); });

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), EFBIG);
    EXPECT_EQ(read_text(file), "old content");
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.json", "home"}));
}

TEST_F(AtomicWrite, FolderInTheFilesPlaceStaysAndNoTemporaryIsLeft) {
    const std::filesystem::path file = root() / "f.json";
    std::filesystem::create_directories(file / "kept");
    // The rename cannot replace a non-empty folder, so the write fails and the folder and its
    // contents stay.
    EXPECT_FALSE(write_file_atomically(file, "text"));
    EXPECT_TRUE(std::filesystem::is_directory(file / "kept"));
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.json", "home"}));
}

TEST_F(AtomicWrite, MissingFolderFails) {
    const auto result = write_file_atomically(root() / "missing" / "f.json", "text");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ENOENT);
}

TEST_F(AtomicWrite, ReplacingKeepsTheOldFilesPermissionBits) {
    const std::filesystem::path file = root() / "f.json";
    // Each mode, including 0604 where others may read but the group may not, is carried over to
    // the new file.
    for (const mode_t mode : {0644u, 0640u, 0604u}) {
        write_text(file, "old");
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(write_file_atomically(file, "new"));
        struct stat info;
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
}

TEST_F(AtomicWrite, AWatcherSeesTheNameArriveOnceAndWhole) {
    const std::filesystem::path file = root() / "f.json";
    write_text(file, "old");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, root().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE), 0);

    ASSERT_TRUE(write_file_atomically(file, "new"));

    std::vector<std::uint32_t> on_the_name;
    alignas(inotify_event) char buffer[16 * 1024];
    const ssize_t got = read(watch, buffer, sizeof buffer);
    // inotify records vary in length: each header is followed by len bytes of name, so the offset
    // advances by both.
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string_view(event->name) == "f.json") {
            on_the_name.push_back(event->mask);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    close(watch);
    // A single IN_MOVED_TO on f.json shows that the content was written under another name and
    // only renamed into place.
    EXPECT_EQ(on_the_name, std::vector<std::uint32_t>{IN_MOVED_TO}) << "no write or close on the name itself";
}

TEST_F(AtomicWrite, TemporariesLeftByACrashAreRemovedAndOnlyThose) {
    const std::filesystem::path file = root() / "f.json";
    // A temporary is a dot, the target's name, a dot and six characters. The seven-character
    // suffix, another target's file and a temporary that is locked must all stay.
    write_text(root() / ".f.json.Ab12Cd", "crashed save");
    write_text(root() / ".f.json.InUse1", "save under way");
    write_text(root() / ".f.json.toolong", "not ours");
    write_text(root() / ".g.json.Ab12Cd", "another file's");
    // Another save holds its temporary file locked until it is renamed.
    const int in_use = open((root() / ".f.json.InUse1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in_use, 0);
    // The exclusive flock stands in for a save that is still in progress.
    ASSERT_EQ(flock(in_use, LOCK_EX), 0);

    ASSERT_TRUE(write_file_atomically(file, "new"));
    close(in_use);

    EXPECT_EQ(names_in(root()),
              (std::vector<std::string>{".f.json.InUse1", ".f.json.toolong", ".g.json.Ab12Cd", "f.json", "home"}));
}

TEST_F(AtomicWrite, SavesOfOneFileAtOnceNeverTakeEachOthersTemporary) {
    const std::filesystem::path file = root() / "settings.json";
    // 8 threads times 400 saves is 3200 writes to one name; every save must succeed, and the
    // result must be one whole text.
    constexpr int THREADS = 8;
    constexpr int SAVES = 400;
    std::vector<std::future<std::vector<int>>> savers;
    for (int thread = 0; thread < THREADS; ++thread) {
        savers.push_back(std::async(std::launch::async, [&file, thread] {
            std::vector<int> failures;
            const std::string text = "saved by " + std::to_string(thread);
            for (int save = 0; save < SAVES; ++save) {
                if (auto saved = write_file_atomically(file, text); !saved) {
                    failures.push_back(saved.error());
                }
            }
            return failures;
        }));
    }
    for (auto& saver : savers) {
        EXPECT_EQ(saver.get(), std::vector<int>{}) << "errno of each failed save";
    }
    EXPECT_TRUE(read_text(file).starts_with("saved by "));
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{"home", "settings.json"}));
}

// Layouts of links at root()/f.json, with where the text lands (nothing: the write is refused
// and everything stays as it was).
struct LinkCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link, then what it names ("/{root}/": absolute)
    std::optional<std::string> lands_in;
};

class WriteThroughLinks : public StorageTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(WriteThroughLinks, ReplaceTheTargetAndKeepTheLinks) {
    std::filesystem::create_directories(root() / "dotfiles");
    write_text(root() / "dotfiles/kept.json", "old");
    // A fifo stands beside the files so that a case can check the write never opens one.
    ASSERT_EQ(mkfifo((root() / "dotfiles/fifo").c_str(), 0600), 0);
    for (const auto& [link, target] : GetParam().links) {
        const std::string_view absolute = "/{root}/";
        std::filesystem::create_symlink(
            target.starts_with(absolute) ? root() / target.substr(absolute.size()) : std::filesystem::path(target),
            root() / link);
    }

    const auto result = write_file_atomically(root() / "f.json", "new");

    EXPECT_TRUE(std::filesystem::is_symlink(root() / "f.json"));
    // Only the links, dotfiles and home may be in root(), so no temporary is left there.
    EXPECT_EQ(names_in(root()).size(), GetParam().links.size() + 2) << "links, dotfiles and home only";
    if (const auto& lands_in = GetParam().lands_in) {
        EXPECT_TRUE(result);
        EXPECT_EQ(read_text(root() / *lands_in), "new");
    } else {
        EXPECT_FALSE(result);
        EXPECT_EQ(read_text(root() / "dotfiles/kept.json"), "old");
    }
    std::vector<std::string> expected{"fifo", "kept.json"};
    // A write through a dangling link creates a new file, which then joins the expected names.
    if (GetParam().lands_in && GetParam().lands_in != "dotfiles/kept.json") {
        expected.push_back(std::filesystem::path(*GetParam().lands_in).filename());
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(root() / "dotfiles"), expected) << "no temporary is left";
    EXPECT_TRUE(std::filesystem::is_fifo(root() / "dotfiles/fifo"));
}

// Links are followed through chains and .. components, and a dangling one creates its target. A
// target in a missing folder, a loop, a fifo and a folder are all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteThroughLinks,
    testing::Values(
        LinkCase{"RelativeLink", {{"f.json", "dotfiles/kept.json"}}, "dotfiles/kept.json"},
        LinkCase{"AbsoluteLink", {{"f.json", "/{root}/dotfiles/kept.json"}}, "dotfiles/kept.json"},
        LinkCase{"LinkToALink", {{"f.json", "l2"}, {"l2", "dotfiles/../dotfiles/kept.json"}}, "dotfiles/kept.json"},
        LinkCase{"DanglingLink", {{"f.json", "dotfiles/new.json"}}, "dotfiles/new.json"},
        LinkCase{"DanglingLinkIntoAMissingFolder", {{"f.json", "missing/new.json"}}, std::nullopt},
        LinkCase{"LinkLoop", {{"f.json", "l2"}, {"l2", "f.json"}}, std::nullopt},
        LinkCase{"LinkToAFifo", {{"f.json", "dotfiles/fifo"}}, std::nullopt},
        LinkCase{"LinkToAFolder", {{"f.json", "dotfiles"}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(AtomicWrite, LinkIntoAnotherFileSystemIsWrittenThere) {
    const std::unique_ptr<test::TempDir> other = test::temp_dir_on_other_file_system();
    if (!other) {
        GTEST_SKIP() << "no second writable file system";
    }
    write_text(*other / "settings.json", "old");
    std::filesystem::create_symlink(*other / "settings.json", root() / "f.json");

    ASSERT_TRUE(write_file_atomically(root() / "f.json", "new"));

    EXPECT_TRUE(std::filesystem::is_symlink(root() / "f.json"));
    EXPECT_EQ(read_text(*other / "settings.json"), "new");
    // Only settings.json is in the other folder, so the temporary was made beside the target,
    // since a rename cannot cross file systems.
    EXPECT_EQ(names_in(other->path()), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicWrite, LinkIntoAFolderWithoutWriteAccessKeepsTheOldFile) {
    // Root ignores folder permissions, so the refusal cannot happen under root.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write anywhere";
    }
    write_text(root() / "locked/f.json", "old");
    std::filesystem::create_symlink("locked/f.json", root() / "f.json");
    ASSERT_EQ(chmod((root() / "locked").c_str(), 0555), 0);

    EXPECT_FALSE(write_file_atomically(root() / "f.json", "new"));
    // Write access is restored so the fixture can remove the folder.
    chmod((root() / "locked").c_str(), 0755);

    EXPECT_EQ(read_text(root() / "locked/f.json"), "old");
    EXPECT_TRUE(std::filesystem::is_symlink(root() / "f.json"));
}

TEST_F(AtomicWrite, ReadFileGivesTheBytesOfARegularFileOnly) {
    // The bytes come back as they are, including NUL, and failures are reported as errno values.
    write_text(root() / "f", std::string("a\0b", 3));
    EXPECT_EQ(read_file(root() / "f"), std::string("a\0b", 3));
    EXPECT_EQ(read_file(root() / "missing").error(), ENOENT);
    EXPECT_EQ(read_file(root()).error(), EISDIR);
}

TEST_F(AtomicWrite, ReadFileRefusesAFileLongerThanAskedBeforeReadingIt) {
    write_text(root() / "f", "0123456789");
    EXPECT_EQ(read_file(root() / "f", 10), "0123456789");
    EXPECT_EQ(read_file(root() / "f", 9).error(), EFBIG);

    // The size is checked before reading, so a sparse file of 2^40 bytes fails at once with EFBIG
    // under the default limit.
    std::filesystem::resize_file(root() / "f", std::uintmax_t{1} << 40);
    EXPECT_EQ(read_file(root() / "f").error(), EFBIG) << "a sparse file claims a terabyte";
}

TEST_F(AtomicWrite, ReadFileRefusesAFifoWithoutBlocking) {
    const std::filesystem::path fifo = root() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo for reading could block until a writer appears, so the call runs on another
    // thread and must end within 5 seconds.
    auto result = std::async(std::launch::async, [&] { return read_file(fifo); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get().error(), EINVAL);
}

using FileLocking = StorageTest;

TEST_F(FileLocking, ASecondHolderWaitsUntilTheFirstLetsGo) {
    const std::filesystem::path file = root() / "turn.lock";
    // The child writes to the pipe once it holds the lock, so the parent only asks for the lock
    // after that.
    int holding[2];
    ASSERT_EQ(pipe(holding), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::expected<FileLock, int> lock = lock_file(file);
        (void)!write(holding[1], "x", 1);
        // The child holds the lock for 300 ms and exits 0 only if its lock was held without
        // waiting. The parent must wait at least 200 ms, which leaves room for scheduling.
        usleep(300'000);
        _exit(lock && lock->held() && !lock->waited() ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(read(holding[0], &byte, 1), 1);
    const auto start = std::chrono::steady_clock::now();

    std::expected<FileLock, int> lock = lock_file(file);

    const auto waited = std::chrono::steady_clock::now() - start;
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    EXPECT_TRUE(lock->waited());
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    close(holding[0]);
    close(holding[1]);
}

class LockFileUmask : public StorageTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(LockFileUmask, IsCreatedPrivateWhateverTheUmask) {
    const std::filesystem::path file = root() / "turn.lock";
    // The umask is restored before any assertion can stop the test.
    const mode_t saved = umask(GetParam());
    std::expected<FileLock, int> lock = lock_file(file);
    umask(saved);
    ASSERT_TRUE(lock);
    struct stat info;
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Even 0777, which would mask every bit, must give a lock file with mode 0600.
INSTANTIATE_TEST_SUITE_P(Umasks, LockFileUmask, ::testing::Values(0000, 0022, 0277, 0777),
                         [](const auto& info) { return test::umask_name(info.param); });

TEST_F(FileLocking, NeverFollowsALinkNorWaitsOnAFifo) {
    const std::filesystem::path target = root() / "target";
    write_text(target, "kept");
    std::filesystem::create_symlink(target, root() / "link.lock");
    std::filesystem::create_symlink(root() / "missing", root() / "dangling.lock");
    ASSERT_EQ(mkfifo((root() / "fifo.lock").c_str(), 0600), 0);

    const auto refusal = [](const std::filesystem::path& path) {
        const std::expected<FileLock, int> lock = lock_file(path);
        return lock ? 0 : lock.error();
    };
    // A link is refused with ELOOP even when it dangles, so nothing is created at its target. A
    // fifo is refused with EINVAL instead of being waited on.
    EXPECT_EQ(refusal(root() / "link.lock"), ELOOP);
    EXPECT_EQ(refusal(root() / "dangling.lock"), ELOOP);
    EXPECT_EQ(refusal(root() / "fifo.lock"), EINVAL);
    EXPECT_EQ(read_text(target), "kept");
    EXPECT_FALSE(std::filesystem::exists(root() / "missing"));
}

}  // namespace
}  // namespace sortbay
