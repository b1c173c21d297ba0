/*
 * Drives Dear ImGui frames with no window for UI tests. Each frame clears the probe, advances a
 * simulated clock by `seconds_per_frame`, feeds in queued input timed against that clock, and runs
 * the app's update. Helpers either queue timed events that later frames consume (`press`,
 * `queue_*`, `drain`), or set the mouse position and wheel directly and step frames themselves
 * (`drag`, `scroll`). Widgets are found in the probe of the last frame drawn, so a frame must be
 * drawn before any click, drag or scroll.
 */
#include "support/frame_harness.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/fonts.hpp"

namespace sortbay::test {

FrameHarness::FrameHarness(float width, float height, float scale) {
    ui::begin_headless(width, height);
    ui::set_headless_scale(scale);
    ui::set_probe(&probe);
}

FrameHarness::~FrameHarness() {
    ui::end_headless();
}

void FrameHarness::frame(App& app) {
    if (rebuild_fonts_if_needed()) {
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // After a font rebuild, this builds the atlas texture data, which Dear ImGui needs before
        // it starts a new frame.
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    // Cleared so the probe holds only what this frame draws.
    probe.items.clear();
    clock_ += seconds_per_frame;
    ui::feed_input(clock_);
    ImGui::NewFrame();
    update(app);
    ImGui::Render();
}

// Modifiers go down first and come up last. Each event carries the modifiers held at that moment.
// For Ctrl+Shift+Z: Ctrl down (none held), Shift down (Ctrl held), Z down and up (both held),
// Shift up (both held), Ctrl up (Ctrl held).
void FrameHarness::press(App& app, const std::vector<int>& keys, bool ctrl, bool shift) {
    ui::KeyMods held;
    if (ctrl) {
        queue_key(KEY_LEFT_CONTROL, true, held);
        held.ctrl = true;
    }
    if (shift) {
        queue_key(KEY_LEFT_SHIFT, true, held);
        held.shift = true;
    }
    for (int key : keys) {
        queue_key(key, true, held);
    }
    for (int key : keys) {
        queue_key(key, false, held);
    }
    if (shift) {
        queue_key(KEY_LEFT_SHIFT, false, held);
        held.shift = false;
    }
    if (ctrl) {
        queue_key(KEY_LEFT_CONTROL, false, held);
    }
    drain(app);
}

void FrameHarness::queue_key(int key, bool down, ui::KeyMods mods, double after) {
    // `after` is measured from the current clock, which is the time of the last frame drawn.
    ui::queue_key(key, down, mods, clock_ + after);
}

void FrameHarness::queue_tap(int key, ui::KeyMods mods, double after) {
    queue_key(key, true, mods, after);
    queue_key(key, false, mods, after);
}

void FrameHarness::queue_text(std::string_view text, double after) {
    // As the toolkit decodes UTF-8, one character at a time.
    const std::string whole(text);
    for (const char* at = whole.c_str(); *at != '\0';) {
        unsigned int character = 0;
        // Advances by the number of bytes the decoder consumed for one character.
        at += ImTextCharFromUtf8(&character, at, nullptr);
        ui::queue_character(character, clock_ + after);
    }
}

void FrameHarness::queue_focus(bool focused, double after) {
    ui::queue_focus(focused, clock_ + after);
}

void FrameHarness::queue_click(std::string_view text, std::size_t nth, double after) {
    const ui::ProbeItem* item = probe.find(text, nth);
    ASSERT_NE(item, nullptr) << "no widget \"" << text << "\" #" << nth << " in the last frame";
    // Aims at the centre of the widget's rectangle: x0 10 and x1 50 give x 30.
    const float x = (item->x0 + item->x1) / 2;
    const float y = (item->y0 + item->y1) / 2;
    ui::queue_mouse_button(0, true, {}, x, y, clock_ + after);
    ui::queue_mouse_button(0, false, {}, x, y, clock_ + after);
}

int FrameHarness::drain(App& app) {
    int frames = 0;
    // Frames are drawn until the window's queue is empty.
    while (ui::input_pending()) {
        frame(app);
        ++frames;
    }
    return frames;
}

void FrameHarness::click(App& app, std::string_view text, std::size_t nth) {
    // A click is a drag with no movement and zero steps.
    drag(app, text, nth, 0, 0);
}

void FrameHarness::drag(App& app, std::string_view text, std::size_t nth, float dx, int steps) {
    const ui::ProbeItem* item = probe.find(text, nth);
    ASSERT_NE(item, nullptr) << "no widget \"" << text << "\" #" << nth << " in the last frame";
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((item->x0 + item->x1) / 2, (item->y0 + item->y1) / 2);
    // One frame with the pointer already in place, so the widget is hovered before the button goes
    // down.
    frame(app);
    ui::queue_mouse_button(0, true, {}, io.MousePos.x, io.MousePos.y, clock_);
    frame(app);
    for (int step = 0; step < steps; ++step) {
        // Each step moves `dx / steps` pixels: dx 30 over 3 steps is 10 pixels per frame.
        io.MousePos.x += dx / static_cast<float>(steps);
        frame(app);
    }
    ui::queue_mouse_button(0, false, {}, io.MousePos.x, io.MousePos.y, clock_);
    frame(app);
    // Taken after the release frame and before the frame that shows the result.
    release_frame = probe;
    frame(app);
}

void FrameHarness::scroll(App& app, std::string_view text, float notches) {
    const ui::ProbeItem* item = probe.find(text);
    ASSERT_NE(item, nullptr) << "no widget \"" << text << "\" in the last frame";
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((item->x0 + item->x1) / 2, (item->y0 + item->y1) / 2);
    frame(app);
    // The wheel is set for a single frame and then zeroed, or it would keep scrolling in every
    // later frame.
    io.MouseWheel = notches;
    frame(app);
    io.MouseWheel = 0;
    frame(app);
}

void FrameHarness::type(App& app, std::string_view text) {
    // The characters are stamped at the current clock, so the next frame takes them in.
    queue_text(text);
    frame(app);
}

}  // namespace sortbay::test
