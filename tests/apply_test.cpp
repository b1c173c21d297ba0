#include "update/apply.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/packages.hpp"
#include "support/system.hpp"
#include "update/installation.hpp"

namespace sortbay {
namespace {

const std::string PACKAGE_ENTRY = "[Desktop Entry]\nType=Application\nName=Sortbay\nExec=sortbay\nIcon=sortbay\n";

struct EntryCase {
    const char* name;
    const char* program;
    const char* exec_line;
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

class DesktopEntry : public ::testing::TestWithParam<EntryCase> {};

// Exec quoting, then the entry's own string escaping; the result must pass the validator.
TEST_P(DesktopEntry, PointsExecAtTheProgramQuoted) {
    const std::string entry = desktop_entry_for(PACKAGE_ENTRY, GetParam().program);
    EXPECT_NE(entry.find(std::string("\n") + GetParam().exec_line + "\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("Exec=sortbay"), std::string::npos);
    test::TempDir dir;
    test::write_file(dir / "sortbay.desktop", entry);
    EXPECT_EQ(test::run_command({"desktop-file-validate", (dir / "sortbay.desktop").string()}).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopEntry,
    ::testing::Values(EntryCase{"Plain", "/home/a/.local/opt/sortbay/current/bin/sortbay",
                                "Exec=\"/home/a/.local/opt/sortbay/current/bin/sortbay\""},
                      EntryCase{"Blank", "/home/a b/sortbay", "Exec=\"/home/a b/sortbay\""},
                      EntryCase{"Percent", "/home/100%/sortbay", "Exec=\"/home/100%%/sortbay\""},
                      EntryCase{"Dollar", "/home/$x/sortbay", "Exec=\"/home/\\\\$x/sortbay\""},
                      EntryCase{"Quote", "/home/\"q\"/sortbay", "Exec=\"/home/\\\\\"q\\\\\"/sortbay\""},
                      EntryCase{"Backslash", "/home/a\\b/sortbay", "Exec=\"/home/a\\\\\\\\b/sortbay\""}),
    [](const auto& info) { return std::string(info.param.name); });

// An installed copy of a minimal package (both programs are /bin/true) for the cases the
// end-to-end tests leave out.
class ApplyPackage : public ::testing::Test {
protected:
    void SetUp() override {
        keys = test::make_key_pair(dir / "keys");
        const std::filesystem::path first = dir / "first.tar.gz";
        test::write_tar_gz(first, test::minimal_package(*parse_semver("0.2.0"), keys.public_key_text()));
        ASSERT_TRUE(install_package(first, root, dir / "share"));
    }

    void leave_package(const char* version) {
        const SemVer parsed = *parse_semver(version);
        std::filesystem::create_directories(packages_dir(root));
        test::write_tar_gz(package_path(root, parsed), test::minimal_package(parsed, keys.public_key_text()));
        test::sign_file(keys, package_path(root, parsed));
    }

    test::TempDir dir;
    std::filesystem::path root = dir / "opt/sortbay";
    test::KeyPair keys;
};

TEST_F(ApplyPackage, AppliesANewerVersionAndRemovesTheOldOne) {
    leave_package("0.3.0-rc.1");
    ASSERT_TRUE(apply_package(root, *parse_semver("0.3.0-rc.1")));
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.3.0-rc.1");
    EXPECT_EQ(read_install_record(root)->text(), "0.3.0-rc.1");
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.2.0"));
    EXPECT_TRUE(std::filesystem::is_empty(packages_dir(root)));
}

TEST_F(ApplyPackage, ClearsWhatAnInterruptedUpdateLeftInVersions) {
    std::filesystem::create_directories(root / "versions/.unpack-a1b2c3/bin");
    std::filesystem::create_directories(root / "versions/0.2.5/bin");
    leave_package("0.3.0");
    ASSERT_TRUE(apply_package(root, *parse_semver("0.3.0")));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(root / "versions")) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"0.3.0"});
}

TEST_F(ApplyPackage, DeletesAPackageThatIsNotNewer) {
    for (const char* version : {"0.2.0", "0.1.9", "0.2.0-rc.1"}) {
        leave_package(version);
        EXPECT_FALSE(apply_package(root, *parse_semver(version))) << version;
        EXPECT_FALSE(std::filesystem::exists(package_path(root, *parse_semver(version))));
        EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
    }
}

TEST_F(ApplyPackage, KeepsTheCopyWhenThePackageIsMissingOrItsSignatureIsGone) {
    EXPECT_FALSE(apply_package(root, *parse_semver("0.3.0")));
    leave_package("0.3.0");
    std::filesystem::remove(signature_path(root, *parse_semver("0.3.0")));
    EXPECT_FALSE(apply_package(root, *parse_semver("0.3.0")));
    EXPECT_FALSE(std::filesystem::exists(package_path(root, *parse_semver("0.3.0"))));
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
    EXPECT_EQ(read_install_record(root)->text(), "0.2.0");
}

TEST_F(ApplyPackage, InstallRefusesAPackageWithoutItsPrograms) {
    std::vector<test::ArchiveItem> items = test::minimal_package(*parse_semver("0.1.0"), keys.public_key_text());
    std::erase_if(items, [](const auto& item) { return item.path == "bin/sortbay-updater"; });
    const std::filesystem::path package = dir / "broken.tar.gz";
    test::write_tar_gz(package, items);
    const std::filesystem::path other_root = dir / "other/sortbay";
    const auto installed = install_package(package, other_root, dir / "share");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "broken.tar.gz holds no program bin/sortbay-updater.");
    EXPECT_FALSE(std::filesystem::exists(other_root));
}

}  // namespace
}  // namespace sortbay
