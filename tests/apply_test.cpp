#include "update/apply.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "support/accounts.hpp"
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

// What a cut-off download, apply or removal leaves, and whether an apply that starts keeps it.
struct Leftover {
    std::filesystem::path path;  // under the root
    bool kept;
};

TEST_F(ApplyPackage, AStartingApplyClearsWhatACutOffUpdateLeftButNotALiveDownload) {
    const std::filesystem::path packages = packages_dir(root);
    std::filesystem::create_directories(packages);
    test::write_file(packages / ".download-Dead01", "part of a package");
    test::write_file(dir / "outside", "not ours");
    std::filesystem::create_symlink(dir / "outside", packages / ".download-Link01");
    // A download still running holds a lock on its file.
    test::write_file(packages / ".download-Live01", "part of a package");
    const int live = open((packages / ".download-Live01").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);
    leave_package("0.4.0");
    std::filesystem::remove(package_path(root, *parse_semver("0.4.0")));  // its signature stays alone
    leave_package("0.4.5");
    std::filesystem::create_symlink("versions/0.2.0", root / ".current-12345");
    std::filesystem::create_directories(root / "versions/0.1.0/share");  // half removed
    std::filesystem::create_directories(root / "versions/.unpack-Ab12Cd/bin");

    // Refused (there is no package 0.5.0), but the leftovers go all the same.
    EXPECT_FALSE(apply_package(root, *parse_semver("0.5.0")));
    close(live);

    const std::vector<Leftover> expected{
        {"packages/.download-Dead01", false},
        {"packages/.download-Link01", false},
        {"packages/.download-Live01", true},
        {"packages/" + signature_file_name(*parse_semver("0.4.0")), false},
        {"packages/" + package_file_name(*parse_semver("0.4.5")), true},
        {"packages/" + signature_file_name(*parse_semver("0.4.5")), true},
        {".current-12345", false},
        {"versions/0.1.0", false},
        {"versions/.unpack-Ab12Cd", false},
        {"versions/0.2.0/bin/sortbay", true},
    };
    for (const Leftover& leftover : expected) {
        std::error_code ignored;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(root / leftover.path, ignored)), leftover.kept)
            << leftover.path;
    }
    EXPECT_EQ(test::read_file(dir / "outside"), "not ours");
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
}

TEST_F(ApplyPackage, LeavesVersionsAloneWhenCurrentPointsAtNoVersion) {
    std::filesystem::remove(root / "current");
    std::filesystem::create_symlink("/tmp", root / "current");
    std::filesystem::create_directories(root / "versions/0.1.0/bin");
    EXPECT_FALSE(apply_package(root, *parse_semver("0.5.0")));
    EXPECT_TRUE(std::filesystem::exists(root / "versions/0.1.0/bin"));
    EXPECT_TRUE(std::filesystem::exists(root / "versions/0.2.0/bin/sortbay"));
}

TEST_F(ApplyPackage, ClearsNothingThroughALinkInPlaceOfVersions) {
    const std::filesystem::path elsewhere = dir / "elsewhere";
    std::filesystem::rename(root / "versions", elsewhere);
    std::filesystem::create_symlink(elsewhere, root / "versions");
    test::write_file(elsewhere / "keep-me", "not a version");
    EXPECT_FALSE(apply_package(root, *parse_semver("0.5.0")));
    EXPECT_EQ(test::read_file(elsewhere / "keep-me"), "not a version");
}

struct SharedCopyCase {
    enum class Change { OthersWrite, OtherOwner, SharedGroupWrites, AclUserWrites, AclGroupWrites };
    const char* name;
    const char* folder;  // under the root; empty for the root itself
    Change change;
};

void PrintTo(const SharedCopyCase& c, std::ostream* out) { *out << c.name; }

class ApplyIntoSharedCopy : public ApplyPackage, public ::testing::WithParamInterface<SharedCopyCase> {};

