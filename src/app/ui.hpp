#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The widgets the window is made of, by the names the window code thinks in, over
// Dear ImGui. Sizes are in points: logical units that the content scale turns into pixels.
namespace sortbay::ui {

enum class Tone : std::uint8_t { Plain, Weak, Strong, Error, Warning };

// The content scale of the monitor (1 on an ordinary display, 2 on a 2x one).
void set_scale(float scale);
float scale();
float px(float points);

// The dark theme at the current scale, with the error and warning colours of the window.
void apply_theme();

// Wraps at the panel's edge, except in a grid, where it stays on one line.
void label(std::string_view text, Tone tone = Tone::Plain);
// Labels in a row with buttons: lowered to the buttons' text line, never wrapped.
void row_label(std::string_view text, Tone tone = Tone::Plain);
bool button(std::string_view text, bool enabled = true);
bool small_button(std::string_view text, bool enabled = true);
// The hover text of the item drawn last, shown also while that item is disabled.
void hover_text(std::string_view text);
bool checkbox(std::string_view text, bool& value);
// A one-line field bound to `text`; true when an edit changed the text in this frame.
bool text_field(std::string_view id, std::string& text, std::string_view hint, float width_points);
bool selectable(std::string_view text, bool selected);
void space(float points);
void separator();
void same_row();
// The width still free in the current row.
float width_left();
float button_width(std::string_view text);
float text_width(std::string_view text);
// The gap between two items of a row.
float spacing();
// Starts the rest of the row so that items of this total width end at its right edge:
// the window's right-to-left rows, drawn left to right in their on-screen order.
void right_to_left(float width_points);
// The following label, centred in the width of the panel.
void centred_label(std::string_view text, Tone tone = Tone::Plain);

// The window's one root area, holding a bottom panel and the central panel above it.
void begin_root();
void end_root();
void begin_bottom_panel(std::string_view id);
void end_bottom_panel();
void begin_central_panel();
void end_central_panel();

// A vertical scroll area that takes all the room left, even when its content is smaller.
void begin_scroll_area(std::string_view id);
void end_scroll_area();

// A striped grid: `grid_row` starts a row, `grid_cell` moves to its next cell.
bool begin_grid(std::string_view id, int columns, float column_spacing, float row_spacing);
// The same with a width rule per column: Fit takes its content's width, Fill shares what is left.
enum class Column : std::uint8_t { Fit, Fill };
bool begin_grid(std::string_view id, std::initializer_list<Column> columns, float column_spacing, float row_spacing);
void grid_row();
void grid_cell();
void end_grid();
// Calls `draw_row(i)` for the rows of `count` that are in view, in order.
template <class DrawRow>
void visible_rows(std::size_t count, DrawRow&& draw_row);

// Keyboard. The window forwards every key press to `note_key_press`, so a press and
// release within one frame still counts in that frame.
enum class Key : std::uint8_t { F5, Enter, Z };
inline constexpr int KEY_F5_INDEX = 294;  // the key index the window backend gives F5
bool key_pressed(Key key);
// A press of `key` in this frame with Ctrl held: in the frame's modifier state, or at the
// press itself, since a quick Ctrl+key can come and go between two frames.
bool ctrl_key_pressed(Key key);
bool widget_has_focus();
void note_key_press(int key_index, bool ctrl);
void end_frame_input();

// The next frame is wanted no later than this many seconds from now.
void request_repaint_within(double seconds);
// The nearest request of the frame just drawn, and forgets it.
std::optional<double> take_repaint_request();

// What a frame drew, for tests: each widget's text and rectangle, in pixels.
struct ProbeItem {
    std::string text;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool enabled = true;
    Tone tone = Tone::Plain;
    bool selected = false;
};
struct Probe {
    std::vector<ProbeItem> items;
    const ProbeItem* find(std::string_view text) const;
    bool shows(std::string_view text) const { return find(text) != nullptr; }
};
// Recording is off (nullptr) outside tests.
void set_probe(Probe* probe);

namespace detail {
int clipper_begin(std::size_t count);
bool clipper_step(int& first, int& last);
void clipper_end();
}  // namespace detail

template <class DrawRow>
void visible_rows(std::size_t count, DrawRow&& draw_row) {
    detail::clipper_begin(count);
    int first = 0;
    int last = 0;
    while (detail::clipper_step(first, last)) {
        for (int i = first; i < last; ++i) {
            draw_row(static_cast<std::size_t>(i));
        }
    }
    detail::clipper_end();
}

}  // namespace sortbay::ui
