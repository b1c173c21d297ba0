/*
 * Drives the Rules tab through an ImGui frame harness that clicks, types, drags and presses keys
 * on items found by label, and reads back what each frame drew through a probe. Most cases check
 * that three things stay in step: the App's rule list, settings.json, whose writes a WriteCounter
 * counts, and the plan's rescan count in plan_serial. release_frame is the probe of the frame that
 * took a click, so a test can tell what that frame drew from what the next one draws. Other cases
 * call apply_rule_list_edits and with_extension_group directly, and further fixtures cover field
 * undo after the tab replaces a text, clamping of stored values, the layout at two window sizes
 * and a list of a thousand rules.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/tabs.hpp"
#include "support/window_fixture.hpp"
#include "support/write_counter.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

// Opens a combo box and clicks one of its choices. The popup is placed in the frame after it
// opens, so the choice is looked up once it stands.
void choose(App& app, test::FrameHarness& window, std::string_view combo, std::string_view choice) {
    window.click(app, combo);
    window.frame(app);
    ASSERT_TRUE(window.probe.shows(choice)) << choice;
    window.click(app, choice);
}

// The Rules tab open on the fixture's three rules: Documents, Pictures (to Pictures/2024)
// and Junk (to the Recycle Bin), with every write of settings.json counted.
class RulesTab : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The counter is made after the base SetUp, so writes made before it exists are not
        // counted. The first frame then draws the cards every test clicks on, and serial records
        // the rescan count to compare against.
        writes = std::make_unique<test::WriteCounter>(data_dir(), "settings.json");
        app.tab = Tab::Rules;
        frame();
        serial = app.plan_serial;
    }

    void click(std::string_view text, std::size_t nth = 0) { window->click(app, text, nth); }
    void choose(std::string_view combo, std::string_view choice) { sortbay::choose(app, *window, combo, choice); }
    // nth counts items that share a label, so drawn("age", 1) is the second card's age field; a
    // label not drawn gives nullptr, which the tests assert against before using it.
    const ui::ProbeItem* drawn(std::string_view text, std::size_t nth = 0) const {
        return window->probe.find(text, nth);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const Rule& rule : app.settings.rules) {
            names.push_back(rule.name);
        }
        return names;
    }
    // One save of settings.json holding the App's rules, and one rescan, since the last check.
    void expect_saved_and_rescanned_once() {
        EXPECT_EQ(writes->take(), 1);
        EXPECT_EQ(Settings::load().rules, app.settings.rules);
        // serial is moved on, so the next check counts only the steps taken after this one.
        EXPECT_EQ(app.plan_serial, serial + 1);
        serial = app.plan_serial;
    }
    void expect_nothing_saved_or_rescanned() {
        EXPECT_EQ(writes->take(), 0);
        EXPECT_EQ(app.plan_serial, serial);
    }
    std::optional<fs::path> destination_of(std::string_view file_name) const {
        // Dereferences the preview, so a plan must already exist. nullopt means no plan item names
        // the file, which is how a file that no enabled rule takes shows up.
        for (const PlanItem& item : (*app.preview)->items) {
            if (item.file_name() == file_name) {
                return item.destination();
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<test::WriteCounter> writes;
    // plan_serial as last checked, the base each expectation compares against.
    std::uint64_t serial = 0;
};

// Two frames on top of SetUp's show that merely drawing the cards neither saves nor rescans. Three
// "name" fields mean three cards, and labels carry the card index, so "action 2" is Junk's action.
TEST_F(RulesTab, ShowsOneCardPerRuleAndChangesNothingWhileOnlyDrawn) {
    frame();
    frame();

    EXPECT_EQ(window->probe.count("name"), 3u);
    EXPECT_EQ(drawn("action 2")->value, "Send to Recycle Bin");
    EXPECT_EQ(drawn("age", 1)->value, "0 days");
    EXPECT_EQ(drawn("size", 1)->value, "0 MB");
    EXPECT_FALSE(window->probe.shows("No rules yet. Add one to start sorting."));
    expect_nothing_saved_or_rescanned();
}

// notes.xyz fits none of the fixture's rules. After the click it is planned into Sorted, so the
// rescan already used the new catch-all rule in the frame of the click.
TEST_F(RulesTab, AddRuleAppendsACatchAllRuleThatTheSameFramesScanUses) {
    add("notes.xyz");

    click("Add rule");

    ASSERT_EQ(app.settings.rules.size(), 4u);
    EXPECT_EQ(app.settings.rules.back(), Rule::make("New rule", "", "Sorted"));
    EXPECT_EQ(destination_of("notes.xyz"), folder / "Sorted" / "notes.xyz");
    expect_saved_and_rescanned_once();
}

// In the clicking frame the new fourth card is drawn, yet the card that was last still has Down
// disabled; only the next frame enables it.
TEST_F(RulesTab, InTheFrameOfAddRuleTheFormerLastCardKeepsDownDisabled) {
    click("Add rule");
    const ui::Probe& clicked = window->release_frame;
    EXPECT_FALSE(clicked.find("Down", 2)->enabled);
    EXPECT_FALSE(clicked.find("Down", 3)->enabled);

    EXPECT_TRUE(drawn("Down", 2)->enabled);
    EXPECT_FALSE(drawn("Down", 3)->enabled);
}

// The click frame shows both the empty-list text and the new card, whose Up and Down are disabled
// because it is the only card; the frame after that drops the text.
TEST_F(RulesTab, AddRuleOnAnEmptyListShowsTheEmptyTextAndTheCardForOneFrame) {
    app.settings.rules.clear();
    frame();
    EXPECT_TRUE(window->probe.shows("No rules yet. Add one to start sorting."));
    EXPECT_EQ(window->probe.count("name"), 0u);

    click("Add rule");
    const ui::Probe& clicked = window->release_frame;
    EXPECT_TRUE(clicked.shows("No rules yet. Add one to start sorting."));
    EXPECT_EQ(clicked.count("name"), 1u);
    EXPECT_FALSE(clicked.find("Up")->enabled);
    EXPECT_FALSE(clicked.find("Down")->enabled);

    EXPECT_FALSE(window->probe.shows("No rules yet. Add one to start sorting."));
    EXPECT_EQ(app.settings.rules.size(), 1u);
}

// release_frame already holds all six default cards, so the reset is in place before that frame
// draws them.
TEST_F(RulesTab, ResetToDefaultsPutsTheDefaultListBackAtOnce) {
    click("Reset to defaults");

    EXPECT_EQ(app.settings.rules, default_rules());
    EXPECT_EQ(window->release_frame.count("name"), default_rules().size());
    expect_saved_and_rescanned_once();
}

// Up on the first card and Down on the last are drawn disabled, so clicking them changes neither
// the order nor the file nor the scan.
TEST_F(RulesTab, UpOnTheFirstAndDownOnTheLastAreDisabledAndDoNothing) {
    EXPECT_FALSE(drawn("Up", 0)->enabled);
    EXPECT_TRUE(drawn("Up", 1)->enabled);
    EXPECT_TRUE(drawn("Down", 1)->enabled);
    EXPECT_FALSE(drawn("Down", 2)->enabled);

    click("Up", 0);
    click("Down", 2);

    EXPECT_EQ(names(), (std::vector<std::string>{"Documents", "Pictures", "Junk"}));
    expect_nothing_saved_or_rescanned();
}

// With a single rule both moves are disabled but Remove stays enabled; removing it saves an empty
// list, and the next frame shows the empty-list text.
TEST_F(RulesTab, RemovingTheOnlyRuleSavesAnEmptyList) {
    app.settings.rules.resize(1);
    frame();
    EXPECT_FALSE(drawn("Up")->enabled);
    EXPECT_FALSE(drawn("Down")->enabled);
    EXPECT_TRUE(drawn("Remove")->enabled);

    click("Remove");

    EXPECT_TRUE(app.settings.rules.empty());
    expect_saved_and_rescanned_once();
    frame();
    EXPECT_TRUE(window->probe.shows("No rules yet. Add one to start sorting."));
}

struct OrderCase {
    const char* name;
    const char* button;
    // Which card's button is clicked, counted from 0 among buttons with the same label.
    std::size_t card;
    std::vector<std::string> names;
    friend void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }
};

class RulesTabOrder : public RulesTab, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(RulesTabOrder, ActsAfterTheCardsAreDrawnThenSavesAndRescans) {
    click(GetParam().button, GetParam().card);

    EXPECT_EQ(names(), GetParam().names);
    expect_saved_and_rescanned_once();
}

// Up on card i swaps it with card i - 1 and Down with card i + 1, so Up on card 2 turns Documents,
// Pictures, Junk into Documents, Junk, Pictures.
INSTANTIATE_TEST_SUITE_P(
    Buttons, RulesTabOrder,
    ::testing::Values(OrderCase{"UpOnTheThird", "Up", 2, {"Documents", "Junk", "Pictures"}},
                      OrderCase{"UpOnTheSecond", "Up", 1, {"Pictures", "Documents", "Junk"}},
                      OrderCase{"DownOnTheFirst", "Down", 0, {"Pictures", "Documents", "Junk"}},
                      OrderCase{"DownOnTheSecond", "Down", 1, {"Documents", "Junk", "Pictures"}},
                      OrderCase{"RemoveTheFirst", "Remove", 0, {"Pictures", "Junk"}},
                      OrderCase{"RemoveTheLast", "Remove", 2, {"Documents", "Pictures"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EditsCase {
    const char* name;
    RuleListEdits edits;
    std::vector<std::string> names;
    bool changed;
    friend void PrintTo(const EditsCase& c, std::ostream* out) { *out << c.name; }
};

class RuleListEditsTest : public ::testing::TestWithParam<EditsCase> {};

TEST_P(RuleListEditsTest, RemovalFirstThenTheMoveAsRecordedDroppingIndicesPastTheEnd) {
    // Rule::make gives all five rules the same settings, so only the names tell them apart.
    std::vector<Rule> rules;
    for (const char* name : {"A", "B", "C", "D", "E"}) {
        rules.push_back(Rule::make(name, "", name));
    }

    const bool changed = apply_rule_list_edits(rules, GetParam().edits);

    std::vector<std::string> names;
    for (const Rule& rule : rules) {
        names.push_back(rule.name);
    }
    EXPECT_EQ(names, GetParam().names);
    EXPECT_EQ(changed, GetParam().changed);
}

using Edits = RuleListEdits;
using Move = std::pair<std::size_t, std::size_t>;

// The removal is applied first, and the move then uses its indices as recorded, without shifting
// them. Removal 0 turns A B C D E into B C D E, and move {2, 3} then swaps D and E, giving B C E
// D. An index past the end is dropped, and the result is true only when something changed, so
// removal 4 followed by move {3, 4} reports a change for the removal alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleListEditsTest,
    ::testing::Values(EditsCase{"Nothing", Edits{}, {"A", "B", "C", "D", "E"}, false},
                      EditsCase{"RemovalOnly", Edits{.removal = 1, .move = {}}, {"A", "C", "D", "E"}, true},
                      EditsCase{"MoveOnly", Edits{.removal = {}, .move = Move{3, 4}}, {"A", "B", "C", "E", "D"}, true},
                      EditsCase{"RemovalThenMoveByRecordedIndices", Edits{.removal = 0, .move = Move{2, 3}},
                                {"B", "C", "E", "D"}, true},
                      EditsCase{"MoveLeftPastTheEndByTheRemoval", Edits{.removal = 4, .move = Move{3, 4}},
                                {"A", "B", "C", "D"}, true},
                      // After "Reset to defaults" shortened the list in the same frame.
                      EditsCase{"MovePastTheEndOfAShortenedList", Edits{.removal = {}, .move = Move{6, 7}},
                                {"A", "B", "C", "D", "E"}, false},
                      EditsCase{"RemovalPastTheEnd", Edits{.removal = 5, .move = {}}, {"A", "B", "C", "D", "E"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The click puts the cursor after "Pictures", so the X is appended, and each frame that changes a
// rule saves and rescans once. With the first rule off, a.txt has no destination, so none of the
// other fixture rules takes a text file.
TEST_F(RulesTab, TypingAndTogglingChangeTheRuleInPlaceWithASaveAndRescanPerFrame) {
    click("name", 1);
    window->type(app, "X");
    EXPECT_EQ(app.settings.rules[1].name, "PicturesX");
    expect_saved_and_rescanned_once();

    add("a.txt");
    click("##on", 0);
    EXPECT_FALSE(app.settings.rules[0].enabled);
    EXPECT_EQ(destination_of("a.txt"), std::nullopt);
    expect_saved_and_rescanned_once();
}

// 40 points in 4 steps at a quarter day per point give 10 days. Every step writes settings.json,
// hence 4 writes, and the file ends up holding the final value.
TEST_F(RulesTab, DraggingTheAgeMovesAQuarterDayPerPointAndSavesEveryStep) {
    window->drag(app, "age", 0, 40, 4);

    EXPECT_EQ(app.settings.rules[0].min_age_days, 10u);
    EXPECT_EQ(writes->take(), 4);
    EXPECT_EQ(Settings::load().rules, app.settings.rules);
}

// A drag of -200 points from 2 MB stops at 0 instead of wrapping around the unsigned field.
TEST_F(RulesTab, DraggingBelowZeroStopsAtZero) {
    app.settings.rules[0].min_size_mb = 2;
    window->drag(app, "size", 0, -200, 4);

    EXPECT_EQ(app.settings.rules[0].min_size_mb, 0u);
}

struct ClampCase {
    const char* name;
    std::uint32_t age;
    std::uint64_t size;
    std::uint32_t shown_age;
    std::uint64_t shown_size;
    friend void PrintTo(const ClampCase& c, std::ostream* out) { *out << c.name; }
};

class RulesTabClamp : public RulesTab, public ::testing::WithParamInterface<ClampCase> {};

// The values are set while the Preview tab is open, so no card draws them, and are round-tripped
// through settings.json. The writes and serial are then reset, so only the Rules tab's first frame
// is measured: it clamps, shows and saves the values once, and the next frame has nothing left to
// do.
TEST_P(RulesTabClamp, AStoredValueOutOfRangeIsClampedWhenFirstDrawnAndSavedOnce) {
    app.tab = Tab::Preview;
    frame();
    app.settings.rules[1].min_age_days = GetParam().age;
    app.settings.rules[1].min_size_mb = GetParam().size;
    app.settings.save();
    app.settings = Settings::load();
    writes->take();
    serial = app.plan_serial;

    app.tab = Tab::Rules;
    frame();

    EXPECT_EQ(drawn("age", 1)->value, std::to_string(GetParam().shown_age) + " days");
    EXPECT_EQ(drawn("size", 1)->value, std::to_string(GetParam().shown_size) + " MB");
    EXPECT_EQ(Settings::load().rules[1].min_age_days, GetParam().shown_age);
    EXPECT_EQ(Settings::load().rules[1].min_size_mb, GetParam().shown_size);
    expect_saved_and_rescanned_once();

    frame();
    expect_nothing_saved_or_rescanned();
}

// The bounds are 3650 days and 1,000,000 MB: one above each, 3651 and 1,000,001, comes back at the
// bound, while a size of 7 is kept.
INSTANTIATE_TEST_SUITE_P(
    Values, RulesTabClamp,
    ::testing::Values(ClampCase{"AgeOfFiveThousandDays", 5000, 0, 3650, 0},
                      ClampCase{"LargestSize", 0, std::numeric_limits<std::uint64_t>::max(), 0, 1'000'000},
                      // Cut to 32 bits this would read 5 MB.
                      ClampCase{"SizeAbove32Bits", 0, (std::uint64_t{1} << 32) + 5, 0, 1'000'000},
                      ClampCase{"OneAboveEach", 3651, 1'000'001, 3650, 1'000'000},
                      ClampCase{"LargestAge", std::numeric_limits<std::uint32_t>::max(), 7, 3650, 7}),
    [](const auto& info) { return std::string(info.param.name); });

struct GroupCase {
    const char* name;
    const char* text;
    const char* group;
    const char* result;
    friend void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.name; }
};

class AddGroup : public ::testing::TestWithParam<GroupCase> {};

// Looks up a group's extension list by name in EXTENSION_GROUPS, or gives an empty view if no
// group has that name.
std::string_view group_list(std::string_view name) {
    for (const ExtensionGroup& group : EXTENSION_GROUPS) {
        if (group.name == name) {
            return group.extensions;
        }
    }
    return {};
}

// with_extension_group turns the field into lower-case types joined by ", ". It drops "*.", ".",
// ";", "," and blanks, keeps the typed types first in their order, removes repeats and then
// appends the group's types not yet present: "PDF; *.docx" with Documents gives pdf, docx, then
// the rest of that group in its own order.
TEST_P(AddGroup, AppendsTheGroupsNewTypesInTheJoinedLowercaseForm) {
    EXPECT_EQ(with_extension_group(GetParam().text, group_list(GetParam().group)), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AddGroup,
    ::testing::Values(
        GroupCase{"CapitalSemicolonStarAndDot", "PDF; *.docx", "Documents",
                  "pdf, docx, doc, xls, xlsx, ppt, pptx, txt, rtf, odt, csv"},
        GroupCase{"BlankField", "", "Images", "jpg, jpeg, png, gif, bmp, webp, heic, svg, tif, tiff"},
        GroupCase{"TheSameGroupAgain", "mp3, wav, flac, m4a, aac, ogg", "Audio", "mp3, wav, flac, m4a, aac, ogg"},
        GroupCase{"OnlySeparators", " ;, ,. * ", "Archives", "zip, rar, 7z, tar, gz, bz2, xz, iso"},
        GroupCase{"RepeatsCollapse", "OGG ogg .ogg, x", "Audio", "ogg, x, mp3, wav, flac, m4a, aac"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening "group 0" shows "Add group" as the combo's value and no group selected. Choosing
// Documents keeps the rule's own types in front, and choosing it again adds nothing yet still
// rewrites the field, saves and rescans.
TEST_F(RulesTab, AddGroupRewritesTheFieldAndSavesEvenWhenNothingIsNew) {
    click("group 0");
    frame();
    EXPECT_EQ(drawn("group 0")->value, "Add group");
    for (const ExtensionGroup& group : EXTENSION_GROUPS) {
        ASSERT_NE(drawn(group.name), nullptr) << group.name;
        EXPECT_FALSE(drawn(group.name)->selected);
    }
    click("Documents");
    EXPECT_EQ(app.settings.rules[0].extensions, "txt, pdf, doc, docx, xls, xlsx, ppt, pptx, rtf, odt, csv");
    expect_saved_and_rescanned_once();

    choose("group 0", "Documents");
    EXPECT_EQ(app.settings.rules[0].extensions, "txt, pdf, doc, docx, xls, xlsx, ppt, pptx, rtf, odt, csv");
    expect_saved_and_rescanned_once();
}

// After the switch, only card 0 still has a subfolder field. Switching back gives a MoveTo with an
// empty subfolder, so "Pictures/2024" is gone and the empty name is flagged in the error tone.
TEST_F(RulesTab, SwitchingToTheRecycleBinAndBackLosesTheSubfolder) {
    choose("action 1", "Send to Recycle Bin");
    EXPECT_EQ(app.settings.rules[1].action, Action{Recycle{}});
    EXPECT_EQ(window->probe.count("subfolder"), 1u);
    expect_saved_and_rescanned_once();
    frame();
    EXPECT_EQ(drawn("action 1")->value, "Send to Recycle Bin");

    choose("action 1", "Move to folder");
    EXPECT_EQ(app.settings.rules[1].action, Action{MoveTo{""}});
    const ui::ProbeItem* error = drawn("Needs a plain subfolder name");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->tone, ui::Tone::Error);
    expect_saved_and_rescanned_once();
}

// Choosing the action the rule already has is not an edit, so nothing is saved or rescanned.
TEST_F(RulesTab, ChoosingTheCurrentActionChangesNothing) {
    choose("action 0", "Move to folder");

    EXPECT_EQ(app.settings.rules[0].action, Action{MoveTo{"Documents"}});
    expect_nothing_saved_or_rescanned();
}

// Ctrl+Z in a field after the tab set its text or put another rule in its place: the field
// starts a fresh undo history, so nothing typed before comes back and nothing is saved.
using FrameStep = void (*)(App& app, test::FrameHarness& window);

struct ReplacedRuleTextCase {
    const char* name;
    const char* field;  // edited, then undone in, on the same card
    std::size_t card;
    FrameStep edit;
    FrameStep replace;
    // Reads the edited field's text back from the App so it can be compared before and after the
    // undo.
    std::string (*text)(const App& app);
    friend void PrintTo(const ReplacedRuleTextCase& c, std::ostream* out) { *out << c.name; }
};

class ReplacedRuleText : public RulesTab, public ::testing::WithParamInterface<ReplacedRuleTextCase> {};

TEST_P(ReplacedRuleText, CtrlZInTheFieldTakesBackNothingTypedBefore) {
    const ReplacedRuleTextCase& c = GetParam();
    // The field is focused and edited, then the tab replaces its text, and the rules as they then
    // stand must already be in the file. Focusing the field again and pressing Ctrl+Z must leave
    // that text, the rules and the file unchanged.
    click(c.field, c.card);
    c.edit(app, *window);
    c.replace(app, *window);
    const std::string replaced = c.text(app);
    const std::vector<Rule> rules = app.settings.rules;
    ASSERT_EQ(Settings::load().rules, rules);
    writes->take();
    serial = app.plan_serial;

    click(c.field, c.card);
    window->press(app, {test::KEY_Z}, true);
    frame();

    EXPECT_EQ(c.text(app), replaced);
    EXPECT_EQ(app.settings.rules, rules);
    expect_nothing_saved_or_rescanned();
}

// Typed where the undo would then remove a character of the text that took its place.
void type_at_start(App& app, test::FrameHarness& window) {
    window.press(app, {test::KEY_HOME});
    window.type(app, "abc");
}

// Leaves the text as it was, with a history that would bring the typed character back.
void type_and_erase(App& app, test::FrameHarness& window) {
    window.press(app, {test::KEY_END});
    window.type(app, "x");
    window.press(app, {test::KEY_BACKSPACE});
}

// What was erased from the old subfolder would come back into the empty one.
void erase(App& app, test::FrameHarness& window) {
    window.press(app, {test::KEY_BACKSPACE});
}

std::string name_0(const App& app) {
    return app.settings.rules[0].name;
}

std::string name_1(const App& app) {
    return app.settings.rules[1].name;
}

std::string types_0(const App& app) {
    return app.settings.rules[0].extensions;
}

// std::get throws std::bad_variant_access if rule 0's action is not a MoveTo, so this reader is
// only used where the action ends as a folder move.
std::string subfolder_0(const App& app) {
    return std::get<MoveTo>(app.settings.rules[0].action).subfolder;
}

// Each case pairs an edit that leaves undo history with a replacement of the same field's text by
// the tab itself.
INSTANTIATE_TEST_SUITE_P(
    Replacements, ReplacedRuleText,
    ::testing::Values(
        ReplacedRuleTextCase{"Remove", "name", 0, type_at_start,
                             [](App& app, test::FrameHarness& window) { window.click(app, "Remove", 0); }, name_0},
        // The rule moved up holds the very text the removed one was left with.
        ReplacedRuleTextCase{"RemoveOntoTheSameName", "name", 0, type_and_erase,
                             [](App& app, test::FrameHarness& window) {
                                 app.settings.rules[1].name = "Documents";
                                 window.click(app, "Remove", 0);
                             },
                             name_0},
        ReplacedRuleTextCase{"Up", "name", 1, type_at_start,
                             [](App& app, test::FrameHarness& window) { window.click(app, "Up", 1); }, name_1},
        ReplacedRuleTextCase{"Down", "name", 0, type_at_start,
                             [](App& app, test::FrameHarness& window) { window.click(app, "Down", 0); }, name_0},
        ReplacedRuleTextCase{"ResetToDefaults", "name", 0, type_at_start,
                             [](App& app, test::FrameHarness& window) { window.click(app, "Reset to defaults"); },
                             name_0},
        ReplacedRuleTextCase{"AddGroup", "types", 0, type_at_start,
                             [](App& app, test::FrameHarness& window) { choose(app, window, "group 0", "Images"); },
                             types_0},
        // Every type typed before is kept, so the text is the one the typing left.
        ReplacedRuleTextCase{"AddGroupAddingNothing", "types", 0, type_and_erase,
                             [](App& app, test::FrameHarness& window) { choose(app, window, "group 0", "Documents"); },
                             types_0},
        ReplacedRuleTextCase{"RecycleBinAndBack", "subfolder", 0, erase,
                             [](App& app, test::FrameHarness& window) {
                                 choose(app, window, "action 0", "Send to Recycle Bin");
                                 choose(app, window, "action 0", "Move to folder");
                             },
                             subfolder_0}),
    [](const auto& info) { return std::string(info.param.name); });

struct EscapeCase {
    const char* name;
    const char* combo;
    const char* choice;
    friend void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }
};

class EscapeOnAPopup : public RulesTab, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeOnAPopup, ClosesItAndChangesNothing) {
    // The choice must be gone both in the frame of the Escape and in the next one, with the rules,
    // the file and the scan count unchanged.
    const std::vector<Rule> rules = app.settings.rules;
    click(GetParam().combo);
    frame();
    ASSERT_TRUE(window->probe.shows(GetParam().choice));

    window->press(app, {test::KEY_ESCAPE});

    EXPECT_FALSE(window->probe.shows(GetParam().choice));
    frame();
    EXPECT_FALSE(window->probe.shows(GetParam().choice));
    EXPECT_EQ(app.settings.rules, rules);
    expect_nothing_saved_or_rescanned();
    // Closed, not just hidden: a click opens it again.
    click(GetParam().combo);
    frame();
    EXPECT_TRUE(window->probe.shows(GetParam().choice));
}

INSTANTIATE_TEST_SUITE_P(Popups, EscapeOnAPopup,
                         ::testing::Values(EscapeCase{"AddGroup", "group 1", "Images"},
                                           EscapeCase{"Action", "action 1", "Send to Recycle Bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Clicking the "Rules" tab takes focus from the field. On the return, Ctrl+Z still brings back
// "Pictures", and that undo is itself one more save and rescan.
TEST_F(RulesTab, AFieldLeftAndEnteredAgainStillUndoesItsTyping) {
    click("name", 1);
    window->press(app, {test::KEY_END});
    window->type(app, "X");
    expect_saved_and_rescanned_once();
    click("Rules");
    click("name", 1);

    window->press(app, {test::KEY_Z}, true);

    EXPECT_EQ(app.settings.rules[1].name, "Pictures");
    expect_saved_and_rescanned_once();
}

struct SubfolderCase {
    const char* name;
    const char* text;
    bool flagged;
    friend void PrintTo(const SubfolderCase& c, std::ostream* out) { *out << c.name; }
};

class SubfolderWarning : public RulesTab, public ::testing::WithParamInterface<SubfolderCase> {};

// A flagged subfolder only gets a warning: the text stays as set, and drawing it saves nothing.
// Nested names such as "Pictures/2024" pass, while blanks, ".." and a colon are flagged.
TEST_P(SubfolderWarning, FlagsOnlyTextsTheScanCannotUseAndKeepsThemAsTyped) {
    app.settings.rules[0].action = MoveTo{GetParam().text};
    frame();

    EXPECT_EQ(window->probe.shows("Needs a plain subfolder name"), GetParam().flagged);
    EXPECT_EQ(app.settings.rules[0].action, Action{MoveTo{GetParam().text}});
    expect_nothing_saved_or_rescanned();
}

INSTANTIATE_TEST_SUITE_P(Texts, SubfolderWarning,
                         ::testing::Values(SubfolderCase{"PlainName", "Documents", false},
                                           SubfolderCase{"NestedFolders", "Pictures/2024", false},
                                           SubfolderCase{"Blank", "  ", true},
                                           SubfolderCase{"TwoDots", "..", true},
                                           SubfolderCase{"Colon", "a:b", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
    const char* name;
    float width;
    float height;
    friend void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }
};

class RulesTabLayout : public RulesTab, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RulesTabLayout, NothingRunsPastTheRightEdgeOrOverlapsInTheHeaderAndCards) {
    // The harness is rebuilt at the case's size, and card 0 gets "a:b" so that the error label is
    // drawn. right leaves an 8-point margin, with one more point allowed for Reset to defaults;
    // the error label must sit below the subfolder field or wholly to its right.
    window.reset();
    window = std::make_unique<test::FrameHarness>(GetParam().width, GetParam().height);
    app.settings.rules[0].action = MoveTo{"a:b"};
    frame();
    frame();

    const float right = GetParam().width - 8;
    const ui::ProbeItem* hint = drawn("The first matching rule wins, so order matters.");
    ASSERT_NE(hint, nullptr);
    EXPECT_LT(hint->x1, drawn("Add rule")->x0);
    EXPECT_LE(drawn("Reset to defaults")->x1, right + 1);
    EXPECT_LE(drawn("Remove")->x1, right);
    const ui::ProbeItem* error = drawn("Needs a plain subfolder name");
    ASSERT_NE(error, nullptr);
    EXPECT_LE(error->x1, right);
    const ui::ProbeItem* field = drawn("subfolder");
    EXPECT_TRUE(error->y0 >= field->y1 || error->x0 > field->x1) << "the label covers the field";
}

INSTANTIATE_TEST_SUITE_P(Sizes, RulesTabLayout,
                         ::testing::Values(SizeCase{"Opening", 720, 560}, SizeCase{"Smallest", 520, 380}),
                         [](const auto& info) { return std::string(info.param.name); });

class ThousandRules : public RulesTab {
protected:
    void SetUp() override {
        RulesTab::SetUp();
        // All thousand rules start as equal copies; only the cards changed below differ.
        app.settings.rules.assign(1000, Rule::make("Rule", "pdf, txt", "Sorted"));
        // Texts of 10,000 characters full of separators, in view and out of it.
        std::string long_text;
        while (long_text.size() < 10'000) {
            long_text += "a;b, *.c/ :";
        }
        for (const std::size_t i : {std::size_t{1}, std::size_t{998}}) {
            // Rule 1 is in view in the first frame and rule 998 far out of it; both carry the long
            // text in name, types and subfolder.
            app.settings.rules[i] = Rule::make(long_text, long_text, long_text);
        }
        // 5000 days is above the 3650-day bound, so the first frame must clamp a card far out of
        // view; the counters are reset after that frame, so each test starts with nothing counted.
        app.settings.rules[999].min_age_days = 5000;
        frame();
        serial = app.plan_serial;
        writes->take();
    }
    // Turns the mouse wheel over the card list, where the mouse is.
    void scroll_down(float lines) {
        // ImGui sends the wheel to the window under the mouse, which is why
        // ScrollingToTheEndShowsTheLastCardWithDownDisabled places the mouse on a card first.
        ImGui::GetIO().MouseWheel = -lines;
        frame();
        frame();
    }
};

// The clamp and its save happen in SetUp's frame. A later frame writes nothing and draws fewer
// than ten of the thousand name fields, so cards out of view are skipped, while the first card
// drawn still has Down enabled.
TEST_F(ThousandRules, TheFirstFrameDrawsAndClampsEveryCardThenOnlyThoseInViewAreDrawn) {
    EXPECT_EQ(app.settings.rules[999].min_age_days, 3650u);
    EXPECT_EQ(Settings::load().rules[999].min_age_days, 3650u);

    frame();
    EXPECT_EQ(writes->take(), 0);
    EXPECT_LT(window->probe.count("name"), 10u);
    EXPECT_TRUE(drawn("Down", 0)->enabled);
}

// Cards 500 and 600 are out of view, yet their values are clamped in the next frame, and both
// changes land in a single write.
TEST_F(ThousandRules, ACardOutOfViewStillBringsItsValuesIntoRange) {
    frame();
    app.settings.rules[500].min_size_mb = std::numeric_limits<std::uint64_t>::max();
    app.settings.rules[600].min_age_days = 3651;

    frame();

    EXPECT_EQ(app.settings.rules[500].min_size_mb, 1'000'000u);
    EXPECT_EQ(app.settings.rules[600].min_age_days, 3650u);
    EXPECT_EQ(Settings::load().rules[500].min_size_mb, 1'000'000u);
    EXPECT_EQ(writes->take(), 1);
}

TEST_F(ThousandRules, ScrollingToTheEndShowsTheLastCardWithDownDisabled) {
    const ui::ProbeItem* card = drawn("name", 0);
    // The mouse is set on the first card so that the wheel reaches the card list; 100,000 lines is
    // far past the end. The last card drawn has Down disabled, so it is the list's last rule, and
    // Up enabled.
    ImGui::GetIO().MousePos = ImVec2((card->x0 + card->x1) / 2, (card->y0 + card->y1) / 2);
    frame();
    scroll_down(100'000);

    const std::size_t shown = window->probe.count("Down");
    ASSERT_GT(shown, 0u);
    EXPECT_FALSE(drawn("Down", shown - 1)->enabled);
    EXPECT_TRUE(drawn("Up", shown - 1)->enabled);
}

TEST_F(ThousandRules, TypingGoesOnIntoAFieldScrolledOutOfView) {
    // The name field stays active after it scrolls out of view, so the typed X still lands in rule
    // 0 and is saved.
    click("name", 0);
    scroll_down(100'000);

    window->type(app, "X");

    EXPECT_EQ(app.settings.rules[0].name.back(), 'X');
    EXPECT_EQ(Settings::load().rules[0].name, app.settings.rules[0].name);
}

}  // namespace
}  // namespace sortbay
