#include "app/fonts.hpp"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>

namespace sortbay {
namespace {

constexpr char32_t REPLACEMENT_CHAR = IM_UNICODE_CODEPOINT_INVALID;
// ImWchar is 16 bits in this build: ImGui itself decodes anything above as U+FFFD.
constexpr char32_t MAX_CHAR = IM_UNICODE_CODEPOINT_MAX;
// ImGui's own default, for a caller that passes no usable size.
constexpr float DEFAULT_PIXEL_SIZE = 13.0f;

// ImGui keeps the pointer until the next build, so the array lives for the whole program.
constexpr ImWchar BASE_RANGES[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 Supplement
    0x0100, 0x024F,  // Latin Extended-A and -B
    0x0300, 0x036F,  // combining marks: names written on macOS arrive decomposed
    0x0370, 0x03FF,  // Greek
    0x0400, 0x052F,  // Cyrillic and Cyrillic Supplement
    0x1E00, 0x1EFF,  // Latin Extended Additional (Vietnamese)
    0x2000, 0x206F,  // General Punctuation, including the ellipsis ImGui draws
    0x20A0, 0x20CF,  // Currency Symbols
    0xFFFD, 0xFFFD,  // what invalid bytes become
    0,
};

struct FcPatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct FcFontSetFree {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct FcCharSetFree {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
using PatternPtr = std::unique_ptr<FcPattern, FcPatternFree>;
using FontSetPtr = std::unique_ptr<FcFontSet, FcFontSetFree>;
using CharSetPtr = std::unique_ptr<FcCharSet, FcCharSetFree>;

struct FontFace {
    std::string path;
    int index = 0;  // the face inside a collection (.ttc)

