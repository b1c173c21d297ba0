#include "app/ui.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <bitset>
#include <cfloat>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <utility>

#include "app/fonts.hpp"
#include "sorting/display.hpp"

namespace sortbay::ui {

namespace {

constexpr std::size_t MOUSE_BUTTONS = sizeof(ImGuiIO::MouseDown) / sizeof(bool);

struct LayerState {
    float scale = 1.0f;
    ImVec4 error_colour{1.0f, 0.42f, 0.42f, 1.0f};
    ImVec4 warning_colour{0.96f, 0.76f, 0.30f, 1.0f};
    float bottom_panel_height = 0.0f;
    int grids_open = 0;  // labels in grid cells stay on one line, so rows keep one height
    std::optional<double> repaint_within;
    struct InputEvent {
        enum class Kind : std::uint8_t { Key, Character, Focus, MouseButton };
        Kind kind = Kind::Key;
        int key = -1;  // a key, or a mouse button
        bool down = false;  // a key or button going down, or the window gaining the focus
        KeyMods mods;
        unsigned int character = 0;
        ImVec2 pointer{};  // where a mouse button went down or up
        double time = 0.0;
    };
    std::deque<InputEvent> input;  // what the window reported, not yet handed to the toolkit
    std::optional<double> input_clock;  // the time of the input the toolkit has last seen
    std::bitset<MOUSE_BUTTONS> mouse_down;  // the buttons as the toolkit has last seen them
    // Where the toolkit sees the pointer while the queue is behind a click it was handed: the
    // click's place, not wherever the pointer has gone since.
    std::optional<ImVec2> click_pointer;
    Probe* probe = nullptr;
    std::unique_ptr<ImGuiListClipper> clipper;
};

LayerState& state() {
    static LayerState layer;
    return layer;
}

const char* end_of(std::string_view text) {
    return text.data() + text.size();
}

void record(std::string_view text, Tone tone = Tone::Plain, bool enabled = true, bool selected = false) {
    Probe* probe = state().probe;
    if (probe == nullptr) {
        return;
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    probe->items.push_back(ProbeItem{.text = std::string(text),
                                     .x0 = min.x,
                                     .y0 = min.y,
                                     .x1 = max.x,
                                     .y1 = max.y,
                                     .enabled = enabled,
                                     .tone = tone,
                                     .selected = selected,
                                     .value = {},
                                     .hover = false});
}

// The font or colour of a tone, around what is drawn between the two.
void push_tone(Tone tone) {
    switch (tone) {
        case Tone::Plain:
            break;
        case Tone::Weak:
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
            break;
        case Tone::Strong:
            ImGui::PushFont(current_fonts().bold);
            break;
        case Tone::Error:
        case Tone::Warning:
            ImGui::PushStyleColor(ImGuiCol_Text, tone == Tone::Error ? state().error_colour : state().warning_colour);
            break;
    }
}

void pop_tone(Tone tone) {
    if (tone == Tone::Strong) {
        ImGui::PopFont();
    } else if (tone != Tone::Plain) {
        ImGui::PopStyleColor();
    }
}

void draw_text(std::string_view text, Tone tone, bool may_wrap = true) {
    want_glyphs(text);
    const bool wrap = may_wrap && state().grids_open == 0;
    if (wrap) {
        ImGui::PushTextWrapPos(0.0f);
    }
    push_tone(tone);
    ImGui::TextUnformatted(text.data(), end_of(text));
    pop_tone(tone);
    if (wrap) {
        ImGui::PopTextWrapPos();
    }
    record(text, tone);
}

int key_index(Key key) {
    const ImGuiIO& io = ImGui::GetIO();
    switch (key) {
        case Key::F5:
            return KEY_F5_INDEX;
        case Key::Enter:
            return io.KeyMap[ImGuiKey_Enter];
        case Key::Z:
            return io.KeyMap[ImGuiKey_Z];
    }
    return -1;
}

// Key numbers of the window backend (GLFW's).
constexpr int FIRST_NON_PRINTING_KEY = 256;  // Escape, Enter, Tab, Backspace, arrows, F-keys, ...
constexpr int LEFT_SHIFT = 340;
constexpr int LEFT_CONTROL = 341;
constexpr int LEFT_ALT = 342;
constexpr int LEFT_SUPER = 343;
constexpr int RIGHT_SHIFT = 344;
constexpr int RIGHT_CONTROL = 345;
constexpr int RIGHT_ALT = 346;
constexpr int RIGHT_SUPER = 347;
constexpr std::size_t KEY_COUNT = sizeof(ImGuiIO::KeysDown) / sizeof(bool);
// The toolkit wants a time step above 0 for every frame.
constexpr double MIN_FRAME_SECONDS = 1e-4;

bool is_modifier_key(int key) {
    return key >= LEFT_SHIFT && key <= RIGHT_SUPER;
}

// The modifiers held once a modifier key went up or down: the event's own for the others,
// since the window system may report the state from before the event.
KeyMods modifiers_after(const ImGuiIO& io, int key, bool down, KeyMods mods) {
    const auto held = [&](int left, int right) {
        return (left == key || right == key) ? down || io.KeysDown[left == key ? right : left]
                                             : io.KeysDown[left] || io.KeysDown[right];
    };
    if (key == LEFT_CONTROL || key == RIGHT_CONTROL) {
        mods.ctrl = held(LEFT_CONTROL, RIGHT_CONTROL);
    } else if (key == LEFT_SHIFT || key == RIGHT_SHIFT) {
        mods.shift = held(LEFT_SHIFT, RIGHT_SHIFT);
    } else if (key == LEFT_ALT || key == RIGHT_ALT) {
        mods.alt = held(LEFT_ALT, RIGHT_ALT);
    } else {
        mods.super = held(LEFT_SUPER, RIGHT_SUPER);
    }
    return mods;
}

// Whether a key does something of its own in a widget or as a shortcut (Backspace, an
// arrow, F5, Ctrl+V), rather than only typing its character, which comes as a character.
bool edits_with(int key, KeyMods held) {
    return key >= FIRST_NON_PRINTING_KEY || held.ctrl || held.alt || held.super;
}

void set_modifiers(ImGuiIO& io, KeyMods held) {
    io.KeyCtrl = held.ctrl;
    io.KeyShift = held.shift;
    io.KeyAlt = held.alt;
    io.KeySuper = held.super;
}

bool index_pressed(int index, bool with_ctrl) {
    return index >= 0 && ImGui::IsKeyPressed(index, true) && (ImGui::GetIO().KeyCtrl || !with_ctrl);
}

bool pressed(Key key, bool with_ctrl) {
    if (key == Key::Enter && index_pressed(ImGui::GetIO().KeyMap[ImGuiKey_KeyPadEnter], with_ctrl)) {
        return true;
    }
    return index_pressed(key_index(key), with_ctrl);
}

// Dear ImGui keeps the undo history of the one field edited last, by the field's id, and
// takes it up again whenever that field is entered anew, even when the text is no longer the
// one it was typed into: Ctrl+Z would then change text the user never typed, or index past
// the end of a shorter text. The history is kept only together with the text it leads to.
std::string& typed_text() {
    static std::string text;
    return text;
}

void forget_history_of_a_changed_text(ImGuiID field, const std::string& text) {
    const ImGuiContext& context = *ImGui::GetCurrentContext();
    if (context.InputTextState.ID == field && context.ActiveId != field && text != typed_text()) {
        forget_typing_history();
    }
}

void note_typed_text(ImGuiID field, const std::string& text) {
    if (ImGui::GetCurrentContext()->ActiveId == field) {
        typed_text() = text;
    }
}

}  // namespace

void set_scale(float scale) {
    state().scale = scale > 0.0f ? scale : 1.0f;
}

float scale() {
    return state().scale;
}

float px(float points) {
    return points * state().scale;
}

void apply_theme() {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.WindowRounding = 0.0f;
    style.FrameRounding = 3.0f;
    style.GrabRounding = 3.0f;
    style.ScrollbarRounding = 3.0f;
    style.FramePadding = ImVec2(6.0f, 4.0f);
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    style.ScaleAllSizes(state().scale);
    ImGui::GetStyle() = style;
}

void label(std::string_view text, Tone tone) {
    draw_text(text, tone);
}

void row_label(std::string_view text, Tone tone) {
    ImGui::AlignTextToFramePadding();
    draw_text(text, tone, false);
}

namespace {

bool clickable(std::string_view text, bool enabled, bool (*draw)(const char*)) {
    want_glyphs(text);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = draw(std::string(text).c_str());
    ImGui::EndDisabled();
    record(text, Tone::Plain, enabled);
    return clicked && enabled;
}

bool plain_button(const char* text) {
    return ImGui::Button(text);
}

}  // namespace

bool button(std::string_view text, bool enabled) {
    return clickable(text, enabled, plain_button);
}

bool small_button(std::string_view text, bool enabled) {
    return clickable(text, enabled, ImGui::SmallButton);
}

void hover_text(std::string_view text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(px(360.0f));
        ImGui::TextUnformatted(text.data(), end_of(text));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

bool checkbox(std::string_view text, bool& value) {
    want_glyphs(text);
    const bool changed = ImGui::Checkbox(std::string(text).c_str(), &value);
    record(text, Tone::Plain, true, value);
    return changed;
}

bool text_field(std::string_view id, std::string& text, std::string_view hint, float width_points) {
    want_glyphs(text);
    ImGui::SetNextItemWidth(std::max(px(width_points), px(40.0f)));
    const std::string field_id = "##" + std::string(id);
    const ImGuiID field = ImGui::GetID(field_id.c_str());
    forget_history_of_a_changed_text(field, text);
    const bool changed = ImGui::InputTextWithHint(field_id.c_str(), std::string(hint).c_str(), &text);
    note_typed_text(field, text);
    record(id);
    return changed;
}

void forget_typing_history() {
    ImGuiContext& context = *ImGui::GetCurrentContext();
    if (context.InputTextState.ID == 0) {
        return;
    }
    // A field still being edited would go on showing, and write back, the text it holds.
    if (context.ActiveId == context.InputTextState.ID) {
        ImGui::ClearActiveID();
    }
    context.InputTextState.ID = 0;
}

bool selectable(std::string_view text, bool selected) {
    want_glyphs(text);
    const ImVec2 size = ImGui::CalcTextSize(text.data(), end_of(text));
    const bool clicked = ImGui::Selectable(std::string(text).c_str(), selected, 0, ImVec2(size.x, 0.0f));
    record(text, Tone::Plain, true, selected);
    return clicked;
}

void space(float points) {
    ImGui::Dummy(ImVec2(0.0f, px(points)));
}

void separator() {
    ImGui::Separator();
}

void same_row() {
    ImGui::SameLine();
}

float width_left() {
    return ImGui::GetContentRegionAvail().x / state().scale;
}

float button_width(std::string_view text) {
    const ImVec2 size = ImGui::CalcTextSize(text.data(), end_of(text));
    return (size.x + ImGui::GetStyle().FramePadding.x * 2.0f) / state().scale;
}

float text_width(std::string_view text, Tone tone) {
    push_tone(tone);
    const float width = ImGui::CalcTextSize(text.data(), end_of(text)).x / state().scale;
    pop_tone(tone);
    return width;
}

float spacing() {
    return ImGui::GetStyle().ItemSpacing.x / state().scale;
}

void right_to_left(float width_points) {
    ImGui::SameLine();
    const float x = ImGui::GetWindowContentRegionMax().x - px(width_points);
    if (x > ImGui::GetCursorPosX()) {
        ImGui::SetCursorPosX(x);
    }
}

void centred_label(std::string_view text, Tone tone) {
    const float width = ImGui::CalcTextSize(text.data(), end_of(text)).x;
    const float free = ImGui::GetContentRegionAvail().x - width;
    if (free > 0.0f) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free / 2.0f);
    }
    draw_text(text, tone);
}

void begin_root() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    state().bottom_panel_height = 0.0f;
}

