/*
 * Tests read_feed, which parses a JSON list of releases and picks the newest published release
 * that has both a package and its signature for this machine's architecture. release() builds such
 * an entry, and individual tests break one field to check that the entry is passed over.
 * has_releases tells whether any published release was found, while newest holds the chosen
 * version and its two asset addresses. Text that is not a single JSON array makes the whole read
 * fail.
 */
#include "update/feed.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/installation.hpp"

namespace sortbay {
namespace {

using Json = nlohmann::json;

// A release as the hosting service lists it, with both assets for this machine.
Json release(const std::string& tag, bool draft = false, bool prerelease = false) {
    // The leading v is dropped so the asset name carries the bare version, as read_feed expects.
    const std::string version = tag.starts_with("v") ? tag.substr(1) : tag;
    const std::string name = "sortbay-" + version + "-linux-" + std::string(package_arch()) + ".tar.gz";
    return Json{{"tag_name", tag},
                {"draft", draft},
                {"prerelease", prerelease},
                {"assets",
                 Json::array({Json{{"name", name}, {"browser_download_url", "https://example.org/" + name}},
                              Json{{"name", name + ".minisig"},
                                   {"browser_download_url", "https://example.org/" + name + ".minisig"}}})}};
}

// Returns "none" both when the read fails and when no release qualifies, and a failed read also
// fails the calling test.
std::string newest_of(const Json& feed) {
    const auto reading = read_feed(feed.dump());
    EXPECT_TRUE(reading);
    return reading && reading->newest ? reading->newest->version.text() : "none";
}

TEST(Feed, TakesTheNewestPublishedReleaseBySemanticVersion) {
    // 0.10.0 beats 0.9.0 because parts compare as numbers, not as text.
    EXPECT_EQ(newest_of(Json::array({release("v0.9.0"), release("v0.10.0"), release("v0.2.0")})), "0.10.0");
    // A release candidate only marked so in its tag still counts, below its release.
    EXPECT_EQ(newest_of(Json::array({release("v1.0.0-rc.1"), release("v0.9.0")})), "1.0.0-rc.1");
    EXPECT_EQ(newest_of(Json::array({release("v1.0.0-rc.1"), release("v1.0.0")})), "1.0.0");
}

TEST(Feed, PassesOverDraftsAndPreReleases) {
    const Json feed = Json::array({release("v0.4.0", true), release("v0.3.0", false, true), release("v0.2.0")});
    EXPECT_EQ(newest_of(feed), "0.2.0");
    // Drafts and pre-releases do not count, so a list holding only those reports no releases at
    // all.
    const auto only_unpublished = read_feed(Json::array({release("v0.4.0", true), release("v0.3.0", false, true)}).dump());
    ASSERT_TRUE(only_unpublished);
    EXPECT_FALSE(only_unpublished->has_releases);
}

TEST(Feed, GivesTheAssetAddressesOfTheChosenRelease) {
    const auto reading = read_feed(Json::array({release("v0.2.0")}).dump());
    ASSERT_TRUE(reading && reading->newest);
    EXPECT_EQ(reading->newest->package_url, "https://example.org/sortbay-0.2.0-linux-" + std::string(package_arch()) + ".tar.gz");
    EXPECT_EQ(reading->newest->signature_url, reading->newest->package_url + ".minisig");
}

// Each entry lacks one requirement: the signature, an https address, this architecture, a version
// tag, an asset array, or being an object at all (42). Bad entries are skipped without failing the
// read, and only 0.2.0 remains.
TEST(Feed, PassesOverReleasesWithoutAUsablePackage) {
    Json no_signature = release("v0.3.0");
    no_signature["assets"].erase(1);
    Json plain_http = release("v0.4.0");
    plain_http["assets"][0]["browser_download_url"] = "http://example.org/p.tar.gz";
    Json other_arch = release("v0.5.0");
    other_arch["assets"][0]["name"] = "sortbay-0.5.0-linux-riscv64.tar.gz";
    Json bad_tag = release("v0.6.0");
    bad_tag["tag_name"] = "latest";
    Json wrong_types = release("v0.7.0");
    wrong_types["assets"] = "none";
    const Json feed = Json::array({release("v0.2.0"), no_signature, plain_http, other_arch, bad_tag, wrong_types, 42});
    EXPECT_EQ(newest_of(feed), "0.2.0");
}

TEST(Feed, AnEmptyListHoldsNoRelease) {
    const auto reading = read_feed("[]");
    ASSERT_TRUE(reading);
    EXPECT_FALSE(reading->has_releases);
    EXPECT_FALSE(reading->newest);
}

// An HTML page, truncated JSON, an object, an empty text and two arrays in a row must all be
// refused.
TEST(Feed, RefusesTextsThatAreNotAReleaseList) {
    const std::string full = Json::array({release("v0.2.0")}).dump();
    for (const std::string& text : {std::string("<!DOCTYPE html><html></html>"), full.substr(0, full.size() / 2),
                                   std::string("{\"message\": \"Not Found\"}"), std::string(""),
                                   std::string("[] []")}) {
        EXPECT_FALSE(read_feed(text)) << text;
    }
}

}  // namespace
}  // namespace sortbay
