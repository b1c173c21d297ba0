/*
 * Exercises rename_no_replace and remove_empty_folder on a real temporary folder, checking both
 * the returned value and what is left on disk. Each failure is expected as std::unexpected holding
 * the errno value, and the tests confirm that a failed call leaves the source where it was.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/move.hpp"
#include "support/files.hpp"
#include "support/system.hpp"

namespace sortbay {
namespace {

using test::TempDir;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

TEST(RenameNoReplace, MovesTheFileToAFreeName) {
    TempDir dir;
    write_file(dir / "from", "content");
    ASSERT_TRUE(rename_no_replace(dir / "from", dir / "to"));
    EXPECT_FALSE(fs::exists(dir / "from"));
    EXPECT_EQ(read_file(dir / "to"), "content");
}

TEST(RenameNoReplace, NeverReplacesWhatIsAtTheTarget) {
    TempDir dir;
    write_file(dir / "from", "mine");
    write_file(dir / "file", "theirs");
    fs::create_directory(dir / "folder");
    // The link points at a path that is never created, so fs::exists would call it absent;
    // expecting EEXIST shows that the name itself counts as taken, not what it leads to.
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    for (const char* taken : {"file", "folder", "dangling"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(rename_no_replace(dir / "from", dir / taken), std::unexpected(EEXIST));
        // Checking after every attempt shows that no refused rename moved or altered the source.
        EXPECT_EQ(read_file(dir / "from"), "mine");
    }
    EXPECT_EQ(read_file(dir / "file"), "theirs");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

TEST(RenameNoReplace, FailsForAMissingSourceOrAMissingTargetFolder) {
    TempDir dir;
    EXPECT_EQ(rename_no_replace(dir / "gone", dir / "to"), std::unexpected(ENOENT));
    write_file(dir / "from");
    // A missing target folder gives the same ENOENT as a missing source, and the source must
    // survive it.
    EXPECT_EQ(rename_no_replace(dir / "from", dir / "missing" / "to"), std::unexpected(ENOENT));
    EXPECT_TRUE(fs::exists(dir / "from"));
}

TEST(RenameNoReplace, NeverCopiesToAnotherFileSystem) {
    const auto far = test::temp_dir_on_other_file_system();
    // When no second file system is found, the test is skipped rather than failed.
    if (!far) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    TempDir dir;
    write_file(dir / "from", "stays");
    // EXDEV with nothing at the far target shows there is no fallback to copying.
    EXPECT_EQ(rename_no_replace(dir / "from", *far / "to"), std::unexpected(EXDEV));
    EXPECT_EQ(read_file(dir / "from"), "stays");
    EXPECT_FALSE(fs::exists(*far / "to"));
}

TEST(RemoveEmptyFolder, RemovesOnlyAnEmptyFolder) {
    TempDir dir;
    fs::create_directories(dir / "full");
    write_file(dir / "full" / "file");
    fs::create_directory(dir / "empty");
    EXPECT_EQ(remove_empty_folder(dir / "full"), std::unexpected(ENOTEMPTY));
    EXPECT_TRUE(fs::exists(dir / "full" / "file"));
    EXPECT_TRUE(remove_empty_folder(dir / "empty"));
    EXPECT_FALSE(fs::exists(dir / "empty"));
    // A second removal of the same folder reports ENOENT rather than success.
    EXPECT_EQ(remove_empty_folder(dir / "empty"), std::unexpected(ENOENT));
}

}  // namespace
}  // namespace sortbay
