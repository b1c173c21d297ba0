#include "support/frame_harness.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/fonts.hpp"

namespace sortbay::test {

FrameHarness::FrameHarness(float width, float height) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    // The key numbers of the GLFW backend.
    io.KeyMap[ImGuiKey_Tab] = 258;
    io.KeyMap[ImGuiKey_LeftArrow] = 263;
    io.KeyMap[ImGuiKey_RightArrow] = 262;
    io.KeyMap[ImGuiKey_UpArrow] = 265;
    io.KeyMap[ImGuiKey_DownArrow] = 264;
    io.KeyMap[ImGuiKey_Home] = 268;
    io.KeyMap[ImGuiKey_End] = 269;
    io.KeyMap[ImGuiKey_Delete] = 261;
    io.KeyMap[ImGuiKey_Backspace] = KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Enter] = KEY_ENTER;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 335;
    io.KeyMap[ImGuiKey_Escape] = KEY_ESCAPE;
    io.KeyMap[ImGuiKey_A] = KEY_A;
    io.KeyMap[ImGuiKey_Z] = KEY_Z;
    ui::set_scale(1.0f);
    ui::apply_theme();
    load_fonts(14.0f);
    unsigned char* pixels = nullptr;
    int atlas_width = 0;
    int atlas_height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);
    ui::set_probe(&probe);
}

FrameHarness::~FrameHarness() {
    ui::set_probe(nullptr);
    ui::take_repaint_request();
    ui::end_frame_input();
    ImGui::DestroyContext();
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

void FrameHarness::type(App& app, std::string_view text) {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame(app);
}

}  // namespace sortbay::test
