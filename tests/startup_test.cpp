/*
 * Tests the startup path: which argument lists count as an installer hook call, which waiting
 * package counts as pending, and whether `handle_startup_as` hands over to the installed updater
 * or lets startup go on. `HandOver` builds an install tree in a temporary folder: `install.json`
 * names 0.2.0, a signed 0.3.0 package waits, and the updater is a script that records its
 * arguments. The script writes them to a `.tmp` file and renames it, so a reader sees either no
 * file or the whole line. The updater runs as a process of its own, so a test that expects no
 * handover first sleeps briefly and only then checks that no record exists.
 */
#include "update/startup.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/system.hpp"
#include "update/installation.hpp"

namespace sortbay {
namespace {

// One parameter row: `name` labels the generated test, `args` is the argument list passed in, and
// `hook` is the expected answer.
struct HookCase {
    const char* name;
    std::vector<const char*> args;  // after the program name
    bool hook;
};

// Lets gtest show a parameter by its case name instead of dumping the raw argument bytes.
void PrintTo(const HookCase& c, std::ostream* out) { *out << c.name; }

class HookCall : public ::testing::TestWithParam<HookCase> {};

TEST_P(HookCall, NeedsAHookArgumentAndSomethingAfterIt) {
    EXPECT_EQ(is_hook_call(GetParam().args), GetParam().hook);
}

// The cases pin the hook rules. The hook word must come first, match whole and ignore ASCII case
// only, and have at least one argument after it. Any extra arguments are fine. The lambda names
// each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, HookCall,
    ::testing::Values(HookCase{"Install", {"--sortbay-install", "0.1.0"}, true},
                      HookCase{"Updated", {"--sortbay-updated", "0.2.0"}, true},
                      HookCase{"Obsolete", {"--sortbay-obsolete", "0.2.0"}, true},
                      HookCase{"Uninstall", {"--sortbay-uninstall", "0.1.0", "more"}, true},
                      HookCase{"AnyAsciiCase", {"--SortBay-INSTALL", "0.1.0"}, true},
                      HookCase{"NothingAfterIt", {"--sortbay-install"}, false},
                      HookCase{"NoArguments", {}, false},
                      HookCase{"SecondPlace", {"x", "--sortbay-install"}, false},
                      HookCase{"Prefix", {"--sortbay-installx", "0.1.0"}, false},
                      HookCase{"NonAsciiLookalike", {"--sortbay-\xc4\xb1nstall", "0.1.0"}, false},
                      HookCase{"UpdateMode", {"--auto-update", "x"}, false},
                      HookCase{"NotUtf8", {"\xff\xfe", "\x80"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

class PendingPackage : public ::testing::Test {
protected:
    // The version must parse, since the optional is dereferenced. The signature is written beside
    // the package unless `with_signature` is false.
    void add(const char* version, bool with_signature = true) {
        const SemVer parsed = *parse_semver(version);
        std::filesystem::create_directories(packages_dir(root));
        test::write_file(package_path(root, parsed), "package");
        if (with_signature) {
            test::write_file(signature_path(root, parsed), "signature");
        }
    }
    // Asks for a package newer than an installed 0.2.0. Gives back its version text, or nullopt
    // when there is none.
    std::optional<std::string> pending() const {
        const auto found = pending_package(root, *parse_semver("0.2.0"));
        return found ? std::optional(found->text()) : std::nullopt;
    }

    test::TempDir dir;
    // Members are initialised in declaration order, so `dir` already exists when `root` is taken
    // from it.
    std::filesystem::path root = dir.path();
};

TEST_F(PendingPackage, FindsTheNewestPackageNewerThanTheInstalledVersion) {
    EXPECT_EQ(pending(), std::nullopt);  // no packages folder at all
    add("0.1.0");
    add("0.2.0");
    // 0.1.0 is older and 0.2.0 is the installed version, so neither counts.
    EXPECT_EQ(pending(), std::nullopt);
    add("0.3.0-rc.1");
    EXPECT_EQ(pending(), "0.3.0-rc.1");
    add("0.3.0");
    add("0.10.0");
    // Versions compare by number, not as text: 0.10.0 wins over 0.3.0 although "0.10.0" sorts
    // before "0.3.0" as a string.
    EXPECT_EQ(pending(), "0.10.0");
}

TEST_F(PendingPackage, PassesOverPackagesWithoutSignatureAndOtherNames) {
    // An unsigned package, a partial download and an archive with another name must all be passed
    // over.
    add("0.4.0", false);
    std::filesystem::create_directories(packages_dir(root));
    test::write_file(packages_dir(root) / ".download-x1y2z3", "partial");
    test::write_file(packages_dir(root) / "sortbay-9.9.9.tar.gz", "other");
    EXPECT_EQ(pending(), std::nullopt);
}

// An installed 0.2.0 whose updater is a script that writes down how it was started.
class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables are cleared so that values inherited from the outer environment cannot
        // change the outcome.
        unsetenv(JUST_UPDATED_VARIABLE);
        unsetenv(HOOK_DEBUG_VARIABLE);
        std::filesystem::create_directories(root / "versions/0.2.0/bin");
        test::write_file(root / "install.json", "{\"version\": \"0.2.0\"}");
        test::write_file(root / "versions/0.2.0" / UPDATER_FILE,
                         "#!/bin/sh\necho \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
        // Made executable so that startup can actually launch it.
        chmod((root / "versions/0.2.0" / UPDATER_FILE).c_str(), 0755);
        std::filesystem::create_directories(packages_dir(root));
        const SemVer waiting = *parse_semver("0.3.0");
        test::write_file(package_path(root, waiting), "package");
        test::write_file(signature_path(root, waiting), "signature");
    }

    StartupOutcome start(std::vector<const char*> args) {
        // The program name becomes argv[0]. The binary is placed inside versions/0.2.0, the
        // installed copy.
        args.insert(args.begin(), "sortbay");
        return handle_startup_as(root / "versions/0.2.0/bin/sortbay", static_cast<int>(args.size()), args.data());
    }

    std::string updater_args() {
        const std::filesystem::path file = (root / "versions/0.2.0" / UPDATER_FILE).string() + ".args";
        // Polls for up to five seconds, because the updater writes its record after startup has
        // already returned. Gives an empty string when the record never appears.
        return test::eventually([&] { return std::filesystem::exists(file); }, std::chrono::seconds(5))
                   ? test::read_file(file)
                   : "";
    }

    test::TempDir dir;
    std::filesystem::path root = dir / "opt/sortbay";
};

TEST_F(HandOver, AWaitingNewerPackageGoesToTheUpdaterWithTheArguments) {
    EXPECT_EQ(start({"--auto-update", "two words"}), StartupOutcome::Exit);
    // The updater is told to wait for this process, then start 0.3.0 with the original arguments
    // after `--`. `echo` joins arguments with spaces, so "two words" reads as two words here.
    EXPECT_EQ(updater_args(), "apply --wait " + std::to_string(getpid()) + " --start 0.3.0 -- --auto-update two words\n");
}

TEST_F(HandOver, HooksAnswerBeforeAnyPackageIsLookedAt) {
    EXPECT_EQ(start({"--sortbay-updated", "0.2.0"}), StartupOutcome::Exit);
    // The pause gives a wrongly started updater time to write its record, so a missing file means
    // nothing started rather than not yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists((root / "versions/0.2.0" / UPDATER_FILE).string() + ".args"));
}

TEST_F(HandOver, AStartMadeByTheUpdaterGoesOnAndDropsTheMark) {
    const test::EnvOverride mark{{JUST_UPDATED_VARIABLE, "1"}};
    EXPECT_EQ(start({}), StartupOutcome::Continue);
    // Startup removes the mark from this process's own environment.
    EXPECT_EQ(std::getenv(JUST_UPDATED_VARIABLE), nullptr);
}

TEST_F(HandOver, StartUpGoesOnWhenTheUpdaterCannotStart) {
    std::filesystem::remove(root / "versions/0.2.0" / UPDATER_FILE);
    EXPECT_EQ(start({}), StartupOutcome::Continue);
}

TEST_F(HandOver, NothingIsHandedOverFromACopyOthersCanWrite) {
    // Adding write permission for others on the install root is enough to stop the handover.
    std::filesystem::permissions(root, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    EXPECT_EQ(start({}), StartupOutcome::Continue);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists((root / "versions/0.2.0" / UPDATER_FILE).string() + ".args"));
}

TEST_F(HandOver, NothingIsHandedOverWithoutANewerPackage) {
    // Two cases follow: the installed version equals the waiting package, and then the packages
    // folder is gone entirely.
    test::write_file(root / "install.json", "{\"version\": \"0.3.0\"}");
    EXPECT_EQ(start({}), StartupOutcome::Continue);
    test::write_file(root / "install.json", "{\"version\": \"0.2.0\"}");
    std::filesystem::remove_all(packages_dir(root));
    EXPECT_EQ(start({}), StartupOutcome::Continue);
}

}  // namespace
}  // namespace sortbay
