#include "support/frame_harness.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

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
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    probe.items.clear();
    ImGui::NewFrame();
    update(app);
    ImGui::Render();
    ui::end_frame_input();
}

void FrameHarness::press(App& app, const std::vector<int>& keys, bool ctrl, bool shift) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    for (int key : keys) {
        io.KeysDown[key] = true;
    }
    frame(app);
    for (int key : keys) {
        io.KeysDown[key] = false;
    }
    io.KeyCtrl = false;
    io.KeyShift = false;
    frame(app);
}

void FrameHarness::click(App& app, std::string_view text, std::size_t nth) {
    drag(app, text, nth, 0, 0);
}

void FrameHarness::drag(App& app, std::string_view text, std::size_t nth, float dx, int steps) {
    const ui::ProbeItem* item = probe.find(text, nth);
    ASSERT_NE(item, nullptr) << "no widget \"" << text << "\" #" << nth << " in the last frame";
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((item->x0 + item->x1) / 2, (item->y0 + item->y1) / 2);
    frame(app);
    io.MouseDown[0] = true;
    frame(app);
    for (int step = 0; step < steps; ++step) {
        io.MousePos.x += dx / static_cast<float>(steps);
        frame(app);
    }
    io.MouseDown[0] = false;
    frame(app);
    release_frame = probe;
    frame(app);
}

void FrameHarness::scroll(App& app, std::string_view text, float notches) {
    const ui::ProbeItem* item = probe.find(text);
    ASSERT_NE(item, nullptr) << "no widget \"" << text << "\" in the last frame";
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((item->x0 + item->x1) / 2, (item->y0 + item->y1) / 2);
    frame(app);
    io.MouseWheel = notches;
    frame(app);
    io.MouseWheel = 0;
    frame(app);
}

void FrameHarness::type(App& app, std::string_view text) {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame(app);
}

}  // namespace sortbay::test