void end_root() {
    ImGui::End();
}

void begin_bottom_panel(std::string_view id) {
    const float height = ImGui::GetFrameHeight() + px(12.0f);
    state().bottom_panel_height = height;
    const float top = ImGui::GetWindowHeight() - height;
    ImGui::SetCursorPos(ImVec2(0.0f, top));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    draw->AddLine(ImVec2(origin.x, origin.y + top), ImVec2(origin.x + ImGui::GetWindowWidth(), origin.y + top),
                  ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(8.0f), px(6.0f)));
    ImGui::BeginChild(std::string(id).c_str(), ImVec2(0.0f, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
}

void end_bottom_panel() {
    ImGui::EndChild();
}

void begin_central_panel() {
    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    const float height = ImGui::GetWindowHeight() - state().bottom_panel_height;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(8.0f), px(8.0f)));
    ImGui::BeginChild("##central", ImVec2(0.0f, std::max(height, 1.0f)), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
}

void end_central_panel() {
    ImGui::EndChild();
}

void begin_scroll_area(std::string_view id) {
    ImGui::BeginChild(std::string(id).c_str(), ImVec2(0.0f, 0.0f));
    ImGuiWindow* area = ImGui::GetCurrentWindow();
    if (state().probe != nullptr && area->ScrollbarY) {
        const ImRect bar = ImGui::GetWindowScrollbarRect(area, ImGuiAxis_Y);
        state().probe->items.push_back(ProbeItem{.text = std::string(id) + " scrollbar",
                                                 .x0 = bar.Min.x,
                                                 .y0 = bar.Min.y,
                                                 .x1 = bar.Max.x,
                                                 .y1 = bar.Max.y,
                                                 .value = {}});
    }
}

