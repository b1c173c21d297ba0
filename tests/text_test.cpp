/*
 * Checks the text helpers: bytes_to_text on well-formed and ill-formed UTF-8, to_lower under a
 * Turkish locale, trim_white_space on Unicode white space at the ends, and how join_path places
 * slashes.
 */
#include <gtest/gtest.h>

#include "sortbay.hpp"

namespace sortbay {
namespace {

struct TextCase {
    std::string name;
    std::string input;
    std::string expected;
};

class BytesToText : public testing::TestWithParam<TextCase> {};

TEST_P(BytesToText, ReplacesEachIllFormedSequenceWithTheReplacementCharacter) {
    // Each case compares the whole output, so the number of replacement characters is checked as
    // well as where they stand.
    EXPECT_EQ(bytes_to_text(GetParam().input), GetParam().expected);
}

// The last argument names each instantiated test after its case's name field rather than after an
// index.
INSTANTIATE_TEST_SUITE_P(Cases, BytesToText,
                         testing::Values(TextCase{"Ascii", "plain.txt", "plain.txt"},
                                         TextCase{"ValidUtf8", "caf\xC3\xA9", "caf\xC3\xA9"},
                                         TextCase{"Latin1Byte", "caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},
                                         // A truncated sequence is one error, not one per byte.
                                         TextCase{"TruncatedSequence", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
                                         // Encoded surrogates and overlong forms are not UTF-8.
                                         TextCase{"EncodedSurrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         TextCase{"OverlongForm", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         TextCase{"ByteFF", "\xFF", "\xEF\xBF\xBD"}),
    [](const auto& info) { return info.param.name; });

TEST(ToLower, UsesTheFullMappingWithFinalSigmaWhateverTheLocale) {
    setenv("LC_ALL", "tr_TR.UTF-8", 1);
    EXPECT_EQ(to_lower("REPORT.PDF"), "report.pdf");
    EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ -> σας
    EXPECT_EQ(to_lower("I"), "i");
    EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot: the text grows
    EXPECT_EQ(to_lower("\xC3\x84RGER"), "\xC3\xA4rger");
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    // Only the ends are trimmed: the inner space of "a b" stays.
    EXPECT_EQ(trim_white_space(" \t\n a b \r"), "a b");
    EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xC2\xA0\xC2\x85"), "x");  // U+3000, U+00A0, U+0085
    EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");      // zero-width space is not White_Space
    EXPECT_EQ(trim_white_space(" \xE2\x80\xA8 "), "");
    // An ill-formed byte between spaces is kept as it is, not replaced, once the spaces around it
    // go.
    EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
}

TEST(JoinPath, PutsOneSlashBetweenAndNeverReplacesTheBase) {
    EXPECT_EQ(join_path("/a", "b").native(), "/a/b");
    EXPECT_EQ(join_path("/a/", "b").native(), "/a/b");
    EXPECT_EQ(join_path("", "b").native(), "b");
    // A base that already ends with a slash gets no second one. A part that starts with a slash is
    // still appended, giving a double slash rather than an absolute path.
    EXPECT_EQ(join_path("/a", "/b").native(), "/a//b");
}

}  // namespace
}  // namespace sortbay
