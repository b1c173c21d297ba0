#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/move.hpp"
#include "support/scratch.hpp"

namespace sortbay {
namespace {

using testing::ScratchDir;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

TEST(CreateFolders, MakesEveryMissingFolderAndAcceptsExistingOnes) {
    ScratchDir dir;
    const fs::path nested = dir / "a" / "b" / "c";
    ASSERT_TRUE(create_folders(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(create_folders(nested));
    EXPECT_TRUE(create_folders(dir / "a" / "b" / "c/"));

    fs::create_directory_symlink(dir / "a", dir / "link");
    EXPECT_TRUE(create_folders(dir / "link" / "b"));
}

TEST(CreateFolders, FailsWithTheSystemErrorWhenSomethingElseIsInTheWay) {
    ScratchDir dir;
    write_file(dir / "plain");
    EXPECT_EQ(create_folders(dir / "plain"), std::unexpected(EEXIST));
    EXPECT_EQ(create_folders(dir / "plain" / "sub"), std::unexpected(ENOTDIR));
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(create_folders(dir / "dangling"), std::unexpected(EEXIST));
    EXPECT_TRUE(fs::is_regular_file(dir / "plain"));
}

TEST(CreateFolders, FailsInAReadOnlyFolder) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    ScratchDir dir;
    fs::create_directory(dir / "locked");
    chmod((dir / "locked").c_str(), 0500);
    EXPECT_EQ(create_folders(dir / "locked" / "a" / "b"), std::unexpected(EACCES));
}

TEST(RenameNoReplace, MovesTheFileToAFreeName) {
    ScratchDir dir;
    write_file(dir / "from", "content");
    ASSERT_TRUE(rename_no_replace(dir / "from", dir / "to"));
    EXPECT_FALSE(fs::exists(dir / "from"));
    EXPECT_EQ(read_file(dir / "to"), "content");
}

TEST(RenameNoReplace, NeverReplacesWhatIsAtTheTarget) {
    ScratchDir dir;
    write_file(dir / "from", "mine");
    write_file(dir / "file", "theirs");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    for (const char* taken : {"file", "folder", "dangling"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(rename_no_replace(dir / "from", dir / taken), std::unexpected(EEXIST));
        EXPECT_EQ(read_file(dir / "from"), "mine");
    }
    EXPECT_EQ(read_file(dir / "file"), "theirs");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

TEST(RenameNoReplace, FailsForAMissingSourceOrAMissingTargetFolder) {
    ScratchDir dir;
    EXPECT_EQ(rename_no_replace(dir / "gone", dir / "to"), std::unexpected(ENOENT));
    write_file(dir / "from");
    EXPECT_EQ(rename_no_replace(dir / "from", dir / "missing" / "to"), std::unexpected(ENOENT));
    EXPECT_TRUE(fs::exists(dir / "from"));
}

TEST(RenameNoReplace, NeverCopiesToAnotherFileSystem) {
    const auto other = testing::other_file_system();
    if (!other) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    ScratchDir dir;
    ScratchDir far(*other);
    write_file(dir / "from", "stays");
    EXPECT_EQ(rename_no_replace(dir / "from", far / "to"), std::unexpected(EXDEV));
    EXPECT_EQ(read_file(dir / "from"), "stays");
    EXPECT_FALSE(fs::exists(far / "to"));
}

TEST(RemoveEmptyFolder, RemovesOnlyAnEmptyFolder) {
    ScratchDir dir;
    fs::create_directories(dir / "full");
    write_file(dir / "full" / "file");
    fs::create_directory(dir / "empty");
    EXPECT_EQ(remove_empty_folder(dir / "full"), std::unexpected(ENOTEMPTY));
    EXPECT_TRUE(fs::exists(dir / "full" / "file"));
    EXPECT_TRUE(remove_empty_folder(dir / "empty"));
    EXPECT_FALSE(fs::exists(dir / "empty"));
    EXPECT_EQ(remove_empty_folder(dir / "empty"), std::unexpected(ENOENT));
}

}  // namespace
}  // namespace sortbay
