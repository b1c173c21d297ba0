#include <algorithm>
#include <string>

#include "app/app.hpp"
#include "app/ui.hpp"

namespace sortbay {

namespace {

// What the summary row says of a plan and the widths of the grid's fixed columns; worked
// out once per plan (and display scale), not per frame.
struct PlanSummary {
    std::uint64_t plan_serial = 0;
    float scale = 0.0f;
    std::string text;
    float size_width = 0.0f;   // points
    float widest_rule = 0.0f;  // points
};

std::string summary_text(const Preview& plan) {
    if (plan.items.empty()) {
        return "Nothing to tidy right now.";
    }
    std::uint64_t recycled = 0;
    std::uint64_t total_size = 0;
    for (const PlanItem& item : plan.items) {
        recycled += item.goes_to_trash() ? 1 : 0;
        total_size += item.size();
    }
    const std::uint64_t moved = plan.items.size() - recycled;
    std::string text = std::to_string(moved) + " file(s) to move";
    if (recycled > 0) {
        text += ", " + std::to_string(recycled) + " to the Recycle Bin";
    }
    return text + " (" + format_size(total_size) + ")";
}

// Over the rules that can take a file, not the rows in view, so that the column keeps its
// width while the rows scroll by.
float widest_rule_name(const Preview& plan) {
    float widest = ui::text_width("Rule", ui::Tone::Strong);
    if (!plan.items.empty() && plan.items.front().folders) {
        for (const PlanRule& rule : plan.items.front().folders->rules) {
            widest = std::max(widest, ui::text_width(one_line_text(rule.name)));
        }
    }
    return widest;
}

// The widest text a size can show: below 1024 of a unit it has at most four digits before
// the point.
float size_column_width() {
    char widest_digit = '0';
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (ui::text_width(std::string_view(&digit, 1)) > ui::text_width(std::string_view(&widest_digit, 1))) {
            widest_digit = digit;
        }
    }
    const std::string number = std::string(4, widest_digit) + "." + widest_digit + " ";
    float width = ui::text_width("Size", ui::Tone::Strong);
    for (const char* unit : {"B", "KB", "MB", "GB", "TB"}) {
        width = std::max(width, ui::text_width(number + unit));
    }
    return width;
}

const PlanSummary& summary_of(const App& app, const Preview& plan) {
    static PlanSummary cached;
    // A plan that was not put there by a rescan has no serial: work it out every frame.
    if (app.plan_serial == 0 || cached.plan_serial != app.plan_serial || cached.scale != ui::scale()) {
        cached = PlanSummary{.plan_serial = app.plan_serial,
                             .scale = ui::scale(),
                             .text = summary_text(plan),
                             .size_width = size_column_width(),
                             .widest_rule = widest_rule_name(plan)};
    }
    return cached;
}

const char* empty_plan_message(const App& app, const Preview& plan) {
    const auto& rules = app.settings.rules;
    if (std::none_of(rules.begin(), rules.end(), [](const Rule& rule) { return rule.enabled; })) {
        return "No rules are switched on. Open the Rules tab to enable some.";
    }
    if (plan.skipped + plan.unmatched > 0) {
        return "No file matches a rule yet. Check the Rules tab.";
    }
    return "This folder is already tidy.";
}

void status_line(const std::optional<Status>& status) {
    // A status can name a file or a folder of any length, and a name can hold a line break;
    // one line, kept also while there is no status, keeps what is below where the pointer
    // found it: the first status a Restore sets would otherwise push the Undo tab's rows
    // down under the pointer, and a second click of a double click restore another file.
    if (status) {
        ui::line_label(status->text, status->kind == Status::Kind::Error ? ui::Tone::Error : ui::Tone::Plain);
    } else {
        ui::line_label("");
    }
    ui::space(4);
}

void plan_grid(const Preview& plan, const PlanSummary& summary, const std::filesystem::path& folder) {
    // A rule's name takes at most a quarter of the row; a longer one is cut like a file name.
    const float rule_width = std::min(summary.widest_rule, ui::width_left() / 4);
    if (!ui::begin_grid("preview",
                        {ui::fill_column(), ui::fixed_column(summary.size_width), ui::fill_column(),
                         ui::fixed_column(rule_width)},
                        14, 4)) {
        return;
    }
    ui::grid_row();
    for (const char* heading : {"File", "Size", "Goes to", "Rule"}) {
        ui::grid_cell();
        ui::cell_label(heading, ui::Tone::Strong);
    }
    ui::visible_rows(plan.items.size(), [&](std::size_t i) {
        const PlanItem& item = plan.items[i];
        ui::grid_row();
        ui::grid_cell();
        ui::cell_label(item.file_name());
        ui::grid_cell();
        ui::cell_label(format_size(item.size()));
        ui::grid_cell();
        if (const auto destination = item.destination()) {
            ui::cell_label(relative_destination(folder, *destination));
        } else {
            ui::cell_label("Recycle Bin", ui::Tone::Warning);
        }
        ui::grid_cell();
        ui::cell_label(item.rule_name(), ui::Tone::Weak);
    });
    ui::end_grid();
}

void plan_view(const App& app, const Preview& plan, const std::filesystem::path& folder,
               PreviewRequests& requests) {
    const PlanSummary& summary = summary_of(app, plan);
    ui::row_label(summary.text, ui::Tone::Strong);
    ui::right_to_left(ui::button_width("Refresh") + ui::spacing() + ui::button_width("Tidy now"));
    if (ui::button("Refresh")) {
        requests.refresh = true;
    }
    ui::hover_text("F5");
    ui::same_row();
    if (ui::button("Tidy now", !plan.items.empty())) {
        requests.tidy = true;
    }
    ui::hover_text("Ctrl+Enter. Nothing changes until you click this.");

    if (plan.skipped > 0) {
        ui::label(std::to_string(plan.skipped) + " file(s) skipped: modified in the last " +
                      std::to_string(app.settings.quiet_minutes) +
                      " min, still downloading, or open in another program.",
                  ui::Tone::Weak);
    }
    if (plan.unmatched > 0) {
        ui::label(std::to_string(plan.unmatched) + " file(s) match no rule and stay where they are.",
                  ui::Tone::Weak);
    }
    ui::space(4);
    if (!plan.items.empty()) {
        ui::begin_scroll_area("preview_scroll");
        plan_grid(plan, summary, folder);
        ui::end_scroll_area();
    } else {
        ui::space(24);
        ui::centred_label(empty_plan_message(app, plan));
    }
}

}  // namespace

