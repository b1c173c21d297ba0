#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "sortbay.hpp"

// The window over the engine: the App's construction and one function for each part of a
// frame, drawn through the widgets of app/ui.hpp.
namespace sortbay {

// Loads the settings and the last run, takes the installed version and scans once, so
// the first frame already shows a plan. Saves nothing.
App make_app();

// One frame: the shortcuts, the schedule, the footer, then the central panel.
void update(App& app);

// The schedule's deadline `seconds` after `now`, held at the clock's end rather than
// wrapping into the past.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::uint64_t seconds);

// Arms the schedule, runs it when due and asks for the frames that keep it going.
void advance_schedule(App& app, std::chrono::steady_clock::time_point now);

void footer(Settings& settings, const std::string& version);
void central_panel(App& app);
void folder_bar(App& app);
void tab_bar(App& app);

// What the Preview tab's buttons asked for; acted on after the tab is drawn.
struct PreviewRequests {
    bool tidy = false;
    bool refresh = false;
};
void preview_tab(App& app, PreviewRequests& requests);

void rules_tab(App& app);
void undo_tab(App& app);
void schedule_tab(App& app);

inline constexpr const char* DEV_VERSION = "0.1.0 (dev)";
inline constexpr double SCHEDULE_REPAINT_SECONDS = 15.0;

}  // namespace sortbay
