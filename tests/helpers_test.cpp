/*
 * Tests the sortbay helpers that turn typed text into extension lists and relative subfolders,
 * pick a free numbered file name, build case-folded path keys, check whether a path exists and
 * convert nanosecond timestamps. Table-driven suites pair a case name with an input and its
 * expected result, and gtest builds one test per row named after it. unique_path is checked both
 * against an in-memory set of taken paths and against a real temporary folder, where the numbered
 * name must stay within 255 bytes and remain valid UTF-8.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "sortbay.hpp"
#include "support/files.hpp"

namespace sortbay {
namespace {

struct ExtensionsCase {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
};

class ParseExtensions : public testing::TestWithParam<ExtensionsCase> {};

TEST_P(ParseExtensions, GivesLowercaseTokensInFirstOrderWithoutDuplicates) {
    EXPECT_EQ(parse_extensions(GetParam().text), GetParam().expected);
}

// The rows fix these rules: letters are lowercased; a leading run of stars and dots is reduced
// (**..txt gives txt, *.* gives *); an inner dot stays; blanks, commas and semicolons separate;
// and a type seen again in any letter case is dropped. The last argument names each generated test
// after its row, so row names must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseExtensions,
    testing::Values(ExtensionsCase{"MixedSeparatorsAndDuplicates", "JPG, *.png;.gif  jpg", {"jpg", "png", "gif"}},
                    ExtensionsCase{"Empty", "", {}},
                    ExtensionsCase{"SeparatorsOnly", " , ; ", {}},
                    ExtensionsCase{"StarDotStar", "*.*", {"*"}},
                    ExtensionsCase{"StarAfterDot", ".*jpg", {"*jpg"}},
                    ExtensionsCase{"InnerDotStays", "tar.gz", {"tar.gz"}},
                    ExtensionsCase{"StarsThenDots", "**..txt", {"txt"}},
                    ExtensionsCase{"FinalSigma", "\xCE\xA3\xCE\x91\xCE\xA3", {"\xCF\x83\xCE\xB1\xCF\x82"}},
                    // U+3000 and U+00A0 separate like a blank; U+200B does not.
                    ExtensionsCase{"UnicodeBlanksSeparate", "a\xE3\x80\x80" "b\xC2\xA0" "c\xE2\x80\x8B" "d", {"a", "b", "c\xE2\x80\x8B" "d"}},
                    ExtensionsCase{"SameTypeInThreeCases", "Pdf,pdf,PDF", {"pdf"}},
                    ExtensionsCase{"RunsOfSeparators", ",,,;;;\t\n", {}}),
    [](const auto& info) { return info.param.name; });

struct SubfolderCase {
    std::string name;
    std::string text;
    std::optional<std::string> expected;
};

class CleanSubfolder : public testing::TestWithParam<SubfolderCase> {};

TEST_P(CleanSubfolder, GivesTheSlashJoinedRelativePathOrNothing) {
    EXPECT_EQ(clean_subfolder(GetParam().text), GetParam().expected);
}

// Blanks around parts and empty parts are dropped, and backslashes become slashes, so a UNC or
// absolute prefix turns into a relative path. A dot-only or dot-ending part, a drive letter, a
// control character or one of ?, | or < refuses the whole text with std::nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanSubfolder,
    testing::Values(SubfolderCase{"BlanksAroundParts", " Images / 2024 ", "Images/2024"},
                    SubfolderCase{"Backslash", "Images\\2024", "Images/2024"},
                    SubfolderCase{"DoubleSlash", "a//b", "a/b"},
                    SubfolderCase{"UncPrefix", "\\\\server\\share", "server/share"},
                    SubfolderCase{"AbsolutePath", "/etc/cron.d", "etc/cron.d"},
                    SubfolderCase{"DeviceName", "con", "con"},
                    SubfolderCase{"LeadingDot", ".cache", ".cache"},
                    SubfolderCase{"IdeographicSpace", "\xE3\x80\x80" "Docs\xE3\x80\x80", "Docs"},
                    SubfolderCase{"SeparatorsOnly", "/\\/ ", std::nullopt},
                    SubfolderCase{"BlanksOnly", "   ", std::nullopt},
                    SubfolderCase{"Empty", "", std::nullopt},
                    SubfolderCase{"DotDot", "..", std::nullopt},
                    SubfolderCase{"DotDotInside", "a/../b", std::nullopt},
                    SubfolderCase{"DotInside", "a\\.\\b", std::nullopt},
                    SubfolderCase{"DriveLetter", "C:\\x", std::nullopt},
                    SubfolderCase{"TrailingDot", "a.", std::nullopt},
                    SubfolderCase{"ThreeDots", "...", std::nullopt},
                    SubfolderCase{"Tab", "a\tb", std::nullopt},
                    SubfolderCase{"NextLineControl", "a\xC2\x85" "b", std::nullopt},  // U+0085 inside a part is a control
                    SubfolderCase{"QuestionMark", "what?", std::nullopt},
                    SubfolderCase{"Bar", "a|b", std::nullopt},
                    SubfolderCase{"AngleBrackets", "<x>", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Only the last extension is split off: archive.tar.gz becomes archive.tar (1).gz. A name whose
// only dot leads it (.env), or that has no dot, is numbered at its end, and a trailing dot stays
// after the number.
TEST(UniquePath, NumbersTheStemBeforeTheLastExtension) {
    std::set<std::string> taken;
    auto is_taken = [&taken](const std::filesystem::path& p) { return taken.contains(p.native()); };

    EXPECT_EQ(unique_path("/d/report.pdf", is_taken).native(), "/d/report.pdf");
    // With a.txt and a (1).txt both occupied, the search moves on to (2), so numbers are tried
    // upward from 1.
    taken = {"/d/a.txt", "/d/a (1).txt"};
    EXPECT_EQ(unique_path("/d/a.txt", is_taken).native(), "/d/a (2).txt");

    struct Case {
        const char* path;
        const char* first_free;
    };
    for (const Case& c : {Case{"/d/archive.tar.gz", "/d/archive.tar (1).gz"}, Case{"/d/.env", "/d/.env (1)"},
                          Case{"/d/README", "/d/README (1)"}, Case{"/d/odd.", "/d/odd (1)."},
                          Case{"rel", "rel (1)"}, Case{"/d/caf\xE9.txt", "/d/caf\xE9 (1).txt"}}) {
        taken = {c.path};
        EXPECT_EQ(unique_path(c.path, is_taken).native(), c.first_free) << c.path;
    }
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Names at the longest a file system allows, numbered: the number must still fit.
struct LongNameCase {
    std::string name;
    std::string file;
    std::uint64_t number = 1;
    std::string expected;
};

class NumberedName : public testing::TestWithParam<LongNameCase> {};

TEST_P(NumberedName, CutsTheStemOnACharacterBoundaryToFit) {
    const LongNameCase& c = GetParam();
    // 255 bytes is the name length most Linux file systems allow. The two checks below hold for
    // every row, so a cut must never split a multi-byte character.
    const std::string numbered = numbered_name(split_name(c.file), c.number, 255);
    EXPECT_EQ(numbered, c.expected);
    EXPECT_LE(numbered.size(), 255u);
    EXPECT_TRUE(is_valid_utf8(numbered));
}

// Worked sizes: 251 a plus .txt is 255 bytes, and " (1)" needs 4 more, so the stem drops to 247,
// while " (10)" needs 5 and leaves 246. With 125 two-byte letters the name is 254 bytes; keeping
// 124 letters would give 248+4+4=256, so 123 letters (254 bytes) is the longest fit. Three-byte
// letters give 82×3+4+4=254, and four-byte letters give 62×4+4+3=255. A 254-byte extension leaves
// no usable stem, so the number goes at the very end and the x run is cut instead.
INSTANTIATE_TEST_SUITE_P(
    Names, NumberedName,
    testing::Values(
        LongNameCase{"ShortNameKeptWhole", "report.pdf", 2, "report (2).pdf"},
        LongNameCase{"AsciiStemLosesFourBytes", repeat("a", 251) + ".txt", 1, repeat("a", 247) + " (1).txt"},
        LongNameCase{"BiggerNumberTakesMore", repeat("a", 251) + ".txt", 10, repeat("a", 246) + " (10).txt"},
        LongNameCase{"TwoByteLettersCutBetween", repeat("\xC3\xA9", 125) + ".txt", 1,
                     repeat("\xC3\xA9", 123) + " (1).txt"},
        LongNameCase{"ThreeByteLettersCutBetween", repeat("\xE6\x96\x87", 83) + ".pdf", 1,
                     repeat("\xE6\x96\x87", 82) + " (1).pdf"},
        LongNameCase{"FourByteLettersCutBetween", repeat("\xF0\x9F\x93\x84", 63) + ".md", 1,
                     repeat("\xF0\x9F\x93\x84", 62) + " (1).md"},
        LongNameCase{"JustFitsUncut", repeat("a", 247) + ".txt", 1, repeat("a", 247) + " (1).txt"},
        LongNameCase{"ExtensionTooLongForAStemJoinsIt", "a." + repeat("x", 253), 1,
                     "a." + repeat("x", 249) + " (1)"},
        LongNameCase{"NoExtension", repeat("b", 255), 3, repeat("b", 251) + " (3)"}),
    [](const auto& info) { return info.param.name; });

// This is the same cut as the TwoByteLettersCutBetween row, but on disk: the predicate asks the
// file system, and writing the chosen name shows the folder accepts its length.
TEST(UniquePath, NumberedNameOfALongestNameFitsItsFolder) {
    test::TempDir dir;
    const std::string name = repeat("\xC3\xA9", 125) + ".txt";
    test::write_file(dir / name);
    const auto free = unique_path(dir / name, [](const std::filesystem::path& p) { return path_exists(p); });
    EXPECT_EQ(free, dir / (repeat("\xC3\xA9", 123) + " (1).txt"));
    test::write_file(free);
    EXPECT_TRUE(path_exists(free));
}

TEST(PathKey, LowercasesTheWholePathText) {
    EXPECT_EQ(path_key("/Data/Photo.JPG"), "/data/photo.jpg");
    EXPECT_EQ(path_key("/x/\xCE\xA3\xCE\x91\xCE\xA3"), "/x/\xCF\x83\xCE\xB1\xCF\x82");
    // A dot is case-ignorable, so the sigma before ".TXT" is not at the end of a word.
    EXPECT_EQ(path_key("/x/\xCE\xA3\xCE\x91\xCE\xA3.TXT"), "/x/\xCF\x83\xCE\xB1\xCF\x83.txt");
    // A byte that is not valid UTF-8 is replaced instead of copied, so the key stays valid UTF-8
    // text.
    EXPECT_EQ(path_key("/x/\xE9"), "/x/\xEF\xBF\xBD");
}

// The links have relative targets, which resolve inside dir. A dangling link and a path below a
// regular file both fail to resolve and must read as absent rather than raise an error.
TEST(PathExists, FollowsLinksAndTreatsFailuresAsAbsent) {
    test::TempDir dir;
    test::write_file(dir / "file");
    ASSERT_EQ(symlink("file", (dir / "good").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);

    EXPECT_TRUE(path_exists(dir / "file"));
    EXPECT_TRUE(path_exists(dir / "good"));
    EXPECT_TRUE(path_exists(dir.path()));
    EXPECT_FALSE(path_exists(dir / "dangling"));
    EXPECT_FALSE(path_exists(dir / "missing"));
    EXPECT_FALSE(path_exists(dir / "file" / "below"));
}

// planned holds keys made by path_key, so a query in another letter case still matches. A file on
// disk counts even when it is not planned.
TEST(PathTakenOrPlanned, PlannedKeysCountInAnyLetterCase) {
    test::TempDir dir;
    test::write_file(dir / "on-disk.txt");
    const std::unordered_set<std::string> planned{path_key(dir / "Planned.TXT")};

    EXPECT_TRUE(path_taken_or_planned(dir / "planned.txt", planned));
    EXPECT_TRUE(path_taken_or_planned(dir / "on-disk.txt", planned));
    EXPECT_FALSE(path_taken_or_planned(dir / "other.txt", planned));
}

// Negative counts clamp to 0, down to the int64 minimum, where negation would overflow. Positive
// counts are divided down with the remainder dropped, so 999,999,999 ns is still 0 s.
TEST(UnixSeconds, DropsTheRemainderAndGivesZeroBefore1970) {
    EXPECT_EQ(unix_seconds_from_ns(-1), 0u);
    EXPECT_EQ(unix_seconds_from_ns(std::numeric_limits<std::int64_t>::min()), 0u);
    EXPECT_EQ(unix_seconds_from_ns(999'999'999), 0u);
    EXPECT_EQ(unix_seconds_from_ns(1'000'000'000), 1u);
    const std::uint64_t now = unix_now();
    EXPECT_GT(now, 1'700'000'000u);
    // The upper bound holds because time(nullptr) is read after unix_now; the lower bound only
    // catches an unset or badly scaled clock.
    EXPECT_LE(now, static_cast<std::uint64_t>(time(nullptr)));
}

}  // namespace
}  // namespace sortbay
