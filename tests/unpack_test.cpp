/*
 * Tests unpack_package on tar.gz archives built from lists of items. The fixture writes the
 * archive, creates the target dir/versions/new and unpacks into it, so an entry that escapes one
 * or two levels would land at versions/evil or at evil, which the refused cases check. Other tests
 * cover links that stay inside, kept modes, the error text, the entry and byte limits, and input
 * that is not an archive.
 */
#include "update/unpack.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/packages.hpp"

namespace sortbay {
namespace {

using Item = test::ArchiveItem;
using Type = Item::Type;

class Unpack : public ::testing::Test {
protected:
    // Default limits unless a test passes max_entries or max_bytes.
    std::expected<void, std::string> unpack(const std::vector<Item>& items, const UnpackLimits& limits = {}) {
        test::write_tar_gz(archive, items);
        std::filesystem::create_directories(into);
        return unpack_package(archive, into, limits);
    }

    test::TempDir dir;
    std::filesystem::path archive = dir / "p.tar.gz";
    std::filesystem::path into = dir / "versions/new";
};

TEST_F(Unpack, WritesFoldersFilesAndInsideLinks) {
    // The "./" and "./bin/sortbay" forms must land in the same place as "bin/".
    ASSERT_TRUE(unpack({{.path = "./", .type = Type::Folder, .mode = 0755},
                        {.path = "bin/", .type = Type::Folder, .mode = 0755},
                        {.path = "./bin/sortbay", .content = "program", .mode = 0755},
                        {.path = "share/a/b.txt", .content = "text"},
                        {.path = "share/link", .type = Type::Link, .link_target = "a/b.txt"},
                        {.path = "share/a/up", .type = Type::Link, .link_target = "../../bin/sortbay"}}));
    EXPECT_EQ(test::read_file(into / "bin/sortbay"), "program");
    EXPECT_EQ(test::read_file(into / "share/link"), "text");
    // From share/a, "../../bin/sortbay" resolves to into/bin/sortbay, inside the target.
    EXPECT_EQ(test::read_file(into / "share/a/up"), "program");
    struct stat info;
    ASSERT_EQ(stat((into / "bin/sortbay").c_str(), &info), 0);
    // The 07777 mask keeps the setuid, setgid and sticky bits, so this checks the mode is exactly
    // 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

struct RefusedCase {
    const char* name;
    std::vector<Item> items;
};

// Lets gtest show each case by its name.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class UnpackRefused : public Unpack, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UnpackRefused, RefusesThePackageAndWritesNothingOutside) {
    const auto unpacked = unpack(GetParam().items);
    EXPECT_FALSE(unpacked);
    // From into, "../evil" and "bin/../../evil" reach dir/versions/evil, and a link to
    // "../../evil" reaches dir/evil.
    EXPECT_FALSE(std::filesystem::exists(dir / "evil"));
    EXPECT_FALSE(std::filesystem::exists(dir / "versions/evil"));
}

// Some cases escape only through links: "a/../evil" reads as inside, but with a pointing at "." it
// resolves to into/../evil. From d, "../a" is into itself, so the final ".." climbs to versions/.
// WriteThroughLink stays inside yet writes through a link.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackRefused,
    ::testing::Values(
        RefusedCase{"DotDot", {{.path = "../evil", .content = "x"}}},
        RefusedCase{"DotDotInside", {{.path = "bin/../../evil", .content = "x"}}},
        RefusedCase{"Absolute", {{.path = "/tmp/sortbay-unpack-test-evil", .content = "x"}}},
        RefusedCase{"LinkOutside", {{.path = "evil", .type = Type::Link, .link_target = "../../evil"}}},
        RefusedCase{"LinkAbsolute", {{.path = "etc", .type = Type::Link, .link_target = "/etc"}}},
        RefusedCase{"WriteThroughLink",
                    {{.path = "here", .type = Type::Link, .link_target = "."},
                     {.path = "here/file", .content = "x"}}},
        RefusedCase{"LinkThroughLink",
                    {{.path = "a", .type = Type::Link, .link_target = "."},
                     {.path = "b", .type = Type::Link, .link_target = "a/../evil"}}},
        RefusedCase{"LinkToLinkThatClimbs",
                    {{.path = "a", .type = Type::Link, .link_target = "."},
                     {.path = "d/b", .type = Type::Link, .link_target = "../a/.."}}},
        RefusedCase{"HardLink", {{.path = "f", .content = "x"}, {.path = "g", .type = Type::HardLink, .link_target = "f"}}},
        RefusedCase{"Device", {{.path = "null", .type = Type::Device}}},
        RefusedCase{"Fifo", {{.path = "pipe", .type = Type::Fifo}}},
        RefusedCase{"SetUid", {{.path = "bin/sortbay", .content = "x", .mode = 04755}}},
        RefusedCase{"SetGid", {{.path = "bin/sortbay", .content = "x", .mode = 02755}}},
        RefusedCase{"TwiceTheSameFile", {{.path = "f", .content = "a"}, {.path = "f", .content = "b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Unpack, AnEntryThatCannotBeWrittenIsNamedAsThePackageHoldsIt) {
    const std::string name = "share/a-file-whose-name-the-error-text-keeps.txt";
    const auto unpacked = unpack({{.path = name, .content = "a"}, {.path = name, .content = "b"}});
    ASSERT_FALSE(unpacked);
    // The error begins with the entry's name as the archive stores it, not a path under into.
    EXPECT_TRUE(unpacked.error().starts_with("Cannot unpack " + name)) << unpacked.error();
}

TEST_F(Unpack, RefusesPackagesOverItsBounds) {
    std::vector<Item> many;
    for (int i = 0; i < 20; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        many.push_back({.path = name, .content = "x"});
    }
    // Twenty entries against a limit of 10.
    EXPECT_FALSE(unpack(many, {.max_entries = 10}));
    // Clears what the first attempt wrote, so the second starts from an empty folder.
    std::filesystem::remove_all(into);
    // 5000 content bytes against a limit of 4096.
    EXPECT_FALSE(unpack({{.path = "big", .content = std::string(5000, 'x')}}, {.max_bytes = 4096}));
}

TEST_F(Unpack, RefusesWhatIsNotATarGz) {
    test::write_file(archive, "<html>not a package</html>");
    std::filesystem::create_directories(into);
    // HTML text is not gzip data, and a missing archive fails too.
    EXPECT_FALSE(unpack_package(archive, into));
    EXPECT_FALSE(unpack_package(dir / "missing.tar.gz", into));
}

}  // namespace
}  // namespace sortbay