    bool operator==(const FontFace&) const = default;
};

// Glyphs taken from one system font and merged into a base font.
struct Fallback {
    FontFace face;
    std::vector<ImWchar> chars;   // sorted, unique
    std::vector<ImWchar> ranges;  // ImGui's zero-terminated pairs; must outlive the build
};

struct FontState {
    float pixel_size = 0.0f;
    std::optional<FontFace> regular_face;
    std::optional<FontFace> bold_face;
    std::vector<Fallback> regular_fallbacks;
    std::vector<Fallback> bold_fallbacks;
    // A character is marked once it is pending, merged or known to be in no font, so that
    // want_glyphs queues it at most once and a hopeless one never triggers a rebuild again.
    std::bitset<MAX_CHAR + 1> asked;
    std::vector<char32_t> pending;
    Fonts fonts;
};

FontState& state() {
    static FontState the_state;
    return the_state;
}

// Loaded once and kept for the program's life; null when fontconfig cannot start.
FcConfig* font_config() {
    static FcConfig* const config = FcInitLoadConfigAndFonts();
    return config;
}

const char* pattern_string(const FcPattern* pattern, const char* object, int n = 0) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, n, &value) != FcResultMatch) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(value);
}

int pattern_int(const FcPattern* pattern, const char* object, int fallback) {
    int value = 0;
    return FcPatternGetInteger(pattern, object, 0, &value) == FcResultMatch ? value : fallback;
}

bool pattern_bool(const FcPattern* pattern, const char* object, bool fallback) {
    FcBool value = FcFalse;
    return FcPatternGetBool(pattern, object, 0, &value) == FcResultMatch ? value != FcFalse
                                                                          : fallback;
}

bool is_readable_file(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

// Only outline fonts in formats FreeType rasterises at any size: a bitmap or colour font
// would make the atlas build fail or come out empty.
std::optional<FontFace> usable_face(const FcPattern* font) {
    const char* path = pattern_string(font, FC_FILE);
    const char* format = pattern_string(font, FC_FONTFORMAT);
    if (path == nullptr || format == nullptr) {
        return std::nullopt;
    }
    if (std::strcmp(format, "TrueType") != 0 && std::strcmp(format, "CFF") != 0) {
        return std::nullopt;
    }
    if (!pattern_bool(font, FC_SCALABLE, false) || pattern_bool(font, FC_COLOR, false)) {
        return std::nullopt;
    }
    if (!is_readable_file(path)) {
        return std::nullopt;
    }
    return FontFace{path, pattern_int(font, FC_INDEX, 0)};
}

bool has_family(const FcPattern* font, const char* family) {
    for (int n = 0;; ++n) {
        const char* value = pattern_string(font, FC_FAMILY, n);
        if (value == nullptr) {
            return false;
        }
        if (std::strcmp(value, family) == 0) {
            return true;
        }
    }
}

// fontconfig always proposes some font, so the match is checked to really be DejaVu Sans
// of the weight asked for and not a condensed, oblique or light cousin.
std::optional<FontFace> find_dejavu_sans(int weight) {
    FcConfig* config = font_config();
    if (config == nullptr) {
        return std::nullopt;
    }
    PatternPtr pattern{FcPatternCreate()};
    if (!pattern) {
        return std::nullopt;
    }
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern.get(), FC_WIDTH, FC_WIDTH_NORMAL);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match{FcFontMatch(config, pattern.get(), &result)};
    if (!match || !has_family(match.get(), "DejaVu Sans")) {
        return std::nullopt;
    }
    constexpr int WEIGHT_TOLERANCE = 30;  // Book (75) passes for Regular (80); Light (50) does not
    if (std::abs(pattern_int(match.get(), FC_WEIGHT, -1000) - weight) > WEIGHT_TOLERANCE ||
        pattern_int(match.get(), FC_SLANT, -1) != FC_SLANT_ROMAN ||
        pattern_int(match.get(), FC_WIDTH, FC_WIDTH_NORMAL) != FC_WIDTH_NORMAL) {
        return std::nullopt;
    }
    return usable_face(match.get());
}

void build_ranges(Fallback& fallback) {
    fallback.ranges.clear();
    for (std::size_t i = 0; i < fallback.chars.size();) {
        std::size_t end = i;
        while (end + 1 < fallback.chars.size() && fallback.chars[end + 1] == fallback.chars[end] + 1) {
            ++end;
        }
        fallback.ranges.push_back(fallback.chars[i]);
        fallback.ranges.push_back(fallback.chars[end]);
        i = end + 1;
    }
    fallback.ranges.push_back(0);
}

// Assigns each character `font` lacks to the first system font (in fontconfig's order for a
// sans of `weight`) that has it. Returns whether any character found a font.
bool find_fallbacks(const std::vector<char32_t>& wanted, const ImFont* font, int weight,
                    std::vector<Fallback>& fallbacks) {
    FcConfig* config = font_config();
    if (config == nullptr) {
        return false;
    }
    std::vector<char32_t> missing;
    for (char32_t c : wanted) {
        if (font->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) {
            missing.push_back(c);
        }
    }
    if (missing.empty()) {
        return false;
    }
    CharSetPtr charset{FcCharSetCreate()};
    PatternPtr pattern{FcPatternCreate()};
    if (!charset || !pattern) {
        return false;
    }
    for (char32_t c : missing) {
        FcCharSetAddChar(charset.get(), c);
    }
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset.get());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // Trimmed: each font in the list covers something the ones before it do not.
    FontSetPtr sorted{FcFontSort(config, pattern.get(), FcTrue, nullptr, &result)};
    if (!sorted) {
        return false;
    }
    bool found = false;
    for (int i = 0; i < sorted->nfont && !missing.empty(); ++i) {
        const FcPattern* candidate = sorted->fonts[i];
        FcCharSet* covered = nullptr;
        if (FcPatternGetCharSet(candidate, FC_CHARSET, 0, &covered) != FcResultMatch) {
            continue;
        }
        std::vector<ImWchar> taken;
        for (char32_t c : missing) {
            if (FcCharSetHasChar(covered, c)) {
                taken.push_back(static_cast<ImWchar>(c));
            }
        }
        if (taken.empty()) {
            continue;
        }
        std::optional<FontFace> face = usable_face(candidate);
        if (!face) {
            continue;
        }
        auto fallback = std::ranges::find(fallbacks, *face, &Fallback::face);
        if (fallback == fallbacks.end()) {
            fallback = fallbacks.insert(fallbacks.end(), Fallback{*face, {}, {}});
        }
        fallback->chars.insert(fallback->chars.end(), taken.begin(), taken.end());
        std::ranges::sort(fallback->chars);
        const auto [first, last] = std::ranges::unique(fallback->chars);
        fallback->chars.erase(first, last);
        build_ranges(*fallback);
        std::erase_if(missing, [&](char32_t c) {
            return std::ranges::binary_search(taken, static_cast<ImWchar>(c));
        });
        found = true;
    }
    return found;
}

