#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/semver.hpp"

namespace sortbay {

// One published release that carries a package for this machine and its signature.
struct Release {
    SemVer version;
    std::string package_url;
    std::string signature_url;
};

struct FeedReading {
    bool has_releases = false;      // at least one published release (no draft, no pre-release)
    std::optional<Release> newest;  // the newest of those that carry our package
};

// Reads the release list of the code-hosting service's API: a JSON array of releases with
// "tag_name", "draft", "prerelease" and "assets" (each with "name" and
// "browser_download_url"). Releases that are not well formed are passed over; a text that
// is not such a list fails.
std::expected<FeedReading, std::string> read_feed(std::string_view text);

}  // namespace sortbay