void end_scroll_area() {
    ImGui::EndChild();
}

bool begin_grid(std::string_view id, std::initializer_list<Column> columns, float column_spacing, float row_spacing) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(px(column_spacing) / 2.0f, px(row_spacing) / 2.0f));
    // The last column's text would end right at a vertical scroll bar beside the grid: the
    // grid leaves it the room a cell leaves its neighbour.
    const float bar_gap = ImGui::GetCurrentWindow()->ScrollbarY ? px(column_spacing) / 2.0f : 0.0f;
    const bool open = ImGui::BeginTable(std::string(id).c_str(), static_cast<int>(columns.size()),
                                        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp,
                                        ImVec2(-bar_gap, 0.0f));
    ImGui::PopStyleVar();
    if (!open) {
        return false;
    }
    ++state().grids_open;
    // A table that cannot be resized keeps a fixed column at the width it is given, where it
    // would otherwise fit the column to the cells drawn in this frame.
    for (Column column : columns) {
        if (column.width == Column::Width::Fixed) {
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, std::max(px(column.size), 1.0f));
        } else {
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch, std::max(column.size, 0.01f));
        }
    }
    return true;
}

void grid_row() {
    ImGui::TableNextRow();
}

void grid_cell() {
    ImGui::TableNextColumn();
}

