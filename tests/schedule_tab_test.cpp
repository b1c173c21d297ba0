/*
 * Drives the Schedule tab through the window test fixture and checks what each control does to the
 * saved settings, the rescan counter and the schedule deadline. The ScheduleTab fixture turns the
 * schedule off, counts writes of settings.json, draws one frame on the tab and records
 * plan_serial. arm() moves to a known armed state and resets both counts.
 * expect_saved_and_rescanned_once() checks for one write, a file equal to memory and one rescan,
 * then moves the baseline on. A parameterised suite covers stored values that the tab clamps the
 * first time it is shown.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "support/files.hpp"
#include "support/window_fixture.hpp"
#include "support/write_counter.hpp"

namespace sortbay {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::hours;

// The switch's label is the text the probe finds it by and the text that clicks aim at, so it must
// match the drawn label exactly.
constexpr const char* SWITCH = "Tidy automatically while Sortbay is open";

// The Schedule tab open with the schedule off, every 60 minutes, a quiet period of 10, and
// every write of settings.json counted.
class ScheduleTab : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        app.settings.schedule_enabled = false;
        app.settings.schedule_minutes = 60;
        // The counter starts before the first frame, so any save that frame made would show up in
        // the next take(). The switch test calls no take() before expecting exactly one write, so
        // it relies on that frame saving nothing.
        writes = std::make_unique<test::WriteCounter>(data_dir(), "settings.json");
        app.tab = Tab::Schedule;
        frame();
        // The baseline is taken after the first frame, so later checks count only rescans caused
        // by the test's own actions.
        serial = app.plan_serial;
    }

    // A missing item fails the test through EXPECT_NE but still returns a default item. The caller
    // can read .value or .enabled without dereferencing null, and the test goes on to report its
    // other expectations.
    const ui::ProbeItem& drawn(std::string_view text) const {
        const ui::ProbeItem* item = window->probe.find(text);
        EXPECT_NE(item, nullptr) << text;
        static const ui::ProbeItem none;
        return item != nullptr ? *item : none;
    }
    // The schedule as it stands, armed by the frame update as the window would have it.
    void arm(bool enabled) {
        app.settings.schedule_enabled = enabled;
        // The frame is what turns the enabled flag into a deadline. The writes it causes are
        // discarded and the serial is re-read, so later counts start from the armed state alone.
        frame();
        writes->take();
        serial = app.plan_serial;
    }
    void expect_saved_and_rescanned_once() {
        EXPECT_EQ(writes->take(), 1);
        EXPECT_EQ(Settings::load(), app.settings);
        // Exactly one rescan per change. The baseline then moves, so a second call checks only the
        // next change.
        EXPECT_EQ(app.plan_serial, serial + 1);
        serial = app.plan_serial;
    }

    // Held by pointer because it can only be built in SetUp, after the base fixture has set up its
    // data folder.
    std::unique_ptr<test::WriteCounter> writes;
    std::uint64_t serial = 0;
};

// Two extra frames after arming must neither save, rescan nor move the deadline, so drawing the
// tab has no side effects.
TEST_F(ScheduleTab, ShowsTheRowsAndNotesAndChangesNothingWhileOnlyDrawn) {
    arm(true);
    const auto deadline = app.next_run;
    frame();
    frame();

    EXPECT_TRUE(drawn(SWITCH).selected);
    EXPECT_EQ(drawn("interval").value, "60 minutes");
    EXPECT_EQ(drawn("quiet").value, "10 minutes");
    EXPECT_TRUE(window->probe.shows(
        "Each run is logged on the Undo tab; a run that moves nothing leaves the previous log alone."));
    EXPECT_EQ(writes->take(), 0);
    EXPECT_EQ(app.plan_serial, serial);
    EXPECT_EQ(app.next_run, deadline);
}

TEST_F(ScheduleTab, SwitchingOnEnablesTheIntervalInTheSameFrameAndArmsOneIntervalLater) {
    // While the schedule is off only the interval row is disabled; the quiet row stays usable.
    EXPECT_FALSE(drawn("interval").enabled);
    EXPECT_TRUE(drawn("quiet").enabled);

    // Taken before the click, so a deadline at least one 60-minute interval after it shows the
    // schedule was armed from the click and not from an earlier frame.
    const auto before = Clock::now();
    window->click(app, SWITCH);

    EXPECT_TRUE(app.settings.schedule_enabled);
    // release_frame is the frame in which the click is released, so the row must already be
    // enabled there, not one frame later.
    EXPECT_TRUE(window->release_frame.find("interval")->enabled);
    expect_saved_and_rescanned_once();
    // The frame after the switch armed the schedule one interval on, and ran nothing.
    ASSERT_TRUE(app.next_run);
    EXPECT_GE(*app.next_run, before + hours(1));
    // Switching on only schedules a run; no run has happened yet.
    EXPECT_FALSE(app.last_run);
}

TEST_F(ScheduleTab, SwitchingOffDisablesTheIntervalAndClearsTheDeadline) {
    arm(true);
    ASSERT_TRUE(app.next_run);

    window->click(app, SWITCH);

    EXPECT_FALSE(app.settings.schedule_enabled);
    EXPECT_FALSE(window->release_frame.find("interval")->enabled);
    // Turning the schedule off leaves no deadline, even though one was armed just before.
    EXPECT_FALSE(app.next_run);
    expect_saved_and_rescanned_once();
}

TEST_F(ScheduleTab, EveryStepOfDraggingTheIntervalClearsTheDeadline) {
    arm(true);
    const auto start = Clock::now();

    // The drag goes in four steps and each step saves, hence four writes. The final 90 minutes is
    // what this drag distance gives from the starting 60.
    window->drag(app, "interval", 0, 120, 4);

    EXPECT_EQ(app.settings.schedule_minutes, 90u);
    EXPECT_EQ(writes->take(), 4);
    EXPECT_EQ(Settings::load(), app.settings);
    // Armed afresh by the frame after the last step, one new interval on.
    ASSERT_TRUE(app.next_run);
    // start is taken after arming with 60 minutes. A deadline at least 90 minutes past it shows
    // the schedule was re-armed from the new interval rather than kept.
    EXPECT_GE(*app.next_run, start + std::chrono::minutes(90));
}

TEST_F(ScheduleTab, TheQuietPeriodRescansAtOnceAndKeepsTheDeadline) {
    arm(true);
    const auto deadline = app.next_run;
    const auto recent = add("recent.txt");
    // Five minutes old is inside the 10-minute quiet period, so the scan that follows skips the
    // file.
    test::set_age(recent, 5 * 60);
    rescan(app);
    serial = app.plan_serial;
    ASSERT_EQ((*app.preview)->skipped, 1u);

    // Dragging far below zero leaves the value at its floor of 0. The file then leaves the quiet
    // period and the immediate rescan lists it, while the deadline is left as armed.
    window->drag(app, "quiet", 0, -200, 2);

    EXPECT_EQ(app.settings.quiet_minutes, 0u);
    EXPECT_EQ(app.next_run, deadline);
    ASSERT_EQ((*app.preview)->items.size(), 1u);
    EXPECT_EQ((*app.preview)->items[0].file_name(), "recent.txt");
    EXPECT_EQ(Settings::load(), app.settings);
}

// Stored schedule state, the values the tab is expected to show and save after clamping, and
// whether clamping clears the deadline.
struct ClampCase {
    const char* name;
    bool enabled;
    std::uint32_t interval;
    std::uint32_t quiet;
    std::uint32_t shown_interval;
    std::uint32_t shown_quiet;
    bool clears_deadline;
    // Lets gtest print a case by its name rather than as raw bytes.
    friend void PrintTo(const ClampCase& c, std::ostream* out) { *out << c.name; }
};

class ScheduleTabClamp : public ScheduleTab, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(ScheduleTabClamp, AStoredValueOutOfRangeIsClampedWhenTheTabIsFirstShown) {
    app.tab = Tab::Preview;
    app.settings.schedule_enabled = GetParam().enabled;
    app.settings.schedule_minutes = GetParam().interval;
    app.settings.quiet_minutes = GetParam().quiet;
    // Saving and reloading makes the out-of-range values come from the file, as they would at
    // start-up. The first frame is drawn on the Preview tab, so no clamping happens yet.
    app.settings.save();
    app.settings = Settings::load();
    frame();
    writes->take();
    serial = app.plan_serial;
    const auto deadline = app.next_run;

    app.tab = Tab::Schedule;
    // The first frame on the Schedule tab clamps both values, saves once and rescans once. The
    // extra frame at the end must write nothing, so clamping happens on first showing only.
    frame();

    EXPECT_EQ(drawn("interval").value, std::to_string(GetParam().shown_interval) + " minutes");
    EXPECT_EQ(drawn("interval").enabled, GetParam().enabled);
    EXPECT_EQ(drawn("quiet").value, std::to_string(GetParam().shown_quiet) + " minutes");
    EXPECT_EQ(Settings::load().schedule_minutes, GetParam().shown_interval);
    EXPECT_EQ(Settings::load().quiet_minutes, GetParam().shown_quiet);
    // The cases that clamp the interval expect the deadline cleared. The case that clamps only the
    // quiet period expects it kept.
    if (GetParam().clears_deadline) {
        EXPECT_FALSE(app.next_run);
    } else {
        EXPECT_EQ(app.next_run, deadline);
    }
    expect_saved_and_rescanned_once();

    frame();
    EXPECT_EQ(writes->take(), 0);
}

// Traced from the cases: interval 0 and 4 become 5, the 32-bit maximum becomes 10'080, and quiet
// 5000 and 1441 become 1440. In-range values such as 60 and 10 pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Values, ScheduleTabClamp,
    ::testing::Values(ClampCase{"ZeroMinutesWhileOff", false, 0, 10, 5, 10, true},
                      ClampCase{"LargestIntervalWhileOn", true, std::numeric_limits<std::uint32_t>::max(), 10,
                                10'080, 10, true},
                      ClampCase{"QuietOfFiveThousand", true, 60, 5000, 60, 1440, false},
                      ClampCase{"BothAtOnce", true, 4, 1441, 5, 1440, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sortbay
