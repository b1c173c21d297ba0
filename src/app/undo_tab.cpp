#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "app/app.hpp"
#include "app/tabs.hpp"
#include "app/ui.hpp"
#include "platform/process.hpp"

namespace sortbay {

namespace {

constexpr std::uint64_t MINUTE = 60;
constexpr std::uint64_t HOUR = 3600;
constexpr std::uint64_t DAY = 86'400;
constexpr const char* RECYCLED_STATE = "In Recycle Bin (restore from there)";

bool restorable(const Entry& entry) {
    return !entry.restored && entry.moved_to.has_value();
}

// The last component of a path as text, or of its parent folder, without building paths:
// the tab works these out for every entry of a log when it changes.
std::string_view last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : last_component(path.substr(0, slash));
}

std::string state_text(const Entry& entry) {
    return "Now in " + one_line_text(bytes_to_text(parent_component(entry.moved_to->native())));
}

// What the tab derives from the whole log: the two counts and the width of the State
// column. Worked out again only when the log may have changed: every change of the log by
// a run, an undo or a restore ends in a rescan, which numbers a new plan; a log replaced
// or grown by other means shows in its entries' address or number.
struct LogSummary {
    std::uint64_t plan_serial = 0;
    const Entry* entries = nullptr;
    std::size_t entry_count = 0;
    std::uint64_t time = 0;
    float scale = 0.0f;
    std::size_t undoable = 0;
    std::size_t recycled = 0;
    float widest_state = 0.0f;  // points
};

const LogSummary& summary_of(const App& app, const RunLog& log) {
    static LogSummary cached;
    const LogSummary key{.plan_serial = app.plan_serial,
                         .entries = log.entries.data(),
                         .entry_count = log.entries.size(),
                         .time = log.time,
                         .scale = ui::scale()};
    if (app.plan_serial != 0 && cached.plan_serial == key.plan_serial && cached.entries == key.entries &&
        cached.entry_count == key.entry_count && cached.time == key.time && cached.scale == key.scale) {
        return cached;
    }
    cached = key;
    bool any_restored = false;
    std::unordered_set<std::string_view> folders;  // each folder's text is measured once
    for (const Entry& entry : log.entries) {
        if (entry.restored) {
            any_restored = true;
        } else if (!entry.moved_to) {
            ++cached.recycled;
        } else {
            ++cached.undoable;
            if (folders.insert(parent_component(entry.moved_to->native())).second) {
                cached.widest_state = std::max(cached.widest_state, ui::text_width(state_text(entry)));
            }
        }
    }
    if (any_restored) {
        cached.widest_state = std::max(cached.widest_state, ui::text_width("Restored"));
    }
    if (cached.recycled > 0) {
        cached.widest_state = std::max(cached.widest_state, ui::text_width(RECYCLED_STATE));
    }
    return cached;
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
    ui::cell_label(path_to_text(entry.original.filename()));
    ui::grid_cell();
    if (entry.restored) {
        ui::cell_label("Restored", ui::Tone::Weak);
    } else if (!entry.moved_to) {
        ui::cell_label(RECYCLED_STATE, ui::Tone::Warning);
    } else {
        ui::cell_label(state_text(entry), ui::Tone::Weak);
    }
    ui::grid_cell();
    if (restorable(entry) && ui::small_button("Restore")) {
        requests.restore = i;
    }
    ui::pop_id();
}

void entry_grid(const RunLog& log, float widest_state, UndoRequests& requests) {
    // State and Action keep the width their texts need, the File column gives way; only a
    // folder name too long for half the row is cut.
    const float state_width = std::min(widest_state, ui::width_left() / 2);
    if (!ui::begin_grid("undo",
                        {ui::fill_column(), ui::fixed_column(state_width),
                         ui::fixed_column(ui::button_width("Restore"))},
                        14, 4)) {
        return;
    }
    ui::visible_rows(log.entries.size(), [&](std::size_t i) { entry_row(log.entries[i], i, requests); });
    ui::end_grid();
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
    const LogSummary& summary = summary_of(app, log);
    UndoRequests requests;
    header(log, summary.undoable, summary.recycled, requests);
    if (summary.undoable == 0 && summary.recycled == 0) {
        ui::label("Everything from this run has been put back.", ui::Tone::Weak);
    }
    ui::space(4);
    ui::begin_scroll_area("undo_scroll");
    entry_grid(log, summary.widest_state, requests);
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
        restore_one(app, *requests.restore);
    }
}

}  // namespace sortbay