// The atlas takes ownership of the buffer, so it is allocated with ImGui's allocator. Reading
// the file here (rather than AddFontFromFileTTF) turns an unreadable file into a skipped font
// instead of an ImGui assertion.
ImFont* add_face(ImFontAtlas& atlas, const FontFace& face, float pixel_size, const ImWchar* ranges,
                 ImFont* merge_into) {
    FILE* file = std::fopen(face.path.c_str(), "rb");
    if (file == nullptr) {
        return nullptr;
    }
    void* data = nullptr;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    if (size > 0 && size < INT_MAX && std::fseek(file, 0, SEEK_SET) == 0) {
        data = IM_ALLOC(static_cast<std::size_t>(size));
        if (std::fread(data, 1, static_cast<std::size_t>(size), file) != static_cast<std::size_t>(size)) {
            IM_FREE(data);
            data = nullptr;
        }
    }
    std::fclose(file);
    if (data == nullptr) {
        return nullptr;
    }
    ImFontConfig config;
    config.FontNo = face.index;
    config.MergeMode = merge_into != nullptr;
    config.DstFont = merge_into;
    const std::string_view name = std::string_view{face.path}.substr(face.path.rfind('/') + 1);
    std::snprintf(config.Name, sizeof config.Name, "%.*s, %.0fpx", static_cast<int>(name.size()),
                  name.data(), pixel_size);
    return atlas.AddFontFromMemoryTTF(data, static_cast<int>(size), pixel_size, &config, ranges);
}

void add_fallbacks(ImFontAtlas& atlas, const std::vector<Fallback>& fallbacks, float pixel_size,
                   ImFont* font) {
    for (const Fallback& fallback : fallbacks) {
        add_face(atlas, fallback.face, pixel_size, fallback.ranges.data(), font);
    }
}

bool build_atlas(FontState& s) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    io.FontDefault = nullptr;
    s.fonts = {};
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = 0;  // hinted, preferring the font's own hinter

    Fonts fonts;
    if (s.regular_face) {
        fonts.regular = add_face(atlas, *s.regular_face, s.pixel_size, BASE_RANGES, nullptr);
    }
    const bool built_in = fonts.regular == nullptr;
    if (built_in) {
        ImFontConfig config;
        config.SizePixels = s.pixel_size;
        fonts.regular = atlas.AddFontDefault(&config);
    }
    add_fallbacks(atlas, s.regular_fallbacks, s.pixel_size, fonts.regular);
    // A DejaVu bold beside the built-in font would look like another typeface.
    if (!built_in && s.bold_face) {
        fonts.bold = add_face(atlas, *s.bold_face, s.pixel_size, BASE_RANGES, nullptr);
    }
    if (fonts.bold != nullptr) {
        add_fallbacks(atlas, s.bold_fallbacks, s.pixel_size, fonts.bold);
    } else {
        fonts.bold = fonts.regular;
    }
    if (!atlas.Build()) {
        atlas.Clear();
        return false;
    }
    io.FontDefault = fonts.regular;
    s.fonts = fonts;
    return true;
}

