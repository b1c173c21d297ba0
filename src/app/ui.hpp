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
// Ctrl+Z in the field undoes only what was typed into the text it holds: a text set by the
// program since it was last edited starts a fresh undo history.
bool text_field(std::string_view id, std::string& text, std::string_view hint, float width_points);
// The program has set the texts of fields (or moved them between fields identified by
// position): whatever field is entered next starts a fresh undo history.
void forget_typing_history();
bool selectable(std::string_view text, bool selected);
void space(float points);
void separator();
void same_row();
// The width still free in the current row.
float width_left();
float button_width(std::string_view text);
float text_width(std::string_view text, Tone tone = Tone::Plain);
// The gap between two items of a row.
float spacing();
// Starts the rest of the row so that items of this total width end at its right edge:
// the window's right-to-left rows, drawn left to right in their on-screen order.
void right_to_left(float width_points);
// The following label, centred in the width of the panel.
void centred_label(std::string_view text, Tone tone = Tone::Plain);

// Widgets of the editing tabs (Rules, Schedule) and the Undo tab's rows.

// A row's label, lowered to the buttons' text line like `row_label`, that wraps onto more
// lines where it is wider than `width_points`, so that the row's buttons keep their room.
void wrapped_row_label(std::string_view text, Tone tone, float width_points);
// A combo box with the explicit id (word, index), always showing `shown`; while its popup
// is open, `draw_choices()` draws the popup's `choice` items.
template <class DrawChoices>
void combo(std::string_view word, std::size_t index, std::string_view shown, float width_points,
           DrawChoices&& draw_choices);
// Whether an item this wide still fits in the row beside the item drawn last.
bool fits_beside(float width_points);
// An item of an open combo popup, spanning the popup; true when clicked.
bool choice(std::string_view text, bool selected);
// The width of a combo box that shows `longest` in full, with its arrow.
float combo_width(std::string_view longest);
// Whole numbers dragged at 0.25 per point, or typed after a double click: a typed number
// beyond an end of [min, max] is brought to that end, and a text that is no whole number
// ("1e3", "-") leaves the value it had when the typing began. A stored value outside
// [min, max] is brought to the nearer end when drawn, which reports a change like an edit,
// also in a disabled scope. The field is as wide as the widest value it can show.
bool drag_u32(std::string_view id, std::uint32_t& value, std::uint32_t min, std::uint32_t max,
              std::string_view suffix);
bool drag_u64(std::string_view id, std::uint64_t& value, std::uint64_t min, std::uint64_t max,
              std::string_view suffix);
inline constexpr float DRAG_SPEED_PER_POINT = 0.25f;
// A group frame: an outline around what is drawn until `end_group_frame`, inside a 6-point
// margin; it spans the width available, and right-to-left rows inside end at its margin.
// False when the frame lies wholly out of view (at its height of the frame before) while
// nothing in the area is being edited: its contents need not be drawn, since the toolkit
// would clip every one of them; `end_group_frame` still follows and keeps its place.
bool begin_group_frame();
void end_group_frame();
// Everything drawn until `end_disabled` is greyed out and ignores input when `disabled`.
void begin_disabled(bool disabled);
void end_disabled();
// Widgets repeated per card or row are told apart by the index pushed around them.
void push_id(std::size_t index);
void pop_id();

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

// A striped grid: `grid_row` starts a row, `grid_cell` moves to its next cell. Each
// column's width is set by the caller, never by the rows drawn, so that columns stay put
// while the rows scroll by: a Fixed column is `size` points wide, Fill columns share what
// the fixed ones leave by their `size` as a weight.
struct Column {
    enum class Width : std::uint8_t { Fixed, Fill };
    Width width = Width::Fill;
    float size = 1.0f;
};
inline Column fixed_column(float points) { return Column{.width = Column::Width::Fixed, .size = points}; }
inline Column fill_column(float weight = 1.0f) { return Column{.width = Column::Width::Fill, .size = weight}; }
bool begin_grid(std::string_view id, std::initializer_list<Column> columns, float column_spacing, float row_spacing);
void grid_row();
void grid_cell();
void end_grid();
// A text on one line, cut to the width left in the row: a text that does not fit ends in an
// ellipsis, and the whole text shows while the mouse rests on it. It takes one line's height
// whatever its length, so nothing below it moves when the text changes.
void line_label(std::string_view text, Tone tone = Tone::Plain);
// A grid cell's text as a `line_label`, cut to the cell's width. Rows of one-line cells are
// all of one height, which is what drawing only the rows in view relies on.
inline void cell_label(std::string_view text, Tone tone = Tone::Plain) {
    line_label(text, tone);
}
// Calls `draw_row(i)` for the rows of `count` that are in view, in order.
template <class DrawRow>
void visible_rows(std::size_t count, DrawRow&& draw_row);