void end_grid() {
    ImGui::EndTable();
    --state().grids_open;
}

void line_label(std::string_view text, Tone tone) {
    std::string marked;
    if (!is_one_line(text)) {
        marked = one_line_text(text);
        text = marked;
    }
    want_glyphs(text);
    push_tone(tone);
    const ImFont* font = ImGui::GetFont();
    const float font_size = ImGui::GetFontSize();
    const float room = ImGui::GetContentRegionAvail().x;
    float width = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, text.data(), end_of(text)).x;
    std::string cut;
    if (width > room) {
        static constexpr std::string_view ELLIPSIS = "\u2026";
        want_glyphs(ELLIPSIS);
        const float ellipsis = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, ELLIPSIS.data(), end_of(ELLIPSIS)).x;
        const char* end = text.data();
        width = font->CalcTextSizeA(font_size, std::max(room - ellipsis, 0.0f), 0.0f, text.data(), end_of(text), &end).x +
                ellipsis;
        cut.assign(text.data(), end);
        cut += ELLIPSIS;
    }
    const std::string_view shown = cut.empty() ? text : std::string_view(cut);
    // As the toolkit draws a one-line text, with the width measured above rather than again.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
    const ImVec2 size(IM_FLOOR(width + 0.99999f), font_size);
    ImGui::ItemSize(size, 0.0f);
    if (ImGui::ItemAdd(ImRect(at, ImVec2(at.x + size.x, at.y + size.y)), 0)) {
        ImGui::RenderText(at, shown.data(), end_of(shown), false);
    }
    pop_tone(tone);
    record(text, tone);
    if (state().probe != nullptr) {
        state().probe->items.back().value = std::string(shown);
    }
    if (!cut.empty() && ImGui::IsItemHovered()) {
        hover_text(text);
        if (state().probe != nullptr) {
            state().probe->items.push_back(state().probe->items.back());
            state().probe->items.back().hover = true;
        }
    }
}

namespace detail {

void clipper_begin(std::size_t count) {
    auto& clipper = state().clipper;
    clipper = std::make_unique<ImGuiListClipper>();
    clipper->Begin(static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(INT32_MAX))));
}

bool clipper_step(int& first, int& last) {
    auto& clipper = state().clipper;
    if (!clipper->Step()) {
        return false;
    }
    first = clipper->DisplayStart;
    last = clipper->DisplayEnd;
    return true;
}

void clipper_end() {
    state().clipper.reset();
}

}  // namespace detail

bool key_pressed(Key key) {
    return pressed(key, false);
}

