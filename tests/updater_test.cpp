/*
 * Tests the updater against a throwaway installation of 0.2.0 and a loopback HTTP server that
 * serves the release feed, packages and detached signatures. The fixture lays out the install
 * folder and public key, then opens an updater for the installed executable, so each test starts
 * with an updater bound to that root and feed. Tests then drive checks, downloads and apply on it
 * and inspect the packages folder and the server's request log.
 */
#include "update/updater.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/packages.hpp"
#include "support/system.hpp"
#include "update/installation.hpp"

namespace sortbay {
namespace {

using test::Reply;
using Json = nlohmann::json;

// The one MiB bound and two-second timeouts keep failing transfers short; the endless 4 MiB reply
// in the transfer test relies on the byte bound being below that size.
constexpr FetchLimits QUICK{.max_bytes = 1 << 20, .connect_timeout_ms = 2000, .total_timeout_ms = 2000};

// An installed copy of 0.2.0 (its programs are never run here) with a test key, and a feed
// served on loopback.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys = test::make_key_pair(dir / "keys");
        std::filesystem::create_directories(root / "versions/0.2.0/share/sortbay");
        test::write_file(root / "install.json", "{\"version\": \"0.2.0\"}");
        std::filesystem::create_directories(root / "versions/0.2.0/bin");
        test::write_file(root / "versions/0.2.0" / PUBLIC_KEY_FILE, keys.public_key_text());
        // The feed variable is set only while the updater is opened, so feed_url holds what was
        // read then and the rest of each test runs without it.
        const test::EnvOverride feed_address{{FEED_VARIABLE, server.url("/releases")}};
        auto opened = open_updater_for(root / "versions/0.2.0/bin/sortbay");
        ASSERT_TRUE(opened) << opened.error();
        updater = *opened;
    }

    // Makes, signs and serves a package; gives its release as the feed would name it.
    Release serve(const std::string& version, bool tamper = false) {
        // version must parse, since the result is dereferenced unchecked.
        const SemVer parsed = *parse_semver(version);
        const std::filesystem::path file = dir / package_file_name(parsed);
        test::write_tar_gz(file, test::minimal_package(parsed, keys.public_key_text()));
        test::sign_file(keys, file);
        std::string bytes = test::read_file(file);
        if (tamper) {
            // Flipping one bit in the middle after signing leaves a package whose signature no
            // longer matches.
            bytes[bytes.size() / 2] ^= 0x20;
        }
        server.set("/p/" + version, Reply{.body = bytes});
        server.set("/s/" + version, Reply{.body = test::read_file(file.string() + ".minisig")});
        return Release{parsed, server.url("/p/" + version), server.url("/s/" + version)};
    }

    Json listed(const std::string& version, bool draft = false, bool prerelease = false) {
        const std::string name = package_file_name(*parse_semver(version));
        // An entry shaped as the feed lists it: a tag with a leading v, the draft and pre-release
        // flags, and the package and its signature as assets named from the version and pointing
        // at the paths serve uses.
        return Json{{"tag_name", "v" + version},
                    {"draft", draft},
                    {"prerelease", prerelease},
                    {"assets", Json::array({Json{{"name", name}, {"browser_download_url", server.url("/p/" + version)}},
                                            Json{{"name", name + ".minisig"},
                                                 {"browser_download_url", server.url("/s/" + version)}}})}};
    }

