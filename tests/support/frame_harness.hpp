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

    void frame(App& app);
    // One frame in which these keys go down (and up again before the next one).
    void press(App& app, const std::vector<int>& keys, bool ctrl = false, bool shift = false);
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

    ui::Probe probe;
    // What the frame drew in which the last click or drag was let go, before the frame
    // that shows its result.
    ui::Probe release_frame;
};

inline constexpr int KEY_ENTER = 257;
inline constexpr int KEY_Z = 90;
inline constexpr int KEY_A = 65;
inline constexpr int KEY_ESCAPE = 256;
inline constexpr int KEY_BACKSPACE = 259;
inline constexpr int KEY_END = 269;
inline constexpr int KEY_HOME = 268;
inline constexpr int KEY_F5 = ui::KEY_F5_INDEX;

}  // namespace sortbay::test