bool ctrl_key_pressed(Key key) {
    return pressed(key, true);
}

bool widget_has_focus() {
    return ImGui::IsAnyItemActive() || ImGui::GetIO().WantTextInput;
}

void queue_key(int key_index, bool down, KeyMods mods, double time) {
    state().input.push_back(LayerState::InputEvent{
        .kind = LayerState::InputEvent::Kind::Key, .key = key_index, .down = down, .mods = mods, .time = time});
}

void queue_character(unsigned int character, double time) {
    state().input.push_back(LayerState::InputEvent{
        .kind = LayerState::InputEvent::Kind::Character, .mods = {}, .character = character, .time = time});
}

void queue_focus(bool focused, double time) {
    state().input.push_back(
        LayerState::InputEvent{.kind = LayerState::InputEvent::Kind::Focus, .down = focused, .mods = {}, .time = time});
}

void queue_mouse_button(int button, bool down, KeyMods mods, float x, float y, double time) {
    if (button < 0 || static_cast<std::size_t>(button) >= MOUSE_BUTTONS) {
        return;
    }
    state().input.push_back(LayerState::InputEvent{.kind = LayerState::InputEvent::Kind::MouseButton,
                                                   .key = button,
                                                   .down = down,
                                                   .mods = mods,
                                                   .pointer = ImVec2(x, y),
                                                   .time = time});
}

bool feed_input(double now) {
    ImGuiIO& io = ImGui::GetIO();
    auto& input = state().input;
    std::bitset<KEY_COUNT> changed;  // keys changed in this frame
    bool key_went_down = false;  // a key other than a modifier
    bool edit_key_went_down = false;
    bool handed = false;
    double input_time = now;
    bool clicked = false;
    while (!input.empty()) {
        const LayerState::InputEvent& event = input.front();
        if (event.kind == LayerState::InputEvent::Kind::MouseButton) {
            // A click moves the keyboard to what it lands on, and a field let go in the frame
            // of the click ignores that frame's keys: what was typed before it has its frame
            // first, and what comes after it waits for the next.
            if (handed) {
                break;
            }
            state().mouse_down.set(static_cast<std::size_t>(event.key), event.down);
            // The modifiers as the click found them: a modifier let go while another
            // window had the focus is reported by no key of its own.
            set_modifiers(io, event.mods);
            state().click_pointer = event.pointer;
            clicked = true;
            input_time = event.time;
            input.pop_front();
            handed = true;
            break;
        }
        if (event.kind == LayerState::InputEvent::Kind::Character) {
            if (edit_key_went_down) {
                break;
            }
            io.AddInputCharacter(event.character);
        } else if (event.kind == LayerState::InputEvent::Kind::Focus) {
            // The toolkit lets go of every key at its next frame when the window loses the
            // focus; keys handed before that would be lost with them.
            if (!event.down && changed.any()) {
                break;
            }
            io.AddFocusEvent(event.down);
            if (!event.down) {
                input_time = event.time;
                input.pop_front();
                handed = true;
                break;
            }
        } else if (event.key >= 0 && static_cast<std::size_t>(event.key) < changed.size() &&
                   io.KeysDown[event.key] != event.down) {
            const bool modifier = is_modifier_key(event.key);
            const KeyMods held = modifier ? modifiers_after(io, event.key, event.down, event.mods) : event.mods;
            const bool edits = !modifier && edits_with(event.key, held);
            // A modifier that changes after a key went down would change what that key does,
            // and a text field acts on one key of a frame.
            if ((modifier && key_went_down) || (edits && event.down && edit_key_went_down) ||
                (changed.test(static_cast<std::size_t>(event.key)) && (modifier || edits))) {
                break;
            }
            io.KeysDown[event.key] = event.down;
            changed.set(static_cast<std::size_t>(event.key));
            set_modifiers(io, held);
            key_went_down |= event.down && !modifier;
            edit_key_went_down |= event.down && edits;
        }
        input_time = event.time;
        input.pop_front();
        handed = true;
    }
    if (input.empty()) {
        input_time = now;
    }
    for (std::size_t button = 0; button < MOUSE_BUTTONS; ++button) {
        io.MouseDown[button] = state().mouse_down.test(button);
    }
    auto& click_pointer = state().click_pointer;
    if (input.empty() && !clicked) {
        click_pointer.reset();
    }
    if (click_pointer) {
        io.MousePos = *click_pointer;
    }
    auto& clock = state().input_clock;
    if (clock) {
        io.DeltaTime = static_cast<float>(std::max(input_time - *clock, MIN_FRAME_SECONDS));
    }
    clock = std::max(input_time, clock.value_or(input_time));
    return handed;
}

