/*
 * Tests the Sortbay window application: how it starts from stored settings and the last run log,
 * how it refuses a data folder that other users could write to, its keyboard shortcuts, the
 * scheduled run and the footer. Storage tests write the settings and run log files before make_app
 * builds an App. Window tests drive frames through a harness that presses keys, queues raw key
 * events between frames and clicks labelled items, and then check files on disk, the app's status,
 * plan_serial and what the probe shows. Deadline and schedule cases feed fixed steady_clock times,
 * so they do not depend on the real clock.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>

#include "app/app.hpp"
#include "support/accounts.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;
using test::KEY_ENTER;
using test::KEY_F5;
using test::KEY_Z;

// Used by the CtrlKeypadEnter case to check that the keypad key counts as Enter.
constexpr int KEY_KEYPAD_ENTER = 335;

using MakeApp = StorageTest;

// A folder of blanks falls back to Downloads under home, and the stored text is left exactly as it
// was rather than being rewritten.
TEST_F(MakeApp, ABlankStoredFolderOpensOnDownloadsAndIsNotSaved) {
    write_text(settings_path(), R"({"folder": " \t "})");

    const App app = make_app();

    EXPECT_EQ(app.settings.folder, (home() / "Downloads").string());
    EXPECT_EQ(app.folder_text, app.settings.folder);
    EXPECT_EQ(read_text(settings_path()), R"({"folder": " \t "})");
}

// A folder that is not blank is used untrimmed, with its spaces kept.
TEST_F(MakeApp, AStoredFolderKeepsItsBlanks) {
    write_text(settings_path(), R"({"folder": " /srv/inbox "})");

    const App app = make_app();

    EXPECT_EQ(app.settings.folder, " /srv/inbox ");
    EXPECT_EQ(app.folder_text, " /srv/inbox ");
}

// The file is made an hour old so that it shows up in the preview; the run log's time of 5 is read
// back as the last run.
TEST_F(MakeApp, ADevelopmentBuildReadsDevLoadsTheLastRunAndScansOnce) {
    fs::create_directories(home() / "Downloads");
    test::write_file(home() / "Downloads" / "a.pdf");
    test::set_age(home() / "Downloads" / "a.pdf", 3600);
    save_run_log(RunLog{.time = 5, .entries = {Entry{.original = "/x/a", .moved_to = "/x/D/a", .rule = "D"}}});

    const App app = make_app();

    EXPECT_EQ(app.version, "0.1.0 (dev)");
    ASSERT_TRUE(app.last_run);
    EXPECT_EQ(app.last_run->time, 5u);
    ASSERT_TRUE(app.preview && *app.preview);
    EXPECT_EQ((*app.preview)->items.size(), 1u);
    EXPECT_EQ(app.tab, Tab::Preview);
    EXPECT_FALSE(app.status);
    EXPECT_FALSE(app.next_run);
}

// Both texts hold values at the edges of a 32-bit range; two frames go by, the schedule is armed
// but nothing is moved, and the settings file is not rewritten.
TEST_F(MakeApp, ExtremeStoredValuesOpenAndRunNothingAtStart) {
    fs::create_directories(home() / "Downloads");
    test::write_file(home() / "Downloads" / "a.pdf", "a");
    // An age of 100 years, so the file is old enough for any rule.
    test::set_age(home() / "Downloads" / "a.pdf", 86400.0 * 365 * 100);
    for (const char* stored : {R"({"schedule_enabled": true, "schedule_minutes": 0, "quiet_minutes": 4294967295})",
                               R"({"schedule_enabled": true, "schedule_minutes": 4294967295})"}) {
        write_text(settings_path(), stored);
        App app = make_app();
        test::FrameHarness window;
        window.frame(app);
        window.frame(app);

        EXPECT_TRUE(app.next_run) << stored;
        EXPECT_TRUE(fs::exists(home() / "Downloads" / "a.pdf")) << stored;
        EXPECT_EQ(read_text(settings_path()), stored);
    }
}

// Another user could write to the data folder (as one made under umask 000 by an older
// version), and put there a record of a run that moved the owner's secret.txt out of a
// folder the other user can read, and rules that send every document to the trash.
struct PlantedCase {
    // Used as the test's name and printed by PrintTo.
    std::string name;
    // Empty means the data folder itself.
    std::string item;  // the folder, or a file in it, that the status names
    // Runs after the settings and run log are written, to change their folder or files.
    std::function<void(const fs::path& data)> make;
    // Appended to the item's path in both status texts.
    std::string why;
    // Set where a file has to be given to another user; the test is skipped unless it runs as
    // root.
    bool needs_root = false;
};

void PrintTo(const PlantedCase& c, std::ostream* out) {
    *out << c.name;
}

class PlantedDataFolder : public StorageTest, public ::testing::WithParamInterface<PlantedCase> {};

// The planted rules would recycle every pdf and txt file, and undoing the planted run would move
// secret.txt into the drop folder; the assertions show that neither happens.
TEST_P(PlantedDataFolder, IsNotReadTheStatusSaysWhyAndCtrlZAndCtrlEnterMoveNothing) {
    if (GetParam().needs_root && geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const fs::path downloads = home() / "Downloads";
    fs::create_directories(downloads);
    test::write_file(downloads / "a.pdf", "a.pdf");
    test::set_age(downloads / "a.pdf", 3600);
    const fs::path secret = home() / "secret.txt";
    test::write_file(secret, "secret");
    const fs::path drop = root() / "drop";
    fs::create_directories(drop);
    write_text(settings_path(), R"({"folder": ")" + downloads.string() +
                                    R"(", "rules": [{"name": "All", "extensions": "pdf, txt", "action": "Recycle"}]})");
    write_text(run_log_path(), R"({"time": 1, "entries": [{"original": ")" + (drop / "secret.txt").string() +
                                   R"(", "moved_to": ")" + secret.string() + R"(", "rule": "All"}]})");
    GetParam().make(data_dir());

    App app = make_app();

    // The status names either the data folder or the single file in it that broke the rule.
    const fs::path item = GetParam().item.empty() ? data_dir() : data_dir() / GetParam().item;
    EXPECT_EQ(app.status, (Status{Status::Kind::Error, "Your settings and last run were not read, and nothing will "
                                                       "be tidied: " + item.string() + GetParam().why +
                                                           " Make it yours alone, then start Sortbay again."}));
    // Rules and last run come from defaults, not from the planted files.
    EXPECT_EQ(app.settings.rules, default_rules());
    EXPECT_EQ(app.last_run, std::nullopt);

    test::FrameHarness window;
    window.frame(app);
    // Ctrl+Z and then Ctrl+Enter, each with Ctrl held.
    window.press(app, {KEY_Z}, true);
    window.press(app, {KEY_ENTER}, true);

    EXPECT_EQ(test::read_file(secret), "secret");
    EXPECT_TRUE(fs::is_empty(drop));
    EXPECT_EQ(test::read_file(downloads / "a.pdf"), "a.pdf");
    EXPECT_EQ(app.status, (Status{Status::Kind::Error, "Nothing was tidied: " + item.string() + GetParam().why}));
}

// The other user that the cases below give files or access control entries to.
constexpr uid_t NOBODY = 65534;

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedDataFolder,
    ::testing::Values(
        PlantedCase{"FolderOthersCanWrite", "", [](const fs::path& data) { chmod(data.c_str(), 0777); },
                    " can be written by other users."},
        PlantedCase{"FolderOthersCanWriteWithFilesOfAnotherUser", "",
                    [](const fs::path& data) {
                        // Mode 0777 lets every user write to the folder; chown only succeeds for
                        // root, hence needs_root.
                        chmod(data.c_str(), 0777);
                        for (const char* file : {"settings.json", "last_run.json"}) {
                            ASSERT_EQ(chown((data / file).c_str(), NOBODY, NOBODY), 0);
                        }
                    },
                    " can be written by other users.", true},
        PlantedCase{"FolderWithAnAclEntryForAnotherUser", "",
                    [](const fs::path& data) { ASSERT_TRUE(test::set_acl(data, "u:65534:rwx")); },
                    " can be written by other users through its access control list (user nobody)."},
        PlantedCase{"LogOfAnotherUserInAPrivateFolder", "last_run.json",
                    [](const fs::path& data) { ASSERT_EQ(chown((data / "last_run.json").c_str(), NOBODY, NOBODY), 0); },
                    " belongs to another user.", true}),
    [](const auto& info) { return info.param.name; });

// The user's own settings, in a data folder others could write to, made private while the
// window that did not read them is open: what it holds instead is not saved over them, and
// nothing is tidied by it.
TEST_F(MakeApp, ADataFolderMadePrivateWhileTheWindowIsOpenIsNotWrittenOrTidiedWith) {
    // The user's own settings turn updates off and add a Papers rule; making the folder 0777
    // before start makes the app open with defaults, and making it 0700 again afterwards must not
    // let those defaults be saved or used for tidying.
    const fs::path downloads = home() / "Downloads";
    fs::create_directories(downloads);
    test::write_file(downloads / "a.pdf", "a.pdf");
    test::set_age(downloads / "a.pdf", 3600);
    Settings own;
    own.auto_update = false;
    own.folder = downloads.string();
    own.rules = {Rule::make("Papers", "pdf", "Papers")};
    own.save();
    const std::string own_text = read_text(settings_path());
    chmod(data_dir().c_str(), 0777);
    App app = make_app();
    // Only the folder differs from defaults, which proves the stored settings were not read.
    ASSERT_EQ(app.settings, Settings{.folder = downloads.string()});
    chmod(data_dir().c_str(), 0700);

    test::FrameHarness window;
    window.frame(app);
    window.click(app, "Automatically update");
    window.press(app, {KEY_ENTER}, true);

    EXPECT_EQ(read_text(settings_path()), own_text);
    EXPECT_EQ(test::read_file(downloads / "a.pdf"), "a.pdf");
    EXPECT_EQ(app.status, (Status{Status::Kind::Error,
                                  "Nothing was tidied: " + data_dir().string() + " can be written by other users."}));
}

struct ShortcutCase {
    const char* name;
    std::vector<int> keys;
    bool ctrl;
    bool shift;
    // Whether plan_serial changes, which marks a new scan.
    bool rescans;
    // Whether a.txt is moved into Documents.
    bool runs;
    friend void PrintTo(const ShortcutCase& c, std::ostream* out) { *out << c.name; }
};

class Shortcut : public WindowTest, public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(Shortcut, RescansOrRuns) {
    add("a.txt");
    // A status that only a run should replace.
    app.status = info("kept");
    const auto serial = app.plan_serial;

    window->press(app, GetParam().keys, GetParam().ctrl, GetParam().shift);

    const bool moved = fs::exists(folder / "Documents" / "a.txt");
    EXPECT_EQ(moved, GetParam().runs);
    if (GetParam().runs) {
        EXPECT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));
    } else {
        EXPECT_EQ(app.status, info("kept"));
        EXPECT_EQ(app.plan_serial != serial, GetParam().rescans);
    }
}

// F5 rescans with any modifier, Ctrl+Enter (with Shift or from the keypad) runs, and Enter alone
// or Ctrl+Z with no run before it does nothing, not even a rescan.
INSTANTIATE_TEST_SUITE_P(
    Keys, Shortcut,
    ::testing::Values(ShortcutCase{"F5", {KEY_F5}, false, false, true, false},
                      ShortcutCase{"ShiftF5", {KEY_F5}, false, true, true, false},
                      ShortcutCase{"CtrlF5", {KEY_F5}, true, false, true, false},
                      ShortcutCase{"CtrlEnter", {KEY_ENTER}, true, false, true, true},
                      ShortcutCase{"CtrlShiftEnter", {KEY_ENTER}, true, true, true, true},
                      ShortcutCase{"CtrlKeypadEnter", {KEY_KEYPAD_ENTER}, true, false, true, true},
                      ShortcutCase{"EnterAlone", {KEY_ENTER}, false, false, false, false},
                      ShortcutCase{"CtrlZWithNoRun", {KEY_Z}, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

using Shortcuts = WindowTest;

// Both keys land in one frame: the run happens first, then the undo restores a.txt and removes the
// emptied Documents folder, while old.log stays in the trash and its entry stays unrestored.
TEST_F(Shortcuts, CtrlEnterAndCtrlZInOneFrameRunThenUndo) {
    const fs::path text = add("a.txt");
    add("old.log");

    window->press(app, {KEY_ENTER, KEY_Z}, true);

    EXPECT_EQ(test::read_file(text), "a.txt");
    EXPECT_FALSE(fs::exists(folder / "Documents"));
    EXPECT_EQ(test::read_file(trash() / "files" / "old.log"), "old.log");
    ASSERT_TRUE(app.last_run);
    ASSERT_EQ(app.last_run->entries.size(), 2u);
    EXPECT_TRUE(app.last_run->entries[0].restored);
    EXPECT_FALSE(app.last_run->entries[1].restored);
    // The saved run log matches the one in memory after the undo.
    EXPECT_EQ(load_run_log(), app.last_run);
}

TEST_F(Shortcuts, CtrlZStaysWithAFocusedTextFieldAndUndoesOnceItIsLeft) {
    add("a.txt");
    window->press(app, {KEY_ENTER}, true);
    ASSERT_TRUE(fs::exists(folder / "Documents" / "a.txt"));

    // While the Folder field is active, Ctrl+Z belongs to the field and moves nothing back.
    click("Folder");
    ASSERT_TRUE(ImGui::IsAnyItemActive());
    window->press(app, {KEY_Z}, true);
    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));

    // Escape leaves the field, after which Ctrl+Z undoes the run.
    window->press(app, {test::KEY_ESCAPE});
    window->press(app, {KEY_Z}, true);
    EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");
    EXPECT_EQ(app.status, info("Restored 1 file(s)."));
}

// The popup is opened from "group 0" on the Rules tab and is recognised by its "Images" entry.
TEST_F(Shortcuts, KeepTheirMeaningWhileAPopupIsOpenWhichEscapeAloneCloses) {
    const fs::path text = add("a.txt");
    app.tab = Tab::Rules;
    frame();
    click("group 0");
    frame();
    ASSERT_TRUE(window->probe.shows("Images"));

    window->press(app, {KEY_ENTER}, true);
    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));
    window->press(app, {KEY_Z}, true);
    EXPECT_EQ(test::read_file(text), "a.txt");
    const auto serial = app.plan_serial;
    window->press(app, {KEY_F5});
    EXPECT_EQ(app.plan_serial, serial + 1);
    EXPECT_TRUE(window->probe.shows("Images"));

    // Escape only closes the popup: serial, status and files stay as they were.
    const std::optional<Status> status = app.status;
    window->press(app, {test::KEY_ESCAPE});
    EXPECT_FALSE(window->probe.shows("Images"));
    EXPECT_EQ(app.plan_serial, serial + 1);
    EXPECT_EQ(app.status, status);
    EXPECT_EQ(test::read_file(text), "a.txt");
}

TEST_F(Shortcuts, CtrlEnterRunsWhileATextFieldIsEdited) {
    add("a.txt");
    click("Folder");

    window->press(app, {KEY_ENTER}, true);

    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));
}

TEST_F(Shortcuts, AQuickCtrlEnterBetweenTwoFramesStillRuns) {
    // Ctrl down, Enter tapped with Ctrl as its modifier, and Ctrl up are all queued before one
    // drain, so the frame sees the key press but not a Ctrl that is still held.
    add("a.txt");
    // Ctrl is up again by the time the frame starts.
    window->queue_key(test::KEY_LEFT_CONTROL, true);
    window->queue_tap(KEY_ENTER, {.ctrl = true});
    window->queue_key(test::KEY_LEFT_CONTROL, false, {.ctrl = true});

    window->drain(app);

    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));
}

TEST_F(Shortcuts, AnEnterBetweenTwoFramesWithoutCtrlDoesNotRun) {
    add("a.txt");
    // A tap with no modifier must not count as Ctrl+Enter.
    window->queue_tap(KEY_ENTER);

    window->drain(app);

    EXPECT_TRUE(fs::exists(folder / "a.txt"));
}

// Ctrl let go between Enter going down and the next frame: the run is what was pressed.
TEST_F(Shortcuts, CtrlLetGoRightAfterEnterStillRunsAndEnterAfterCtrlDoesNot) {
    // Enter goes down while Ctrl is held and Ctrl is released before Enter comes up; the run still
    // happens.
    add("a.txt");
    window->queue_key(test::KEY_LEFT_CONTROL, true);
    window->queue_key(KEY_ENTER, true, {.ctrl = true});
    window->queue_key(test::KEY_LEFT_CONTROL, false, {.ctrl = true});
    window->queue_key(KEY_ENTER, false);
    window->drain(app);
    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));

    add("b.txt");
    // Ctrl is tapped and released before Enter is pressed, so b.txt stays where it is.
    window->queue_tap(test::KEY_LEFT_CONTROL);
    window->queue_tap(KEY_ENTER);
    window->drain(app);
    EXPECT_TRUE(fs::exists(folder / "b.txt"));
}

struct DeadlineCase {
    const char* name;
    Clock::time_point now;
    // Added to now; the deadline is expected to stop at the clock's largest time point instead of
    // overflowing.
    std::uint64_t seconds;
    Clock::time_point deadline;
    friend void PrintTo(const DeadlineCase& c, std::ostream* out) { *out << c.name; }
};

class DeadlineAfter : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(DeadlineAfter, AddsOrHoldsAtTheEndOfTheClock) {
    EXPECT_EQ(deadline_after(GetParam().now, GetParam().seconds), GetParam().deadline);
}

constexpr Clock::time_point START{seconds(1000)};
constexpr Clock::time_point END = Clock::time_point::max();
// The largest schedule in seconds, 4294967295 minutes times 60, which is 257698037700 seconds.
constexpr std::uint64_t LARGEST_INTERVAL = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} * 60;

// For example, OneMinute gives START + 60 seconds, that is 1060 seconds, and Zero gives START
// unchanged; the other three cases all end at END.
INSTANTIATE_TEST_SUITE_P(
    Intervals, DeadlineAfter,
    ::testing::Values(DeadlineCase{"OneMinute", START, 60, START + seconds(60)},
                      DeadlineCase{"Zero", START, 0, START},
                      DeadlineCase{"LargestInterval", START, LARGEST_INTERVAL, END},
                      DeadlineCase{"NearTheEnd", END - seconds(30), 60, END},
                      DeadlineCase{"AllSecondsThereAre", START, std::numeric_limits<std::uint64_t>::max(), END}),
    [](const auto& info) { return std::string(info.param.name); });

class Schedule : public WindowTest {
protected:
    void SetUp() override {
        // Every test starts with an hourly schedule turned on.
        WindowTest::SetUp();
        app.settings.schedule_enabled = true;
        app.settings.schedule_minutes = 60;
        // Clears any repaint request left over from setup, so that tests only see what
        // advance_schedule asks for.
        ui::take_repaint_request();
    }
};

// The first call only arms the schedule for START + 3600 seconds; 3599 seconds later it is not yet
// due.
TEST_F(Schedule, ArmsWithoutRunningThenRunsOnceAtTheDeadlineAndRearmsFromThatFrame) {
    add("a.txt");

    advance_schedule(app, START);
    EXPECT_EQ(app.next_run, START + seconds(3600));
    EXPECT_TRUE(fs::exists(folder / "a.txt"));

    advance_schedule(app, START + seconds(3599));
    EXPECT_TRUE(fs::exists(folder / "a.txt"));

    // Ten hours and 7 seconds late, the run happens once, and the next deadline counts from this
    // frame, late + 3600 seconds, not from the missed deadlines.
    const Clock::time_point late = START + seconds(3600 * 10 + 7);
    advance_schedule(app, late);
    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));
    EXPECT_EQ(app.status, info("Scheduled run: Tidied 1 file(s). You can undo this on the Undo tab."));
    EXPECT_EQ(app.next_run, late + seconds(3600));

    app.status.reset();
    add("b.txt");
    // One second after the rearm, nothing is due, so b.txt stays and no status appears.
    advance_schedule(app, late + seconds(1));
    EXPECT_TRUE(fs::exists(folder / "b.txt"));
    EXPECT_FALSE(app.status);
}

// With 0 minutes, the deadline comes at START + 60 seconds.
TEST_F(Schedule, ZeroMinutesCountAsOne) {
    app.settings.schedule_minutes = 0;
    advance_schedule(app, START);
    EXPECT_EQ(app.next_run, START + seconds(60));
}

// The largest number of minutes saturates to END, and neither later calls nor a frame make it due.
TEST_F(Schedule, TheLargestIntervalNeverComesDue) {
    add("a.txt");
    app.settings.schedule_minutes = std::numeric_limits<std::uint32_t>::max();
    const Clock::time_point now = Clock::now();

    advance_schedule(app, now);
    advance_schedule(app, now + seconds(1));
    frame();

    EXPECT_EQ(app.next_run, END);
    EXPECT_TRUE(fs::exists(folder / "a.txt"));
}

TEST_F(Schedule, AsksForAFrameWithinFifteenSecondsOnlyWhileOn) {
    advance_schedule(app, START);
    // While the schedule is on, a frame is requested within 15 seconds.
    EXPECT_EQ(ui::take_repaint_request(), 15.0);

    app.settings.schedule_enabled = false;
    advance_schedule(app, START + seconds(1));
    // Turning it off clears the deadline and stops the requests.
    EXPECT_FALSE(app.next_run);
    EXPECT_EQ(ui::take_repaint_request(), std::nullopt);
}

TEST_F(Schedule, AFrameRunsADueScheduleBeforeDrawing) {
    add("a.txt");
    // A deadline already in the past runs during the next frame, before drawing, so that frame
    // already shows the result.
    app.next_run = Clock::now() - seconds(1);

    frame();

    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));
    EXPECT_TRUE(window->probe.shows("Scheduled run: Tidied 1 file(s). You can undo this on the Undo tab."));
    // The new deadline is about an hour away; 3500 seconds leaves room for the time the frame
    // took.
    EXPECT_GT(*app.next_run, Clock::now() + seconds(3500));
}

using Footer = WindowTest;

TEST_F(Footer, TheUpdateSwitchSavesAtOnceAndLeavesPlanAndStatus) {
    app.status = info("kept");
    const auto serial = app.plan_serial;
    ASSERT_TRUE(app.settings.auto_update);

    // The switch is saved at once, as Settings::load shows, without a rescan and without touching
    // the status.
    click("Automatically update");

    EXPECT_FALSE(app.settings.auto_update);
    EXPECT_FALSE(Settings::load().auto_update);
    EXPECT_EQ(app.plan_serial, serial);
    EXPECT_EQ(app.status, info("kept"));
}

TEST_F(Footer, ShowsTheVersionAgainstTheRightEdge) {
    app.version = "0.1.0 (dev)";
    frame();

    // The version is drawn with a "v" prefix, in the weak tone, with its right edge within 2 of
    // 720 − 8 and its top below 500.
    const ui::ProbeItem* version = window->probe.find("v0.1.0 (dev)");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->tone, ui::Tone::Weak);
    EXPECT_NEAR(version->x1, 720 - 8, 2);
    EXPECT_GT(version->y0, 500);
}

}  // namespace
}  // namespace sortbay
