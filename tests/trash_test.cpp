/*
 * Tests moving files to the trash. trash_file is checked against the home trash: numbered names on
 * clashes, shortened long names, refusal of linked or foreign trash folders and of relative or
 * missing sources, and nothing left behind when the rename fails. top_folder_trash is checked
 * choosing between a shared sticky .Trash and a per-user .Trash-UID folder. Percent encoding of
 * Path= and the detection of network file systems by magic number or mount type get their own
 * tests. HomeTrash runs each test in a temporary home with a source folder; some checks need root,
 * trash-list or a second file system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/trash.hpp"
#include "support/files.hpp"
#include "support/storage_fixture.hpp"
#include "support/system.hpp"

namespace sortbay {
namespace {

using test::TempDir;
using test::read_file;
using test::run_command;
using test::write_file;
namespace fs = std::filesystem;

// Used only in the root-only checks, where the effective uid is 0, so chown to it gives the folder
// another owner.
constexpr uid_t SOMEONE_ELSE = 12345;

// lstat makes a link report its own mode. Masking with 07777 keeps the permission, setuid, setgid
// and sticky bits and drops the file type. If lstat fails, the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat info{};
    lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// trash-list prints one "DATE TIME PATH" line per trashed file.
bool lists(const std::string& output, const fs::path& original) {
    // Matching " PATH\n" with its leading space and trailing newline keeps a path from matching
    // inside a longer one, such as " /in/a.txt\n" within a line ending " /in/ba.txt\n".
    std::string line = " ";
    line += original.string();
    line += '\n';
    return output.find(line) != std::string::npos;
}

// A HOME whose trash lies on the same file system as the files handed to it.
class HomeTrash : public StorageTest {
protected:
    fs::path trash;
    fs::path folder;

    void SetUp() override {
        StorageTest::SetUp();
        // The home trash that trash_file's returned paths are compared against.
        trash = data_home() / "Trash";
        folder = home() / "in";
        fs::create_directory(folder);
    }

    // Writes the content under name in folder and returns the path. The default content "x" is
    // what the refusal test reads back to prove the source was untouched.
    fs::path file(const std::string& name, const std::string& content = "x") {
        write_file(folder / name, content);
        return folder / name;
    }
};

TEST_F(HomeTrash, MovesTheFileIntoAPrivateTrashWithItsInfoFile) {
    const fs::path source = file("report.pdf", "pdf bytes");
    // Taken before the call, so the stamped deletion date must fall between this and the time
    // after the call.
    const std::time_t before = std::time(nullptr);
    const auto trashed = trash_file(source);
    // On failure, the failure kind and its code are printed to show why.
    ASSERT_TRUE(trashed) << static_cast<int>(trashed.error().kind) << " " << trashed.error().code;

    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(trashed->file, trash / "files" / "report.pdf");
    EXPECT_EQ(trashed->info, trash / "info" / "report.pdf.trashinfo");
    EXPECT_EQ(read_file(trashed->file), "pdf bytes");
    // Every folder trash_file makes must be private to the user, mode 0700.
    for (const fs::path& made : {trash, trash / "files", trash / "info"}) {
        EXPECT_EQ(mode_of(made), 0700u) << made;
    }

    const std::string info = read_file(trashed->info);
    std::smatch match;
    // The whole info file must match: the header, Path= with the source, and a local DeletionDate
    // to the second, each line ending in a newline.
    ASSERT_TRUE(std::regex_match(info, match,
                                 std::regex("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n")))
        << info;
    // This source has no characters that need encoding, so Path= is the plain absolute path.
    EXPECT_EQ(match[1], source.string());
    std::tm local{};
    // The date carries no zone, so it is read as local time; tm_isdst = -1 lets mktime work out
    // daylight saving itself.
    ASSERT_NE(strptime(match[2].str().c_str(), "%Y-%m-%dT%H:%M:%S", &local), nullptr);
    local.tm_isdst = -1;
    const std::time_t stamped = std::mktime(&local);
    // time() also counts whole seconds, so a stamp truncated to the second still lies between
    // before and now.
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, std::time(nullptr));
}

TEST_F(HomeTrash, UnderUmask000TheFoldersItMakesAboveTheTrashAreTheUsersAlone) {
    // Without XDG_DATA_HOME the trash goes under ~/.local/share, so trash_file must create .local
    // and .local/share itself.
    unsetenv("XDG_DATA_HOME");
    const fs::path source = file("report.pdf");
    // Under umask 0, new folders keep exactly the mode asked for, so the 0700 checks below show
    // what trash_file asks. The old mask is restored before any assertion can return early.
    const mode_t saved = umask(0);
    const auto trashed = trash_file(source);
    umask(saved);
    ASSERT_TRUE(trashed) << static_cast<int>(trashed.error().kind) << " " << trashed.error().code;
    EXPECT_EQ(trashed->file, home() / ".local/share/Trash/files/report.pdf");
    for (const char* made : {".local", ".local/share", ".local/share/Trash"}) {
        EXPECT_EQ(mode_of(home() / made), 0700u) << made;
    }
}

// Three sources named a.txt land as a.txt, a.2.txt and a.3.txt: the number goes before the
// extension and starts at 2.
TEST_F(HomeTrash, NumbersTheNameOnAClashAndNeverReplacesATrashedFile) {
    fs::create_directories(folder / "second");
    fs::create_directories(folder / "third");
    write_file(folder / "second" / "a.txt", "2");
    write_file(folder / "third" / "a.txt", "3");
    ASSERT_TRUE(trash_file(file("a.txt", "1")));
    ASSERT_TRUE(trash_file(folder / "second" / "a.txt"));
    const auto third = trash_file(folder / "third" / "a.txt");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->file, trash / "files" / "a.3.txt");
    EXPECT_EQ(read_file(trash / "files" / "a.txt"), "1");
    EXPECT_EQ(read_file(trash / "files" / "a.2.txt"), "2");
    // The numbered entry's info file still records the second source's own path.
    EXPECT_NE(read_file(trash / "info" / "a.2.txt.trashinfo").find("Path=" + (folder / "second" / "a.txt").string()),
              std::string::npos);

    // A file left in files/ without its info file is not replaced either, and the info
    // file reserved for that name does not stay behind.
    write_file(trash / "files" / "b", "stale");
    const auto numbered = trash_file(file("b", "new"));
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->file, trash / "files" / "b.2");
    EXPECT_EQ(read_file(trash / "files" / "b"), "stale");
    EXPECT_FALSE(fs::exists(trash / "info" / "b.trashinfo"));
}

TEST_F(HomeTrash, ShortensANameTooLongForItsInfoFile) {
    // The name is 240 + 10 = 250 bytes; with ".trashinfo" the info file's name would be 260, over
    // the 255 checked below, so the name must be cut while it keeps ".extension".
    const std::string name = std::string(240, 'n') + ".extension";
    const auto trashed = trash_file(file(name));
    ASSERT_TRUE(trashed);
    const std::string kept = trashed->file.filename().string();
    EXPECT_LE(kept.size() + std::string(".trashinfo").size(), 255u);
    EXPECT_TRUE(kept.ends_with(".extension"));
    // Path= keeps the full original name even though the trashed name is shortened.
    EXPECT_NE(read_file(trashed->info).find("Path=" + (folder / name).string()), std::string::npos);
}

TEST_F(HomeTrash, TrashListShowsEachFileWithItsOriginalPath) {
    // Names with a space, a percent sign, an ampersand and non-ASCII letters must each come out of
    // trash-list as the original path.
    const std::vector<fs::path> sources = {file("plain.txt"), file("with space & 100%.txt"), file("naïve résumé.pdf")};
    for (const fs::path& source : sources) {
        ASSERT_TRUE(trash_file(source)) << source;
    }
    const test::CommandResult listed = run_command({"trash-list"});
    // Exit code 0 is required, so a missing trash-list fails the test instead of passing it
    // silently.
    ASSERT_EQ(listed.exit_code, 0) << "trash-list (Debian package trash-cli) is needed";
    for (const fs::path& source : sources) {
        EXPECT_TRUE(lists(listed.output, source)) << listed.output;
    }
}

// Three setups are each refused with NoTrash and code 0: the trash itself is a link, its files/ is
// a link, or, when running as root only, the trash is owned by another user.
TEST_F(HomeTrash, RefusesATrashThatIsALinkOrSomeoneElses) {
    const fs::path source = file("keep.txt");
    fs::create_directories(home() / "elsewhere");
    fs::create_directories(trash.parent_path());
    // The link points at a real folder, so following it would work; only refusing links keeps
    // files out of elsewhere.
    fs::create_directory_symlink(home() / "elsewhere", trash);
    EXPECT_EQ(trash_file(source), std::unexpected(TrashFailure{TrashFailure::Kind::NoTrash, 0}));

    // Removing the link deletes only the link, and elsewhere stays.
    fs::remove(trash);
    fs::create_directories(home() / "elsewhere" / "files");
    fs::create_directories(trash / "info");
    fs::create_directory_symlink(home() / "elsewhere" / "files", trash / "files");
    EXPECT_EQ(trash_file(source), std::unexpected(TrashFailure{TrashFailure::Kind::NoTrash, 0}));

    // Only root can chown to another user, so this case runs only as root.
    if (geteuid() == 0) {
        fs::remove(trash / "files");
        fs::create_directory(trash / "files");
        ASSERT_EQ(chown(trash.c_str(), SOMEONE_ELSE, SOMEONE_ELSE), 0);
        EXPECT_EQ(trash_file(source), std::unexpected(TrashFailure{TrashFailure::Kind::NoTrash, 0}));
    }
    // After every refusal the source is intact, and neither the link's target nor info/ received
    // anything.
    EXPECT_EQ(read_file(source), "x");
    EXPECT_TRUE(names_in(home() / "elsewhere" / "files").empty());
    EXPECT_TRUE(names_in(trash / "info").empty());
}

TEST_F(HomeTrash, RefusesRelativeAndMissingSources) {
    // A relative path is refused as NoTrash and a missing absolute one as Refused with ENOENT;
    // neither call creates the trash.
    EXPECT_EQ(trash_file("in/relative.txt"), std::unexpected(TrashFailure{TrashFailure::Kind::NoTrash, 0}));
    EXPECT_EQ(trash_file(folder / "gone.txt"), std::unexpected(TrashFailure{TrashFailure::Kind::Refused, ENOENT}));
    EXPECT_FALSE(fs::exists(trash));
}

TEST_F(HomeTrash, ARefusedRenameLeavesNoInfoFileBehind) {
    const fs::path source = file("stuck.txt");
    // For a non-root user, mode 0500 makes the rename out of folder fail with EACCES. Root ignores
    // modes, so it needs the immutable attribute, which fails with EPERM, and the test is skipped
    // when chattr is not available.
    bool immutable = false;
    if (geteuid() == 0) {
        immutable = run_command({"chattr", "+i", folder.string()}).exit_code == 0;
        if (!immutable) {
            GTEST_SKIP() << "root needs chattr +i to make a rename fail";
        }
    } else {
        chmod(folder.c_str(), 0500);
    }
    const auto trashed = trash_file(source);
    // The attribute and mode are undone before any assertion, so the folder is writable again
    // whatever the checks below do.
    if (immutable) {
        run_command({"chattr", "-i", folder.string()});
    }
    chmod(folder.c_str(), 0700);

    ASSERT_FALSE(trashed);
    EXPECT_EQ(trashed.error().kind, TrashFailure::Kind::Refused);
    EXPECT_EQ(trashed.error().code, immutable ? EPERM : EACCES);
    EXPECT_TRUE(fs::exists(source));
    // Neither info/ nor files/ keeps anything from the failed attempt.
    EXPECT_TRUE(names_in(trash / "info").empty());
    EXPECT_TRUE(names_in(trash / "files").empty());
}

TEST(TopFolderTrash, PrefersTheSharedStickyTrashAndFallsBackToThePrivateOne) {
    // A fresh temporary folder stands in for a mount's top folder.
    TempDir top;
    const std::string uid = std::to_string(geteuid());

    // With no .Trash, a private .Trash-UID is made at mode 0700.
    EXPECT_EQ(top_folder_trash(top.path()), top / (".Trash-" + uid));
    EXPECT_EQ(mode_of(top / (".Trash-" + uid)), 0700u);

    fs::create_directory(top / ".Trash");
    chmod((top / ".Trash").c_str(), 0777);
    // A .Trash of mode 0777 without the sticky bit is passed over for the private folder.
    EXPECT_EQ(top_folder_trash(top.path()), top / (".Trash-" + uid)) << "not sticky";
    chmod((top / ".Trash").c_str(), 01777);
    // With the sticky bit (01777), the per-user folder .Trash/UID is used and made 0700.
    EXPECT_EQ(top_folder_trash(top.path()), top / ".Trash" / uid);
    EXPECT_EQ(mode_of(top / ".Trash" / uid), 0700u);
}

// A .Trash that links to a sticky folder is ignored, and nothing is created through the link. A
// .Trash-UID that is a link leaves no trash at all.
TEST(TopFolderTrash, RefusesLinksAndFoldersOfOtherUsers) {
    TempDir top;
    const std::string uid = std::to_string(geteuid());
    fs::create_directory(top / "sticky");
    chmod((top / "sticky").c_str(), 01777);
    fs::create_directory_symlink(top / "sticky", top / ".Trash");
    EXPECT_EQ(top_folder_trash(top.path()), top / (".Trash-" + uid)) << "shared trash is a link";
    EXPECT_FALSE(fs::exists(top / "sticky" / uid));

    // The private folder made by the first call is removed so a link can take its name.
    fs::remove(top / (".Trash-" + uid));
    fs::create_directory(top / "mine");
    fs::create_directory_symlink(top / "mine", top / (".Trash-" + uid));
    EXPECT_EQ(top_folder_trash(top.path()), std::nullopt);

    // As root: a .Trash/UID owned by someone else makes it fall back to .Trash-UID, and once that
    // is someone else's too, there is no trash.
    if (geteuid() == 0) {
        fs::remove(top / ".Trash");
        fs::remove(top / (".Trash-" + uid));
        fs::create_directory(top / ".Trash");
        chmod((top / ".Trash").c_str(), 01777);
        fs::create_directory(top / ".Trash" / uid);
        fs::create_directory(top / (".Trash-" + uid));
        ASSERT_EQ(chown((top / ".Trash" / uid).c_str(), SOMEONE_ELSE, SOMEONE_ELSE), 0);
        EXPECT_EQ(top_folder_trash(top.path()), top / (".Trash-" + uid));
        ASSERT_EQ(chown((top / (".Trash-" + uid)).c_str(), SOMEONE_ELSE, SOMEONE_ELSE), 0);
        EXPECT_EQ(top_folder_trash(top.path()), std::nullopt);
    }
}

// /dev/shm is a mount of its own, so its files go to the trash in its top folder and
// their Path= is relative to it.
TEST_F(HomeTrash, AFileOnAnotherFileSystemGoesToTheTrashOfItsMount) {
    // The test is skipped when no folder on a second file system is available.
    const auto far = test::temp_dir_on_other_file_system();
    if (!far) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    write_file(*far / "far away.txt", "far");

    const auto trashed = trash_file(*far / "far away.txt");
    ASSERT_TRUE(trashed);
    // trash-list's output and the info file are read before both trashed files are removed, so the
    // trash in /dev/shm is left as it was.
    const std::string listed = run_command({"trash-list"}).output;
    const std::string info = read_file(trashed->info);
    fs::remove(trashed->file);
    fs::remove(trashed->info);

    // The file sits in files/ inside the trash folder, so going up two levels gives the trash
    // itself.
    EXPECT_EQ(trashed->file.parent_path().parent_path(), top_folder_trash("/dev/shm"));
    // Path= is the temporary folder's own name followed by "/far%20away.txt", with the space
    // percent-encoded.
    EXPECT_NE(info.find("\nPath=" + far->path().filename().string() + "/far%20away.txt\n"), std::string::npos)
        << info;
    // No home trash is made for a file on another file system.
    EXPECT_FALSE(fs::exists(trash));
    EXPECT_TRUE(lists(listed, *far / "far away.txt")) << listed;
}

// Letters, digits, "-", "_", "." and "~" stay, and so do slashes. Every other byte, including each
// byte of a multi-byte letter, an ill-formed byte and a newline, becomes %XX in upper-case hex.
TEST(TrashInfo, PercentEncodesEverythingButUnreservedCharactersAndSlashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/a-b_c.d~e", "/home/u/a-b_c.d~e"},
        {"/a b", "/a%20b"},
        {"100%", "100%25"},
        {"#?&=+:;,@[]", "%23%3F%26%3D%2B%3A%3B%2C%40%5B%5D"},
        {"naïve", "na%C3%AFve"},
        {"\xff\n", "%FF%0A"},
    };
    for (const auto& [path, encoded] : cases) {
        EXPECT_EQ(percent_encode_path(path), encoded) << path;
    }
}

TEST(NetworkFileSystems, AreToldByMagicAndByFuseSubtype) {
    constexpr long FUSE = 0x65735546;
    const std::vector<std::tuple<long, std::string, bool>> cases = {
        {0x6969, "nfs4", true},          {0xFF534D42, "cifs", true},   {0xFE534D42, "smb3", true},
        {0x517B, "smbfs", true},         {0x5346414F, "afs", true},    {0x73757245, "coda", true},
        {0x01021997, "9p", true},        {FUSE, "fuse.sshfs", true},   {FUSE, "fuse.rclone", true},
        {FUSE, "fuseblk", false},        {FUSE, "fuse.encfs", false},  {FUSE, "", false},
        {0xEF53, "ext4", false},         {0x01021994, "tmpfs", false}, {0x9123683E, "btrfs", false},
    };
    for (const auto& [magic, type, network] : cases) {
        // The magic is printed in hex so a failure names it as written in the table.
        EXPECT_EQ(is_network_file_system(magic, type), network) << std::hex << magic << " " << type;
    }
}

TEST(NetworkFileSystems, MountTypeIsFoundByDevice) {
    // The lines follow mountinfo's layout: the third field is major:minor, and the type is the
    // first field after " - ". The number of optional fields before that varies (shared:50
    // master:3), and the last line has no newline but must still be read.
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "95 22 0:52 / /mnt/remote rw,nosuid,nodev,relatime shared:50 master:3 - fuse.sshfs u@host:/ rw,user_id=0\n"
        "96 22 0:53 / /mnt/odd rw - tmpfs tmpfs rw";
    EXPECT_EQ(mount_type(mountinfo, makedev(0, 52)), "fuse.sshfs");
    EXPECT_EQ(mount_type(mountinfo, makedev(8, 1)), "ext4");
    EXPECT_EQ(mount_type(mountinfo, makedev(0, 53)), "tmpfs");
    // An unknown device or empty text gives nullopt.
    EXPECT_EQ(mount_type(mountinfo, makedev(0, 5)), std::nullopt);
    EXPECT_EQ(mount_type("", makedev(8, 1)), std::nullopt);
}

}  // namespace
}  // namespace sortbay