void central_panel(App& app) {
    folder_bar(app);
    tab_bar(app);
    ui::separator();
    status_line(app.status);
    switch (app.tab) {
        case Tab::Preview: {
            PreviewRequests requests;
            preview_tab(app, requests);
            if (requests.tidy) {
                run_tidy(app, false);
            } else if (requests.refresh) {
                app.status.reset();
                rescan(app);
            }
            break;
        }
        case Tab::Rules:
            rules_tab(app);
            break;
        case Tab::Undo:
            undo_tab(app);
            break;
        case Tab::Schedule:
            schedule_tab(app);
            break;
    }
}

void folder_bar(App& app) {
    ui::row_label("Folder:");
    ui::same_row();
    if (ui::text_field("Folder", app.folder_text, "Path of the folder to tidy", ui::width_left() - 190)) {
        app.settings.folder = std::string(trim_white_space(app.folder_text));
        app.settings.save();
        rescan(app);
    }
    ui::same_row();
    const bool use_downloads = ui::button("Use Downloads");
    ui::hover_text("Reset to the default Downloads folder");
    if (use_downloads) {
        app.folder_text = default_folder();
        ui::forget_typing_history();
        app.settings.folder = app.folder_text;
        app.settings.save();
        rescan(app);
    }
}

void tab_bar(App& app) {
    static constexpr std::pair<Tab, const char*> TABS[]{
        {Tab::Preview, "Preview"}, {Tab::Rules, "Rules"}, {Tab::Undo, "Undo"}, {Tab::Schedule, "Schedule"}};
    bool first = true;
    for (const auto& [tab, text] : TABS) {
        if (!first) {
            ui::same_row();
        }
        first = false;
        if (ui::selectable(text, app.tab == tab) && app.tab != tab) {
            app.tab = tab;
        }
    }
}

void preview_tab(App& app, PreviewRequests& requests) {
    const std::filesystem::path folder(std::string(trim_white_space(app.folder_text)));
    requests = PreviewRequests{};
    if (!app.preview) {
        return;
    }
    if (!*app.preview) {
        ui::label(app.preview->error(), ui::Tone::Error);
        if (ui::button("Try again")) {
            requests.refresh = true;
        }
        return;
    }
    plan_view(app, **app.preview, folder, requests);
}

}  // namespace sortbay
