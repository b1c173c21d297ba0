/*
 * Tests the updater's apply, finish, install and uninstall operations against a real copy on disk
 * in a temporary folder. Most tests use the ApplyPackage fixture, which installs a signed 0.2.0
 * package into dir/opt/sortbay. They then drop newer or older signed packages into the packages
 * folder with leave_package, call apply_package or install_package, and check the current link,
 * the install record and what is left in versions and packages. Parameterised suites cover Exec
 * quoting in the menu entry, copies someone else can change, and installs cut off at each stage.
 * ProgramOfVersion forks a child that holds a version folder, which lets the tests check that
 * clear-up waits for a program still running from an old version.
 */
#include "update/apply.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support/accounts.hpp"
#include "support/files.hpp"
#include "support/packages.hpp"
#include "support/system.hpp"
#include "update/installation.hpp"

namespace sortbay {
namespace {

// The package's own menu entry; its Exec=sortbay line is what desktop_entry_for must replace with
// the installed program's path.
const std::string PACKAGE_ENTRY = "[Desktop Entry]\nType=Application\nName=Sortbay\nExec=sortbay\nIcon=sortbay\n";

// One quoting case: the program path given to desktop_entry_for and the whole Exec line expected
// back; name labels the case in test output.
struct EntryCase {
    const char* name;
    const char* program;
    const char* exec_line;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

class DesktopEntry : public ::testing::TestWithParam<EntryCase> {};

// Exec quoting, then the entry's own string escaping; the result must pass the validator.
TEST_P(DesktopEntry, PointsExecAtTheProgramQuoted) {
    const std::string entry = desktop_entry_for(PACKAGE_ENTRY, GetParam().program);
    // The Exec line is searched for with a newline on both sides, so it must be a whole line of
    // the entry and not just the start of one.
    EXPECT_NE(entry.find(std::string("\n") + GetParam().exec_line + "\n"), std::string::npos) << entry;
    // The package's own Exec line must be gone, so the program path replaces it rather than being
    // added beside it.
    EXPECT_EQ(entry.find("Exec=sortbay"), std::string::npos);
    test::TempDir dir;
    test::write_file(dir / "sortbay.desktop", entry);
    // desktop-file-validate must be on the PATH; an exit code of 0 means the escaped entry is
    // valid.
    EXPECT_EQ(test::run_command({"desktop-file-validate", (dir / "sortbay.desktop").string()}).exit_code, 0);
}

// Each expected line is Exec quoting followed by string escaping. For example, "$x" first gets one
// backslash from Exec quoting, and string escaping then doubles it, giving two backslashes in the
// file, written as four in the C++ literal. A lone backslash likewise becomes four in the file,
// while "%" is only doubled to "%%".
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
    // An ASSERT failing here stops each test of the fixture before its body runs. The same
    // first.tar.gz is reused later by tests that install it again.
    void SetUp() override {
        keys = test::make_key_pair(dir / "keys");
        const std::filesystem::path first = dir / "first.tar.gz";
        test::write_tar_gz(first, test::minimal_package(*parse_semver("0.2.0"), keys.public_key_text()));
        ASSERT_TRUE(install_package(first, root, dir / "share"));
    }

    // Leaves a package and its signature where a finished download would, signed with the
    // fixture's own keys so that apply_package accepts them.
    void leave_package(const char* version) {
        const SemVer parsed = *parse_semver(version);
        std::filesystem::create_directories(packages_dir(root));
        test::write_tar_gz(package_path(root, parsed), test::minimal_package(parsed, keys.public_key_text()));
        test::sign_file(keys, package_path(root, parsed));
    }

