#pragma once

#include <optional>
#include <string_view>

struct ImFont;

namespace sortbay {

struct Fonts {
    ImFont* regular = nullptr;
    ImFont* bold = nullptr;
};

Fonts load_fonts(float pixel_size);
void want_glyphs(std::string_view text);
std::optional<Fonts> rebuild_fonts_if_needed();
Fonts current_fonts();

}  // namespace sortbay
