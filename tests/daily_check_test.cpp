/*
 * Tests run_daily_check, which decides from the stored last_update_check time and the auto_update
 * setting whether to start an update, and is_update_mode, which recognises the update argument.
 * Each DueCase either seeds settings.json or leaves it absent, then runs the check at its own now
 * with a callback standing in for starting the child. The callback reads the settings back, so a
 * launch passes only if now was stored before the callback ran. When there is no launch, the
 * file's text must stay exactly as it was. A separate test makes every save fail and expects a
 * launch at each start.
 */
#include "update/daily_check.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "store/data_dir.hpp"
#include "support/storage_fixture.hpp"

namespace sortbay {
namespace {

// A fixed clock so that each case is an offset from it, such as 86'400 seconds before it.
constexpr std::uint64_t NOW = 1'800'000'000;

// One row of the table: the stored time (or no file at all), the stored auto_update flag, the
// clock at the check and whether a launch is expected.
struct DueCase {
    const char* name;
    std::optional<std::uint64_t> last_check;  // nothing: no settings.json yet
    bool auto_update;
    std::uint64_t now;
    bool launched;
};

// Makes gtest print only the case name rather than the raw bytes of the struct.
void PrintTo(const DueCase& c, std::ostream* out) { *out << c.name; }

class DailyCheck : public StorageTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(DailyCheck, LaunchesOnlyWhenDueAndStoresTheTimeFirst) {
    const DueCase& c = GetParam();
    if (c.last_check) {
        Settings settings;
        settings.auto_update = c.auto_update;
        settings.last_update_check = *c.last_check;
        settings.save();
    }
    // An absent file reads as an empty string, so an equal result afterwards also shows that no
    // file was created.
    const std::string before = std::filesystem::exists(settings_path()) ? read_text(settings_path()) : "";
    std::optional<std::uint64_t> stored_at_launch;
    // stored_at_launch stays empty unless the callback runs, so it records both whether a launch
    // happened and what Settings::load saw at that moment.
    const bool launched = run_daily_check(c.now, [&] { stored_at_launch = Settings::load().last_update_check; });
    EXPECT_EQ(launched, c.launched);
    EXPECT_EQ(stored_at_launch.has_value(), c.launched);
    if (c.launched) {
        EXPECT_EQ(*stored_at_launch, c.now);  // written before the child starts
        // Rewriting last_update_check must keep the user's auto_update choice.
        EXPECT_EQ(Settings::load().auto_update, c.auto_update);
    } else {
        const std::string after = std::filesystem::exists(settings_path()) ? read_text(settings_path()) : "";
        EXPECT_EQ(after, before);  // nothing written
    }
}

// With NOW = 1'800'000'000, a stored NOW - 86'400 launches but NOW - 86'399 does not, so a launch
// needs at least a full day since the stored time. A stored time ahead of the clock never counts
// as due, even 86'399 seconds later. Stored 0 with now 0 is an elapsed 0, so it is not due. With
// auto_update off there is no launch at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DailyCheck,
    ::testing::Values(DueCase{"FirstStartWithoutSettings", std::nullopt, true, NOW, true},
                      DueCase{"ExactlyADay", NOW - 86'400, true, NOW, true},
                      DueCase{"OneSecondShort", NOW - 86'399, true, NOW, false},
                      DueCase{"LongAgo", 1, true, NOW, true},
                      DueCase{"ClockSetBack", NOW + 1000, true, NOW, false},
                      DueCase{"ClockBackThenADayOnTime", NOW + 1000, true, NOW + 1000 + 86'399, false},
                      DueCase{"ClockBeforeNineteenSeventy", 0, true, 0, false},
                      DueCase{"AutomaticUpdateOff", 0, false, NOW, false},
                      DueCase{"AutomaticUpdateOffYearsLater", 1, false, NOW, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With a plain file in place of the data folder the time is never stored, so nothing holds back
// the check one second later and both starts launch.
TEST_F(DailyCheck, AnUnwritableDataFolderLaunchesAtEveryStart) {
    // A file where the data folder should be: no save can succeed, even for root.
    write_text(data_home(), "not a folder");
    int launches = 0;
    EXPECT_TRUE(run_daily_check(NOW, [&] { ++launches; }));
    EXPECT_TRUE(run_daily_check(NOW + 1, [&] { ++launches; }));
    EXPECT_EQ(launches, 2);
}

struct ModeCase {
    const char* name;
    std::vector<const char*> args;
    bool update_mode;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class UpdateModeArgument : public ::testing::TestWithParam<ModeCase> {};

// True only when the first argument is exactly "--auto-update". Case, extra letters and position
// matter, and an empty list gives false.
TEST_P(UpdateModeArgument, IsExactlyTheFirstArgument) {
    EXPECT_EQ(is_update_mode(GetParam().args), GetParam().update_mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateModeArgument,
                         ::testing::Values(ModeCase{"Alone", {"--auto-update"}, true},
                                           ModeCase{"WithMore", {"--auto-update", "x", "y"}, true},
                                           ModeCase{"Second", {"x", "--auto-update"}, false},
                                           ModeCase{"Capitals", {"--AUTO-UPDATE"}, false},
                                           ModeCase{"Longer", {"--auto-updates"}, false},
                                           ModeCase{"None", {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sortbay
