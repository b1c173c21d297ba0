/*
 * Tests the three display helpers: format_size, relative_destination and one_line_text. Each table
 * lists an input and the exact text expected. format_size scales bytes by 1024 up to TB with one
 * decimal. relative_destination drops the folder's path from a destination only when whole path
 * components match. one_line_text replaces line breaks, tabs and other control characters with
 * visible marks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sorting/display.hpp"

namespace sortbay {
namespace {

struct SizeCase {
    const char* name;
    std::uint64_t bytes;
    const char* text;
    friend void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }
};

class FormatSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FormatSize, ReadsAsTheWindowShowsIt) {
    EXPECT_EQ(format_size(GetParam().bytes), GetParam().text);
}

// Below 1024 the size is shown in plain bytes. 1280 is 1.25 KB and shows as 1.2, while 1792 is
// 1.75 KB and shows as 1.8, so ties round to even. 1048575 is 1023.999 KB: the unit stays KB and
// the value rounds to 1024.0. TB is the last unit, so 2^60 bytes is 1048576.0 TB and UINT64_MAX
// rounds to 16777216.0 TB.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatSize,
    ::testing::Values(SizeCase{"Zero", 0, "0 B"}, SizeCase{"LargestInBytes", 1023, "1023 B"},
                      SizeCase{"OneKilobyte", 1024, "1.0 KB"}, SizeCase{"QuarterTiesToEvenDown", 1280, "1.2 KB"},
                      SizeCase{"ThreeQuartersTiesToEvenUp", 1792, "1.8 KB"}, SizeCase{"Half", 1536, "1.5 KB"},
                      SizeCase{"JustBelowAMegabyteStaysInKilobytes", 1048575, "1024.0 KB"},
                      SizeCase{"OneMegabyte", 1048576, "1.0 MB"}, SizeCase{"OneGigabyte", 1ULL << 30, "1.0 GB"},
                      SizeCase{"OneTerabyte", 1ULL << 40, "1.0 TB"},
                      SizeCase{"TerabytesNeverGrowAUnit", 1ULL << 60, "1048576.0 TB"},
                      SizeCase{"Largest", UINT64_MAX, "16777216.0 TB"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RelativeCase {
    const char* name;
    const char* folder;
    const char* destination;
    const char* shown;
    friend void PrintTo(const RelativeCase& c, std::ostream* out) { *out << c.name; }
};

class RelativeDestination : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeDestination, ShowsWhatLiesBelowTheFolder) {
    EXPECT_EQ(relative_destination(GetParam().folder, GetParam().destination), GetParam().shown);
}

// Matching is by components, so doubled or trailing separators make no difference. Down is not a
// prefix of Downloads, and letter case counts. A destination outside the folder is shown in full,
// and the folder itself gives an empty string. Relative folders match as well, and each invalid
// byte in a name becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Paths, RelativeDestination,
    ::testing::Values(
        RelativeCase{"Subfolder", "/home/u/Downloads", "/home/u/Downloads/Documents/a.pdf", "Documents/a.pdf"},
        RelativeCase{"TrailingSeparator", "/home/u/Downloads/", "/home/u/Downloads/Documents/a.pdf",
                     "Documents/a.pdf"},
        RelativeCase{"DoubledSeparator", "/home/u//Downloads", "/home/u/Downloads/Pictures/2024/a.jpg",
                     "Pictures/2024/a.jpg"},
        RelativeCase{"DoubledSeparatorBelowTheFolder", "/home/u/Downloads", "/home/u/Downloads//Documents/a.pdf",
                     "Documents/a.pdf"},
        RelativeCase{"RootFolder", "/", "/Documents/a.pdf", "Documents/a.pdf"},
        RelativeCase{"TheFolderItself", "/home/u/Downloads", "/home/u/Downloads", ""},
        RelativeCase{"FolderNamedLikeAPrefix", "/home/u/Down", "/home/u/Downloads/Documents/a.pdf",
                     "/home/u/Downloads/Documents/a.pdf"},
        RelativeCase{"OutsideTheFolder", "/home/u/Downloads", "/srv/elsewhere/a.pdf", "/srv/elsewhere/a.pdf"},
        RelativeCase{"LetterCaseCounts", "/home/u/downloads", "/home/u/Downloads/Documents/a.pdf",
                     "/home/u/Downloads/Documents/a.pdf"},
        RelativeCase{"RelativeFolder", "Downloads", "Downloads/Video/clip.mp4", "Video/clip.mp4"},
        RelativeCase{"NameNotUtf8", "/d", "/d/Archives/\xff\xfe.zip", "Archives/\uFFFD\uFFFD.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OneLineCase {
    const char* name;
    std::string text;
    std::string shown;
    friend void PrintTo(const OneLineCase& c, std::ostream* out) { *out << c.name; }
};

class OneLineText : public ::testing::TestWithParam<OneLineCase> {};

TEST_P(OneLineText, MarksEveryControlCharacterAndKeepsTheRest) {
    EXPECT_EQ(one_line_text(GetParam().text), GetParam().shown);
}

// Newline and carriage return become U+21B5 and tab becomes U+21E5. Other C0 characters, DEL and
// the C1 range up to U+009F become U+FFFD. U+00A0 and above stay, including right-to-left marks
// and an existing U+FFFD. A lone lead byte at the end is passed through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Names, OneLineText,
    ::testing::Values(
        OneLineCase{"Plain", "report.pdf", "report.pdf"}, OneLineCase{"Empty", "", ""},
        OneLineCase{"Newline", "two\nlines.txt", "two\u21B5lines.txt"},
        OneLineCase{"CarriageReturnLineFeedAndTab", "a\r\n\tb", "a\u21B5\u21B5\u21E5b"},
        OneLineCase{"NulAndEscape", std::string("a\0b\x1b", 4), "a\uFFFDb\uFFFD"},
        OneLineCase{"UnitSeparatorIsTheLastC0", "\x1f ", "\uFFFD "}, OneLineCase{"Delete", "a\x7f", "a\uFFFD"},
        OneLineCase{"C1NextLine", "a\u0085b", "a\uFFFDb"}, OneLineCase{"C1Last", "\u009f", "\uFFFD"},
        OneLineCase{"LatinAfterC1Stays", "\u00a0\u00e9", "\u00a0\u00e9"},
        OneLineCase{"RightToLeftAndOverrideStay", "\u05e9\u05dc\u202e.txt", "\u05e9\u05dc\u202e.txt"},
        OneLineCase{"ReplacementCharacterStays", "bad\uFFFD.txt", "bad\uFFFD.txt"},
        OneLineCase{"LoneLeadByteAtTheEnd", "a\xc2", "a\xc2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sortbay