bool input_pending() {
    return !state().input.empty();
}

void request_repaint_within(double seconds) {
    auto& wanted = state().repaint_within;
    wanted = wanted ? std::min(*wanted, seconds) : seconds;
}

std::optional<double> take_repaint_request() {
    return std::exchange(state().repaint_within, std::nullopt);
}

void configure_context() {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;
}

void begin_headless(float width, float height) {
    ImGui::CreateContext();
    configure_context();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    // The GLFW backend's key numbers.
    const std::pair<ImGuiKey, int> keys[]{
        {ImGuiKey_Tab, 258},      {ImGuiKey_LeftArrow, 263}, {ImGuiKey_RightArrow, 262},
        {ImGuiKey_UpArrow, 265},  {ImGuiKey_DownArrow, 264}, {ImGuiKey_Home, 268},
        {ImGuiKey_End, 269},      {ImGuiKey_Delete, 261},    {ImGuiKey_Backspace, 259},
        {ImGuiKey_Enter, 257},    {ImGuiKey_KeyPadEnter, 335}, {ImGuiKey_Escape, 256},
        {ImGuiKey_A, 65},         {ImGuiKey_Z, 90},
    };
    for (const auto& [key, index] : keys) {
        io.KeyMap[key] = index;
    }
    set_headless_scale(1.0f);
}

void set_headless_scale(float content_scale) {
    set_scale(content_scale);
    apply_theme();
    load_fonts(14.0f * scale());
    unsigned char* pixels = nullptr;
    int atlas_width = 0;
    int atlas_height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);
}

void end_headless() {
    set_probe(nullptr);
    take_repaint_request();
    state().input.clear();
    state().input_clock.reset();
    state().mouse_down.reset();
    state().click_pointer.reset();
    ImGui::DestroyContext();
}

const ProbeItem* Probe::find(std::string_view text) const {
    for (const ProbeItem& item : items) {
        if (item.text == text) {
            return &item;
        }
    }
    return nullptr;
}

void set_probe(Probe* probe) {
    state().probe = probe;
}

// Widgets of the editing tabs (Rules, Schedule) and the Undo tab's rows.

