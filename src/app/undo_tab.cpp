#include "app/app.hpp"
#include "app/tabs.hpp"
#include "app/ui.hpp"
#include "platform/process.hpp"

namespace sortbay {

namespace {

constexpr std::uint64_t MINUTE = 60;
constexpr std::uint64_t HOUR = 3600;
constexpr std::uint64_t DAY = 86'400;

bool restorable(const Entry& entry) {
    return !entry.restored && entry.moved_to.has_value();
}

void header(const RunLog& log, std::size_t undoable, std::size_t recycled, UndoRequests& requests) {
    const std::uint64_t now = unix_now();
    const std::uint64_t age = now > log.time ? now - log.time : 0;
    float buttons = ui::button_width("Undo whole run");
    if (recycled > 0) {
        buttons += ui::button_width("Open Recycle Bin") + ui::spacing();
    }
    ui::wrapped_row_label("Last run: " + age_text(age) + " (" + std::to_string(log.entries.size()) + " file(s))",
                          ui::Tone::Strong, ui::width_left() - buttons - ui::spacing());
    ui::right_to_left(buttons);
    if (recycled > 0) {
        if (ui::button("Open Recycle Bin")) {
            requests.open_recycle_bin = true;
        }
        ui::same_row();
    }
    if (ui::button("Undo whole run", undoable > 0)) {
        requests.undo = true;
    }
    ui::hover_text("Ctrl+Z");
}

void entry_row(const Entry& entry, std::size_t i, UndoRequests& requests) {
    ui::push_id(i);
    ui::grid_row();
    ui::grid_cell();
    ui::label(path_to_text(entry.original.filename()));
    ui::grid_cell();
    if (entry.restored) {
        ui::label("Restored", ui::Tone::Weak);
    } else if (!entry.moved_to) {
        ui::label("In Recycle Bin (restore from there)", ui::Tone::Warning);
    } else {
        ui::label("Now in " + path_to_text(entry.moved_to->parent_path().filename()), ui::Tone::Weak);
    }
    ui::grid_cell();
    if (restorable(entry) && ui::small_button("Restore")) {
        requests.restore = i;
    }
    ui::pop_id();
}

void entry_grid(const RunLog& log, UndoRequests& requests) {
    if (!ui::begin_grid("undo", 3, 14, 4)) {
        return;
    }
    ui::visible_rows(log.entries.size(), [&](std::size_t i) { entry_row(log.entries[i], i, requests); });
    ui::end_grid();
}

void restore(App& app, std::size_t i) {
    if (!app.last_run || i >= app.last_run->entries.size()) {
        return;
    }
    Entry& entry = app.last_run->entries[i];
    const auto restored = restore_entry(entry);
    if (restored) {
        entry.restored = true;
        app.status = Status{Status::Kind::Info, "Restored to " + path_to_text(*restored)};
    } else {
        app.status = Status{Status::Kind::Error, restored.error()};
    }
    save_run_log(*app.last_run);
    rescan(app);
}

}  // namespace

std::string age_text(std::uint64_t seconds) {
    if (seconds < MINUTE) {
        return "just now";
    }
    if (seconds < HOUR) {
        return std::to_string(seconds / MINUTE) + " min ago";
    }
    if (seconds < DAY) {
        return std::to_string(seconds / HOUR) + " h ago";
    }
    return std::to_string(seconds / DAY) + " days ago";
}

void undo_tab(App& app) {
    if (!app.last_run) {
        ui::space(24);
        ui::centred_label("No tidy run yet. When you run one, you can undo it here.");
        return;
    }
    const RunLog& log = *app.last_run;
    std::size_t undoable = 0;
    std::size_t recycled = 0;
    for (const Entry& entry : log.entries) {
        undoable += restorable(entry) ? 1 : 0;
        recycled += !entry.restored && !entry.moved_to ? 1 : 0;
    }
    UndoRequests requests;
    header(log, undoable, recycled, requests);
    if (undoable == 0 && recycled == 0) {
        ui::label("Everything from this run has been put back.", ui::Tone::Weak);
    }
    ui::space(4);
    ui::begin_scroll_area("undo_scroll");
    entry_grid(log, requests);
    ui::end_scroll_area();
    act_on_undo_requests(app, requests);
}

void act_on_undo_requests(App& app, const UndoRequests& requests) {
    if (requests.open_recycle_bin) {
        // The file manager's view of the trash; when it cannot be started there is nothing
        // the user could do about it here.
        (void)spawn_detached({"xdg-open", "trash:///"}, {.new_session = true});
    }
    if (requests.undo) {
        undo_last_run(app);
        return;
    }
    if (requests.restore) {
        restore(app, *requests.restore);
    }
}

}  // namespace sortbay
