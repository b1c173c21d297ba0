#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui.hpp"
#include "support/window_fixture.hpp"

namespace sortbay {
namespace {

constexpr int KEY_SLASH = 47;
constexpr int KEY_7 = 55;
constexpr int KEY_X = 88;
constexpr int KEY_Y = 89;

// A character typed as the window system reports it: the key goes down, the character
// follows, the key goes up.
void type_key(test::FrameHarness& window, int key, std::string_view character, ui::KeyMods mods = {}) {
    window.queue_key(key, true, mods);
    window.queue_text(character);
    window.queue_key(key, false, mods);
}

// Keys and characters that all come while one frame is busy (a rescan of a large folder),
// so that the next frame finds them queued together.
struct TypingCase {
    const char* name;
    void (*type)(test::FrameHarness& window);
    // The Folder field's text afterwards, from the text `f` it held.
    std::string (*expected)(const std::string& f);
    friend void PrintTo(const TypingCase& c, std::ostream* out) { *out << c.name; }
};

class TypingInOneBusyFrame : public WindowTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(TypingInOneBusyFrame, ReachesTheFolderFieldInOrderAndIsSaved) {
    add("a.txt");
    const std::string start = app.folder_text;
    click("Folder");
    window->press(app, {test::KEY_END});

    GetParam().type(*window);
    window->drain(app);

