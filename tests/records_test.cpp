/*
 * Checks the built-in rule list, a value-initialized Settings and Rule::make against literal
 * expected values, comparing whole Rule values with their actions included. Each test builds its
 * values fresh and needs no files or fixture.
 */
#include <gtest/gtest.h>

#include "sortbay.hpp"

namespace sortbay {
namespace {

// The installer rule and the recycle rule share one extension list, and only the recycle rule sets
// an age, 60 days.
TEST(DefaultRules, SixRulesInOrderWithOnlyTheFirstOffAndRecycling) {
    const std::vector<Rule> rules = default_rules();
    ASSERT_EQ(rules.size(), 6u);

    const char* installers = "exe, msi, msix, appx, msixbundle";
    EXPECT_EQ(rules[0], (Rule{"Recycle old installers", false, installers, 60, 0, Recycle{}}));
    EXPECT_EQ(rules[1], (Rule{"Installers", true, installers, 0, 0, MoveTo{"Installers"}}));
    EXPECT_EQ(rules[2], (Rule{"Archives", true, "zip, rar, 7z, tar, gz, bz2, xz, iso", 0, 0, MoveTo{"Archives"}}));
    EXPECT_EQ(rules[3], (Rule{"Documents", true, "pdf, doc, docx, xls, xlsx, ppt, pptx, txt, rtf, odt, csv", 0, 0,
                              MoveTo{"Documents"}}));
    EXPECT_EQ(rules[4], (Rule{"Images", true, "jpg, jpeg, png, gif, bmp, webp, heic, svg, tif, tiff", 0, 0,
                              MoveTo{"Images"}}));
    EXPECT_EQ(rules[5], (Rule{"Video and audio", true, "mp4, mkv, mov, avi, wmv, webm, mp3, wav, flac, m4a, aac, ogg",
                              0, 0, MoveTo{"Media"}}));
}

// Changing and shortening one returned list leaves later calls untouched. Rule 1's types equal
// EXTENSION_GROUPS[3], so that table entry and the installer rule must change together.
TEST(DefaultRules, EachCallGivesAnIndependentList) {
    std::vector<Rule> first = default_rules();
    first[1].extensions = "changed";
    first.pop_back();
    EXPECT_EQ(default_rules().size(), 6u);
    EXPECT_EQ(default_rules()[1].extensions, EXTENSION_GROUPS[3].extensions);
}

TEST(Settings, ValueInitializedHoldsTheDefaults) {
    const Settings settings{};
    EXPECT_TRUE(settings.auto_update);
    EXPECT_EQ(settings.last_update_check, 0u);
    EXPECT_EQ(settings.folder, "");
    EXPECT_EQ(settings.rules, default_rules());
    EXPECT_FALSE(settings.schedule_enabled);
    EXPECT_EQ(settings.schedule_minutes, 60u);
    EXPECT_EQ(settings.quiet_minutes, 10u);
}

// Empty extensions mean the rule takes any file, and an empty subfolder is kept as given, not
// replaced by a default.
TEST(Rule, MakeGivesAnEnabledMoveRuleThatTakesAnyFile) {
    EXPECT_EQ(Rule::make("New rule", "", "Sorted"), (Rule{"New rule", true, "", 0, 0, MoveTo{"Sorted"}}));
    EXPECT_EQ(std::get<MoveTo>(Rule::make("x", "", "").action).subfolder, "");
}

}  // namespace
}  // namespace sortbay
