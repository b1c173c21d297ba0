/*
 * Reads a release feed given as a JSON array and picks the newest usable release. Non-object
 * entries, drafts, prereleases and tags that do not parse as versions are skipped. Any release
 * with a valid version sets has_releases, even one with no usable files. A release is kept only
 * when it offers both its package and its signature at addresses check_fetch_url accepts.
 */
#include "update/feed.hpp"

#include <nlohmann/json.hpp>

#include "update/http.hpp"
#include "update/installation.hpp"

namespace sortbay {

namespace {

using Json = nlohmann::json;

const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Only a real JSON true counts; a string "true" or the number 1 reads as false.
bool flag(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The download address of the asset with exactly this name, when it is one we may fetch.
std::optional<std::string> asset_url(const Json& assets, const std::string& name) {
    for (const Json& asset : assets) {
        const Json* asset_name = asset.is_object() ? member(asset, "name") : nullptr;
        const Json* url = asset.is_object() ? member(asset, "browser_download_url") : nullptr;
        if (asset_name && url && asset_name->is_string() && url->is_string() &&
            asset_name->get_ref<const std::string&>() == name &&
            check_fetch_url(url->get_ref<const std::string&>())) {
            return url->get<std::string>();
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<FeedReading, std::string> read_feed(std::string_view text) {
    // With exceptions off, malformed text parses to a discarded value, which is not an array and
    // so gives the error below.
    const Json feed = Json::parse(text, nullptr, false);
    if (!feed.is_array()) {
        return std::unexpected(std::string("The release feed is not a list of releases."));
    }
    FeedReading reading;
    for (const Json& release : feed) {
        if (!release.is_object() || flag(release, "draft") || flag(release, "prerelease")) {
            continue;
        }
        const Json* tag = member(release, "tag_name");
        const auto version = tag && tag->is_string() ? parse_semver(tag->get_ref<const std::string&>(), true)
                                                     : std::nullopt;
        if (!version) {
            continue;
        }
        reading.has_releases = true;
        // A version equal to the one kept stays with the first listed. If 2.0.0 lacks its files
        // and 1.5.0 follows with both, newest is still empty after 2.0.0, so 1.5.0 is taken.
        if (reading.newest && !newer_than(*version, reading.newest->version)) {
            continue;
        }
        const Json* assets = member(release, "assets");
        if (!assets || !assets->is_array()) {
            continue;
        }
        auto package = asset_url(*assets, package_file_name(*version));
        auto signature = asset_url(*assets, signature_file_name(*version));
        if (package && signature) {
            reading.newest = Release{*version, std::move(*package), std::move(*signature)};
        }
    }
    return reading;
}

}  // namespace sortbay
