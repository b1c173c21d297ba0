/*
 * Drives the Undo tab through a headless window. UndoTab runs the fixture's rules over chosen
 * files, draws twice so the grid's columns settle, and records plan_serial so tests can tell
 * whether a later action rescanned. Tests read drawn items from window->probe for texts, tones,
 * positions and enabled state. They click, scroll, or call act_on_undo_requests to restore single
 * entries or the whole run. age_text is checked on its own, UndoColumns repeats a column check at
 * four window sizes and scales, and OddName carries one awkwardly named file from plan to restore
 * and undo.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/tabs.hpp"
#include "support/fake_program.hpp"
#include "support/files.hpp"
#include "support/system.hpp"
#include "support/window_fixture.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// The Undo tab, with a helper that runs the fixture's rules over some files first.
class UndoTab : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // One frame of the Undo tab is drawn, so each test starts from it.
        app.tab = Tab::Undo;
        frame();
    }

    void run_over(const std::vector<std::string>& files) {
        for (const std::string& file : files) {
            add(file);
        }
        run_tidy(app, false);
        // The status the run leaves is cleared, so tests see only what their own action sets.
        app.status.reset();
        // A new grid sizes its columns in its first frame; clicks go to where they then stand.
        frame();
        frame();
        // Tests compare plan_serial with this to tell whether an action rescanned.
        serial = app.plan_serial;
    }
    // nth chooses among several drawn items with the same text, counting from 0 in drawing order.
    void click(std::string_view text, std::size_t nth = 0) { window->click(app, text, nth); }
    const ui::ProbeItem* drawn(std::string_view text, std::size_t nth = 0) const {
        return window->probe.find(text, nth);
    }
    // The texts of the grid's rows: those drawn after the scroll area's header.
    std::vector<std::string> rows_after(std::string_view first) const {
        const std::vector<std::string> all = texts();
        // If first is never drawn, start is the end and the result is empty.
        const auto start = std::find(all.begin(), all.end(), first);
        return {start, all.end()};
    }

    // These names followed by `count` more like "file 100.txt".
    static std::vector<std::string> with_numbered_files(std::vector<std::string> names, int count) {
        // Starting at 100 keeps every number three digits wide, so the names' text order matches
        // their numeric order.
        for (int i = 0; i < count; ++i) {
            names.push_back("file " + std::to_string(100 + i) + ".txt");
        }
        return names;
    }

    std::uint64_t serial = 0;
};

TEST_F(UndoTab, WithNoRunYetShowsOnlyTheEmptyText) {
    // Before any run there is no log, so neither button is drawn.
    EXPECT_TRUE(window->probe.shows("No tidy run yet. When you run one, you can undo it here."));
    EXPECT_FALSE(window->probe.shows("Undo whole run"));
    EXPECT_FALSE(window->probe.shows("Open Recycle Bin"));
}

TEST_F(UndoTab, ShowsTheRunFileByFileInLogOrder) {
    // The rows below follow the run log, not the order files are given here.
    run_over({"b.jpg", "A.txt", "old.log"});

    const ui::ProbeItem* header = drawn("Last run: just now (3 file(s))");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->tone, ui::Tone::Strong);
    EXPECT_TRUE(drawn("Undo whole run")->enabled);
    ASSERT_NE(drawn("Open Recycle Bin"), nullptr);
    // The Recycle Bin button stands left of Undo whole run, whose right edge is at the 720-wide
    // window less the 8-point margin, give or take 2.
    EXPECT_LT(drawn("Open Recycle Bin")->x1, drawn("Undo whole run")->x0);
    EXPECT_NEAR(drawn("Undo whole run")->x1, 720 - 8, 2);
    EXPECT_FALSE(window->probe.shows("Everything from this run has been put back."));
    // Each row is a name, where it is now and a Restore button. The picture moved to Pictures/2024
    // shows only its last folder, 2024, and the recycled file gets no button.
    EXPECT_EQ(rows_after("A.txt"),
              (std::vector<std::string>{"A.txt", "Now in Documents", "Restore", "b.jpg", "Now in 2024", "Restore",
                                        "old.log", "In Recycle Bin (restore from there)"}));
    EXPECT_EQ(drawn("Now in Documents")->tone, ui::Tone::Weak);
    EXPECT_EQ(drawn("In Recycle Bin (restore from there)")->tone, ui::Tone::Warning);
}

TEST_F(UndoTab, ARunThatOnlyRecycledOffersTheRecycleBinAlone) {
    run_over({"old.log", "x.bak"});

    // With no entry the app can put back, Undo whole run is drawn disabled rather than hidden.
    EXPECT_FALSE(drawn("Undo whole run")->enabled);
    EXPECT_TRUE(window->probe.shows("Open Recycle Bin"));
    EXPECT_FALSE(window->probe.shows("Restore"));
    EXPECT_FALSE(window->probe.shows("Everything from this run has been put back."));
}

TEST_F(UndoTab, OnceEverythingIsBackOnlyTheNoteRemains) {
    run_over({"a.txt"});
    // Restoring the only entry leaves nothing to undo: its button becomes a weak "Restored" text
    // and the note appears.
    click("Restore");
    frame();

    EXPECT_FALSE(drawn("Undo whole run")->enabled);
    EXPECT_FALSE(window->probe.shows("Open Recycle Bin"));
    EXPECT_FALSE(window->probe.shows("Restore"));
    EXPECT_EQ(drawn("Everything from this run has been put back.")->tone, ui::Tone::Weak);
    EXPECT_EQ(drawn("Restored")->tone, ui::Tone::Weak);
}

TEST_F(UndoTab, ALogWithNoEntriesShowsTheHeaderAndTheNote) {
    // A log with no entries counts as everything already put back.
    app.last_run = RunLog{.time = unix_now(), .entries = {}};
    frame();

    EXPECT_TRUE(window->probe.shows("Last run: just now (0 file(s))"));
    EXPECT_FALSE(drawn("Undo whole run")->enabled);
    EXPECT_FALSE(window->probe.shows("Open Recycle Bin"));
    EXPECT_TRUE(window->probe.shows("Everything from this run has been put back."));
}

struct AgeCase {
    const char* name;
    std::uint64_t seconds;
    const char* text;
    friend void PrintTo(const AgeCase& c, std::ostream* out) { *out << c.name; }
};

class AgeText : public ::testing::TestWithParam<AgeCase> {};

// Only whole units count, rounded down: 59 s is "just now", 3599 s is 59 min and 86399 s is 23 h,
// and the plural stays even for 1. The largest value divided by 86400 gives 213503982334601 days
// without overflow.
TEST_P(AgeText, DropsTheRemainderAndHasNoSingular) {
    EXPECT_EQ(age_text(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Ages, AgeText,
                         ::testing::Values(AgeCase{"Zero", 0, "just now"}, AgeCase{"FiftyNine", 59, "just now"},
                                           AgeCase{"Sixty", 60, "1 min ago"},
                                           AgeCase{"JustUnderAnHour", 3599, "59 min ago"},
                                           AgeCase{"AnHour", 3600, "1 h ago"},
                                           AgeCase{"JustUnderADay", 86'399, "23 h ago"},
                                           AgeCase{"ADay", 86'400, "1 days ago"},
                                           AgeCase{"AllSecondsThereAre", std::numeric_limits<std::uint64_t>::max(),
                                                   "213503982334601 days ago"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UndoTab, TheHeaderTellsTheAgeAndALogFromTheFutureIsJustNow) {
    // An offset of -7200 s makes the log two hours old; +3600 puts it an hour in the future, which
    // shows as "just now" rather than a negative age.
    for (const auto& [offset, text] : std::vector<std::pair<std::int64_t, std::string>>{
             {-7200, "Last run: 2 h ago (0 file(s))"}, {3600, "Last run: just now (0 file(s))"}}) {
        app.last_run = RunLog{.time = static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_now()) + offset),
                              .entries = {}};
        frame();
        EXPECT_TRUE(window->probe.shows(text)) << text;
    }
}

TEST_F(UndoTab, AtTheSmallestSizeALongHeaderWrapsBeforeTheButtons) {
    // The harness is replaced by one at 520 x 380 before the run, so the run and every frame after
    // it use that size.
    window.reset();
    window = std::make_unique<test::FrameHarness>(520, 380);
    run_over({"a.txt", "old.log"});
    // A time of 1 makes the age thousands of days, so the header text is at its widest.
    app.last_run->time = 1;
    frame();

    const ui::ProbeItem* header = drawn("Last run: " + age_text(unix_now() - 1) + " (2 file(s))");
    ASSERT_NE(header, nullptr);
    EXPECT_LT(header->x1, drawn("Open Recycle Bin")->x0);
    // One point of slack on the 8-point right margin.
    EXPECT_LE(drawn("Undo whole run")->x1, 520 - 8 + 1);
}

TEST_F(UndoTab, RestorePutsOneFileBackWritesTheLogAndRescans) {
    run_over({"a.txt", "b.txt"});

    // Index 1 is the second Restore, the one in b.txt's row.
    click("Restore", 1);

    EXPECT_EQ(test::read_file(folder / "b.txt"), "b.txt");
    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));
    EXPECT_EQ(app.status, info("Restored to " + (folder / "b.txt").string()));
    // Only that entry is marked. The log on disk matches the one in memory, plan_serial rose by
    // one for the rescan, and the preview holds one item.
    EXPECT_FALSE(app.last_run->entries[0].restored);
    EXPECT_TRUE(app.last_run->entries[1].restored);
    EXPECT_EQ(load_run_log(), app.last_run);
    EXPECT_EQ(app.plan_serial, serial + 1);
    EXPECT_EQ((*app.preview)->items.size(), 1u);
}

// A double click on a Restore in a window that shows no status yet: the first click's status
// must not push the rows down under the pointer, where the second would restore another file.
TEST_F(UndoTab, ADoubleClickOnRestoreRestoresThatFileAlone) {
    run_over({"a.txt", "b.txt", "c.txt", "d.txt"});
    ASSERT_FALSE(app.status);

    // Two clicks on the third Restore are queued close together as a double click, then played out
    // frame by frame by drain.
    window->queue_click("Restore", 2, 0.0);
    window->queue_click("Restore", 2, 0.1);
    window->drain(app);

    ASSERT_EQ(app.status, info("Restored to " + (folder / "c.txt").string()));
    for (const Entry& entry : app.last_run->entries) {
        // Exactly c.txt's entry is restored, and every other entry stays as it was.
        EXPECT_EQ(entry.restored, entry.original == folder / "c.txt") << entry.original.native();
    }
}

TEST_F(UndoTab, ARestoreOfADeletedFileFailsKeepsItsButtonAndStillWritesAndRescans) {
    run_over({"a.txt"});
    fs::remove(folder / "Documents" / "a.txt");
    // Taken before the click to show that the log file is written even though the restore fails.
    const FileVersion written = run_log_version();

    click("Restore");

    EXPECT_EQ(app.status, error("The file is no longer there."));
    EXPECT_FALSE(app.last_run->entries[0].restored);
    EXPECT_NE(run_log_version(), written);
    EXPECT_EQ(load_run_log(), app.last_run);
    EXPECT_EQ(app.plan_serial, serial + 1);
    frame();
    // The failed entry keeps its Restore button so it can be tried again.
    EXPECT_TRUE(window->probe.shows("Restore"));
}

TEST_F(UndoTab, ARestoreWhoseRecordCannotBeWrittenSaysSo) {
    run_over({"a.txt"});

    // A 16-byte file size limit makes writing the log fail with error 27, while the file itself is
    // still put back.
    with_file_size_limit(16, [&] { click("Restore"); });

    EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");
    EXPECT_EQ(app.status, error("Restored to " + (folder / "a.txt").string() +
                                ". The record of the last run could not be updated (File too large (os error 27)), so "
                                "what is left of it can be undone only until the window is closed."));
    // The entry is marked restored in memory even though the record on disk could not be updated.
    EXPECT_TRUE(app.last_run->entries[0].restored);
}

TEST_F(UndoTab, ARestoreBesideANewFileOfTheSameNameNamesTheNumberedPath) {
    run_over({"a.txt"});
    // A new a.txt now holds the name, so the restored file goes to "a (1).txt" and the new one is
    // kept.
    test::write_file(folder / "a.txt", "new");

    click("Restore");

    EXPECT_EQ(app.status, info("Restored to " + (folder / "a (1).txt").string()));
    EXPECT_EQ(test::read_file(folder / "a.txt"), "new");
    EXPECT_EQ(test::read_file(folder / "a (1).txt"), "a.txt");
}

TEST_F(UndoTab, UndoWholeRunPutsBackWhatItCan) {
    run_over({"a.txt", "b.jpg", "old.log"});

    click("Undo whole run");

    // The two moved files come back; the recycled old.log is only counted and stays in the Recycle
    // Bin.
    EXPECT_EQ(app.status, info("Restored 2 file(s). 1 in the Recycle Bin must be restored there."));
    EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");
    EXPECT_EQ(test::read_file(folder / "b.jpg"), "b.jpg");
    EXPECT_EQ(load_run_log(), app.last_run);
}

TEST_F(UndoTab, AnUndoAndARestoreInOneFrameCarryOutTheUndoOnly) {
    run_over({"a.txt", "b.txt"});

    // Both requests come in one call; restore = 1 names the second entry.
    act_on_undo_requests(app, UndoRequests{.open_recycle_bin = false, .undo = true, .restore = 1});

    // A Restore after the undo would have failed on the file already put back.
    EXPECT_EQ(app.status, info("Restored 2 file(s)."));
    EXPECT_TRUE(app.last_run->entries[0].restored);
    EXPECT_TRUE(app.last_run->entries[1].restored);
}

TEST_F(UndoTab, ARestoreOfAnEntryNoLongerInTheLogDoesNothing) {
    run_over({"a.txt"});

    // The first call asks for entry 1 of a one-entry log, and the second asks for entry 0 with no
    // log at all. Neither may change the status, the serial or any file.
    act_on_undo_requests(app, UndoRequests{.open_recycle_bin = false, .undo = false, .restore = 1});
    app.last_run.reset();
    act_on_undo_requests(app, UndoRequests{.open_recycle_bin = false, .undo = false, .restore = 0});

    EXPECT_FALSE(app.status);
    EXPECT_EQ(app.plan_serial, serial);
    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));
}

TEST_F(UndoTab, OpenRecycleBinStartsTheFileManagersTrashView) {
    // A fake xdg-open is the only program on PATH, so the click runs it and its arguments are
    // recorded.
    const test::FakeProgram xdg_open("xdg-open");
    const test::EnvOverride path({{"PATH", xdg_open.search_path()}});
    run_over({"old.log"});

    click("Open Recycle Bin");

    const auto record = xdg_open.wait_for_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, std::vector<std::string>{"trash:///"});
    // Opening the trash view successfully sets no status.
    EXPECT_FALSE(app.status);
}

TEST_F(UndoTab, ARecycleBinThatCannotBeOpenedIsPassedOverAndTheUndoStillRuns) {
    const test::TempDir empty;
    // PATH is an empty folder, so xdg-open cannot be started. No error replaces the undo's own
    // status.
    const test::EnvOverride path({{"PATH", empty.path().string()}});
    run_over({"a.txt", "old.log"});

    act_on_undo_requests(app, UndoRequests{.open_recycle_bin = true, .undo = true, .restore = {}});

    EXPECT_EQ(app.status, info("Restored 1 file(s). 1 in the Recycle Bin must be restored there."));
}

TEST_F(UndoTab, NamesThatAreNotUtf8ShowTheReplacementCharacter) {
    const std::string bad = "caf\xE9.txt";
    // The name has a byte that is not UTF-8. It is shown with the replacement character, yet the
    // file is restored under its raw bytes.
    run_over({bad});

    EXPECT_TRUE(window->probe.shows(std::string("caf") + REPLACEMENT + ".txt"));
    // An entry with ill-formed bytes in both paths shows its name and the last folder of moved_to,
    // each with the replacement character.
    app.last_run->entries.push_back(
        Entry{.original = "/x/y\xFF", .moved_to = fs::path("/x/D\xFE/y\xFF"), .rule = "D", .restored = false});
    frame();
    EXPECT_TRUE(window->probe.shows(std::string("y") + REPLACEMENT));
    EXPECT_TRUE(window->probe.shows(std::string("Now in D") + REPLACEMENT));

    // The first Restore is the row of the file with the ill-formed name, and the status shows the
    // text form of its path.
    click("Restore");
    EXPECT_EQ(app.status, info("Restored to " + folder.string() + "/caf" + REPLACEMENT + ".txt"));
    EXPECT_EQ(test::read_file(folder / bad), bad);
}

TEST_F(UndoTab, EveryRowIsOneLineAndTheLastCanBeScrolledIntoViewAndRestored) {
    // 62 files are used: two whose names hold newlines and a tab, plus 60 numbered ones, more than
    // fit, so the grid must scroll.
    run_over(with_numbered_files({"a\n\n\nfirst.txt", "z\tlast\n.txt"}, 60));

    const auto cell_of = [&](std::string_view part) -> const ui::ProbeItem* {
        for (const ui::ProbeItem& item : window->probe.items) {
            if (item.text.find(part) != std::string::npos) {
                return &item;
            }
        }
        return nullptr;
    };
    const ui::ProbeItem* first = cell_of("first.txt");
    ASSERT_NE(first, nullptr);
    // Each newline is drawn as a visible arrow symbol, so the name stays on one line.
    EXPECT_EQ(first->text, "a\u21B5\u21B5\u21B5first.txt");
    const float line = first->y1 - first->y0;
    // The row with the marked name is as tall as the one-line header, within half a point.
    EXPECT_NEAR(line, drawn("Last run: just now (62 file(s))")->y1 - drawn("Last run: just now (62 file(s))")->y0, 0.5);
    EXPECT_GE(window->probe.count("Restore"), 18u);

    // Scrolling by -1000 brings the last rows into view.
    window->scroll(app, first->text, -1000);
    const ui::ProbeItem* last = cell_of("last");
    ASSERT_NE(last, nullptr);
    // A tab gets an arrow symbol of its own, different from the newline's.
    EXPECT_EQ(last->text, "z\u21E5last\u21B5.txt");
    EXPECT_NEAR(last->y1 - last->y0, line, 0.5);
    // The last row ends at least 6 points above the "Automatically update" item below the grid, so
    // it is wholly visible.
    EXPECT_LE(last->y1, window->probe.find("Automatically update")->y0 - 6);
    EXPECT_GE(window->probe.count("Restore"), 18u);

    // The last drawn Restore belongs to the last row.
    click("Restore", window->probe.count("Restore") - 1);
    EXPECT_EQ(test::read_file(folder / "z\tlast\n.txt"), "z\tlast\n.txt");
    EXPECT_TRUE(app.last_run->entries.back().restored);
}

struct WindowSizeCase {
    const char* name;
    float width;
    float height;
    float scale;
    friend void PrintTo(const WindowSizeCase& c, std::ostream* out) { *out << c.name; }
};

class UndoColumns : public UndoTab, public ::testing::WithParamInterface<WindowSizeCase> {
protected:
    void SetUp() override {
        UndoTab::SetUp();
        // The harness is replaced before any run, so the run and every frame after it use this
        // size and scale.
        window.reset();
        window = std::make_unique<test::FrameHarness>(GetParam().width, GetParam().height, GetParam().scale);
        frame();
    }
    float px(float points) const { return points * GetParam().scale; }
    // The right edge of the grid's room: inside the panel's margin and the scroll bar.
    float room_right() const { return GetParam().width - px(8) - px(14); }
    // Every drawn cell or button of this text shows it whole, inside the grid's room.
    void expect_whole(std::string_view text) const {
        ASSERT_TRUE(window->probe.shows(text)) << text;
        for (std::size_t i = 0; i < window->probe.count(text); ++i) {
            const ui::ProbeItem* cell = drawn(text, i);
            if (!cell->value.empty()) {  // a button shows no other text than its own
                EXPECT_EQ(cell->value, text);
            }
            // There is half a pixel of slack. At the smallest size and scale 1, the room ends at
            // 520 - 8 - 14 = 498.
            EXPECT_LE(cell->x1, room_right() + 0.5f) << text;
        }
    }
};

TEST_P(UndoColumns, StateAndActionKeepTheirWidthAndTheFileColumnGivesWay) {
    // The name is 1 + 195 + 4 = 200 characters, and it must be cut with an ellipsis while the
    // state and action columns keep their whole text.
    const std::string long_name = "A" + std::string(195, 'L') + ".txt";  // the first row
    run_over(with_numbered_files({long_name, "old.log"}, 40));

    const ui::ProbeItem* name_cell = drawn(long_name);
    ASSERT_NE(name_cell, nullptr);
    EXPECT_TRUE(name_cell->value.ends_with("\u2026"));
    expect_whole("Now in Documents");
    expect_whole("Restore");
    expect_whole("file 100.txt");
    // The left edges of the state and action columns are recorded; after scrolling, with the long
    // name out of view, they must be exactly the same.
    const float state_left = drawn("Now in Documents")->x0;
    EXPECT_LT(name_cell->x1, state_left);
    const float restore_left = drawn("Restore")->x0;

    window->scroll(app, "file 100.txt", -1000);
    // Out of view above the grid; the toolkit may still measure the first row there.
    const ui::ProbeItem* gone = drawn(long_name);
    EXPECT_TRUE(gone == nullptr || gone->y1 < drawn("Undo whole run")->y1);
    expect_whole("In Recycle Bin (restore from there)");
    expect_whole("Now in Documents");
    expect_whole("Restore");
    EXPECT_EQ(drawn("Now in Documents")->x0, state_left);
    EXPECT_EQ(drawn("Restore")->x0, restore_left);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UndoColumns,
                         ::testing::Values(WindowSizeCase{"Opening", 720, 560, 1}, WindowSizeCase{"Smallest", 520, 380, 1},
                                           WindowSizeCase{"OpeningAtTwiceTheScale", 1440, 1120, 2},
                                           WindowSizeCase{"SmallestAtTwiceTheScale", 1040, 760, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OddNameCase {
    const char* name;
    std::string file;  // sorts after the other files of the folder
    friend void PrintTo(const OddNameCase& c, std::ostream* out) { *out << c.name; }
};

// A folder of ordinary files and one with an odd name, in the window from plan to restore.
class OddName : public WindowTest, public ::testing::WithParamInterface<OddNameCase> {
protected:
    // The grid cell drawn last that shows the odd name; fails when it is not whole in view.
    void expect_row_in_view(std::string_view shown) {
        // The loop keeps the last match among items not marked hover, so a hover copy of the name
        // is not taken for the cell.
        const ui::ProbeItem* cell = nullptr;
        for (const ui::ProbeItem& item : window->probe.items) {
            cell = item.text == shown && !item.hover ? &item : cell;
        }
        ASSERT_NE(cell, nullptr) << shown;
        const ui::ProbeItem* plain = window->probe.find("a 10.txt");
        ASSERT_NE(plain, nullptr);
        // The row is one line high, like an ordinary file's, and ends 6 points above the controls
        // below the grid.
        EXPECT_NEAR(cell->y1 - cell->y0, plain->y1 - plain->y0, 0.5);
        EXPECT_LE(cell->y1, window->probe.find("Automatically update")->y0 - 6);
    }
};

TEST_P(OddName, IsShownOnOneRowReachedByScrollingAndMovedUndoneAndRestoredIntact) {
    const std::string& file = GetParam().file;
    // Forty ordinary files, "a 10.txt" to "a 49.txt", fill more than the view, so the odd file,
    // which sorts after them, has to be scrolled to.
    for (int i = 10; i < 50; ++i) {
        add("a " + std::to_string(i) + ".txt");
    }
    add(file);
    rescan(app);
    frame();
    // The expected cell text has ill-formed bytes replaced and is then made one line.
    const std::string shown = one_line_text(bytes_to_text(file));
    EXPECT_EQ(shown.find('\n'), std::string::npos);

    window->scroll(app, "a 10.txt", -1000);
    expect_row_in_view(shown);

    // After Enter, the odd file must be in Documents with its content intact.
    window->press(app, {test::KEY_ENTER}, true);
    EXPECT_EQ(test::read_file(folder / "Documents" / file), file);

    app.tab = Tab::Undo;
    // Two frames are drawn, as in run_over, so the new grid's columns are sized before the click.
    frame();
    frame();
    window->scroll(app, "a 10.txt", -1000);
    expect_row_in_view(shown);
    // The last drawn Restore is the odd file's row.
    window->click(app, "Restore", window->probe.count("Restore") - 1);
    EXPECT_EQ(test::read_file(folder / file), file);
    // The status uses the text form of the path, so an ill-formed name shows replacement
    // characters.
    EXPECT_EQ(app.status, info("Restored to " + bytes_to_text((folder / file).native())));
    EXPECT_TRUE(window->probe.shows(one_line_text(app.status->text)));

    // After Z, contents finds 41 files: the 40 ordinary ones and the odd one, none lost or
    // overwritten, and every entry is marked restored.
    window->press(app, {test::KEY_Z}, true);
    EXPECT_EQ(contents().size(), 41u);
    EXPECT_EQ(test::read_file(folder / "a 49.txt"), "a 49.txt");
    EXPECT_TRUE(std::all_of(app.last_run->entries.begin(), app.last_run->entries.end(),
                            [](const Entry& entry) { return entry.restored; }));
}

// Each name starts with "zz" so it sorts after the numbered files. Longest is 2 + 249 + 4 = 255
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, OddName,
    ::testing::Values(OddNameCase{"Newlines", "zz\nnew\r\nline.txt"}, OddNameCase{"Tab", "zz\ttab.txt"},
                      OddNameCase{"OtherControlCharacters", "zz\x01\x1b\x7f\u0085.txt"},
                      OddNameCase{"NotUtf8", "zz\xff\xfe\xc0.txt"},
                      OddNameCase{"Longest", "zz" + std::string(249, 'x') + ".txt"},
                      OddNameCase{"RightToLeft", "zz \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u202efdp.txt"},
                      OddNameCase{"NoFontHasIt", "zz \ue000\U0001F600\U0010FFFD.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sortbay