// Keyboard and clicks. The window queues what the window system reports (keys going down and
// up with the modifiers held, typed characters, mouse buttons going down and up where the
// pointer was, the window's focus), in order and with their time, and `feed_input` hands the
// queue to the toolkit at the start of each frame. The toolkit sees a key only as up or down
// in a frame, and a text field takes a frame's characters before its keys; so a frame gets at
// most one change of each key, and no character typed after a key that edits. A click moves
// the keyboard, so it gets a frame of its own after what was typed before it. What is left
// waits for the next frame, which the window draws at once: keys and clicks made while a
// frame is busy still reach the widgets, in order.
enum class Key : std::uint8_t { F5, Enter, Z };
inline constexpr int KEY_F5_INDEX = 294;  // the key index the window backend gives F5
struct KeyMods {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
};
void queue_key(int key_index, bool down, KeyMods mods, double time);
void queue_character(unsigned int character, double time);
void queue_focus(bool focused, double time);
// A mouse button (0 the left one) going down or up with the modifiers held and the pointer
// at (x, y), in pixels.
void queue_mouse_button(int button, bool down, KeyMods mods, float x, float y, double time);
// Before the toolkit's new frame, with `now` on the clock of the queued times. While the
// queue is behind, the frame's time step is the time its input spans, so that a key whose
// release still waits in the queue is not taken for held down. True when it handed anything.
bool feed_input(double now);
bool input_pending();
bool key_pressed(Key key);
// A press of `key` in this frame with Ctrl held when it was pressed.
bool ctrl_key_pressed(Key key);
bool widget_has_focus();

// The next frame is wanted no later than this many seconds from now.
void request_repaint_within(double seconds);
// The nearest request of the frame just drawn, and forgets it.
std::optional<double> take_repaint_request();

// Settings of a new Dear ImGui context: nothing kept between runs, and a text field's cursor
// that stays still rather than blinking, so that a focused field asks for no frames.
void configure_context();

// Dear ImGui with no backend, for tests and benchmarks: a context with a display of this
// size, keys numbered as the window's backend numbers them, the theme and a built font atlas.
void begin_headless(float width, float height);
// The headless theme and font atlas at this content scale (1 after begin_headless); the
// display size stays in pixels.
void set_headless_scale(float content_scale);
void end_headless();

// What a frame drew, for tests: each widget's text and rectangle, in pixels.
struct ProbeItem {
    std::string text;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool enabled = true;
    Tone tone = Tone::Plain;
    bool selected = false;
    std::string value;  // what a drag value or a combo box shows, or a cut grid cell
    bool hover = false;  // a hover text, shown while the mouse rests on the item before it
};
struct Probe {
    std::vector<ProbeItem> items;
    const ProbeItem* find(std::string_view text) const;
    bool shows(std::string_view text) const { return find(text) != nullptr; }
    // Widgets drawn once per card or row: the one of that text drawn `nth` (from 0).
    const ProbeItem* find(std::string_view text, std::size_t nth) const;
    std::size_t count(std::string_view text) const;
};
// Recording is off (nullptr) outside tests.
void set_probe(Probe* probe);

namespace detail {
void clipper_begin(std::size_t count);
bool clipper_step(int& first, int& last);
void clipper_end();
bool combo_begin(std::string_view word, std::size_t index, std::string_view shown, float width_points);
void combo_end(bool open);
}  // namespace detail

template <class DrawChoices>
void combo(std::string_view word, std::size_t index, std::string_view shown, float width_points,
           DrawChoices&& draw_choices) {
    const bool open = detail::combo_begin(word, index, shown, width_points);
    if (open) {
        draw_choices();
    }
    detail::combo_end(open);
}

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
