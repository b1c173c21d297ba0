#pragma once

#include <imgui.h>

#include "app/fonts.hpp"
#include "app/ui.hpp"

namespace sortbay::bench {

// Dear ImGui without a backend, at the window's opening size, with its theme and fonts, so
// that a frame of `update` can be timed on its own.
struct HeadlessContext {
    HeadlessContext() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(720, 560);
        io.DeltaTime = 1.0f / 60.0f;
        ui::apply_theme();
        load_fonts(14.0f);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessContext() { ImGui::DestroyContext(); }
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;
};

}  // namespace sortbay::bench
