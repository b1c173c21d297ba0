/*
 * Tests the layout of an installed copy under a root: versions/<version>/bin holds the executable,
 * install.json records a version, a current link selects the version in use, package names carry
 * the version, and a lock file keeps a second holder out. The Installation fixture builds a
 * minimal 0.1.0 copy in a temporary folder before each test. The parameterised suite varies the
 * current link and the record to fix which of the two decides the version in use.
 */
#include "update/installation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace sortbay {
namespace {

using test::write_file;

class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "versions/0.1.0/bin");
        write_file(root / "install.json", "{\"version\": \"0.1.0\"}");
    }
    // dir is declared before root because root is initialised from it, and members are built in
    // declaration order.
    test::TempDir dir;
    std::filesystem::path root = dir / "opt/sortbay";
};

TEST_F(Installation, AnExecutableInVersionsBinBelongsToTheCopy) {
    const auto copy = running_copy_of(root / "versions/0.1.0/bin/sortbay");
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->root, root);
    EXPECT_EQ(copy->version_dir, root / "versions/0.1.0");
    EXPECT_EQ(copy->installed.text(), "0.1.0");
}

TEST_F(Installation, OtherPlacesAreNotAnInstalledCopy) {
    // Only an executable exactly at root/versions/<version>/bin/sortbay counts. A missing version
    // level, another folder, a relative path or a build folder outside the root is rejected.
    for (const std::filesystem::path& executable :
         {root / "bin/sortbay", root / "versions/bin/sortbay", root / "versions/0.1.0/sortbay",
          root / "versions/0.1.0/libexec/sortbay", std::filesystem::path("versions/0.1.0/bin/sortbay"),
          dir / "build/sortbay"}) {
        EXPECT_FALSE(running_copy_of(executable)) << executable;
    }
}

TEST_F(Installation, NeedsAReadableRecordWithAVersion) {
    // Each record here is unusable: it is empty, has no version key, holds a number, holds a
    // non-semver string, is a top-level array, or is truncated JSON.
    for (const std::string& record : std::vector<std::string>{"", "{}", "{\"version\": 1}", "{\"version\": \"one\"}", "[\"0.1.0\"]", "{"}) {
        write_file(root / "install.json", record);
        EXPECT_FALSE(running_copy_of(root / "versions/0.1.0/bin/sortbay")) << record;
    }
    std::filesystem::remove(root / "install.json");
    const auto missing = running_copy_of(root / "versions/0.1.0/bin/sortbay");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("This is not an installed copy of Sortbay")) << missing.error();
}

TEST_F(Installation, TheRecordReadsBackWhatWasWritten) {
    ASSERT_TRUE(write_install_record(root, *parse_semver("1.2.3-rc.1")));
    EXPECT_EQ(read_install_record(root)->text(), "1.2.3-rc.1");
}

struct InUseCase {
    const char* name;
    const char* current;  // the link's text; nullptr: no link
    const char* record;   // install.json; nullptr: none
    const char* in_use;   // nullptr: no version in use
};

void PrintTo(const InUseCase& c, std::ostream* out) { *out << c.name; }

class VersionInUseOf : public Installation, public ::testing::WithParamInterface<InUseCase> {};

// `current` names the version in use; install.json stands in only when `current` names
// no version folder, and never for a folder that is not there.
TEST_P(VersionInUseOf, IsWhatCurrentPointsAtOrElseTheRecord) {
    // Beside the valid 0.1.0 and 0.2.0 folders, this adds two decoys: an unpacking folder inside
    // versions and a version folder outside the root. The fixture's record is removed so that each
    // row supplies its own.
    std::filesystem::create_directories(root / "versions/0.2.0/bin");
    std::filesystem::create_directories(root / "versions/.unpack-abc123");
    std::filesystem::create_directories(dir / "elsewhere/versions/0.3.0");
    std::filesystem::remove(root / "install.json");
    if (GetParam().record) {
        write_file(root / "install.json", GetParam().record);
    }
    if (GetParam().current) {
        std::filesystem::create_directory_symlink(GetParam().current, root / "current");
    }
    const auto in_use = version_in_use(root);
    if (!GetParam().in_use) {
        // The streamed text is built only when the expectation fails, which is exactly when in_use
        // holds a value.
        EXPECT_FALSE(in_use) << in_use->version.text();
        return;
    }
    ASSERT_TRUE(in_use) << in_use.error();
    EXPECT_EQ(in_use->version.text(), GetParam().in_use);
    EXPECT_EQ(in_use->dir, root / "versions" / GetParam().in_use);
    // running_copy_of reports the version in use, not the folder the executable sits in, so a copy
    // started from 0.1.0 reads 0.2.0 once current points there.
    EXPECT_EQ(running_copy_of(root / "versions/0.1.0/bin/sortbay")->installed.text(), GetParam().in_use);
}

