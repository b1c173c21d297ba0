/*
 * Checks parse_semver, newer_than and compare_semver from the update code. One parameter table
 * gives texts that must parse, each with the form text() must print back, and texts that must be
 * refused. A second table gives pairs that must order strictly one way, and two single tests cover
 * the optional leading "v" and the fact that build parts do not affect comparison.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace sortbay {
namespace {

struct ParseCase {
    const char* name;
    const char* text;
    bool valid;
    // Ignored when valid is false, so the refused cases leave it empty.
    const char* normal;  // text() of the parsed version
};

// Names the case in gtest output instead of dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class SemVerParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SemVerParse, AcceptsOnlyWellFormedVersions) {
    const ParseCase& c = GetParam();
    const auto version = parse_semver(c.text);
    // ASSERT stops the test before version is dereferenced when parsing did not match the expected
    // validity.
    ASSERT_EQ(version.has_value(), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(version->text(), c.normal);
    }
}

// Each number is accepted up to 18446744073709551615 (the unsigned 64-bit maximum) and refused one
// past it. Leading zeros are refused in both the numeric core and numeric pre-release identifiers,
// while a hyphen inside an identifier such as alpha-1 is allowed. Empty identifiers, characters
// outside the allowed set, a "v" prefix by default, an empty text and a sign are all refused.
INSTANTIATE_TEST_SUITE_P(Cases, SemVerParse,
                         ::testing::Values(ParseCase{"Plain", "0.1.0", true, "0.1.0"},
                                           ParseCase{"PreRelease", "1.2.3-rc.1", true, "1.2.3-rc.1"},
                                           ParseCase{"Build", "1.2.3+linux.7", true, "1.2.3+linux.7"},
                                           ParseCase{"PreAndBuild", "1.0.0-alpha-1+b", true, "1.0.0-alpha-1+b"},
                                           ParseCase{"Large", "18446744073709551615.0.0", true,
                                                     "18446744073709551615.0.0"},
                                           ParseCase{"TooLarge", "18446744073709551616.0.0", false, ""},
                                           ParseCase{"TwoParts", "1.2", false, ""},
                                           ParseCase{"FourParts", "1.2.3.4", false, ""},
                                           ParseCase{"LeadingZero", "01.2.3", false, ""},
                                           ParseCase{"LeadingZeroPre", "1.2.3-01", false, ""},
                                           ParseCase{"EmptyPre", "1.2.3-", false, ""},
                                           ParseCase{"EmptyIdentifier", "1.2.3-a..b", false, ""},
                                           ParseCase{"Slash", "1.2.3-a/b", false, ""},
                                           ParseCase{"PathLike", "../1.2.3", false, ""},
                                           ParseCase{"TagPrefixNotAllowed", "v1.2.3", false, ""},
                                           ParseCase{"Empty", "", false, ""},
                                           ParseCase{"Sign", "-1.2.3", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SemVerTag, TakesTheLeadingVOnlyWhenAsked) {
    // With the second argument true a single leading "v" is dropped, and text() prints the version
    // without it; a doubled "v" still fails.
    EXPECT_EQ(parse_semver("v0.2.0", true)->text(), "0.2.0");
    EXPECT_FALSE(parse_semver("vv0.2.0", true));
}

struct OrderCase {
    const char* name;
    const char* older;
    const char* newer;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class SemVerOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SemVerOrder, FollowsPrecedence) {
    const auto older = *parse_semver(GetParam().older);
    const auto newer = *parse_semver(GetParam().newer);
    // newer_than must be strict: true in one direction, false in the other, and false for a
    // version against itself.
    EXPECT_TRUE(newer_than(newer, older));
    EXPECT_FALSE(newer_than(older, newer));
    EXPECT_FALSE(newer_than(newer, newer));
}

// The chain from the semantic-versioning rules, plus numbers that only order as numbers.
INSTANTIATE_TEST_SUITE_P(Cases, SemVerOrder,
                         ::testing::Values(OrderCase{"Patch", "0.1.0", "0.1.1"},
                                           OrderCase{"MinorOverPatch", "0.1.9", "0.2.0"},
                                           OrderCase{"NumericNotText", "0.9.0", "0.10.0"},
                                           OrderCase{"PreBeforeRelease", "1.0.0-rc.1", "1.0.0"},
                                           OrderCase{"AlphaBeforeAlphaOne", "1.0.0-alpha", "1.0.0-alpha.1"},
                                           OrderCase{"NumberBeforeText", "1.0.0-alpha.1", "1.0.0-alpha.beta"},
                                           OrderCase{"TextOrder", "1.0.0-alpha.beta", "1.0.0-beta"},
                                           OrderCase{"PreNumbers", "1.0.0-beta.2", "1.0.0-beta.11"},
                                           OrderCase{"RcAfterBeta", "1.0.0-beta.11", "1.0.0-rc.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SemVerOrder, IgnoresBuildParts) {
    // The two versions differ only after "+", and compare_semver must call them equal.
    EXPECT_EQ(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace sortbay
