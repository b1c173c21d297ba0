#include "update/startup.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/files.hpp"
#include "update/installation.hpp"

namespace sortbay {
namespace {

struct HookCase {
    const char* name;
    std::vector<const char*> args;  // after the program name
    bool hook;
};

class HookCall : public ::testing::TestWithParam<HookCase> {};

TEST_P(HookCall, NeedsAHookArgumentAndSomethingAfterIt) {
    EXPECT_EQ(is_hook_call(GetParam().args), GetParam().hook);
}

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
    void add(const char* version, bool with_signature = true) {
        const SemVer parsed = *parse_semver(version);
        std::filesystem::create_directories(packages_dir(root));
        test::write_file(package_path(root, parsed), "package");
        if (with_signature) {
            test::write_file(signature_path(root, parsed), "signature");
        }
    }
    std::optional<std::string> pending() const {
        const auto found = pending_package(root, *parse_semver("0.2.0"));
        return found ? std::optional(found->text()) : std::nullopt;
    }

    test::TempDir dir;
    std::filesystem::path root = dir.path();
};

TEST_F(PendingPackage, FindsTheNewestPackageNewerThanTheInstalledVersion) {
    EXPECT_EQ(pending(), std::nullopt);  // no packages folder at all
    add("0.1.0");
    add("0.2.0");
    EXPECT_EQ(pending(), std::nullopt);
    add("0.3.0-rc.1");
    EXPECT_EQ(pending(), "0.3.0-rc.1");
    add("0.3.0");
    add("0.10.0");
    EXPECT_EQ(pending(), "0.10.0");
}

TEST_F(PendingPackage, PassesOverPackagesWithoutSignatureAndOtherNames) {
    add("0.4.0", false);
    std::filesystem::create_directories(packages_dir(root));
    test::write_file(packages_dir(root) / ".download-x1y2z3", "partial");
    test::write_file(packages_dir(root) / "sortbay-9.9.9.tar.gz", "other");
    EXPECT_EQ(pending(), std::nullopt);
}

}  // namespace
}  // namespace sortbay