    std::vector<std::string> packages() const {
        std::vector<std::string> names;
        std::error_code missing;
        // The error_code overload turns a missing packages folder into an empty list instead of an
        // exception, and sorting makes the result comparable.
        for (const auto& entry : std::filesystem::directory_iterator(packages_dir(root), missing)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // dir is declared before root because root is built from it, and members are initialised in
    // declaration order.
    test::TempDir dir;
    std::filesystem::path root = dir / "opt/sortbay";
    test::HttpServer server;
    test::KeyPair keys;
    Updater updater;
};

TEST_F(UpdaterTest, OpensTheCopyOfTheExecutableWithItsVersionAndFeed) {
    EXPECT_EQ(updater.installed_version(), "0.2.0");
    EXPECT_EQ(updater.root, root);
    EXPECT_EQ(updater.feed_url, server.url("/releases"));
    // A path outside the installation root cannot be opened.
    EXPECT_FALSE(open_updater_for(dir / "build/sortbay"));
}

TEST_F(UpdaterTest, ADevelopmentBuildIsNotAnInstalledCopy) {
    // The running test binary does not sit inside an installation, so opening fails with this
    // exact message.
    const auto opened = open_updater();  // the test program itself
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "This is not an installed copy of Sortbay.");
}

struct OutcomeCase {
    const char* name;
    std::vector<std::tuple<const char*, bool, bool>> releases;  // version, draft, pre-release
    CheckOutcome outcome;
    const char* version;  // of an available update
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class CheckOutcomes : public UpdaterTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(CheckOutcomes, ReportsWhatTheFeedHolds) {
    Json feed = Json::array();
    for (const auto& [version, draft, prerelease] : GetParam().releases) {
        feed.push_back(listed(version, draft, prerelease));
    }
    server.set("/releases", Reply{.body = feed.dump()});
    const auto check = check_for_update(updater, QUICK);
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->outcome, GetParam().outcome);
    if (GetParam().outcome == CheckOutcome::UpdateAvailable) {
        EXPECT_EQ(check->release.version.text(), GetParam().version);
        EXPECT_EQ(check->release.package_url, server.url(std::string("/p/") + GetParam().version));
    }
}

// Drafts and marked pre-releases never count, an rc of the installed version ranks below it, and
// in Newer the draft 0.10.0 is skipped, leaving 0.3.0 as the newest of the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckOutcomes,
    ::testing::Values(
        OutcomeCase{"EmptyFeed", {}, CheckOutcome::NoReleases, ""},
        OutcomeCase{"OnlyDraftsAndPreReleases", {{"0.3.0", true, false}, {"0.4.0", false, true}},
                    CheckOutcome::NoReleases, ""},
        OutcomeCase{"NewestIsInstalled", {{"0.2.0", false, false}, {"0.1.0", false, false}},
                    CheckOutcome::NoNewerRelease, ""},
        OutcomeCase{"OnlyOlder", {{"0.1.0", false, false}}, CheckOutcome::NoNewerRelease, ""},
        OutcomeCase{"OnlyPreReleasesNewer", {{"0.2.0", false, false}, {"0.3.0", false, true}},
                    CheckOutcome::NoNewerRelease, ""},
        OutcomeCase{"InstalledReleaseOfACandidate", {{"0.2.0-rc.1", false, false}}, CheckOutcome::NoNewerRelease,
                    ""},
        // What counts is the feed's pre-release mark, not the tag.
        OutcomeCase{"UnmarkedCandidate", {{"0.3.0-rc.1", false, false}}, CheckOutcome::UpdateAvailable, "0.3.0-rc.1"},
        OutcomeCase{"Newer", {{"0.2.0", false, false}, {"0.3.0", false, false}, {"0.10.0", true, false}},
                    CheckOutcome::UpdateAvailable, "0.3.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, ACheckFailsOnAFeedItCannotRead) {
    server.set("/releases", Reply{.body = "<html>rate limited</html>"});
    EXPECT_FALSE(check_for_update(updater, QUICK));
    // A 403 fails even though its body, an empty list, would otherwise read as NoReleases.
    server.set("/releases", Reply{.status = 403, .body = "[]"});
    EXPECT_FALSE(check_for_update(updater, QUICK));
}

TEST_F(UpdaterTest, DownloadStoresACheckedPackageUnderOurOwnNames) {
    const Release release = serve("0.3.0");
    ASSERT_TRUE(download_update(updater, release, QUICK));
    const std::string name = package_file_name(release.version);
    // Stored names come from the release version, not from the served URL paths, which end in the
    // bare version.
    EXPECT_EQ(packages(), (std::vector<std::string>{name, name + ".minisig"}));
}

TEST_F(UpdaterTest, DownloadDeletesAPackageThatFailsItsCheck) {
    const Release release = serve("0.3.0", true);
    const auto downloaded = download_update(updater, release, QUICK);
    ASSERT_FALSE(downloaded);
    EXPECT_NE(downloaded.error().find("does not match"), std::string::npos) << downloaded.error();
    // The tampered package is rejected on its signature and its file removed, so the folder ends
    // up empty.
    EXPECT_TRUE(packages().empty());
}

TEST_F(UpdaterTest, DownloadLeavesNothingWhenTheTransferFails) {
    Release release = serve("0.3.0");
    server.set("/p/0.3.0", Reply{.kind = Reply::Kind::Endless, .body = "", .endless_bytes = 4u << 20});
    EXPECT_FALSE(download_update(updater, release, QUICK));  // over the 1 MiB bound
    // A signature path the server was never given makes the second download fail as well.
    release.signature_url = server.url("/missing");
    EXPECT_FALSE(download_update(updater, release, QUICK));
    EXPECT_TRUE(packages().empty());
}

TEST_F(UpdaterTest, DownloadRefusesAnOldReleaseOfferedUnderANewerName) {
    // 0.1.0, validly signed by the release key, served where 0.3.0 should be.
    const Release old_release = serve("0.1.0");
    const Release offered{*parse_semver("0.3.0"), old_release.package_url, old_release.signature_url};
    const auto downloaded = download_update(updater, offered, QUICK);
    ASSERT_FALSE(downloaded);
    // The signature is refused because the package it names is not the one for 0.3.0.
    EXPECT_EQ(downloaded.error(), "The signature offered for " + package_file_name(offered.version) +
                                      " names another package.");
    EXPECT_TRUE(packages().empty());
    // The request log shows the package was never requested, so the signature is checked before
    // the package is fetched.
    for (const std::string& path : server.requests()) {
        EXPECT_NE(path, "/p/0.1.0") << "the package was fetched";
    }
}

TEST_F(UpdaterTest, DownloadMakesAPrivatePackagesFolderWhateverTheUmask) {
    // With umask 0 a folder made with default permissions would be open to everyone; the umask is
    // restored before any assertion can return early.
    const mode_t saved = umask(0);
    const auto downloaded = download_update(updater, serve("0.3.0"), QUICK);
    umask(saved);
    ASSERT_TRUE(downloaded) << downloaded.error();
    // Only owner read, write and execute may remain on the packages folder.
    EXPECT_EQ(std::filesystem::status(packages_dir(root)).permissions(), std::filesystem::perms::owner_all);
}

struct SharedFolderCase {
    const char* name;
    const char* folder;  // under the root; empty for the root itself
};

void PrintTo(const SharedFolderCase& c, std::ostream* out) { *out << c.name; }

class DownloadIntoSharedFolder : public UpdaterTest, public ::testing::WithParamInterface<SharedFolderCase> {};

TEST_P(DownloadIntoSharedFolder, IsRefusedBeforeAnythingIsFetched) {
    // An empty folder string means the root itself.
    const std::filesystem::path folder = *GetParam().folder ? root / GetParam().folder : root;
    std::filesystem::create_directories(folder);
    // Adding write permission for others makes the folder shared.
    std::filesystem::permissions(folder, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    const auto downloaded = download_update(updater, serve("0.3.0"), QUICK);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), folder.string() + " can be written by other users.");
    // No request at all reached the server, so the folder check comes before even the signature is
    // fetched.
    EXPECT_TRUE(server.requests().empty());
    std::error_code missing;
    // is_empty sets the error code when the packages folder does not exist, which also counts as
    // nothing stored.
    EXPECT_TRUE(std::filesystem::is_empty(packages_dir(root), missing) || missing);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadIntoSharedFolder,
                         ::testing::Values(SharedFolderCase{"Root", ""}, SharedFolderCase{"Versions", "versions"},
                                           SharedFolderCase{"Packages", "packages"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, ApplyAfterExitNeedsTheDownloadedPackage) {
    // No download came first, so the package for 0.3.0 is not in the packages folder.
    const auto applied = apply_after_exit(updater, serve("0.3.0"));
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().starts_with("Cannot find")) << applied.error();
}

}  // namespace
}  // namespace sortbay
