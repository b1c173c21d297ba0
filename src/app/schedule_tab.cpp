/*
 * Draws the Schedule tab, whose widgets write straight into app.settings: the automatic-run
 * switch, the run interval (5 minutes to a week, greyed out while the switch is off) and the quiet
 * period (0 to a day). Changing the switch or the interval also clears app.next_run. Any change
 * saves the settings and calls rescan once, after every widget is drawn.
 */
#include "app/app.hpp"
#include "app/ui.hpp"

namespace sortbay {

namespace {

constexpr std::uint32_t MIN_INTERVAL_MINUTES = 5;
constexpr std::uint32_t MAX_INTERVAL_MINUTES = 10'080;  // a week
constexpr std::uint32_t MAX_QUIET_MINUTES = 1'440;      // a day

}  // namespace

void schedule_tab(App& app) {
    Settings& settings = app.settings;
    // Collects edits from every widget, so a frame saves and rescans at most once.
    bool changed = false;
    ui::space(4);
    // A new switch or interval starts the count to the next scheduled run afresh.
    if (ui::checkbox("Tidy automatically while Sortbay is open", settings.schedule_enabled)) {
        app.next_run.reset();
        changed = true;
    }
    ui::begin_disabled(!settings.schedule_enabled);
    ui::row_label("Run every");
    ui::same_row();
    if (ui::drag_u32("interval", settings.schedule_minutes, MIN_INTERVAL_MINUTES, MAX_INTERVAL_MINUTES,
                     " minutes")) {
        app.next_run.reset();
        changed = true;
    }
    ui::end_disabled();
    ui::row_label("Leave files alone if modified in the last");
    ui::same_row();
    // Uses |= rather than ||, so the quiet field is drawn even when an earlier widget already
    // changed.
    changed |= ui::drag_u32("quiet", settings.quiet_minutes, 0, MAX_QUIET_MINUTES, " minutes");
    ui::space(8);
    ui::label(
        "Applies to previews and manual runs too. Files still being downloaded or open in another program are "
        "always skipped.",
        ui::Tone::Weak);
    ui::label(
        "Scheduled runs happen only while this window is open (it can be minimised). The first one runs one "
        "interval after you switch it on.",
        ui::Tone::Weak);
    ui::label("Each run is logged on the Undo tab; a run that moves nothing leaves the previous log alone.",
              ui::Tone::Weak);

    // Rescans as well as saving, since the quiet period also governs previews.
    if (changed) {
        settings.save();
        rescan(app);
    }
}

}  // namespace sortbay