    // Declared before root because root is built from it, and members are initialised in
    // declaration order.
    test::TempDir dir;
    std::filesystem::path root = dir / "opt/sortbay";
    test::KeyPair keys;
};

// 0.3.0-rc.1 still ranks above 0.2.0, so it is applied. The current link stays relative, the old
// version folder goes, and both the package and its signature are consumed from packages.
TEST_F(ApplyPackage, AppliesANewerVersionAndRemovesTheOldOne) {
    leave_package("0.3.0-rc.1");
    ASSERT_TRUE(apply_package(root, *parse_semver("0.3.0-rc.1")));
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.3.0-rc.1");
    EXPECT_EQ(read_install_record(root)->text(), "0.3.0-rc.1");
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.2.0"));
    EXPECT_TRUE(std::filesystem::is_empty(packages_dir(root)));
}

// Both a half-unpacked folder and a version that is not current (0.2.5, even though it is newer
// than 0.2.0) are removed, so only the version just applied is left.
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

// The same version, an older one and a prerelease of the installed version (0.2.0-rc.1 ranks below
// 0.2.0) are each refused, and the refused package file is deleted rather than kept for later.
TEST_F(ApplyPackage, DeletesAPackageThatIsNotNewer) {
    for (const char* version : {"0.2.0", "0.1.9", "0.2.0-rc.1"}) {
        leave_package(version);
        EXPECT_FALSE(apply_package(root, *parse_semver(version))) << version;
        EXPECT_FALSE(std::filesystem::exists(package_path(root, *parse_semver(version))));
        EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
    }
}

// The first call finds no package at all. The second finds a package without its signature; that
// package is deleted, while the installed copy and its record stay at 0.2.0.
TEST_F(ApplyPackage, KeepsTheCopyWhenThePackageIsMissingOrItsSignatureIsGone) {
    EXPECT_FALSE(apply_package(root, *parse_semver("0.3.0")));
    leave_package("0.3.0");
    std::filesystem::remove(signature_path(root, *parse_semver("0.3.0")));
    EXPECT_FALSE(apply_package(root, *parse_semver("0.3.0")));
    EXPECT_FALSE(std::filesystem::exists(package_path(root, *parse_semver("0.3.0"))));
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
    EXPECT_EQ(read_install_record(root)->text(), "0.2.0");
}

// A process that holds a version folder as a program started from it does, until it goes.
class ProgramOfVersion {
public:
    // Two pipes: ready carries the child's one-byte answer ('y' when hold_version_folder
    // succeeded), and release_ blocks the child until the parent closes its write end. If a pipe
    // fails, pid_ stays -1 and held() is false, so the test's ASSERT fails.
    explicit ProgramOfVersion(const std::filesystem::path& dir) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            // The child keeps whatever hold_version_folder opened until _exit, so the folder stays
            // held for as long as the child blocks on release_.
            const char held = hold_version_folder(dir) ? 'y' : 'n';
            static_cast<void>(write(ready[1], &held, 1));
            char ignored;
            static_cast<void>(read(release_[0], &ignored, 1));
            // _exit rather than exit, so the forked copy of the test process runs no atexit
            // handlers and flushes no stdio buffers it shares with the parent.
            _exit(0);
        }
        // Closing the unused write end means a child that dies without answering gives EOF here
        // instead of blocking the parent forever.
        close(ready[1]);
        close(release_[0]);
        char held = 'n';
        held_ = read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~ProgramOfVersion() { end(); }
    bool held() const { return held_; }
    // Closing the write end of release_ makes the child's read return 0, and waitpid then reaps
    // it. Resetting pid_ makes a second call, including the one from the destructor, do nothing.
    void end() {
        if (pid_ > 0) {
            close(release_[1]);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// While the child holds 0.2.0, the switch to 0.3.0 still happens, but the old folder stays and
// needs_finishing reports work left. finish_cut_off_update succeeds yet still keeps the folder;
// only the run after the child ends removes it and clears needs_finishing.
TEST_F(ApplyPackage, AVersionAProgramRunsFromStaysUntilALaterClearUpAfterItEnds) {
    ProgramOfVersion window(root / "versions/0.2.0");
    ASSERT_TRUE(window.held());
    leave_package("0.3.0");
    ASSERT_TRUE(apply_package(root, *parse_semver("0.3.0")));
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.3.0");
    EXPECT_TRUE(std::filesystem::exists(root / "versions/0.2.0/bin/sortbay"));
    EXPECT_TRUE(needs_finishing(root));
    ASSERT_TRUE(finish_cut_off_update(root));
    EXPECT_TRUE(std::filesystem::exists(root / "versions/0.2.0/bin/sortbay"));

    window.end();
    ASSERT_TRUE(finish_cut_off_update(root));
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.2.0"));
    EXPECT_FALSE(needs_finishing(root));
}

// A program starting while a clear-up removes its folder waits for it and learns it is gone.
TEST_F(ApplyPackage, HoldingAFolderRemovedWhileWaitingForItFindsItGone) {
    // The test takes the exclusive flock a clear-up would hold on the folder, so
    // hold_version_folder in the thread waits. The 100 ms sleep lets the thread reach that wait.
    // If the thread starts late, the folder is already gone and the error is ENOENT either way.
    const std::filesystem::path old = root / "versions/0.1.0";
    std::filesystem::create_directories(old / "bin");
    const int clearing = open(old.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(clearing, LOCK_EX), 0);
    // Starts as an error of 0, so a thread that never assigned a result cannot pass as a success,
    // and the ENOENT check below tells the two apart.
    std::expected<int, int> held = std::unexpected(0);
    std::thread starting([&] { held = hold_version_folder(old); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::filesystem::remove_all(old);
    // The lock is released only after remove_all, so the waiting hold must notice that its folder
    // vanished.
    close(clearing);
    starting.join();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), ENOENT);
    // A folder missing from the start gives the same ENOENT.
    const auto missing = hold_version_folder(old);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
}

// What a cut-off download, apply or removal leaves, and whether an apply that starts keeps it.
struct Leftover {
    std::filesystem::path path;  // under the root
    bool kept;
};

TEST_F(ApplyPackage, AStartingApplyClearsWhatACutOffUpdateLeftButNotALiveDownload) {
    const std::filesystem::path packages = packages_dir(root);
    std::filesystem::create_directories(packages);
    // An unlocked partial download, taken as cut off and due for removal.
    test::write_file(packages / ".download-Dead01", "part of a package");
    test::write_file(dir / "outside", "not ours");
    // A link named like a download: the link itself must go, while its target outside the root
    // must stay as it is (checked below).
    std::filesystem::create_symlink(dir / "outside", packages / ".download-Link01");
    // A download still running holds a lock on its file.
    test::write_file(packages / ".download-Live01", "part of a package");
    const int live = open((packages / ".download-Live01").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);
    leave_package("0.4.0");
    // Leaves the 0.4.0 signature with no package, while 0.4.5 keeps a complete pair.
    std::filesystem::remove(package_path(root, *parse_semver("0.4.0")));  // its signature stays alone
    leave_package("0.4.5");
    // A temporary link of the kind made while switching current.
    std::filesystem::create_symlink("versions/0.2.0", root / ".current-12345");
    std::filesystem::create_directories(root / "versions/0.1.0/share");  // half removed
    std::filesystem::create_directories(root / "versions/.unpack-Ab12Cd/bin");

    // Refused (there is no package 0.5.0), but the leftovers go all the same.
    EXPECT_FALSE(apply_package(root, *parse_semver("0.5.0")));
    // The lock is held across the whole apply_package call and released only afterwards.
    close(live);

    // Removed: the dead download, the link, the lone signature, the temporary link, the
    // non-current version and the unpack folder. Kept: the locked download, the complete 0.4.5
    // pair (though 0.5.0 was asked for) and the current version.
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
        // symlink_status does not follow links, so a link counts by its own presence. The
        // error_code overload keeps a missing path from throwing.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(root / leftover.path, ignored)), leftover.kept)
            << leftover.path;
    }
    EXPECT_EQ(test::read_file(dir / "outside"), "not ours");
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
}

// With current pointing outside versions, no version can be told to be the live one, so apply
// removes none of them, not even 0.1.0.
TEST_F(ApplyPackage, LeavesVersionsAloneWhenCurrentPointsAtNoVersion) {
    std::filesystem::remove(root / "current");
    std::filesystem::create_symlink("/tmp", root / "current");
    std::filesystem::create_directories(root / "versions/0.1.0/bin");
    EXPECT_FALSE(apply_package(root, *parse_semver("0.5.0")));
    EXPECT_TRUE(std::filesystem::exists(root / "versions/0.1.0/bin"));
    EXPECT_TRUE(std::filesystem::exists(root / "versions/0.2.0/bin/sortbay"));
}

// versions is replaced by a link to a folder outside the root; apply must remove nothing through
// that link.
TEST_F(ApplyPackage, ClearsNothingThroughALinkInPlaceOfVersions) {
    const std::filesystem::path elsewhere = dir / "elsewhere";
    std::filesystem::rename(root / "versions", elsewhere);
    std::filesystem::create_symlink(elsewhere, root / "versions");
    test::write_file(elsewhere / "keep-me", "not a version");
    EXPECT_FALSE(apply_package(root, *parse_semver("0.5.0")));
    EXPECT_EQ(test::read_file(elsewhere / "keep-me"), "not a version");
}

// Each case makes one folder writable or owned by someone else in one way; folder is relative to
// the root.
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
    // These two cases hand the folder to another uid or gid, so they are skipped unless the test
    // runs as root.
    if ((change == Change::OtherOwner || change == Change::SharedGroupWrites) && geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user or group needs root";
    }
    leave_package("0.3.0");
    // An empty folder string (its first char is the terminating zero) selects the root itself.
    const std::filesystem::path folder = *GetParam().folder ? root / GetParam().folder : root;
    if (change == Change::OtherOwner) {
        // 65534 serves as another user and group. The expected messages below name that uid nobody
        // and that gid nogroup.
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    } else if (change == Change::SharedGroupWrites) {
        // gid 100 is expected to be named users, as the message below says.
        ASSERT_EQ(chown(folder.c_str(), static_cast<uid_t>(-1), 100), 0);  // "users"
        std::filesystem::permissions(folder, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    } else if (change == Change::AclUserWrites) {
        ASSERT_TRUE(test::set_acl(folder, "u:65534:rwx"));
    } else if (change == Change::AclGroupWrites) {
        ASSERT_TRUE(test::set_acl(folder, "g:65534:rwx"));
    } else {
        std::filesystem::permissions(folder, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    }
    // The refusal returns the folder path followed by the reason.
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
    // Nothing changes: current stays, the package stays for a later try (unlike a package that is
    // not newer), and no 0.3.0 folder is unpacked.
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
    EXPECT_TRUE(std::filesystem::exists(package_path(root, *parse_semver("0.3.0"))));
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.3.0"));
}

// The cases spread the changes over the root, versions and packages folders.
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

// finish_cut_off_update applies the same ownership check as apply. Once others can no longer
// write, the same call clears the stray 0.1.9 and keeps current as it is.
TEST_F(ApplyPackage, FinishingACutOffUpdateLeavesACopyOthersCanWriteAsItIsAndSaysSo) {
    std::filesystem::create_directories(root / "versions/0.1.9/bin");
    std::filesystem::permissions(root, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    const auto refused = finish_cut_off_update(root);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), root.string() + " can be written by other users.");
    EXPECT_TRUE(std::filesystem::exists(root / "versions/0.1.9"));

    std::filesystem::permissions(root, std::filesystem::perms::others_write, std::filesystem::perm_options::remove);
    EXPECT_TRUE(finish_cut_off_update(root));
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.1.9"));
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
}

// Under a umask of 002 the folders of older copies are writable by the owner's own group.
TEST_F(ApplyPackage, AppliesIntoARootWritableByTheOwnersPrivateGroup) {
    // A private group here means the user's primary group has the user's own name and lists no
    // members. If there is no account entry, own is null and the test is skipped.
    const passwd* account = getpwuid(geteuid());
    const struct group* own = account ? getgrgid(account->pw_gid) : nullptr;
    if (own == nullptr || std::string(own->gr_name) != account->pw_name || own->gr_mem[0] != nullptr) {
        GTEST_SKIP() << "this user has no private group";
    }
    leave_package("0.3.0");
    // The root is made writable by that private group; unlike a shared group, this is accepted.
    ASSERT_EQ(chown(root.c_str(), static_cast<uid_t>(-1), account->pw_gid), 0);
    std::filesystem::permissions(root, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    const auto applied = apply_package(root, *parse_semver("0.3.0"));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.3.0");
}

// The package was written by SetUp. home does not exist yet, so install creates every folder from
// home downward.
TEST_F(ApplyPackage, InstallMakesEveryFolderItCreatesPrivateWhateverTheUmask) {
    const std::filesystem::path home = dir / "home";
    const std::filesystem::path package = dir / "first.tar.gz";
    // A umask of 0 hides nothing, so any folder not created with an explicit private mode would
    // show wider permissions. It is restored before the checks run.
    const mode_t saved = umask(0);
    const auto installed = install_package(package, home / ".local/opt/sortbay", home / ".local/share");
    umask(saved);
    ASSERT_TRUE(installed) << installed.error();
    for (const char* folder : {"", ".local", ".local/opt", ".local/opt/sortbay", ".local/opt/sortbay/versions",
                               ".local/share", ".local/share/applications", ".local/share/icons/hicolor/48x48/apps"}) {
        // Each created folder must be exactly 0700 (owner_all), and the empty entry checks home
        // itself.
        EXPECT_EQ(std::filesystem::status(home / folder).permissions(), std::filesystem::perms::owner_all) << folder;
    }
}

TEST_F(ApplyPackage, InstallRefusesARootOthersCanWriteAndSaysWhy) {
    const std::filesystem::path shared = dir / "shared/sortbay";
    std::filesystem::create_directories(shared);
    // perms::all gives the folder mode 0777.
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    const auto installed = install_package(dir / "first.tar.gz", shared, dir / "share");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), shared.string() +
                                     " can be written by other users. Sortbay installs only into folders no one "
                                     "else can change.");
    // The refusal happens before anything is written into the folder.
    EXPECT_TRUE(std::filesystem::is_empty(shared));
}

// An install cut off after its switch, in each of the states it can leave, is completed by
// installing the same package again.
struct CutOffInstallCase {
    // cut_off turns a finished install into the state left when the install stops at one step.
    const char* name;
    // Takes the root and the share folder, so a case can remove parts of either.
    std::function<void(const std::filesystem::path& root, const std::filesystem::path& share)> cut_off;
};

void PrintTo(const CutOffInstallCase& c, std::ostream* out) { *out << c.name; }

class InstallAgain : public ApplyPackage, public ::testing::WithParamInterface<CutOffInstallCase> {};

// Installing the same 0.2.0 package over such a state reports Completed rather than Updated.
TEST_P(InstallAgain, CompletesTheCopy) {
    const std::filesystem::path share = dir / "share";
    GetParam().cut_off(root, share);
    const auto installed = install_package(dir / "first.tar.gz", root, share);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->kind, InstallOutcome::Kind::Completed);
    EXPECT_EQ(installed->version.text(), "0.2.0");
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
    EXPECT_EQ(read_install_record(root)->text(), "0.2.0");
    EXPECT_EQ(test::read_file(share / "icons/hicolor/48x48/apps/sortbay.png"), "48x48");
    // The menu entry's Exec must point into this root, so the entry is written again and not
    // merely left in place.
    EXPECT_NE(test::read_file(share / "applications/sortbay.desktop").find("Exec=\"" + root.string()),
              std::string::npos);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        entries.push_back(entry.path().filename().string());
    }
    for (const auto& entry : std::filesystem::directory_iterator(root / "versions")) {
        entries.push_back("versions/" + entry.path().filename().string());
    }
    std::ranges::sort(entries);
    // An exact listing of the root and versions, so leftovers such as .unpack-* or .current-* make
    // the test fail.
    EXPECT_EQ(entries, (std::vector<std::string>{"current", "install.json", "update.lock", "versions", "versions/0.2.0"}));
}

