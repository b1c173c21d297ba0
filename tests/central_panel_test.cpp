/*
 * Drives the window's central panel through a frame harness and checks the folder bar, tab bar,
 * Preview tab, its summary and empty-plan messages, the preview grid and the status line. Each
 * test acts with click, press, type or scroll on the harness, which runs frames over the shared
 * App. It then inspects window->probe, the items the last frame drew with their text, shown value,
 * tone, rectangle and hover flag. Parameterised suites take small case structs whose name field
 * names each generated test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

using FolderBar = WindowTest;

// The field keeps exactly what was typed, while settings hold the text with only its outer blanks
// trimmed; the text is saved and rescanned on each keystroke, and the status is left alone.
TEST_F(FolderBar, AnEditStoresTheTrimmedFolderSavesAndRescansAtOnce) {
    add("a.txt");
    app.folder_text = folder.string() + "/";
    app.status = info("kept");
    // A first frame is needed so the Folder field exists to be clicked.
    frame();
    click("Folder");
    window->press(app, {test::KEY_END});

    window->type(app, " ");

    EXPECT_EQ(app.folder_text, folder.string() + "/ ");
    EXPECT_EQ(app.settings.folder, folder.string() + "/");
    EXPECT_EQ(Settings::load().folder, folder.string() + "/");
    EXPECT_EQ(app.status, info("kept"));
    EXPECT_TRUE(window->probe.shows("Documents/a.txt"));

    // Inner blanks are kept: "/ x" names a folder that does not exist, so the preview turns into
    // an error.
    window->type(app, "x");
    EXPECT_EQ(app.settings.folder, folder.string() + "/ x");
    ASSERT_TRUE(app.preview && !*app.preview);
    EXPECT_EQ(app.preview->error(), "This folder does not exist.");
    EXPECT_TRUE(window->probe.shows("This folder does not exist."));
}

// Starts from a failing folder. The second click, made with the settings file deleted and the text
// already right, proves it still saves and rescans, since plan_serial changes.
TEST_F(FolderBar, UseDownloadsSavesAndRescansEvenWhenAlreadyThere) {
    add("a.txt");
    app.folder_text = "/nowhere";
    rescan(app);
    frame();

    click("Use Downloads");
    EXPECT_EQ(app.folder_text, folder.string());
    EXPECT_EQ(Settings::load().folder, folder.string());
    EXPECT_TRUE(window->probe.shows("Documents/a.txt"));

    fs::remove(settings_path());
    const auto serial = app.plan_serial;
    click("Use Downloads");
    EXPECT_EQ(Settings::load().folder, folder.string());
    EXPECT_NE(app.plan_serial, serial);
}

// The typed text is added to the folder's path, hence the size check; the scan error it causes,
// whatever its wording, must be what is drawn.
TEST_F(FolderBar, AFolderTextOfFourThousandCharactersIsShownAsAScanError) {
    frame();
    click("Folder");
    window->type(app, std::string(4000, 'q'));

    ASSERT_TRUE(app.preview && !*app.preview);
    EXPECT_TRUE(window->probe.shows(app.preview->error()));
    EXPECT_EQ(app.settings.folder.size(), folder.string().size() + 4000);
}

// Ctrl+Z in the Folder field after the program set its text: the field starts a fresh undo
// history, so nothing typed before comes back, nothing is saved and nothing rescanned.
struct ReplacedFolderCase {
    const char* name;
    // Edits the focused field, then has its text set without typing.
    void (*edit_then_replace)(App& app, test::FrameHarness& window);
    // Lets gtest print a case by its name in failure messages.
    friend void PrintTo(const ReplacedFolderCase& c, std::ostream* out) { *out << c.name; }
};

class ReplacedFolderText : public WindowTest, public ::testing::WithParamInterface<ReplacedFolderCase> {};

TEST_P(ReplacedFolderText, CtrlZInTheFieldTakesBackNothingTypedBefore) {
    add("a.txt");
    click("Folder");
    GetParam().edit_then_replace(app, *window);
    const std::string replaced = app.folder_text;
    // Precondition: the replacement must already be saved, or the checks below would prove
    // nothing.
    ASSERT_EQ(Settings::load().folder, replaced);
    const auto serial = app.plan_serial;

    click("Folder");
    window->press(app, {test::KEY_Z}, true);
    frame();

    EXPECT_EQ(app.folder_text, replaced);
    EXPECT_EQ(Settings::load().folder, replaced);
    // An unchanged serial shows no rescan happened.
    EXPECT_EQ(app.plan_serial, serial);
    EXPECT_TRUE(window->probe.shows("Documents/a.txt"));
}

// Puts the cursor at the start and types three characters, so the folder text becomes "abc"
// followed by the path.
void type_at_start(App& app, test::FrameHarness& window) {
    window.press(app, {test::KEY_HOME});
    window.type(app, "abc");
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, ReplacedFolderText,
    ::testing::Values(
        // The undo would remove a character of the new text.
        ReplacedFolderCase{"UseDownloadsAfterTypingAtTheStart",
                           [](App& app, test::FrameHarness& window) {
                               type_at_start(app, window);
                               window.click(app, "Use Downloads");
                           }},
        // The typed characters lie past the end of the shorter text that replaced them.
        ReplacedFolderCase{"UseDownloadsAfterTypingAtTheEnd",
                           [](App& app, test::FrameHarness& window) {
                               window.press(app, {test::KEY_END});
                               window.type(app, std::string(40, 'x'));
                               window.click(app, "Use Downloads");
                           }},
        // The text is the one it had before the typing, yet what was typed is gone for good.
        ReplacedFolderCase{"UseDownloadsOnTheTextItHad",
                           [](App& app, test::FrameHarness& window) {
                               window.press(app, {test::KEY_END});
                               window.type(app, "x");
                               window.press(app, {test::KEY_BACKSPACE});
                               window.click(app, "Use Downloads");
                           }},
        ReplacedFolderCase{"SetWhileTheFieldWasLeft",
                           [](App& app, test::FrameHarness& window) {
                               type_at_start(app, window);
                               window.click(app, "Preview");
                               // Drops the three typed characters and sets text and settings
                               // directly while the field is not focused, then saves and rescans
                               // by hand as the program would.
                               app.folder_text = app.settings.folder = app.folder_text.substr(3);
                               app.settings.save();
                               rescan(app);
                               window.frame(app);
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

struct FolderTextCase {
    const char* name;
    // Only the first "{folder}" is replaced.
    std::string text;  // "{folder}" stands for the test's Downloads folder
    const char* shown;
    friend void PrintTo(const FolderTextCase& c, std::ostream* out) { *out << c.name; }
};

class FolderText : public WindowTest, public ::testing::WithParamInterface<FolderTextCase> {};

TEST_P(FolderText, ShowsWhatTheScanFoundInPlaceOfThePlan) {
    add("a.txt");
    // A plain file, so the AFile case points at a path that exists but is not a folder.
    test::write_file(folder / "plain file");
    std::string text = GetParam().text;
    if (const auto at = text.find("{folder}"); at != std::string::npos) {
        // 8 is the length of "{folder}".
        text.replace(at, 8, folder.string());
    }
    app.folder_text = text;
    rescan(app);
    frame();

    EXPECT_TRUE(window->probe.shows(GetParam().shown)) << testing::PrintToString(texts());
    // Scanning alone moves nothing.
    EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FolderText,
    ::testing::Values(FolderTextCase{"Missing", "{folder}/nowhere", "This folder does not exist."},
                      FolderTextCase{"AFile", "{folder}/plain file", "This folder does not exist."},
                      FolderTextCase{"BlanksOnly", " \t\u3000 ", "Choose a folder to tidy."},
                      FolderTextCase{"Empty", "", "Choose a folder to tidy."},
                      FolderTextCase{"TrailingSeparators", "{folder}//", "Documents/a.txt"},
                      FolderTextCase{"HeldInBlanks", "  {folder}  ", "Documents/a.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

using TabBar = WindowTest;

// The tab changes in the frame of the click: Refresh, drawn only on Preview, is already gone.
TEST_F(TabBar, AClickSwitchesTheTabInTheSameFrame) {
    click("Rules");
    EXPECT_EQ(app.tab, Tab::Rules);
    EXPECT_FALSE(window->probe.shows("Refresh"));
    EXPECT_TRUE(window->probe.find("Rules")->selected);

    click("Preview");
    EXPECT_EQ(app.tab, Tab::Preview);
    EXPECT_TRUE(window->probe.shows("Refresh"));
}

using PreviewTab = WindowTest;

// F5 rescans but keeps the old error; the Refresh button rescans and clears the status.
TEST_F(PreviewTab, RefreshClearsTheStatusAndRescansWhereF5KeepsIt) {
    app.status = error("Something failed");
    frame();
    add("a.txt");

    window->press(app, {test::KEY_F5});
    EXPECT_EQ(app.status, error("Something failed"));
    EXPECT_TRUE(window->probe.shows("Something failed"));
    EXPECT_EQ(window->probe.find("Something failed")->tone, ui::Tone::Error);
    EXPECT_TRUE(window->probe.shows("a.txt"));

    add("b.txt");
    click("Refresh");
    EXPECT_FALSE(app.status);
    EXPECT_FALSE(window->probe.shows("Something failed"));
    EXPECT_TRUE(window->probe.shows("b.txt"));
}

// A failed scan hides Tidy now; Try again rescans once the folder exists and clears the status.
TEST_F(PreviewTab, TryAgainRescansAFolderThatFailed) {
    app.folder_text = (folder / "later").string();
    app.status = info("kept until Try again");
    rescan(app);
    frame();
    ASSERT_TRUE(window->probe.shows("This folder does not exist."));
    EXPECT_FALSE(window->probe.shows("Tidy now"));

    fs::create_directory(folder / "later");
    click("Try again");

    EXPECT_FALSE(app.status);
    EXPECT_TRUE(window->probe.shows("This folder is already tidy."));
}

// After the run the plan is empty, so Tidy now is disabled while Refresh stays enabled.
TEST_F(PreviewTab, TidyNowRunsThePlanAndWinsOverRefresh) {
    add("a.txt");
    rescan(app);
    frame();

    click("Tidy now");

    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));
    EXPECT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));
    EXPECT_TRUE(window->probe.shows("Nothing to tidy right now."));
    EXPECT_FALSE(window->probe.find("Tidy now")->enabled);
    EXPECT_TRUE(window->probe.find("Refresh")->enabled);
}

struct SummaryCase {
    const char* name;
    std::vector<const char*> files;
    const char* summary;
    friend void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }
};

class Summary : public WindowTest, public ::testing::WithParamInterface<SummaryCase> {};

// Sizes come from the names: a.txt and b.pdf hold 5 bytes each, 10 B; x.log 5 plus yy.bak 6 gives
// 11 B.
TEST_P(Summary, CountsMovesTrashAndTheSizeOfAll) {
    for (const char* name : GetParam().files) {
        add(name);  // each file holds its own name
    }
    rescan(app);
    frame();
    EXPECT_TRUE(window->probe.shows(GetParam().summary)) << testing::PrintToString(texts());
    EXPECT_EQ(window->probe.find(GetParam().summary)->tone, ui::Tone::Strong);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, Summary,
    ::testing::Values(SummaryCase{"MovesOnly", {"a.txt", "b.pdf"}, "2 file(s) to move (10 B)"},
                      SummaryCase{"TrashOnly", {"x.log", "yy.bak"}, "0 file(s) to move, 2 to the Recycle Bin (11 B)"},
                      SummaryCase{"Both", {"a.txt", "x.log"}, "1 file(s) to move, 1 to the Recycle Bin (10 B)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EmptyPlanCase {
    const char* name;
    bool rules_on;
    std::vector<const char*> files;
    const char* message;
    friend void PrintTo(const EmptyPlanCase& c, std::ostream* out) { *out << c.name; }
};

class EmptyPlan : public WindowTest, public ::testing::WithParamInterface<EmptyPlanCase> {};

TEST_P(EmptyPlan, SaysWhyNothingIsPlanned) {
    // Switches every rule on or off together.
    for (Rule& rule : app.settings.rules) {
        rule.enabled = GetParam().rules_on;
    }
    for (const char* name : GetParam().files) {
        add(name);
    }
    rescan(app);
    frame();

    EXPECT_TRUE(window->probe.shows("Nothing to tidy right now."));
    EXPECT_TRUE(window->probe.shows(GetParam().message)) << testing::PrintToString(texts());
    EXPECT_FALSE(window->probe.find("Tidy now")->enabled);
    // No "File" heading means the grid is not drawn at all.
    EXPECT_FALSE(window->probe.shows("File"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, EmptyPlan,
    ::testing::Values(
        EmptyPlanCase{"RulesAllOff", false, {"a.txt"}, "No rules are switched on. Open the Rules tab to enable some."},
        EmptyPlanCase{"StillDownloading", true, {"a.txt.part"}, "No file matches a rule yet. Check the Rules tab."},
        EmptyPlanCase{"NoRuleTakesIt", true, {"song.flac"}, "No file matches a rule yet. Check the Rules tab."},
        EmptyPlanCase{"NoFiles", true, {}, "This folder is already tidy."}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty rule list gives the same message as rules that are all off.
TEST_F(PreviewTab, NoRulesAtAllCountAsNoneSwitchedOn) {
    app.settings.rules.clear();
    rescan(app);
    frame();
    EXPECT_TRUE(window->probe.shows("No rules are switched on. Open the Rules tab to enable some."));
}

// b.crdownload is the one skipped file, and the minutes in the note follow quiet_minutes; the two
// .flac files match no rule.
TEST_F(PreviewTab, NotesSkippedAndUnmatchedFiles) {
    add("a.txt");
    add("b.crdownload");
    add("c.flac");
    add("d.flac");
    app.settings.quiet_minutes = 25;
    rescan(app);
    frame();

    const ui::ProbeItem* skipped = window->probe.find(
        "1 file(s) skipped: modified in the last 25 min, still downloading, or open in another program.");
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ(skipped->tone, ui::Tone::Weak);
    EXPECT_TRUE(window->probe.shows("2 file(s) match no rule and stay where they are."));
}

// Documents/a.txt already exists, so a.txt is planned as "a (1).txt"; the folder text held in
// blanks with a trailing separator still resolves.
TEST_F(PreviewTab, TheGridShowsEachFileWhereItGoesAndTheRule) {
    add("a.txt");
    add("Documents/a.txt");
    add("b.jpg");
    add("x.log");
    app.folder_text = " " + folder.string() + "/ ";
    rescan(app);
    frame();

    const std::vector<std::string> all = texts();
    const auto grid = std::find(all.begin(), all.end(), "File");
    ASSERT_NE(grid, all.end());
    // From the heading on, the grid reads four cells a row: file, size, destination, rule.
    EXPECT_EQ(std::vector<std::string>(grid, all.end()),
              (std::vector<std::string>{"File", "Size", "Goes to", "Rule",                       //
                                        "a.txt", "5 B", "Documents/a (1).txt", "Documents",      //
                                        "b.jpg", "5 B", "Pictures/2024/b.jpg", "Pictures",       //
                                        "x.log", "5 B", "Recycle Bin", "Junk"}));
    EXPECT_EQ(window->probe.find("Recycle Bin")->tone, ui::Tone::Warning);
    EXPECT_EQ(window->probe.find("Junk")->tone, ui::Tone::Weak);
}

TEST_F(PreviewTab, NamesWithNewlinesOrInvalidUtf8AreShownAndMoveIntact) {
    add("two\nlines.txt");
    add("bad\xff.txt");
    rescan(app);
    frame();

    // A newline is drawn as U+21B5 and an invalid byte as U+FFFD, though the files keep their raw
    // names.
    EXPECT_TRUE(window->probe.shows("two\u21B5lines.txt"));
    EXPECT_TRUE(window->probe.shows("Documents/two\u21B5lines.txt"));
    EXPECT_TRUE(window->probe.shows("bad\uFFFD.txt"));
    EXPECT_TRUE(window->probe.shows("Documents/bad\uFFFD.txt"));

    // This key press runs the plan, as the moved files below show.
    window->press(app, {test::KEY_ENTER}, true);
    EXPECT_EQ(test::read_file(folder / "Documents" / "bad\xff.txt"), "bad\xff.txt");
    EXPECT_EQ(test::read_file(folder / "Documents" / "two\nlines.txt"), "two\nlines.txt");
}

// 2000 empty files, hence 0 B; only the rows in view are drawn, so file 999 is absent and fewer
// than 400 items exist.
TEST_F(PreviewTab, ALongPlanDrawsOnlyTheRowsInView) {
    for (int i = 0; i < 2000; ++i) {
        test::write_file(folder / ("file " + std::to_string(i) + ".txt"));
        test::set_age(folder / ("file " + std::to_string(i) + ".txt"), 3600);
    }
    rescan(app);
    frame();

    EXPECT_TRUE(window->probe.shows("2000 file(s) to move (0 B)"));
    EXPECT_TRUE(window->probe.shows("file 0.txt"));
    EXPECT_FALSE(window->probe.shows("file 999.txt"));
    EXPECT_LT(window->probe.items.size(), 400u);
}

// The window at its opening and at its smallest size.
struct WindowSize {
    const char* name;
    float width;
    float height;
    friend void PrintTo(const WindowSize& c, std::ostream* out) { *out << c.name; }
};

class StatusLine : public WindowTest, public ::testing::WithParamInterface<WindowSize> {
protected:
    // Drops the fixture's window and builds one at the case's size before the first frame.
    void SetUp() override {
        WindowTest::SetUp();
        window.reset();
        window = std::make_unique<test::FrameHarness>(GetParam().width, GetParam().height);
        frame();
    }
    const ui::ProbeItem* drawn(std::string_view text, std::size_t nth = 0) const {
        return window->probe.find(text, nth);
    }
    // True when a hover tooltip with exactly this text is drawn.
    bool shows_on_hover(std::string_view text) const {
        return std::any_of(window->probe.items.begin(), window->probe.items.end(),
                           [&](const ui::ProbeItem& item) { return item.hover && item.text == text; });
    }
};

// a.txt sorts first, so the first Restore brings it back; the status height, the Undo button's top
// and the last row's top are recorded before the long name is restored.
TEST_P(StatusLine, ARestoreOfALongNameLeavesTheRowBelowThePointerInPlace) {
    const std::string long_name = std::string(216, 'm') + ".txt";
    add("a.txt");
    add(long_name);
    add("z.txt");
    run_tidy(app, false);
    app.tab = Tab::Undo;
    frame();
    frame();
    window->click(app, "Restore");
    ASSERT_EQ(app.status, info("Restored to " + (folder / "a.txt").string()));
    const float status_height = drawn(app.status->text)->y1 - drawn(app.status->text)->y0;
    const float undo_top = drawn("Undo whole run")->y0;
    const float last_row_top = drawn("Restore", 1)->y0;

    window->click(app, "Restore");

    const std::string restored = "Restored to " + (folder / long_name).string();
    ASSERT_EQ(app.status, info(restored));
    const ui::ProbeItem* status = drawn(restored);
    ASSERT_NE(status, nullptr);
    // A 220-character name still gives one status line, cut with an ellipsis within 8 pixels of
    // the right edge.
    EXPECT_EQ(status->y1 - status->y0, status_height);
    EXPECT_TRUE(status->value.ends_with("\u2026")) << status->value;
    EXPECT_LE(status->x1, GetParam().width - 8);
    EXPECT_EQ(drawn("Undo whole run")->y0, undo_top);
    ASSERT_EQ(window->probe.count("Restore"), 1u);
    // With one row gone, the remaining Restore sits where the last row was, so the row below the
    // pointer does not jump.
    EXPECT_EQ(drawn("Restore")->y0, last_row_top);

    EXPECT_FALSE(shows_on_hover(restored));
    // Hovering over the cut status shows its whole text in a tooltip.
    window->scroll(app, restored, 0);
    EXPECT_TRUE(shows_on_hover(restored));
}

// A status naming a very long folder path, or holding line breaks, takes one line on every
// tab, and so does no status, so that each tab's buttons stay where they were with a short
// one or none.
TEST_P(StatusLine, TakesOneLineOnEveryTabWhateverItsText) {
    add("a.txt");
    run_tidy(app, false);
    const std::string long_path = "/" + std::string(1400, 'p');
    const std::vector<std::optional<Status>> statuses{
        std::nullopt, info("Tidied 1 file(s)."), error("Cannot read " + long_path + ": No such file"),
        info(std::string(300, 'w') + "\n" + std::string(300, 'w'))};
    for (const auto& [tab, first_widget] : {std::pair{Tab::Preview, "Refresh"}, std::pair{Tab::Rules, "Add rule"},
                                             std::pair{Tab::Undo, "Undo whole run"},
                                             std::pair{Tab::Schedule, "Tidy automatically while Sortbay is open"}}) {
        app.tab = tab;
        std::optional<float> top;
        for (const std::optional<Status>& status : statuses) {
            app.status = status;
            frame();
            const ui::ProbeItem* widget = drawn(first_widget);
            ASSERT_NE(widget, nullptr) << first_widget;
            // value_or makes the first status compare with itself; each later one must keep the
            // widget's top unchanged.
            EXPECT_EQ(widget->y0, top.value_or(widget->y0))
                << first_widget << " under " << (status ? status->text.substr(0, 40) : "no status");
            // The widget must also still fit inside the window at this size.
            EXPECT_LE(widget->y1, GetParam().height) << first_widget;
            top = widget->y0;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StatusLine,
                         ::testing::Values(WindowSize{"Opening", 720, 560}, WindowSize{"Smallest", 520, 380}),
                         [](const auto& info) { return std::string(info.param.name); });

// The grid's rows as the last frame drew them: each File cell's text and rectangle.
class PreviewGrid : public WindowTest {
protected:
    // Takes the items after the "File" heading that are not tooltips and hold ".txt" but no '/',
    // which leaves out the Goes to cells such as "Documents/...".
    std::vector<ui::ProbeItem> file_cells() const {
        std::vector<ui::ProbeItem> cells;
        bool in_grid = false;
        for (const ui::ProbeItem& item : window->probe.items) {
            if (item.text == "File") {
                in_grid = true;
            } else if (in_grid && !item.hover && item.text.find(".txt") != std::string::npos &&
                       item.text.find('/') == std::string::npos) {
                cells.push_back(item);
            }
        }
        return cells;
    }
    // The top of the footer: the scroll area ends above it.
    float footer_top() const { return window->probe.find("Automatically update")->y0 - 6; }
    // One line's height, taken from the heading's rectangle.
    float line_height() const { return window->probe.find("File")->y1 - window->probe.find("File")->y0; }
};

// 62 rows with line breaks in the first and last names; each break character, \r included, is
// drawn as one U+21B5, so each row stays one line.
TEST_F(PreviewGrid, EveryRowIsOneLineAndTheLastCanBeScrolledIntoView) {
    add("a\n\n\nfirst.txt");
    for (int i = 0; i < 60; ++i) {
        add("file " + std::to_string(100 + i) + ".txt");
    }
    add("z\r\nlast.txt");
    rescan(app);
    frame();

    // With the two-line name first, the grid still fills the view with rows.
    std::vector<ui::ProbeItem> cells = file_cells();
    EXPECT_GE(cells.size(), 18u);
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(cells.front().text, "a\u21B5\u21B5\u21B5first.txt");
    for (const ui::ProbeItem& cell : cells) {
        EXPECT_NEAR(cell.y1 - cell.y0, line_height(), 0.5) << cell.text;
    }

    // Scrolling far down reaches the end: the last row must end above the footer and the view must
    // still be full.
    window->scroll(app, "file 100.txt", -1000);
    cells = file_cells();
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(cells.back().text, "z\u21B5\u21B5last.txt");
    EXPECT_LE(cells.back().y1, footer_top());
    EXPECT_GE(cells.size(), 18u);
    EXPECT_TRUE(window->probe.shows("file 159.txt"));

    window->press(app, {test::KEY_ENTER}, true);
    EXPECT_EQ(test::read_file(folder / "Documents" / "a\n\n\nfirst.txt"), "a\n\n\nfirst.txt");
    EXPECT_EQ(test::read_file(folder / "Documents" / "z\r\nlast.txt"), "z\r\nlast.txt");
}

// "a 0.txt" holds 7 bytes, hence "7 B"; the pictures run from 5 GiB to 5 GiB plus 39 times 123
// MiB.
TEST_F(PreviewGrid, ColumnsKeepTheirPlaceWhileTheRowsScrollBy) {
    // Small text files first, large pictures last: other sizes, destinations and rules.
    for (int i = 0; i < 40; ++i) {
        add("a " + std::to_string(i) + ".txt");
    }
    for (int i = 0; i < 40; ++i) {
        const fs::path picture = add("z " + std::to_string(i) + ".jpg");
        fs::resize_file(picture, (5ULL << 30) + static_cast<std::uintmax_t>(i) * (123ULL << 20));
        test::set_age(picture, 3600);
    }
    rescan(app);
    frame();
    frame();  // the scroll bar appears once the grid's height is known
    const auto columns = [&] {
        std::vector<float> left;
        for (const char* heading : {"File", "Size", "Goes to", "Rule"}) {
            left.push_back(window->probe.find(heading)->x0);
        }
        return left;
    };
    const std::vector<float> at_top = columns();
    ASSERT_TRUE(window->probe.shows("7 B"));

    // After scrolling to the pictures, the headings stay at their x positions and the widest size
    // fits inside its column uncut.
    window->scroll(app, "a 0.txt", -1000);
    ASSERT_TRUE(window->probe.shows("z 9.jpg"));
    EXPECT_EQ(columns(), at_top);
    const std::string largest = format_size((5ULL << 30) + 39 * (123ULL << 20));
    const ui::ProbeItem* size = window->probe.find(largest);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->value, largest);
    EXPECT_GE(size->x0, at_top[1]);
    EXPECT_LT(size->x1, at_top[2]);
}

// The default rules' longest name in the last column, beside the scroll bar of a long plan.
class PreviewGridBesideItsScrollBar : public PreviewGrid, public ::testing::WithParamInterface<float> {};

// At scale 1 and 2 the longest default rule name, drawn whole, and the Rule heading must each end
// at least 4 scaled pixels left of the scroll bar.
TEST_P(PreviewGridBesideItsScrollBar, KeepsItsLastColumnClearOfTheBar) {
    const float scale = GetParam();
    window.reset();
    window = std::make_unique<test::FrameHarness>(720 * scale, 560 * scale, scale);
    app.settings.rules = default_rules();
    for (int i = 0; i < 60; ++i) {
        add("clip " + std::to_string(i) + ".mp4");
    }
    rescan(app);
    frame();
    frame();  // the scroll bar appears once the grid's height is known

    const ui::ProbeItem* bar = window->probe.find("preview_scroll scrollbar");
    ASSERT_NE(bar, nullptr);
    const ui::ProbeItem* rule = window->probe.find("Video and audio");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->value, "Video and audio");
    EXPECT_GE(bar->x0 - rule->x1, 4 * scale);
    const ui::ProbeItem* heading = window->probe.find("Rule");
    EXPECT_GE(bar->x0 - heading->x1, 4 * scale);
}

INSTANTIATE_TEST_SUITE_P(Scales, PreviewGridBesideItsScrollBar, ::testing::Values(1.0f, 2.0f),
                         [](const auto& info) { return info.param == 1.0f ? std::string("Normal") : std::string("Double"); });

// The 204-character name and its destination are cut with an ellipsis and stay left of the next
// column.
TEST_F(PreviewGrid, ANameTooLongForItsCellEndsInAnEllipsisAndShowsWholeOnHover) {
    const std::string name = std::string(200, 'n') + ".txt";
    add(name);
    add("short.txt");
    rescan(app);
    frame();

    for (const std::string& text : {name, "Documents/" + name}) {
        const ui::ProbeItem* cell = window->probe.find(text);
        ASSERT_NE(cell, nullptr) << text;
        EXPECT_TRUE(cell->value.ends_with("\u2026")) << cell->value;
        // U+2026 takes 3 bytes in UTF-8, so dropping them leaves the kept prefix of the name.
        EXPECT_TRUE(text.starts_with(cell->value.substr(0, cell->value.size() - 3)));
        EXPECT_LT(cell->value.size(), text.size());
    }
    EXPECT_LT(window->probe.find(name)->x1, window->probe.find("Size")->x0);
    EXPECT_LT(window->probe.find("Documents/" + name)->x1, window->probe.find("Rule")->x0);
    EXPECT_EQ(window->probe.find("short.txt")->value, "short.txt");

    const auto hover_of = [&](const std::string& text) {
        for (const ui::ProbeItem& item : window->probe.items) {
            if (item.hover && item.text == text) {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(hover_of(name));
    // Hovering over the cut name shows it whole, and only that tooltip; moving to short.txt
    // removes it.
    window->scroll(app, name, 0);
    EXPECT_TRUE(hover_of(name));
    EXPECT_FALSE(hover_of("Documents/" + name));
    window->scroll(app, "short.txt", 0);
    EXPECT_FALSE(hover_of(name));
}

}  // namespace
}  // namespace sortbay