TEST_P(ApplyIntoSharedCopy, IsRefusedAndChangesNothing) {
    using Change = SharedCopyCase::Change;
    const Change change = GetParam().change;
    if ((change == Change::OtherOwner || change == Change::SharedGroupWrites) && geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user or group needs root";
    }
    leave_package("0.3.0");
    const std::filesystem::path folder = *GetParam().folder ? root / GetParam().folder : root;
    if (change == Change::OtherOwner) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    } else if (change == Change::SharedGroupWrites) {
        ASSERT_EQ(chown(folder.c_str(), static_cast<uid_t>(-1), 100), 0);  // "users"
        std::filesystem::permissions(folder, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    } else if (change == Change::AclUserWrites) {
        ASSERT_TRUE(test::set_acl(folder, "u:65534:rwx"));
    } else if (change == Change::AclGroupWrites) {
        ASSERT_TRUE(test::set_acl(folder, "g:65534:rwx"));
    } else {
        std::filesystem::permissions(folder, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    }
    const auto applied = apply_package(root, *parse_semver("0.3.0"));
    ASSERT_FALSE(applied);
    const std::map<Change, std::string> why = {
        {Change::OtherOwner, " belongs to another user."},
        {Change::OthersWrite, " can be written by other users."},
        {Change::SharedGroupWrites, " can be written by other users through its group users."},
        {Change::AclUserWrites, " can be written by other users through its access control list (user nobody)."},
        {Change::AclGroupWrites, " can be written by other users through its access control list (group nogroup)."},
    };
    EXPECT_EQ(applied.error(), folder.string() + why.at(change));
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
    EXPECT_TRUE(std::filesystem::exists(package_path(root, *parse_semver("0.3.0"))));
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.3.0"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplyIntoSharedCopy,
                         ::testing::Values(
                             SharedCopyCase{"RootOthersCanWrite", "", SharedCopyCase::Change::OthersWrite},
                             SharedCopyCase{"VersionsOthersCanWrite", "versions", SharedCopyCase::Change::OthersWrite},
                             SharedCopyCase{"PackagesOthersCanWrite", "packages", SharedCopyCase::Change::OthersWrite},
                             SharedCopyCase{"RootOfAnotherUser", "", SharedCopyCase::Change::OtherOwner},
                             SharedCopyCase{"VersionsOfAnotherUser", "versions", SharedCopyCase::Change::OtherOwner},
                             SharedCopyCase{"RootWritableByASharedGroup", "", SharedCopyCase::Change::SharedGroupWrites},
                             SharedCopyCase{"RootWithAnAclEntryForAnotherUser", "", SharedCopyCase::Change::AclUserWrites},
                             SharedCopyCase{"VersionsWithAnAclEntryForAnotherUser", "versions",
                                            SharedCopyCase::Change::AclUserWrites},
                             SharedCopyCase{"PackagesWithAnAclEntryForASharedGroup", "packages",
                                            SharedCopyCase::Change::AclGroupWrites}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplyPackage, FinishingACutOffUpdateLeavesACopyOthersCanWriteAsItIs) {
    std::filesystem::create_directories(root / "versions/0.1.9/bin");
    std::filesystem::permissions(root, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    finish_cut_off_update(root);
    EXPECT_TRUE(std::filesystem::exists(root / "versions/0.1.9"));

    std::filesystem::permissions(root, std::filesystem::perms::others_write, std::filesystem::perm_options::remove);
    finish_cut_off_update(root);
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.1.9"));
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
}

// Under a umask of 002 the folders of older copies are writable by the owner's own group.
TEST_F(ApplyPackage, AppliesIntoARootWritableByTheOwnersPrivateGroup) {
    const passwd* account = getpwuid(geteuid());
    const struct group* own = account ? getgrgid(account->pw_gid) : nullptr;
    if (own == nullptr || std::string(own->gr_name) != account->pw_name || own->gr_mem[0] != nullptr) {
        GTEST_SKIP() << "this user has no private group";
    }
    leave_package("0.3.0");
    ASSERT_EQ(chown(root.c_str(), static_cast<uid_t>(-1), account->pw_gid), 0);
    std::filesystem::permissions(root, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    const auto applied = apply_package(root, *parse_semver("0.3.0"));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.3.0");
}

TEST_F(ApplyPackage, InstallMakesEveryFolderItCreatesPrivateWhateverTheUmask) {
    const std::filesystem::path home = dir / "home";
    const std::filesystem::path package = dir / "first.tar.gz";
    const mode_t saved = umask(0);
    const auto installed = install_package(package, home / ".local/opt/sortbay", home / ".local/share");
    umask(saved);
    ASSERT_TRUE(installed) << installed.error();
    for (const char* folder : {"", ".local", ".local/opt", ".local/opt/sortbay", ".local/opt/sortbay/versions",
                               ".local/share", ".local/share/applications", ".local/share/icons/hicolor/48x48/apps"}) {
        EXPECT_EQ(std::filesystem::status(home / folder).permissions(), std::filesystem::perms::owner_all) << folder;
    }
}

TEST_F(ApplyPackage, InstallRefusesARootOthersCanWriteAndSaysWhy) {
    const std::filesystem::path shared = dir / "shared/sortbay";
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    const auto installed = install_package(dir / "first.tar.gz", shared, dir / "share");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), shared.string() +
                                     " can be written by other users. Sortbay installs only into folders no one "
                                     "else can change.");
    EXPECT_TRUE(std::filesystem::is_empty(shared));
}

TEST_F(ApplyPackage, InstallRefusesACopyWhoseInstallWasCutOffBeforeItsRecord) {
    std::filesystem::remove(root / "install.json");
    const auto installed = install_package(dir / "first.tar.gz", root, dir / "share");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Sortbay is already installed in " + root.string() + "; uninstall it first.");
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
    EXPECT_TRUE(std::filesystem::exists(root / "versions/0.2.0/bin/sortbay"));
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