// Each state removes what the steps after the cut would have made. As the cases are built, the
// steps run in the order switch, icons, menu entry, record.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallAgain,
    ::testing::Values(
        CutOffInstallCase{"BeforeItsRecord", [](const auto& root, const auto&) { std::filesystem::remove(root / "install.json"); }},
        CutOffInstallCase{"BeforeItsIcons",
                          [](const auto&, const auto& share) {
                              std::filesystem::remove_all(share / "icons");
                              std::filesystem::remove(share / "applications/sortbay.desktop");
                          }},
        CutOffInstallCase{"BeforeItsMenuEntry",
                          [](const auto&, const auto& share) {
                              std::filesystem::remove(share / "applications/sortbay.desktop");
                          }},
        CutOffInstallCase{"BeforeItsSwitch",
                          [](const auto& root, const auto&) {
                              // Before the switch there is no current link, only a half-unpacked
                              // folder and a temporary link.
                              std::filesystem::remove(root / "current");
                              std::filesystem::create_directories(root / "versions/.unpack-Ab12Cd/bin");
                              std::filesystem::create_symlink("versions/0.2.0", root / ".current-123");
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

// Installing 0.3.0 over 0.2.0 is an update. A waiting package older than the one installed (0.2.5)
// is removed, while a newer one (0.4.0) is kept for the background update.
TEST_F(ApplyPackage, InstallOfANewerPackageUpdatesTheCopy) {
    leave_package("0.2.5");  // waiting for the background update, and older than what is installed now
    leave_package("0.4.0");
    const std::filesystem::path newer = dir / "newer.tar.gz";
    std::vector<test::ArchiveItem> items = test::minimal_package(*parse_semver("0.3.0"), keys.public_key_text());
    // Changed icon contents show that install replaces the icons under the share folder.
    test::put_file(items, "share/icons/hicolor/48x48/apps/sortbay.png", "new 48x48");
    test::write_tar_gz(newer, items);
    const auto installed = install_package(newer, root, dir / "share");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->kind, InstallOutcome::Kind::Updated);
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.3.0");
    EXPECT_EQ(read_install_record(root)->text(), "0.3.0");
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.2.0"));
    EXPECT_EQ(test::read_file(dir / "share/icons/hicolor/48x48/apps/sortbay.png"), "new 48x48");
    EXPECT_FALSE(std::filesystem::exists(package_path(root, *parse_semver("0.2.5"))));
    EXPECT_TRUE(std::filesystem::exists(package_path(root, *parse_semver("0.4.0"))));
}

// The refusal message names both versions and the root, and the versions folder still holds only
// 0.2.0.
TEST_F(ApplyPackage, InstallOfAnOlderPackageIsRefusedAndChangesNothing) {
    const std::filesystem::path older = dir / "older.tar.gz";
    test::write_tar_gz(older, test::minimal_package(*parse_semver("0.1.0"), keys.public_key_text()));
    const auto installed = install_package(older, root, dir / "share");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Sortbay 0.2.0 is installed in " + root.string() +
                                     "; this package holds 0.1.0, which is not newer. To go back to it, uninstall "
                                     "Sortbay first.");
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.2.0");
    EXPECT_EQ(read_install_record(root)->text(), "0.2.0");
    std::vector<std::string> versions;
    for (const auto& entry : std::filesystem::directory_iterator(root / "versions")) {
        versions.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(versions, std::vector<std::string>{"0.2.0"});
}

// Removing follows no link, but in a folder others can write one could be put in place of a
// folder while it is being removed, and the uninstall hook would run their program.
TEST_F(ApplyPackage, UninstallLeavesACopyOthersCanWriteAsItIsAndSaysWhy) {
    // With versions writable by others, uninstall refuses, removing neither the program nor the
    // menu entry.
    std::filesystem::permissions(root / "versions", std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    const auto removed = uninstall(root, dir / "share");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), (root / "versions").string() +
                                   " can be written by other users. Sortbay removes only a copy no one else can "
                                   "change.");
    EXPECT_TRUE(std::filesystem::exists(root / "versions/0.2.0/bin/sortbay"));
    EXPECT_TRUE(std::filesystem::exists(dir / "share/applications/sortbay.desktop"));
}

// With the root gone, uninstall still removes the menu entry and icons and succeeds. A second call
// finds nothing at all and returns an error.
TEST_F(ApplyPackage, UninstallTakesAwayAMenuEntryLeftWithoutItsCopyAndSaysWhenThereIsNothing) {
    std::filesystem::remove_all(root);
    EXPECT_TRUE(uninstall(root, dir / "share"));
    EXPECT_FALSE(std::filesystem::exists(dir / "share/applications/sortbay.desktop"));
    EXPECT_FALSE(std::filesystem::exists(dir / "share/icons/hicolor/16x16/apps/sortbay.png"));
    const auto again = uninstall(root, dir / "share");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No installed copy of Sortbay in " + root.string() + ".");
}

// A descriptor the updater's caller left open (here 57, without close-on-exec) never
// reaches the program's hooks.
TEST_F(ApplyPackage, InstallAndUninstallRunTheirHooksWithOnlyTheStandardDescriptors) {
    // The hook script records its first argument, and whether descriptor 57 is open in its own
    // process, to the file named by HOOK_LOG.
    std::vector<test::ArchiveItem> items = test::minimal_package(*parse_semver("0.1.0"), keys.public_key_text());
    test::put_file(items, "bin/sortbay",
                   "#!/bin/sh\nif [ -e /proc/$$/fd/57 ]; then state=inherited; else state=closed; fi\n"
                   "echo \"$1 $state\" >> \"$HOOK_LOG\"\n");
    const std::filesystem::path package = dir / "recording.tar.gz";
    test::write_tar_gz(package, items);
    const std::filesystem::path log = dir / "hooks.log";
    const test::EnvOverride environment{{"HOOK_LOG", log.string()}};
    test::write_file(dir / "held");
    const int opened = open((dir / "held").c_str(), O_RDONLY);
    // dup2 gives the copy no close-on-exec flag, so only the updater closing descriptors can keep
    // 57 from the hooks.
    ASSERT_EQ(dup2(opened, 57), 57);
    close(opened);
    const std::filesystem::path other_root = dir / "other/sortbay";
    const auto installed = install_package(package, other_root, dir / "other-share");
    const auto removed = uninstall(other_root, dir / "other-share");
    // Closed before the ASSERTs, so the descriptor is not left open if one of them returns early.
    close(57);
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_TRUE(removed) << removed.error();
    // The hooks run with --sortbay-install and --sortbay-uninstall, and neither saw descriptor 57.
    EXPECT_EQ(test::read_file(log), "--sortbay-install closed\n--sortbay-uninstall closed\n");
}

TEST_F(ApplyPackage, InstallRefusesAPackageWithoutItsPrograms) {
    std::vector<test::ArchiveItem> items = test::minimal_package(*parse_semver("0.1.0"), keys.public_key_text());
    // Removes the updater program from the archive, leaving an otherwise complete package.
    std::erase_if(items, [](const auto& item) { return item.path == "bin/sortbay-updater"; });
    const std::filesystem::path package = dir / "broken.tar.gz";
    test::write_tar_gz(package, items);
    const std::filesystem::path other_root = dir / "other/sortbay";
    const auto installed = install_package(package, other_root, dir / "share");
    ASSERT_FALSE(installed);
    // The message names the archive by its file name only, and install_package creates no part of
    // the root.
    EXPECT_EQ(installed.error(), "broken.tar.gz holds no program bin/sortbay-updater.");
    EXPECT_FALSE(std::filesystem::exists(other_root));
}

}  // namespace
}  // namespace sortbay
