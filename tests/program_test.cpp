// The program entry, run as the built executable in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "store/data_dir.hpp"
#include "store/records.hpp"
#include "support/storage_fixture.hpp"
#include "support/system.hpp"

namespace sortbay {
namespace {

// Path of the built executable, taken from the build directory; run() puts it in front of every
// argument list, so it becomes argv[0].
const std::string PROGRAM = SORTBAY_BUILD_DIR "/sortbay";

// No display, so that the window road ends at once with its one line on standard error.
class ProgramEntry : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // SORTBAY_HOOKS_DEBUG is cleared too, so hook arguments act as hooks unless a test sets it
        // again, as TheDebugVariableTurnsHooksIntoOrdinaryArguments does through an EnvOverride.
        unsetenv("SORTBAY_HOOKS_DEBUG");
    }

    // Only the exit code is returned and whatever the program prints is dropped, so the tests
    // judge a start by that code and by the files it leaves.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), PROGRAM);
        return test::run_command(args).exit_code;
    }

    // The cases expecting false show that the home starts without settings.json, so a file found
    // here after a run was written by that run.
    bool settings_written() const { return std::filesystem::exists(settings_path()); }
};

struct RoadCase {
    const char* name;
    std::vector<std::string> args;
    bool window_road;  // the daily check runs and, being due, writes settings.json
};

// Lets GoogleTest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

class ProgramRoad : public ProgramEntry, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(ProgramRoad, EndsWithZeroAndTouchesSettingsOnlyOnTheWindowRoad) {
    EXPECT_EQ(run(GetParam().args), 0);
    EXPECT_EQ(settings_written(), GetParam().window_road);
}

// Hook names match in any letter case, but --auto-update is taken only in lower case and only as
// the first argument; arguments after it do not undo that. A hook with nothing after it falls
// through to the window road.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramRoad,
    ::testing::Values(RoadCase{"NoArguments", {}, true},
                      RoadCase{"InstallHook", {"--sortbay-install", "0.1.0"}, false},
                      RoadCase{"UninstallHookAnyCase", {"--SORTBAY-Uninstall", "0.1.0"}, false},
                      RoadCase{"HookWithNothingAfterIt", {"--sortbay-updated"}, true},
                      RoadCase{"UpdateModeOfADevelopmentBuild", {"--auto-update"}, false},
                      RoadCase{"UpdateModeWithMore", {"--auto-update", "--sortbay-install", "x"}, false},
                      RoadCase{"UpdateModeInCapitals", {"--AUTO-UPDATE"}, true},
                      RoadCase{"UpdateModeSecond", {"x", "--auto-update"}, true},
                      RoadCase{"NotUtf8", {"\xff\xfe\x80", "\xc3"}, true},
                      RoadCase{"NotUtf8AfterAHook", {"--sortbay-obsolete", "\xff"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With the variable set, the install hook is not acted on: the start takes the window road, and
// its due check writes settings.json.
TEST_F(ProgramEntry, TheDebugVariableTurnsHooksIntoOrdinaryArguments) {
    const test::EnvOverride debug{{"SORTBAY_HOOKS_DEBUG", "1"}};
    EXPECT_EQ(run({"--sortbay-install", "0.1.0"}), 0);
    EXPECT_TRUE(settings_written());
}

// A check 60 seconds old is not due, so the file stays byte for byte; one 86,400 seconds old is
// due, so the stored time becomes at least the moment the second run began.
TEST_F(ProgramEntry, TheWindowRoadStoresTheCheckTimeOnlyWhenDue) {
    Settings settings;
    settings.last_update_check = static_cast<std::uint64_t>(std::time(nullptr)) - 60;
    settings.save();
    const std::string before = read_text(settings_path());
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(read_text(settings_path()), before);

    settings.last_update_check = static_cast<std::uint64_t>(std::time(nullptr)) - 86'400;
    settings.save();
    const std::uint64_t started = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_EQ(run({}), 0);
    EXPECT_GE(Settings::load().last_update_check, started);
}

TEST_F(ProgramEntry, AHookStartExitsAtOnce) {
    // Measured on the steady clock, which changes to the wall clock do not move.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"--sortbay-install", "0.1.0"}), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// Every start loads what the program links; the unpacking's and the window's libraries
// belong to the updater and the window's module, which only some starts load.
TEST_F(ProgramEntry, LinksNeitherTheArchiveNorTheWindowLibraries) {
    // readelf -d prints each needed library as "[name]". Asserting that "(NEEDED)" appears keeps
    // an empty or failed listing from passing the loop. The search uses "[" plus a prefix, so
    // "libGL" also catches any library whose name begins with it.
    const std::string linked = test::run_command({"readelf", "-d", PROGRAM}).output;
    ASSERT_NE(linked.find("(NEEDED)"), std::string::npos) << linked;
    for (const char* library : {"libarchive", "libcurl", "libglfw", "libGL", "libfontconfig"}) {
        EXPECT_EQ(linked.find(std::string("[") + library), std::string::npos) << library;
    }
}

}  // namespace
}  // namespace sortbay