    const std::string expected = GetParam().expected(start);
    EXPECT_EQ(app.folder_text, expected);
    EXPECT_EQ(Settings::load().folder, expected);
    EXPECT_FALSE(ui::input_pending());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypingInOneBusyFrame,
    ::testing::Values(
        TypingCase{"SlashThenTwoBackspaces",
                   [](test::FrameHarness& w) {
                       type_key(w, KEY_SLASH, "/");
                       w.queue_tap(test::KEY_BACKSPACE);
                       w.queue_tap(test::KEY_BACKSPACE);
                   },
                   [](const std::string& f) { return f.substr(0, f.size() - 1); }},
        TypingCase{"CharacterBackspaceCharacter",
                   [](test::FrameHarness& w) {
                       type_key(w, KEY_X, "X");
                       w.queue_tap(test::KEY_BACKSPACE);
                       type_key(w, KEY_Y, "Y");
                   },
                   [](const std::string& f) { return f + "Y"; }},
        TypingCase{"LeftArrowThenCharacter",
                   [](test::FrameHarness& w) {
                       w.queue_tap(test::KEY_LEFT);
                       type_key(w, KEY_X, "x");
                   },
                   [](const std::string& f) { return f.substr(0, f.size() - 1) + "x" + f.back(); }},
        TypingCase{"HomeThenDelete",
                   [](test::FrameHarness& w) {
                       w.queue_tap(test::KEY_HOME);
                       w.queue_tap(test::KEY_DELETE);
                   },
                   [](const std::string& f) { return f.substr(1); }},
        TypingCase{"ShiftLeftTwiceThenCharacter",
                   [](test::FrameHarness& w) {
                       w.queue_key(test::KEY_LEFT_SHIFT, true);
                       w.queue_tap(test::KEY_LEFT, {.shift = true});
                       w.queue_tap(test::KEY_LEFT, {.shift = true});
                       w.queue_key(test::KEY_LEFT_SHIFT, false, {.shift = true});
                       type_key(w, KEY_X, "x");
                   },
                   [](const std::string& f) { return f.substr(0, f.size() - 2) + "x"; }},
        TypingCase{"CtrlAThenCharacters",
                   [](test::FrameHarness& w) {
                       w.queue_key(test::KEY_LEFT_CONTROL, true);
                       w.queue_tap(test::KEY_A, {.ctrl = true});
                       w.queue_key(test::KEY_LEFT_CONTROL, false, {.ctrl = true});
                       w.queue_text("/tmp");
                   },
                   [](const std::string&) { return std::string("/tmp"); }},
        // Keys overlapping as in fast typing: the second goes down before the first comes up.
        TypingCase{"OverlappingCharacterKeys",
                   [](test::FrameHarness& w) {
                       w.queue_key(KEY_X, true);
                       w.queue_text("x");
                       w.queue_key(KEY_Y, true);
                       w.queue_text("y");
                       w.queue_key(KEY_X, false);
                       w.queue_key(KEY_Y, false);
                   },
                   [](const std::string& f) { return f + "xy"; }},
        // A character whose key goes down before Backspace comes up.
        TypingCase{"CharacterWhileBackspaceIsStillDown",
                   [](test::FrameHarness& w) {
                       w.queue_key(test::KEY_BACKSPACE, true);
                       w.queue_key(KEY_Y, true);
                       w.queue_text("Y");
                       w.queue_key(test::KEY_BACKSPACE, false);
                       w.queue_key(KEY_Y, false);
                   },
                   [](const std::string& f) { return f.substr(0, f.size() - 1) + "Y"; }},
        // Ctrl goes down before the key just typed comes up: that is no Ctrl+A.
        TypingCase{"CtrlDownWhileACharacterKeyIsStillDown",
                   [](test::FrameHarness& w) {
                       w.queue_key(test::KEY_A, true);
                       w.queue_text("a");
                       w.queue_key(test::KEY_LEFT_CONTROL, true);
                       w.queue_key(test::KEY_A, false, {.ctrl = true});
                       w.queue_key(test::KEY_LEFT_CONTROL, false, {.ctrl = true});
                       type_key(w, KEY_X, "x");
                   },
                   [](const std::string& f) { return f + "ax"; }},
        // The window loses the focus right after the key: the toolkit lets go of all keys
        // then, but only once the key has had its frame.
        TypingCase{"BackspaceThenTheWindowLosesTheFocus",
                   [](test::FrameHarness& w) {
                       w.queue_tap(test::KEY_BACKSPACE);
                       w.queue_focus(false);
                   },
                   [](const std::string& f) { return f.substr(0, f.size() - 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

using Typing = WindowTest;

TEST_F(Typing, ARuleNameTypedQuicklyIsSavedAsTyped) {
    app.tab = Tab::Rules;
    frame();
    window->click(app, "name");
    window->press(app, {test::KEY_END});

    type_key(*window, KEY_X, "X");
    window->queue_tap(test::KEY_BACKSPACE, {}, 0.12);
    type_key(*window, KEY_Y, "Y");
    window->drain(app);

    EXPECT_EQ(app.settings.rules[0].name, "DocumentsY");
    EXPECT_EQ(Settings::load().rules[0].name, "DocumentsY");
}

// The toolkit repeats a key that it sees held down across frames. A key that was let go
// at once, but whose release still waits in the queue behind other keys when the frame
// after a slow one starts, is not taken for held.
TEST_F(Typing, AKeyLetGoAtOnceIsNotRepeatedWhileTheQueueCatchesUpAfterASlowFrame) {
    click("Folder");
    window->press(app, {test::KEY_END});
    const std::string start = app.folder_text;
    window->seconds_per_frame = 0.5;

    window->queue_key(test::KEY_BACKSPACE, true, {}, 0.00);
    window->queue_tap(test::KEY_RIGHT, {}, 0.02);
    window->queue_tap(test::KEY_RIGHT, {}, 0.04);
    window->queue_key(test::KEY_BACKSPACE, false, {}, 0.06);
    window->drain(app);

    EXPECT_EQ(app.folder_text, start.substr(0, start.size() - 1));
}

TEST_F(Typing, EachFrameTakesAtMostOneChangeOfAKeyAndNothingIsLeftQueued) {
    click("Folder");
    window->press(app, {test::KEY_END});
    for (int i = 0; i < 3; ++i) {
        window->queue_tap(test::KEY_BACKSPACE);
    }

    // Down, up, down, up, down, up: a frame each.
    EXPECT_EQ(window->drain(app), 6);
    EXPECT_FALSE(ui::input_pending());
    EXPECT_FALSE(ui::feed_input(1e6));
}

// Clicks come in the queue with the keys: one made while a frame is busy waits until what
// was typed before it has reached the field it was typed into, and what is typed after it
// goes where it put the keyboard.
TEST_F(Typing, KeysTypedBeforeAClickInABusyFrameReachTheFieldTheyWereTypedInto) {
    click("Folder");
    window->press(app, {test::KEY_END});
    const std::string start = app.folder_text;

    type_key(*window, KEY_SLASH, "/");
    window->queue_tap(test::KEY_BACKSPACE, {}, 0.04);
    window->queue_tap(test::KEY_BACKSPACE, {}, 0.08);
    window->queue_click("Preview", 0, 0.12);
    window->drain(app);

    EXPECT_EQ(app.folder_text, start.substr(0, start.size() - 1));
    EXPECT_EQ(Settings::load().folder, start.substr(0, start.size() - 1));
}

TEST_F(Typing, TypingClickingAnotherFieldAndTypingOnInOneBusyFrameEditsEachFieldInTurn) {
    app.tab = Tab::Rules;
    frame();
    const std::string second = app.settings.rules[1].name;
    window->click(app, "name");
    window->press(app, {test::KEY_END});

    type_key(*window, KEY_X, "X");
    window->queue_tap(test::KEY_BACKSPACE, {}, 0.12);
    type_key(*window, KEY_Y, "Y");
    window->queue_click("name", 1, 0.36);
    window->queue_tap(test::KEY_END, {}, 0.48);
    type_key(*window, test::KEY_Z, "Z");
    window->drain(app);

    EXPECT_EQ(app.settings.rules[0].name, "DocumentsY");
    EXPECT_EQ(app.settings.rules[1].name, second + "Z");
    EXPECT_EQ(Settings::load().rules[1].name, second + "Z");
}

// Two clicks that both come while one frame is busy are still a double click, which opens
// a number field for typing.
TEST_F(Typing, ADoubleClickMadeWhileAFrameIsBusyOpensANumberFieldForTyping) {
    app.settings.rules[0].min_age_days = 2;
    app.tab = Tab::Rules;
    frame();

    window->queue_click("age", 0, 0.00);
    window->queue_click("age", 0, 0.08);
    window->drain(app);
    window->type(app, "7");
    window->press(app, {test::KEY_ENTER});

    EXPECT_EQ(app.settings.rules[0].min_age_days, 7u);
}

// Ctrl held down before the window had the focus: the window system reports the key typed
// with it, but not Ctrl itself, neither going down nor coming up. A click after it comes with
// the modifiers held at the click, so it is no Ctrl+click, which would open a number field
// for typing.
TEST_F(Typing, ACtrlLetGoUnreportedIsNotHeldAtTheNextClick) {
    app.settings.rules[0].min_age_days = 2;
    app.tab = Tab::Rules;
    frame();

    window->queue_tap(test::KEY_A, {.ctrl = true});
    window->queue_click("age");
    type_key(*window, KEY_7, "7");
    window->queue_tap(test::KEY_ENTER);
    window->drain(app);

    EXPECT_EQ(app.settings.rules[0].min_age_days, 2u);
}

// Numbers typed into a number field after a double click, a character a frame, then Enter.
struct TypedNumberCase {
    const char* name;
    Tab tab;
    const char* field;
    const char* typed;
    std::uint64_t expected;
    friend void PrintTo(const TypedNumberCase& c, std::ostream* out) { *out << c.name; }
};

std::uint64_t field_value(const Settings& settings, std::string_view field) {
    if (field == "age") {
        return settings.rules[0].min_age_days;
    }
    if (field == "size") {
        return settings.rules[0].min_size_mb;
    }
    return field == "interval" ? settings.schedule_minutes : settings.quiet_minutes;
}

class TypedNumber : public WindowTest, public ::testing::WithParamInterface<TypedNumberCase> {};

TEST_P(TypedNumber, IsBroughtIntoTheRangeOrLeavesAnythingButAWholeNumber) {
    app.settings.rules[0].min_age_days = 2;
    app.settings.rules[0].min_size_mb = 5;
    app.settings.schedule_enabled = true;
    app.settings.schedule_minutes = 60;
    app.settings.quiet_minutes = 10;
    app.settings.save();
    app.tab = GetParam().tab;
    frame();

    click(GetParam().field);
    click(GetParam().field);
    for (const char c : std::string_view(GetParam().typed)) {
        window->type(app, std::string(1, c));
    }
    window->press(app, {test::KEY_ENTER});

    EXPECT_EQ(field_value(app.settings, GetParam().field), GetParam().expected);
    EXPECT_EQ(field_value(Settings::load(), GetParam().field), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypedNumber,
    ::testing::Values(TypedNumberCase{"NegativeSize", Tab::Rules, "size", "-1", 0},
                      TypedNumberCase{"NegativeAge", Tab::Rules, "age", "-7", 0},
                      TypedNumberCase{"NegativeInterval", Tab::Schedule, "interval", "-1", 5},
                      TypedNumberCase{"NegativeQuietPeriod", Tab::Schedule, "quiet", "-30", 0},
                      TypedNumberCase{"IntervalBelowItsRange", Tab::Schedule, "interval", "3", 5},
                      TypedNumberCase{"AgeAboveItsRange", Tab::Rules, "age", "99999", 3650},
                      TypedNumberCase{"SizeBeyondTheLargestNumber", Tab::Rules, "size", "99999999999999999999999",
                                      1'000'000},
                      TypedNumberCase{"NegativeBeyondTheLargestNumber", Tab::Rules, "size",
                                      "-99999999999999999999999", 0},
                      TypedNumberCase{"WholeNumberWithBlanksAndASign", Tab::Rules, "age", " +40 ", 40},
                      TypedNumberCase{"MinusZero", Tab::Schedule, "quiet", "-0", 0},
                      TypedNumberCase{"Exponent", Tab::Rules, "size", "1e3", 5},
                      TypedNumberCase{"Fraction", Tab::Rules, "age", "1.5", 2},
                      TypedNumberCase{"Letters", Tab::Schedule, "interval", "abc", 60},
                      TypedNumberCase{"DigitsAndLetters", Tab::Schedule, "quiet", "12min", 10},
                      TypedNumberCase{"SignAlone", Tab::Rules, "age", "-", 2},
                      TypedNumberCase{"Arithmetic", Tab::Rules, "size", "*2", 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Typing, EscapeInANumberFieldPutsBackTheNumberItHad) {
    app.settings.quiet_minutes = 10;
    app.tab = Tab::Schedule;
    frame();
    click("quiet");
    click("quiet");
    window->type(app, "25");
    ASSERT_EQ(app.settings.quiet_minutes, 25u);

    window->press(app, {test::KEY_ESCAPE});

    EXPECT_EQ(app.settings.quiet_minutes, 10u);
    EXPECT_EQ(Settings::load().quiet_minutes, 10u);
}

}  // namespace
}  // namespace sortbay
