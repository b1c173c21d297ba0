#include "app/fonts.hpp"

#include <imgui.h>

namespace sortbay {

namespace {
Fonts loaded;
}

Fonts load_fonts(float pixel_size) {
    ImFontConfig config;
    config.SizePixels = pixel_size;
    ImGui::GetIO().Fonts->Clear();
    loaded.regular = ImGui::GetIO().Fonts->AddFontDefault(&config);
    loaded.bold = loaded.regular;
    return loaded;
}

void want_glyphs(std::string_view) {}

std::optional<Fonts> rebuild_fonts_if_needed() {
    return std::nullopt;
}

Fonts current_fonts() {
    return loaded;
}

}  // namespace sortbay