namespace {

constexpr float GROUP_FRAME_MARGIN = 6.0f;

bool in_disabled_scope() {
    return (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

void record_value(std::string text, ImVec2 min, ImVec2 max, std::string value) {
    Probe* probe = state().probe;
    if (probe == nullptr) {
        return;
    }
    probe->items.push_back(ProbeItem{.text = std::move(text),
                                     .x0 = min.x,
                                     .y0 = min.y,
                                     .x1 = max.x,
                                     .y1 = max.y,
                                     .enabled = !in_disabled_scope(),
                                     .tone = Tone::Plain,
                                     .selected = false,
                                     .value = std::move(value),
                                     .hover = false});
}

// The suffix goes into a printf format, where a '%' of its own must be doubled.
std::string value_format(const char* conversion, std::string_view suffix) {
    std::string format = conversion;
    for (const char c : suffix) {
        format += c;
        if (c == '%') {
            format += '%';
        }
    }
    return format;
}

// A typed text as a whole number of [min, max]: blanks around it and a sign are allowed,
// a number beyond an end is brought to that end; any other text is none.
template <class T>
std::optional<T> typed_whole_number(std::string_view text, T min, T max) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    T number = 0;
    bool beyond_max = false;
    for (const char c : text) {
        const T digit = static_cast<T>(c - '0');
        if (number > (std::numeric_limits<T>::max() - digit) / 10) {
            beyond_max = true;
            break;
        }
        number = number * 10 + digit;
    }
    if (negative && (beyond_max || number != 0)) {
        return min;
    }
    return beyond_max ? max : std::clamp(number, min, max);
}

// The text a number field turns into on a double click, Ctrl+click or Tab, as the toolkit
// draws it, but read as a whole number: the toolkit would drop letters and the exponent of
// "1e3" and take "-1" for the largest number there is. A text that is no whole number
// leaves the value it had when the typing began.
template <class T>
bool typed_value(ImGuiID field, const char* label, ImGuiDataType type, const char* conversion, T& value, T min,
                 T max) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImRect frame(window->DC.CursorPos,
                       ImVec2(window->DC.CursorPos.x + ImGui::CalcItemWidth(),
                              window->DC.CursorPos.y + ImGui::GetFrameHeight()));
    ImGui::ItemSize(frame, ImGui::GetStyle().FramePadding.y);
    if (!ImGui::ItemAdd(frame, field, &frame, ImGuiItemFlags_Inputable)) {
        return false;
    }
    char text[64];
    ImGui::DataTypeFormatString(text, sizeof text, type, &value, conversion);
    if (!ImGui::TempInputText(frame, field, label, text, sizeof text,
                              ImGuiInputTextFlags{ImGuiInputTextFlags_AutoSelectAll} | ImGuiInputTextFlags_NoMarkEdited)) {
        return false;
    }
    const T before = value;
    const char* initial = ImGui::GetCurrentContext()->InputTextState.InitialTextA.Data;
    const auto typed = typed_whole_number<T>(text, min, max);
    const auto at_start = typed_whole_number<T>(initial != nullptr ? initial : "", min, max);
    value = typed ? *typed : at_start.value_or(before);
    if (value == before) {
        return false;
    }
    ImGui::MarkItemEdited(field);
    return true;
}

template <class T>
bool drag_value(std::string_view id, ImGuiDataType type, const char* conversion, T& value, T min, T max,
                std::string_view suffix) {
    const T stored = value;
    value = std::clamp(value, min, max);
    const std::string format = value_format(conversion, suffix);
    want_glyphs(format);
    char text[64];
    ImGui::DataTypeFormatString(text, sizeof text, type, &max, format.c_str());
    ImGui::SetNextItemWidth(ImGui::CalcTextSize(text).x + ImGui::GetStyle().FramePadding.x * 2.0f);
    const std::string label = "##" + std::string(id);
    const ImGuiID field = ImGui::GetID(label.c_str());
    bool edited = false;
    if (ImGui::TempInputIsActive(field)) {
        edited = typed_value(field, label.c_str(), type, conversion, value, min, max);
    } else {
        // The toolkit's speed is per pixel of drag; a point is `scale` pixels.
        edited = ImGui::DragScalar(label.c_str(), type, &value, DRAG_SPEED_PER_POINT / state().scale, &min, &max,
                                   format.c_str(), ImGuiSliderFlags_AlwaysClamp);
    }
    if (state().probe != nullptr) {
        ImGui::DataTypeFormatString(text, sizeof text, type, &value, format.c_str());
        record_value(std::string(id), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text);
    }
    return edited || value != stored;
}

struct OpenGroupFrame {
    ImVec2 start;
    float width = 0.0f;
    float work_right = 0.0f;
    float content_right = 0.0f;
    ImGuiID id = 0;
    float skipped_height = 0.0f;  // above 0: out of view, its contents not drawn
};

std::vector<OpenGroupFrame>& open_group_frames() {
    static std::vector<OpenGroupFrame> frames;
    return frames;
}

}  // namespace

void wrapped_row_label(std::string_view text, Tone tone, float width_points) {
    ImGui::AlignTextToFramePadding();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(px(width_points), px(40.0f)));
    draw_text(text, tone, false);
    ImGui::PopTextWrapPos();
}

bool fits_beside(float width_points) {
    const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + px(width_points);
    return right <= ImGui::GetCurrentWindow()->ContentRegionRect.Max.x;
}

bool choice(std::string_view text, bool selected) {
    want_glyphs(text);
    const bool clicked = ImGui::Selectable(std::string(text).c_str(), selected);
    record(text, Tone::Plain, true, selected);
    return clicked;
}

float combo_width(std::string_view longest) {
    const ImGuiStyle& style = ImGui::GetStyle();
    return (ImGui::CalcTextSize(longest.data(), end_of(longest)).x + style.FramePadding.x * 2.0f +
            style.ItemInnerSpacing.x + ImGui::GetFrameHeight()) /
           state().scale;
}

bool drag_u32(std::string_view id, std::uint32_t& value, std::uint32_t min, std::uint32_t max,
              std::string_view suffix) {
    return drag_value(id, ImGuiDataType_U32, "%u", value, min, max, suffix);
}

bool drag_u64(std::string_view id, std::uint64_t& value, std::uint64_t min, std::uint64_t max,
              std::string_view suffix) {
    static_assert(sizeof(ImU64) == sizeof(std::uint64_t));
    return drag_value(id, ImGuiDataType_U64, "%llu", value, min, max, suffix);
}