const char* const RECORD_010 = "{\"version\": \"0.1.0\"}";

// current wins whenever it names an existing folder in versions by its exact version. A missing,
// unpacking, misspelt, escaping or absolute target falls back to the record, and a record naming
// an absent folder yields no version.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionInUseOf,
    ::testing::Values(InUseCase{"CurrentAndRecordAgree", "versions/0.1.0", RECORD_010, "0.1.0"},
                      InUseCase{"SwitchedButNotYetRecorded", "versions/0.2.0", RECORD_010, "0.2.0"},
                      InUseCase{"RecordDoesNotParse", "versions/0.2.0", "{\"version\": ", "0.2.0"},
                      InUseCase{"NoRecord", "versions/0.2.0", nullptr, "0.2.0"},
                      InUseCase{"NoCurrent", nullptr, RECORD_010, "0.1.0"},
                      InUseCase{"CurrentAtAMissingVersion", "versions/0.9.0", RECORD_010, "0.1.0"},
                      InUseCase{"CurrentAtAnUnpackingFolder", "versions/.unpack-abc123", RECORD_010, "0.1.0"},
                      InUseCase{"CurrentInAnotherSpelling", "versions/v0.2.0", RECORD_010, "0.1.0"},
                      InUseCase{"CurrentUpAndOut", "../../elsewhere/versions/0.3.0", RECORD_010, "0.1.0"},
                      InUseCase{"CurrentAbsolute", "/tmp", RECORD_010, "0.1.0"},
                      InUseCase{"RecordOfAMissingVersion", nullptr, "{\"version\": \"0.9.0\"}", nullptr},
                      InUseCase{"NeitherUsable", "../../elsewhere/versions/0.3.0", "[", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackageNames, AreMadeFromTheVersionAndReadBackOnlyInThatSpelling) {
    const SemVer version = *parse_semver("0.2.0-rc.1");
    const std::string name = package_file_name(version);
    EXPECT_EQ(name, "sortbay-0.2.0-rc.1-linux-" + std::string(package_arch()) + ".tar.gz");
    EXPECT_EQ(signature_file_name(version), name + ".minisig");
    EXPECT_EQ(version_of_package_file(name)->text(), "0.2.0-rc.1");
    const std::string arch(package_arch());
    // Only the exact sortbay-<version>-linux-<arch>.tar.gz form reads back. A short version, a v
    // prefix, a signature file, an empty version, another architecture or a download leftover
    // gives nothing.
    for (const std::string& other : std::vector<std::string>{"sortbay-0.2-linux-" + arch + ".tar.gz", "sortbay-v0.2.0-linux-" + arch + ".tar.gz",
                                    "sortbay-0.2.0-linux-" + arch + ".tar.gz.minisig", "sortbay--linux-" + arch + ".tar.gz",
                                    "sortbay-0.2.0-linux-other.tar.gz", ".download-abc123"}) {
        EXPECT_FALSE(version_of_package_file(other)) << other;
    }
}

TEST_F(Installation, SwitchingCurrentReplacesTheLinkInOneStep) {
    std::filesystem::create_directories(root / "versions/0.2.0");
    // Switching twice checks that an existing link is replaced, not just created.
    ASSERT_TRUE(switch_current(root, *parse_semver("0.1.0")));
    ASSERT_TRUE(switch_current(root, *parse_semver("0.2.0")));
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".current")) << entry.path();
    }
}

TEST_F(Installation, TheLockKeepsASecondHolderWaiting) {
    auto first = InstallLock::acquire(root);
    ASSERT_TRUE(first);
    // flock locks belong to the open file description, so this second open conflicts with the held
    // lock even within one process.
    const int fd = open(lock_path(root).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    { auto released = std::move(*first); }
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

}  // namespace
}  // namespace sortbay
