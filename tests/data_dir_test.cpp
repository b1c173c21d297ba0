#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "sortbay.hpp"
#include "support/storage_fixture.hpp"

namespace sortbay {
namespace {

using DataDir = StorageTest;

TEST_F(DataDir, SortbayUnderXdgDataHome) {
    EXPECT_EQ(data_dir(), data_home() / "Sortbay");
    EXPECT_EQ(settings_path(), data_home() / "Sortbay" / "settings.json");
}

TEST_F(DataDir, UnusableXdgDataHomeFallsBackToHome) {
    for (const char* value : {"", "relative/data", "/data/\xff"}) {
        setenv("XDG_DATA_HOME", value, 1);
        EXPECT_EQ(data_dir(), home() / ".local/share/Sortbay") << value;
    }
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(data_dir(), home() / ".local/share/Sortbay");
}

TEST_F(DataDir, WithoutUsableHomeItIsUnderTheCurrentFolder) {
    unsetenv("XDG_DATA_HOME");
    for (const char* value : {"", "home", "/h\xc3"}) {
        setenv("HOME", value, 1);
        EXPECT_EQ(data_dir(), std::filesystem::path("./Sortbay")) << value;
    }
    unsetenv("HOME");
    EXPECT_EQ(data_dir(), std::filesystem::path("./Sortbay"));
}

TEST_F(DataDir, EveryCallReadsTheEnvironmentAfresh) {
    EXPECT_EQ(data_dir(), data_home() / "Sortbay");
    setenv("XDG_DATA_HOME", "/elsewhere", 1);
    EXPECT_EQ(data_dir(), std::filesystem::path("/elsewhere/Sortbay"));
}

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

using DefaultFolder = StorageTest;

TEST_F(DefaultFolder, DownloadsUnderHomeWhenNothingElseIsSet) {
    EXPECT_EQ(default_folder(), (home() / "Downloads").native());
}

TEST_F(DefaultFolder, DownloadsUnderTheCurrentFolderWithoutUsableHome) {
    setenv("HOME", "relative", 1);
    EXPECT_EQ(default_folder(), "./Downloads");
    unsetenv("HOME");
    EXPECT_EQ(default_folder(), "./Downloads");
}

TEST_F(DefaultFolder, AbsoluteXdgDownloadDirWinsOverEverything) {
    write_text(home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fichiers\"\n");
    setenv("XDG_DOWNLOAD_DIR", "/srv/dl", 1);
    EXPECT_EQ(default_folder(), "/srv/dl");
    setenv("XDG_DOWNLOAD_DIR", "dl", 1);
    EXPECT_EQ(default_folder(), (home() / "Fichiers").native());
}

TEST_F(DefaultFolder, UserDirsFileUnderXdgConfigHome) {
    write_text(root() / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/From config\"\n");
    write_text(home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/From home\"\n");
    setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
    EXPECT_EQ(default_folder(), (home() / "From config").native());
}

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
    EXPECT_EQ(default_folder(), expected.starts_with('/') ? expected : (home() / expected).native());
}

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