// Gives up, step by step, whatever made the build fail: first the merged fonts, then the
// system fonts altogether. The built-in font needs no file.
void build_or_degrade(FontState& s) {
    if (build_atlas(s)) {
        return;
    }
    s.regular_fallbacks.clear();
    s.bold_fallbacks.clear();
    if (build_atlas(s)) {
        return;
    }
    s.regular_face.reset();
    s.bold_face.reset();
    build_atlas(s);
}

// Returns the code point starting at text[i] and moves i past it. A malformed sequence
// (stray continuation, truncation, overlong form, surrogate, beyond U+10FFFF) yields U+FFFD
// and moves one byte, so a valid character right after it is still seen.
char32_t decode_utf8(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, smallest = 0x10000;
    } else {
        ++i;
        return REPLACEMENT_CHAR;
    }
    if (text.size() - i < length) {
        ++i;
        return REPLACEMENT_CHAR;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return REPLACEMENT_CHAR;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return REPLACEMENT_CHAR;
    }
    i += length;
    return c;
}

// Eight bytes at a time: labels are mostly ASCII and this runs for each of them every frame.
std::size_t first_non_ascii(std::string_view text) {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & HIGH_BITS) != 0) {
            break;
        }
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return i;
        }
    }
    return text.size();
}

}  // namespace

Fonts load_fonts(float pixel_size) {
    FontState& s = state();
    if (ImGui::GetIO().Fonts->Locked) {
        return s.fonts;
    }
    s.pixel_size = pixel_size > 0.0f ? pixel_size : DEFAULT_PIXEL_SIZE;
    s.regular_face = find_dejavu_sans(FC_WEIGHT_REGULAR);
    s.bold_face = find_dejavu_sans(FC_WEIGHT_BOLD);
    s.regular_fallbacks.clear();
    s.bold_fallbacks.clear();
    s.asked.reset();
    s.pending.clear();
    build_or_degrade(s);
    return s.fonts;
}

void want_glyphs(std::string_view text) {
    std::size_t i = first_non_ascii(text);
    if (i == text.size()) {
        return;
    }
    FontState& s = state();
    const ImFont* regular = s.fonts.regular;
    const ImFont* bold = s.fonts.bold != regular ? s.fonts.bold : nullptr;
    if (regular == nullptr) {
        return;
    }
    while (i < text.size()) {
        char32_t c = decode_utf8(text, i);
        if (c < 0x80) {
            continue;
        }
        if (c > MAX_CHAR) {
            c = REPLACEMENT_CHAR;
        }
        const auto glyph = static_cast<ImWchar>(c);
        if (regular->FindGlyphNoFallback(glyph) != nullptr &&
            (bold == nullptr || bold->FindGlyphNoFallback(glyph) != nullptr)) {
            continue;
        }
        if (s.asked.test(c)) {
            continue;
        }
        s.asked.set(c);
        s.pending.push_back(c);
    }
}

std::optional<Fonts> rebuild_fonts_if_needed() {
    FontState& s = state();
    if (s.pending.empty() || s.fonts.regular == nullptr || ImGui::GetIO().Fonts->Locked) {
        return std::nullopt;
    }
    const std::vector<char32_t> wanted = std::move(s.pending);
    s.pending.clear();
    bool found = find_fallbacks(wanted, s.fonts.regular, FC_WEIGHT_REGULAR, s.regular_fallbacks);
    if (s.fonts.bold != s.fonts.regular) {
        found = find_fallbacks(wanted, s.fonts.bold, FC_WEIGHT_BOLD, s.bold_fallbacks) || found;
    }
    if (!found) {
        return std::nullopt;
    }
    build_or_degrade(s);
    return s.fonts;
}

Fonts current_fonts() {
    return state().fonts;
}

}  // namespace sortbay
