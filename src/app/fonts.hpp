#pragma once

#include <optional>
#include <string_view>

struct ImFont;

namespace sortbay {

// Both pointers belong to ImGui::GetIO().Fonts and die with its next rebuild: keep the
// latest Fonts returned, never an older one.
struct Fonts {
    ImFont* regular = nullptr;  // DejaVu Sans, or ImGui's built-in font when no system font is found
    ImFont* bold = nullptr;     // DejaVu Sans Bold (falls back to regular)
};

// Fills ImGui::GetIO().Fonts (the current context) with the fonts at `pixel_size` (the
// caller passes e.g. 15 * content scale), builds the atlas in memory and sets io.FontDefault
// to the regular font; uploads nothing to the GPU. Replaces whatever the atlas held and
// forgets every character wanted so far. Call it between frames (the atlas is locked
// between NewFrame and Render; then nothing happens and the current fonts are returned).
Fonts load_fonts(float pixel_size);

// Notes the characters of a UTF-8 text (invalid bytes count as U+FFFD) that the loaded
// fonts lack. Meant for every label drawn: ASCII text costs one pass over its bytes, other
// text a decode and a glyph look-up per character, and neither allocates.
void want_glyphs(std::string_view text);

// Between frames: when wanted characters are pending and some system font has them
// (fontconfig), rebuilds the atlas with them merged into both fonts and returns the new
// Fonts; otherwise returns nothing. After a rebuild the caller re-uploads the texture
// (ImGui_ImplOpenGL3_DestroyFontsTexture, then CreateFontsTexture). A character no system
// font has, or one above U+FFFF (shown as U+FFFD by this ImGui), is never asked for again.
std::optional<Fonts> rebuild_fonts_if_needed();

// The fonts as they stand now.
Fonts current_fonts();

}  // namespace sortbay
