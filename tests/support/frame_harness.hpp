#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/ui.hpp"

namespace sortbay::test {

// Dear ImGui with no backend: a built font atlas, a display of the window's size and keys
// as the window's backend numbers them. Each frame runs the App's update and records what
// it drew in `probe`.
class FrameHarness {
public:
    // The size is in pixels: a window of 720 x 560 points at a content scale of 2 is 1440 x 1120.
    explicit FrameHarness(float width = 720, float height = 560, float scale = 1);
    ~FrameHarness();
    FrameHarness(const FrameHarness&) = delete;
    FrameHarness& operator=(const FrameHarness&) = delete;

    // One frame, handed what the window queued since the last one (as much of it as a frame
    // takes), which lasts `seconds_per_frame`.
    void frame(App& app);
    // These keys go down with the modifiers held and up again, all before the next frame;
    // then frames until the window's queue is empty.
    void press(App& app, const std::vector<int>& keys, bool ctrl = false, bool shift = false);
    // What the window system reports, queued for the frames to come, `after` seconds into
    // the frame drawn last.
    void queue_key(int key, bool down, ui::KeyMods mods = {}, double after = 0);
    void queue_tap(int key, ui::KeyMods mods = {}, double after = 0);
    void queue_text(std::string_view text, double after = 0);
    void queue_focus(bool focused, double after = 0);
    // A click of the left button on the widget drawn with `text` in the last frame, queued
    // like the keys: pressed and released, with the pointer resting on the widget.
    void queue_click(std::string_view text, std::size_t nth = 0, double after = 0);
    // Frames until the window's queue is empty; how many it took.
    int drain(App& app);
    // Moves the mouse onto the widget drawn with `text` in the last frame, then presses and
    // releases it; one more frame then shows what the click did. Fails the test when no
    // such widget was drawn. `nth` picks among widgets of the same text (a card's "Remove").
    void click(App& app, std::string_view text, std::size_t nth = 0);
    // Presses the widget drawn with `text`, moves the mouse `dx` pixels to the right in
    // `steps` frames and releases it; one more frame then shows what the drag did.
    void drag(App& app, std::string_view text, std::size_t nth, float dx, int steps);
    // Moves the mouse onto the widget drawn with `text` in the last frame and turns the wheel
    // by `notches` in one frame (negative: down the list), then draws one more frame.
    void scroll(App& app, std::string_view text, float notches);
    // Characters typed into the widget holding the keyboard, in one frame.
    void type(App& app, std::string_view text);

    double seconds_per_frame = 1.0 / 60;

    ui::Probe probe;
    // What the frame drew in which the last click or drag was let go, before the frame
    // that shows its result.
    ui::Probe release_frame;

private:
    double clock_ = 0;
};

inline constexpr int KEY_ENTER = 257;
inline constexpr int KEY_Z = 90;
inline constexpr int KEY_A = 65;
inline constexpr int KEY_ESCAPE = 256;
inline constexpr int KEY_BACKSPACE = 259;
inline constexpr int KEY_END = 269;
inline constexpr int KEY_HOME = 268;
inline constexpr int KEY_DELETE = 261;
inline constexpr int KEY_LEFT = 263;
inline constexpr int KEY_RIGHT = 262;
inline constexpr int KEY_TAB = 258;
inline constexpr int KEY_LEFT_SHIFT = 340;
inline constexpr int KEY_LEFT_CONTROL = 341;
inline constexpr int KEY_F5 = ui::KEY_F5_INDEX;

}  // namespace sortbay::test
