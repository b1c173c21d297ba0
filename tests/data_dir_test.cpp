/*
 * Tests how the data folder, settings path and default download folder are found from the
 * environment, and how storage reacts when other users could change the data folder. data_dir
 * prefers XDG_DATA_HOME, then HOME/.local/share, then ./Sortbay, and reads the environment again
 * on every call. Saves create any missing folders as 0700 and files as 0600 whatever the umask.
 * When check_data_folder reports an owner or writer other than the user, loads give defaults, and
 * saves and discards are refused with the same message, leaving contents and modes as they were.
 * default_folder takes XDG_DOWNLOAD_DIR from the environment or from user-dirs.dirs, and otherwise
 * falls back to Downloads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "sortbay.hpp"
#include "support/accounts.hpp"
#include "support/storage_fixture.hpp"

namespace sortbay {
namespace {

using DataDir = StorageTest;

TEST_F(DataDir, SortbayUnderXdgDataHome) {
    // In the fixture's environment both paths sit under data_home()/Sortbay.
    EXPECT_EQ(data_dir(), data_home() / "Sortbay");
    EXPECT_EQ(settings_path(), data_home() / "Sortbay" / "settings.json");
}

TEST_F(DataDir, UnusableXdgDataHomeFallsBackToHome) {
    // An empty value, a relative path and a value that is not valid UTF-8 are each rejected, and
    // data_dir falls back to HOME.
    for (const char* value : {"", "relative/data", "/data/\xff"}) {
        setenv("XDG_DATA_HOME", value, 1);
        EXPECT_EQ(data_dir(), home() / ".local/share/Sortbay") << value;
    }
    // An unset variable is treated the same as an unusable one.
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(data_dir(), home() / ".local/share/Sortbay");
}

TEST_F(DataDir, WithoutUsableHomeItIsUnderTheCurrentFolder) {
    unsetenv("XDG_DATA_HOME");
    // HOME is held to the same rules: empty, relative or invalid bytes all lead to a path relative
    // to the current folder.
    for (const char* value : {"", "home", "/h\xc3"}) {
        setenv("HOME", value, 1);
        EXPECT_EQ(data_dir(), std::filesystem::path("./Sortbay")) << value;
    }
    unsetenv("HOME");
    EXPECT_EQ(data_dir(), std::filesystem::path("./Sortbay"));
}

// A value set after an earlier call takes effect at once, so nothing is cached between calls.
TEST_F(DataDir, EveryCallReadsTheEnvironmentAfresh) {
    EXPECT_EQ(data_dir(), data_home() / "Sortbay");
    setenv("XDG_DATA_HOME", "/elsewhere", 1);
    EXPECT_EQ(data_dir(), std::filesystem::path("/elsewhere/Sortbay"));
}

// The current folder is switched to root() so that ./Sortbay lands there, and it is restored
// before the check so later tests are not affected. Both files are written even when their
// contents are defaults.
TEST_F(DataDir, SaveWithoutHomeCreatesTheFolderUnderTheCurrentOne) {
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root());
    Settings{}.save();
    save_run_log(RunLog{});
    std::filesystem::current_path(before);
    EXPECT_EQ(names_in(root() / "Sortbay"), (std::vector<std::string>{"last_run.json", "settings.json"}));
}

// Gives the permission bits, including setuid, setgid and sticky, of the path itself (lstat does
// not follow a link), or 0 if it cannot be read, which no expected mode equals.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Under umask 0 nothing is masked away, so getting 0700 and 0600 shows that the modes do not
// depend on the umask. The umask is restored before any assertion can stop the test.
TEST_F(DataDir, UnderUmask000TheFolderAndItsFilesAreTheUsersAlone) {
    unsetenv("XDG_DATA_HOME");
    const mode_t saved = umask(0);
    Settings{}.save();
    const auto saved_log = save_run_log(RunLog{.time = 1, .entries = {{"/d/a", "/d/S/a", "r", false}}});
    umask(saved);
    ASSERT_TRUE(saved_log) << saved_log.error();
    // ~/.local and ~/.local/share too: missing, they are made as the data folder is.
    for (const char* folder : {".local", ".local/share", ".local/share/Sortbay"}) {
        EXPECT_EQ(mode_of(home() / folder), 0700u) << folder;
    }
    for (const char* file : {"settings.json", "last_run.json"}) {
        EXPECT_EQ(mode_of(data_dir() / file), 0600u) << file;
    }
    EXPECT_TRUE(check_data_folder());
}

// Used as both user and group id; the expected messages name them nobody and nogroup.
constexpr uid_t NOBODY = 65534;

// A data folder, or a file in it, that another user owns or can write to: made so by
// `make` from the user's own folder with settings and a log in it.
struct UntrustedCase {
    // Empty means the data folder itself.
    std::string name;
    std::string item;  // the folder, or a file in it, that the status names
    // Alters the item after the folder has been set up with the user's own settings and log.
    std::function<void(const std::filesystem::path& item)> make;
    // Appended to the item's path to form the exact expected message.
    std::string why;
    // Cases that change an owner are skipped unless the test runs as root.
    bool needs_root = false;
};

void PrintTo(const UntrustedCase& c, std::ostream* out) {
    *out << c.name;
}

// Values other than the defaults, so a load that returns Settings{} can be told apart from one
// that read the file.
Settings own_settings() {
    Settings settings;
    settings.folder = "/home/u/Downloads";
    settings.rules = {Rule::make("Mine", "pdf", "Papers")};
    return settings;
}

RunLog own_log() {
    return RunLog{.time = 7, .entries = {{"/home/u/Downloads/a.pdf", "/home/u/Downloads/Papers/a.pdf", "Mine"}}};
}

class UntrustedDataFolder : public StorageTest, public ::testing::WithParamInterface<UntrustedCase> {};

// Real data is saved and its text captured, then the item is altered. After that, the check, both
// loads, both saves and the discard must all refuse, and the texts and the item's mode must be
// unchanged.
TEST_P(UntrustedDataFolder, IsNeitherReadNorWrittenNorMadePrivateAndSaysWhy) {
    if (GetParam().needs_root && geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user or group needs root";
    }
    own_settings().save();
    ASSERT_TRUE(save_run_log(own_log()));
    ASSERT_EQ(Settings::load(), own_settings());
    const std::string settings_text = read_text(settings_path());
    const std::string log_text = read_text(run_log_path());
    // An empty item names the data folder itself; otherwise it is a file inside it.
    const std::filesystem::path item = GetParam().item.empty() ? data_dir() : data_dir() / GetParam().item;
    GetParam().make(item);
    // Recorded after the change, so the final comparison shows that nothing set the item back to
    // private.
    const mode_t mode = mode_of(item);

    const auto checked = check_data_folder();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), item.string() + GetParam().why);
    // The file on disk still holds own_settings, so a default result means it was not read.
    EXPECT_EQ(Settings::load(), Settings{});
    EXPECT_EQ(load_run_log(), std::nullopt);

    // This save's outcome is not checked directly; the unchanged settings text afterwards shows it
    // wrote nothing.
    Settings{}.save();
    const auto saved_log = save_run_log(RunLog{.time = 8, .entries = {}});
    ASSERT_FALSE(saved_log);
    EXPECT_EQ(saved_log.error(), checked.error());
    EXPECT_FALSE(discard_run_log());
    EXPECT_EQ(read_text(settings_path()), settings_text);
    EXPECT_EQ(read_text(run_log_path()), log_text);
    EXPECT_EQ(mode_of(item), mode);
}

const std::string OTHERS_WRITE = " can be written by other users.";

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedDataFolder,
    ::testing::Values(
        UntrustedCase{"FolderOthersCanWrite", "", [](const std::filesystem::path& item) { chmod(item.c_str(), 0777); },
                      OTHERS_WRITE},
        UntrustedCase{"FolderWithAnAclEntryForAnotherUser", "",
                      [](const std::filesystem::path& item) { ASSERT_TRUE(test::set_acl(item, "u:65534:rwx")); },
                      " can be written by other users through its access control list (user nobody)."},
        UntrustedCase{"FolderOfAnotherUser", "",
                      [](const std::filesystem::path& item) { ASSERT_EQ(chown(item.c_str(), NOBODY, NOBODY), 0); },
                      " belongs to another user.", true},
        UntrustedCase{"FolderOfAGroupWithOtherMembers", "",
                      [](const std::filesystem::path& item) {
                          // An owner of -1 leaves the owner unchanged and sets only the group;
                          // 0770 then lets that group write.
                          ASSERT_EQ(chown(item.c_str(), static_cast<uid_t>(-1), 65534), 0);  // nogroup
                          chmod(item.c_str(), 0770);
                      },
                      " can be written by other users through its group nogroup.", true},
        UntrustedCase{"LogOthersCanWrite", "last_run.json",
                      [](const std::filesystem::path& item) { chmod(item.c_str(), 0666); }, OTHERS_WRITE},
        UntrustedCase{"LogWithAnAclEntryForAnotherUser", "last_run.json",
                      [](const std::filesystem::path& item) { ASSERT_TRUE(test::set_acl(item, "u:65534:rw")); },
                      " can be written by other users through its access control list (user nobody)."},
        UntrustedCase{"SettingsOfAnotherUser", "settings.json",
                      [](const std::filesystem::path& item) { ASSERT_EQ(chown(item.c_str(), NOBODY, NOBODY), 0); },
                      " belongs to another user.", true},
        UntrustedCase{"SettingsALinkOfAnotherUser", "settings.json",
                      [](const std::filesystem::path& item) {
                          // The real file moves beside it as kept.json and a relative link takes
                          // its name. lchown gives the link itself, not its target, to the other
                          // user, so the reported owner is the link's.
                          std::filesystem::rename(item, item.parent_path() / "kept.json");
                          std::filesystem::create_symlink("kept.json", item);
                          ASSERT_EQ(lchown(item.c_str(), NOBODY, NOBODY), 0);
                      },
                      " belongs to another user.", true}),
    [](const auto& info) { return info.param.name; });

using DefaultFolder = StorageTest;

TEST_F(DefaultFolder, DownloadsUnderHomeWhenNothingElseIsSet) {
    // With no download variable and no user-dirs file, the folder is Downloads under HOME.
    EXPECT_EQ(default_folder(), (home() / "Downloads").native());
}

TEST_F(DefaultFolder, DownloadsUnderTheCurrentFolderWithoutUsableHome) {
    // A relative HOME is as unusable as a missing one.
    setenv("HOME", "relative", 1);
    EXPECT_EQ(default_folder(), "./Downloads");
    unsetenv("HOME");
    EXPECT_EQ(default_folder(), "./Downloads");
}

TEST_F(DefaultFolder, AbsoluteXdgDownloadDirWinsOverEverything) {
    // An absolute XDG_DOWNLOAD_DIR is used before the file, while a relative one is ignored and
    // the file's line is used instead.
    write_text(home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fichiers\"\n");
    setenv("XDG_DOWNLOAD_DIR", "/srv/dl", 1);
    EXPECT_EQ(default_folder(), "/srv/dl");
    setenv("XDG_DOWNLOAD_DIR", "dl", 1);
    EXPECT_EQ(default_folder(), (home() / "Fichiers").native());
}

TEST_F(DefaultFolder, UserDirsFileUnderXdgConfigHome) {
    // XDG_CONFIG_HOME decides which user-dirs.dirs is read, so the copy under HOME/.config is
    // ignored.
    write_text(root() / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/From config\"\n");
    write_text(home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/From home\"\n");
    setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
    EXPECT_EQ(default_folder(), (home() / "From config").native());
}

// Without HOME an absolute line still works, but a $HOME line cannot be expanded and the fallback
// is used.
TEST_F(DefaultFolder, UserDirsLineNeedsHomeOnlyWhenItNamesIt) {
    setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
    unsetenv("HOME");
    write_text(root() / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/mnt/dl\"\n");
    EXPECT_EQ(default_folder(), "/mnt/dl");
    write_text(root() / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
    EXPECT_EQ(default_folder(), "./Downloads");
}

TEST_F(DefaultFolder, HugeUserDirsFileIsPassedOver) {
    write_text(home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
    // Extending the file to 2^40 bytes makes it far larger than any limit, so it is passed over
    // rather than read and the default applies.
    std::filesystem::resize_file(home() / ".config/user-dirs.dirs", std::uintmax_t{1} << 40);
    EXPECT_EQ(default_folder(), (home() / "Downloads").native());
}

struct UserDirsCase {
    std::string name;
    std::string file;
    std::string expected_under_home;  // a leading '/' means an absolute path
};

void PrintTo(const UserDirsCase& user_dirs_case, std::ostream* out) {
    *out << user_dirs_case.name;
}

class UserDirsFile : public StorageTest, public ::testing::WithParamInterface<UserDirsCase> {};

TEST_P(UserDirsFile, GivesTheDownloadFolder) {
    write_text(home() / ".config/user-dirs.dirs", GetParam().file);
    const std::string& expected = GetParam().expected_under_home;
    // An absolute expectation is compared as it is; any other is joined to home().
    EXPECT_EQ(default_folder(), expected.starts_with('/') ? expected : (home() / expected).native());
}

// Blanks may surround the name and the '='. The value must be quoted and must start with $HOME/ or
// /, and a backslash keeps the next character literally. The last usable line wins, while an
// unusable later line leaves the earlier value. Any other name, a commented line or invalid bytes
// fall back to Downloads.
INSTANTIATE_TEST_SUITE_P(
    Lines, UserDirsFile,
    ::testing::Values(
        UserDirsCase{"AsXdgUserDirsWritesIt",
                     "# This file is written by xdg-user-dirs-update\n"
                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements\"\n",
                     "T\xC3\xA9l\xC3\xA9\x63hargements"},
        UserDirsCase{"AbsolutePath", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
        UserDirsCase{"BlanksAroundTheEqualsSign", " \tXDG_DOWNLOAD_DIR \t= \t\"$HOME/dl\"\n", "dl"},
        UserDirsCase{"BackslashTakesTheNextCharacter", "XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\" \\\\c\"\n",
                     "a \"b\" \\c"},
        UserDirsCase{"LastLineWins", "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"", "second"},
        UserDirsCase{"UnusableLaterLineKeepsTheEarlierOne",
                     "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "first"},
        UserDirsCase{"CommentedOut", "#XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", "Downloads"},
        UserDirsCase{"RelativeValue", "XDG_DOWNLOAD_DIR=\"dl\"\n", "Downloads"},
        UserDirsCase{"HomeWithoutSlash", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", "Downloads"},
        UserDirsCase{"Unquoted", "XDG_DOWNLOAD_DIR=$HOME/dl\n", "Downloads"},
        UserDirsCase{"OtherVariable", "XDG_DOWNLOAD_DIRS=\"$HOME/dl\"\n", "Downloads"},
        UserDirsCase{"NotUtf8", "XDG_DOWNLOAD_DIR=\"$HOME/\xff\"\n", "Downloads"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sortbay
