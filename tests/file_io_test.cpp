#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "sortbay.hpp"
#include "support/storage_fixture.hpp"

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
    with_file_size_limit(4, [&] { result = write_file_atomically(file, "new content that is longer than the limit"); });

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), EFBIG);
    EXPECT_EQ(read_text(file), "old content");
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.json", "home"}));
}

TEST_F(AtomicWrite, FolderInTheFilesPlaceStaysAndNoTemporaryIsLeft) {
    const std::filesystem::path file = root() / "f.json";
    std::filesystem::create_directories(file / "kept");
    EXPECT_FALSE(write_file_atomically(file, "text"));
    EXPECT_TRUE(std::filesystem::is_directory(file / "kept"));
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{"f.json", "home"}));
}

TEST_F(AtomicWrite, MissingFolderFails) {
    const auto result = write_file_atomically(root() / "missing" / "f.json", "text");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ENOENT);
}

TEST_F(AtomicWrite, ReadFileGivesTheBytesOfARegularFileOnly) {
    write_text(root() / "f", std::string("a\0b", 3));
    EXPECT_EQ(read_file(root() / "f"), std::string("a\0b", 3));
    EXPECT_EQ(read_file(root() / "missing").error(), ENOENT);
    EXPECT_EQ(read_file(root()).error(), EISDIR);
}

TEST_F(AtomicWrite, ReadFileRefusesAFileLongerThanAskedBeforeReadingIt) {
    write_text(root() / "f", "0123456789");
    EXPECT_EQ(read_file(root() / "f", 10), "0123456789");
    EXPECT_EQ(read_file(root() / "f", 9).error(), EFBIG);

    std::filesystem::resize_file(root() / "f", std::uintmax_t{1} << 40);
    EXPECT_EQ(read_file(root() / "f").error(), EFBIG) << "a sparse file claims a terabyte";
}

TEST_F(AtomicWrite, ReadFileRefusesAFifoWithoutBlocking) {
    const std::filesystem::path fifo = root() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto result = std::async(std::launch::async, [&] { return read_file(fifo); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get().error(), EINVAL);
}

}  // namespace
}  // namespace sortbay