bool begin_group_frame() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    OpenGroupFrame frame{.start = window->DC.CursorPos,
                         .width = ImGui::GetContentRegionAvail().x,
                         .work_right = window->WorkRect.Max.x,
                         .content_right = window->ContentRegionRect.Max.x,
                         .id = window->GetID("##group_frame"),
                         .skipped_height = 0.0f};
    // While a widget of this area is being edited, every frame is drawn: a widget that is
    // not drawn for a frame loses the keyboard, and Tab would stop at the last one in view.
    const ImGuiContext& context = *ImGui::GetCurrentContext();
    const bool editing_here = context.ActiveId != 0 && context.ActiveIdWindow == window;
    const float known_height = window->StateStorage.GetFloat(frame.id, 0.0f);
    if (known_height > 0.0f && !editing_here &&
        !ImGui::IsRectVisible(frame.start, ImVec2(frame.start.x + frame.width, frame.start.y + known_height))) {
        frame.skipped_height = known_height;
        open_group_frames().push_back(frame);
        return false;
    }
    open_group_frames().push_back(frame);
    const float margin = px(GROUP_FRAME_MARGIN);
    ImGui::SetCursorScreenPos(ImVec2(frame.start.x + margin, frame.start.y + margin));
    ImGui::BeginGroup();
    // The toolkit's groups have no right edge of their own: narrowing the area's right edge
    // makes the available width and right-to-left rows stop at the frame's inner margin.
    const float inner_right = frame.start.x + frame.width - margin;
    window->WorkRect.Max.x = inner_right;
    window->ContentRegionRect.Max.x = inner_right;
    return true;
}

void end_group_frame() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const OpenGroupFrame frame = open_group_frames().back();
    open_group_frames().pop_back();
    if (frame.skipped_height > 0.0f) {
        ImGui::ItemSize(ImVec2(frame.width, frame.skipped_height));
        return;
    }
    window->WorkRect.Max.x = frame.work_right;
    window->ContentRegionRect.Max.x = frame.content_right;
    ImGui::EndGroup();
    const ImVec2 end(frame.start.x + frame.width, ImGui::GetItemRectMax().y + px(GROUP_FRAME_MARGIN));
    if (ImGui::IsRectVisible(frame.start, end)) {
        window->DrawList->AddRect(frame.start, end, ImGui::GetColorU32(ImGuiCol_Border),
                                  ImGui::GetStyle().FrameRounding, 0, px(1.0f));
    }
    window->StateStorage.SetFloat(frame.id, end.y - frame.start.y);
    ImGui::SetCursorScreenPos(frame.start);
    ImGui::ItemSize(ImRect(frame.start, end));
}

void begin_disabled(bool disabled) {
    ImGui::BeginDisabled(disabled);
}

void end_disabled() {
    ImGui::EndDisabled();
}

void push_id(std::size_t index) {
    // As a pointer-sized key, so that no index is cut to 32 bits.
    ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(index)));
}

void pop_id() {
    ImGui::PopID();
}

const ProbeItem* Probe::find(std::string_view text, std::size_t nth) const {
    for (const ProbeItem& item : items) {
        if (item.text == text && nth-- == 0) {
            return &item;
        }
    }
    return nullptr;
}

std::size_t Probe::count(std::string_view text) const {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [&](const ProbeItem& item) { return item.text == text; }));
}

namespace detail {

bool combo_begin(std::string_view word, std::size_t index, std::string_view shown, float width_points) {
    want_glyphs(shown);
    ImGui::PushID(word.data(), end_of(word));
    push_id(index);
    // Recorded before the popup opens: once it is open, the last item is the popup's.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    record_value(std::string(word) + " " + std::to_string(index), min,
                 ImVec2(min.x + px(width_points), min.y + ImGui::GetFrameHeight()), std::string(shown));
    ImGui::SetNextItemWidth(px(width_points));
    bool open = ImGui::BeginCombo("##combo", std::string(shown).c_str());
    // Without keyboard navigation the toolkit closes a popup only on a click elsewhere.
    if (open && index_pressed(ImGui::GetIO().KeyMap[ImGuiKey_Escape], false)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndCombo();
        open = false;
    }
    if (!open) {
        pop_id();
        ImGui::PopID();
    }
    return open;
}

void combo_end(bool open) {
    if (open) {
        ImGui::EndCombo();
        pop_id();
        ImGui::PopID();
    }
}

}  // namespace detail

}  // namespace sortbay::ui
