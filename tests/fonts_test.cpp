/*
 * Tests the font loader against a headless ImGui context. load_fonts builds a regular and a bold
 * font into the atlas, want_glyphs takes UTF-8 text, and rebuild_fonts_if_needed is expected to
 * return new fonts only when a wanted character is missing and some system font, found through
 * fontconfig, can supply it. Each fixture test starts from a new ImGui context and a fresh
 * load_fonts call, so loader state is exercised by the order of want_glyphs and rebuild calls
 * within one test. Parameterized suites cover characters the base fonts must hold, text that must
 * trigger a rebuild, and text, malformed UTF-8 included, that must not.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/fonts.hpp"
#include "support/files.hpp"

namespace sortbay {
namespace {

// Size handed to load_fonts; tests compare FontSize against it, and against its double to tell a
// reload at a new size.
constexpr float PIXEL_SIZE = 18.0f;

// Characters the tests expect the fonts from load_fonts to lack, so that wanting one of them makes
// a rebuild merge it in.
constexpr char32_t ARMENIAN_CAPITAL_AYB = 0x0531;
constexpr char32_t HEBREW_ALEF = 0x05D0;
// Unassigned code points: no font can have them.
constexpr char32_t UNASSIGNED_GREEK = 0x0378;
constexpr char32_t UNASSIGNED_HEBREW = 0x05FF;

// Encodes one code point as UTF-8 by its range: one byte below 0x80, two below 0x800, three below
// 0x10000, else four; the lead byte carries the high bits and each continuation byte is 0x80 plus
// six bits. For ARMENIAN_CAPITAL_AYB (0x0531), 0x531 >> 6 is 0x14, giving 0xD4, and 0x531 & 0x3F
// is 0x31, giving 0xB1, so the text is D4 B1.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three-byte form, e.g. 0x4E2D: 0xE0 | 0x4 is 0xE4, 0x80 | 0x38 is 0xB8, 0x80 | 0x2D is
        // 0xAD.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Looks the glyph up without falling back to the font's fallback glyph, so null means the
// character is really absent; the code point is converted to ImWchar, ImGui's character type.
bool has_glyph(const ImFont* font, char32_t c) {
    return font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
}

// Asked of fontconfig directly, so a machine without the font skips rather than fails.
bool some_system_font_has(char32_t c) {
    // Builds a pattern whose only requirement is a charset containing c and lists every matching
    // font in the current configuration, asking for no property but the file; any match at all
    // counts as coverage. Each object created is destroyed before returning, the font set only
    // when FcFontList gave one.
    FcCharSet* charset = FcCharSetCreate();
    FcCharSetAddChar(charset, c);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddCharSet(pattern, FC_CHARSET, charset);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* found = FcFontList(nullptr, pattern, objects);
    const bool has = found != nullptr && found->nfont > 0;
    if (found != nullptr) {
        FcFontSetDestroy(found);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(charset);
    return has;
}

// A headless ImGui context: the atlas is built in memory and nothing reaches a GPU.
class FontsTest : public testing::Test {
protected:
    // A fresh context per test means no atlas or fonts carry over from earlier tests; if
    // load_fonts fails to give both fonts the test stops here.
    void SetUp() override {
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // a frame would otherwise leave imgui.ini behind
        fonts_ = load_fonts(PIXEL_SIZE);
        ASSERT_NE(fonts_.regular, nullptr);
        ASSERT_NE(fonts_.bold, nullptr);
    }
    // Destroying the context frees its atlas, so the ImFont pointers in fonts_ must not be used
    // after this.
    void TearDown() override { ImGui::DestroyContext(); }

    // The pair from SetUp; a rebuild hands back new pointers, so later checks compare against the
    // rebuilt pair.
    Fonts fonts_;
};

using LoadFonts = FontsTest;

// Checks the load_fonts result: two distinct fonts in the atlas, regular as the default, both at
// PIXEL_SIZE, bold told apart by a wider advance for 'm', the atlas already built, and
// current_fonts reporting the same pair.
TEST_F(LoadFonts, GivesABuiltAtlasOfTwoFontsWithABolderBoldAtTheAskedSize) {
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_NE(fonts_.regular, fonts_.bold);
    EXPECT_EQ(io.Fonts->Fonts.Size, 2);
    EXPECT_EQ(io.FontDefault, fonts_.regular);
    EXPECT_FLOAT_EQ(fonts_.regular->FontSize, PIXEL_SIZE);
    EXPECT_FLOAT_EQ(fonts_.bold->FontSize, PIXEL_SIZE);
    EXPECT_GT(fonts_.bold->FindGlyph('m')->AdvanceX, fonts_.regular->FindGlyph('m')->AdvanceX);
    // Glyph look-ups only work on a built atlas; the backend then just converts the pixels.
    EXPECT_NE(io.Fonts->TexPixelsAlpha8, nullptr);
    EXPECT_EQ(current_fonts().regular, fonts_.regular);
    EXPECT_EQ(current_fonts().bold, fonts_.bold);
}

// Merges the Armenian letter at PIXEL_SIZE, then reloads at twice the size, which must give two
// fonts without it and forget that it was wanted, so asking again rebuilds at the new size.
TEST_F(LoadFonts, StartsAfreshAtANewSizeAndRelearnsWantedCharacters) {
    want_glyphs(utf8(ARMENIAN_CAPITAL_AYB));
    ASSERT_TRUE(rebuild_fonts_if_needed().has_value());
    ASSERT_TRUE(has_glyph(current_fonts().regular, ARMENIAN_CAPITAL_AYB));

    const Fonts larger = load_fonts(2 * PIXEL_SIZE);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 2);
    EXPECT_FLOAT_EQ(larger.regular->FontSize, 2 * PIXEL_SIZE);
    EXPECT_FALSE(has_glyph(larger.regular, ARMENIAN_CAPITAL_AYB));

    // Had the reload kept the character marked as asked, it would never come back.
    want_glyphs(utf8(ARMENIAN_CAPITAL_AYB));
    const std::optional<Fonts> rebuilt = rebuild_fonts_if_needed();
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_TRUE(has_glyph(rebuilt->regular, ARMENIAN_CAPITAL_AYB));
    EXPECT_FLOAT_EQ(rebuilt->regular->FontSize, 2 * PIXEL_SIZE);
}

// One character the base fonts must carry; name becomes the test's name suffix.
struct GlyphCase {
    const char* name;
    char32_t c;
};

// gtest calls PrintTo to show a parameter, so a failing case is shown by its name rather than its
// bytes.
void PrintTo(const GlyphCase& glyph_case, std::ostream* out) {
    *out << glyph_case.name;
}

// Names each instantiated test after its case, so case names must be unique and made of letters,
// digits and underscores.
std::string glyph_case_name(const testing::TestParamInfo<GlyphCase>& info) {
    return info.param.name;
}

// Each parameter runs with the fixture's freshly loaded fonts.
class LoadFontsCovers : public FontsTest, public testing::WithParamInterface<GlyphCase> {};

TEST_P(LoadFontsCovers, TheCharacterInRegularAndBold) {
    EXPECT_TRUE(has_glyph(fonts_.regular, GetParam().c));
    EXPECT_TRUE(has_glyph(fonts_.bold, GetParam().c));
}

// Latin ranges, a combining mark, Greek, Cyrillic, punctuation and the replacement character, all
// expected in both fonts straight after load_fonts with no want_glyphs call.
INSTANTIATE_TEST_SUITE_P(Scripts, LoadFontsCovers,
                         testing::Values(GlyphCase{"LatinCapitalA", 'A'},
                                         GlyphCase{"Latin1EAcute", 0x00E9},
                                         GlyphCase{"LatinExtendedALStroke", 0x0141},
                                         GlyphCase{"LatinExtendedBSCommaBelow", 0x0219},
                                         GlyphCase{"CombiningAcute", 0x0301},
                                         GlyphCase{"GreekCapitalOmega", 0x03A9},
                                         GlyphCase{"GreekFinalSigma", 0x03C2},
                                         GlyphCase{"CyrillicCapitalZhe", 0x0416},
                                         GlyphCase{"CyrillicUkrainianYi", 0x0457},
                                         GlyphCase{"VietnameseAWithDotBelow", 0x1EA1},
                                         GlyphCase{"EnDash", 0x2013},
                                         GlyphCase{"Ellipsis", 0x2026},
                                         GlyphCase{"EuroSign", 0x20AC},
                                         GlyphCase{"ReplacementCharacter", 0xFFFD}),
                         glyph_case_name);

// Text handed to want_glyphs; cases that should bring in nothing leave expected at 0.
struct TextCase {
    const char* name;
    std::string text;
    char32_t expected = 0;  // the character the text brings in, if any
};

void PrintTo(const TextCase& text_case, std::ostream* out) {
    *out << text_case.name;
}

std::string text_case_name(const testing::TestParamInfo<TextCase>& info) {
    return info.param.name;
}

class WantGlyphsAdds : public FontsTest, public testing::WithParamInterface<TextCase> {};

// Skips where no system font has the character, and checks it is absent first so a pass cannot
// come from the base fonts. After one rebuild both fonts must carry it, the atlas must still hold
// two fonts with regular as default, and a second rebuild with nothing newly wanted must return
// nothing.
TEST_P(WantGlyphsAdds, TheMissingCharacterToBothFontsOnRebuild) {
    const char32_t c = GetParam().expected;
    if (!some_system_font_has(c)) {
        GTEST_SKIP() << "no font on this machine has U+" << std::hex << static_cast<unsigned>(c);
    }
    ASSERT_FALSE(has_glyph(fonts_.regular, c));
    ASSERT_FALSE(has_glyph(fonts_.bold, c));

    want_glyphs(GetParam().text);
    const std::optional<Fonts> rebuilt = rebuild_fonts_if_needed();

    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_TRUE(has_glyph(rebuilt->regular, c));
    EXPECT_TRUE(has_glyph(rebuilt->bold, c));
    EXPECT_NE(rebuilt->regular, rebuilt->bold);
    // Merged into the two fonts rather than added as fonts of their own.
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 2);
    EXPECT_EQ(ImGui::GetIO().FontDefault, rebuilt->regular);
    // 0x0416 is the CyrillicCapitalZhe case from the base set; the rebuild must keep it.
    EXPECT_TRUE(has_glyph(rebuilt->regular, 0x0416));
    EXPECT_EQ(current_fonts().regular, rebuilt->regular);
    EXPECT_EQ(current_fonts().bold, rebuilt->bold);
    EXPECT_FALSE(rebuild_fonts_if_needed().has_value());
}

// Each text brings in one character; the last three place it after ASCII and Cyrillic, after a
// long ASCII run, or after a lone lead byte, to test where decoding resumes.
INSTANTIATE_TEST_SUITE_P(
    Texts, WantGlyphsAdds,
    testing::Values(TextCase{"Armenian", utf8(ARMENIAN_CAPITAL_AYB), ARMENIAN_CAPITAL_AYB},
                    TextCase{"Georgian", utf8(0x10D0), 0x10D0},
                    TextCase{"Hebrew", utf8(HEBREW_ALEF), HEBREW_ALEF},
                    TextCase{"Arabic", utf8(0x0627), 0x0627},
                    TextCase{"ChineseFromAnotherFontFile", utf8(0x4E2D), 0x4E2D},
                    TextCase{"HiraganaAmidAsciiAndCyrillic",
                             "notes_" + utf8(0x0416) + utf8(0x3042) + ".txt", 0x3042},
                    // Past the bytes the ASCII scan skips eight at a time.
                    TextCase{"AfterALongAsciiStart",
                             "a_rather_long_ascii_file_name_" + utf8(ARMENIAN_CAPITAL_AYB),
                             ARMENIAN_CAPITAL_AYB},
                    // The broken sequence costs one byte, not the character after it.
                    TextCase{"RightAfterATruncatedSequence", "\xE0" + utf8(ARMENIAN_CAPITAL_AYB),
                             ARMENIAN_CAPITAL_AYB}),
    text_case_name);

class WantGlyphsIgnores : public FontsTest, public testing::WithParamInterface<TextCase> {};

// Text whose characters the base fonts already have, or which is not valid UTF-8, must leave
// nothing to rebuild.
TEST_P(WantGlyphsIgnores, TextTheLoadedFontsAlreadyShow) {
    want_glyphs(GetParam().text);
    EXPECT_FALSE(rebuild_fonts_if_needed().has_value());
}

// Valid text in the base scripts and malformed byte sequences alike; a decoder that read the
// malformed ones as characters could ask for ones outside the base fonts and trigger a rebuild.
INSTANTIATE_TEST_SUITE_P(
    Texts, WantGlyphsIgnores,
    testing::Values(TextCase{"Empty", ""}, TextCase{"Ascii", "report.pdf"},
                    TextCase{"LongAscii", "2024-03-01 quarterly report (final) v2.pdf"},
                    TextCase{"Latin1", "caf\xC3\xA9 cr\xC3\xA8me.txt"},
                    TextCase{"LatinExtended", "\xC5\x81\xC3\xB3" "d\xC5\xBA.png"},
                    TextCase{"Greek", "\xCE\xB1\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF"},
                    TextCase{"Cyrillic", "\xD0\xB4\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82"},
                    TextCase{"DecomposedAccent", "cafe\xCC\x81"},
                    TextCase{"Punctuation", "a\xE2\x80\x94" "b\xE2\x80\xA6"},
                    // ImGui's 16-bit characters show anything above U+FFFF as U+FFFD.
                    TextCase{"EmojiAboveTheBasicPlane", "\xF0\x9F\x98\x80"},
                    TextCase{"StrayContinuationBytes", "a\x80\xBF" "b"},
                    TextCase{"TruncatedAtTheEnd", "name\xD4"},
                    // Read without checking the second byte, this would be U+0531 (Armenian).
                    TextCase{"LeadByteBeforeAscii", "\xD4" "1"},
                    // U+0531 in a three-byte overlong form.
                    TextCase{"OverlongArmenian", "\xE0\x94\xB1"},
                    TextCase{"EncodedSurrogate", "\xED\xA0\x80"},
                    TextCase{"BeyondU10FFFF", "\xF4\x90\x80\x80"},
                    TextCase{"BytesNeverInUtf8", "\xFF\xFE\xC0\xAF"}),
    text_case_name);

using RebuildFonts = FontsTest;

// The test expects wanted characters to accumulate: the second rebuild, for the Hebrew letter,
// must keep the Armenian one merged by the first.
TEST_F(RebuildFonts, KeepsCharactersAddedEarlier) {
    want_glyphs(utf8(ARMENIAN_CAPITAL_AYB));
    ASSERT_TRUE(rebuild_fonts_if_needed().has_value());
    want_glyphs(utf8(HEBREW_ALEF));
    const std::optional<Fonts> rebuilt = rebuild_fonts_if_needed();

    ASSERT_TRUE(rebuilt.has_value());
    for (const ImFont* font : {rebuilt->regular, rebuilt->bold}) {
        EXPECT_TRUE(has_glyph(font, ARMENIAN_CAPITAL_AYB));
        EXPECT_TRUE(has_glyph(font, HEBREW_ALEF));
    }
}

// Five characters of different scripts go in with a single rebuild; those no system font has are
// not checked, and wanting the same text again must not rebuild.
TEST_F(RebuildFonts, AddsEveryCharacterOfSeveralScriptsAtOnce) {
    const char32_t wanted[] = {ARMENIAN_CAPITAL_AYB, 0x10D0, HEBREW_ALEF, 0x4E2D, 0xAC00};
    std::string text;
    for (char32_t c : wanted) {
        // The space is ASCII and already present, so it adds nothing wanted.
        text += utf8(c) + " ";
    }
    want_glyphs(text);
    const std::optional<Fonts> rebuilt = rebuild_fonts_if_needed();

    ASSERT_TRUE(rebuilt.has_value());
    for (char32_t c : wanted) {
        if (some_system_font_has(c)) {
            EXPECT_TRUE(has_glyph(rebuilt->regular, c)) << std::hex << static_cast<unsigned>(c);
            EXPECT_TRUE(has_glyph(rebuilt->bold, c)) << std::hex << static_cast<unsigned>(c);
        }
    }
    want_glyphs(text);
    EXPECT_FALSE(rebuild_fonts_if_needed().has_value());
}

// A character no font has is asked for once: the rebuild that merges the Armenian letter must not
// leave the unassigned one pending, and three later requests for it never rebuild.
TEST_F(RebuildFonts, NeverAsksAgainForACharacterNoFontHas) {
    // If fontconfig did report an unassigned code point, the premise fails and the test stops.
    ASSERT_FALSE(some_system_font_has(UNASSIGNED_GREEK));
    want_glyphs(utf8(ARMENIAN_CAPITAL_AYB) + utf8(UNASSIGNED_GREEK));
    const std::optional<Fonts> rebuilt = rebuild_fonts_if_needed();
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_TRUE(has_glyph(rebuilt->regular, ARMENIAN_CAPITAL_AYB));
    EXPECT_FALSE(has_glyph(rebuilt->regular, UNASSIGNED_GREEK));

    for (int frame = 0; frame < 3; ++frame) {
        want_glyphs(utf8(UNASSIGNED_GREEK));
        EXPECT_FALSE(rebuild_fonts_if_needed().has_value()) << "frame " << frame;
    }
}

// With only unobtainable characters wanted, the rebuild is skipped and current_fonts still returns
// the SetUp fonts.
TEST_F(RebuildFonts, SkipsTheRebuildWhenNoFontHasAnyWantedCharacter) {
    ASSERT_FALSE(some_system_font_has(UNASSIGNED_GREEK));
    ASSERT_FALSE(some_system_font_has(UNASSIGNED_HEBREW));
    want_glyphs(utf8(UNASSIGNED_GREEK) + utf8(UNASSIGNED_HEBREW));
    EXPECT_FALSE(rebuild_fonts_if_needed().has_value());
    EXPECT_EQ(current_fonts().regular, fonts_.regular);
}

// Between NewFrame and Render the atlas is locked, so a rebuild there returns nothing but keeps
// the wish; the next call after Render carries it out without another want_glyphs.
TEST_F(RebuildFonts, LeavesALockedAtlasAloneAndRebuildsOnceItIsFree) {
    ImGuiIO& io = ImGui::GetIO();
    // NewFrame needs a display size and a built font texture, hence these two steps.
    io.DisplaySize = ImVec2(640, 480);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::NewFrame();  // locks the atlas as a real frame does
    want_glyphs(utf8(ARMENIAN_CAPITAL_AYB));
    EXPECT_FALSE(rebuild_fonts_if_needed().has_value());
    ImGui::Render();

    const std::optional<Fonts> rebuilt = rebuild_fonts_if_needed();
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_TRUE(has_glyph(rebuilt->regular, ARMENIAN_CAPITAL_AYB));
}

// Runs in a process of its own so that fontconfig starts from a configuration with no fonts.
TEST(LoadFontsWithoutSystemFonts, FallsBackToTheBuiltInFont) {
    // The threadsafe style runs the test binary anew for the child, so it starts with no ImGui
    // context and no fontconfig state from this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const test::TempDir dir;
    const std::filesystem::path config = dir / "fonts.conf";
    // A configuration that names no font directories, so fontconfig finds no fonts.
    test::write_file(config, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");

    // Runs only in the child, ending it with exit 0 on success or exit 1 after a message on
    // stderr.
    const auto check = [&] {
        // Set before load_fonts so fontconfig reads this file when it loads its configuration.
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
        ImGui::CreateContext();
        const Fonts fonts = load_fonts(PIXEL_SIZE);
        const auto fail = [](const char* why) {
            std::fprintf(stderr, "%s\n", why);
            std::exit(1);
        };
        // With no system font the built-in font stands in for both, so regular and bold are one
        // pointer.
        if (fonts.regular == nullptr || fonts.bold != fonts.regular) {
            fail("expected the built-in font as both regular and bold");
        }
        if (!has_glyph(fonts.regular, 'A') || !has_glyph(fonts.regular, 0x00E9)) {
            fail("the built-in font lacks Latin-1");
        }
        want_glyphs("\xD0\x96");  // Cyrillic Zhe: the built-in font lacks it and no font has it
        if (rebuild_fonts_if_needed().has_value()) {
            fail("rebuilt without any font to take glyphs from");
        }
        // Wanting it a second time must not rebuild either.
        want_glyphs("\xD0\x96");
        if (rebuild_fonts_if_needed().has_value()) {
            fail("asked again for a character no font has");
        }
        std::exit(0);
    };
    // The empty pattern accepts any stderr; only the exit code decides.
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sortbay
