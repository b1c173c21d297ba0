/*
 * Builds the window's starting state and drives each frame. make_app loads the settings, falls
 * back to the default folder, reads the installed version and the last run, checks the data folder
 * and scans once. On every frame, update handles the keyboard shortcuts, then the schedule, and
 * then lays out the footer and the central panel, so both panels draw the state those actions
 * left.
 */
#include "app/app.hpp"

#include <algorithm>
#include <limits>

#include "app/ui.hpp"
#include "update/updater.hpp"

namespace sortbay {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t SECONDS_PER_MINUTE = 60;

void handle_shortcuts(App& app) {
    const bool rescan_pressed = ui::key_pressed(ui::Key::F5);
    const bool run_pressed = ui::ctrl_key_pressed(ui::Key::Enter);
    // Ctrl+Z inside a text field belongs to the field's own editing.
    const bool undo_pressed = ui::ctrl_key_pressed(ui::Key::Z) && !ui::widget_has_focus();
    if (rescan_pressed) {
        rescan(app);
    }
    if (run_pressed) {
        run_tidy(app, false);
    }
    if (undo_pressed) {
        undo_last_run(app);
    }
}

}  // namespace

App make_app() {
    App app;
    app.settings = Settings::load();
    // A folder of only white space counts as unset.
    if (trim_white_space(app.settings.folder).empty()) {
        app.settings.folder = default_folder();
    }
    app.folder_text = app.settings.folder;
    auto updater = open_updater();
    // Without an updater, the version shown is DEV_VERSION.
    app.version = updater ? updater->installed_version() : DEV_VERSION;
    load_last_run(app);
    if (auto trusted = check_data_folder(); !trusted) {
        app.status = Status{Status::Kind::Error, "Your settings and last run were not read, and nothing will be tidied: " +
                                                     trusted.error() + " Make it yours alone, then start Sortbay again."};
    }
    rescan(app);
    return app;
}

Clock::time_point deadline_after(Clock::time_point now, std::uint64_t seconds) {
    using Seconds = std::chrono::duration<std::uint64_t>;
    // The seconds left before the clock's largest time point; a longer wait returns that maximum
    // instead of overflowing.
    const auto room = std::chrono::duration_cast<Seconds>(Clock::time_point::max() - now);
    if (seconds >= room.count()) {
        return Clock::time_point::max();
    }
    return now + std::chrono::seconds(seconds);
}

void advance_schedule(App& app, Clock::time_point now) {
    if (!app.settings.schedule_enabled) {
        app.next_run.reset();
        return;
    }
    // A setting of 0 minutes is treated as 1, so runs are at least 60 seconds apart.
    const std::uint64_t interval =
        std::max<std::uint64_t>(app.settings.schedule_minutes, 1) * SECONDS_PER_MINUTE;
    // The first frame with the schedule on only arms the timer; no run happens until the interval
    // has passed.
    if (!app.next_run) {
        app.next_run = deadline_after(now, interval);
    }
    if (now >= *app.next_run) {
        // Re-armed from now rather than from the missed deadline, so a late frame starts one run,
        // not a burst.
        app.next_run = deadline_after(now, interval);
        run_tidy(app, true);
    }
    ui::request_repaint_within(SCHEDULE_REPAINT_SECONDS);
}

void update(App& app) {
    handle_shortcuts(app);
    advance_schedule(app, Clock::now());
    ui::begin_root();
    ui::begin_bottom_panel("footer");
    footer(app.settings, app.version);
    ui::end_bottom_panel();
    ui::begin_central_panel();
    central_panel(app);
    ui::end_central_panel();
    ui::end_root();
}

void footer(Settings& settings, const std::string& version) {
    const bool switched = ui::checkbox("Automatically update", settings.auto_update);
    ui::hover_text("Checks for new versions about once a day and installs them in the background.");
    // Saved only on the frame the box flips, not on every frame.
    if (switched) {
        settings.save();
    }
    const std::string version_text = "v" + version;
    ui::right_to_left(ui::text_width(version_text));
    ui::row_label(version_text, ui::Tone::Weak);
}

}  // namespace sortbay
