#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "update/feed.hpp"
#include "update/http.hpp"
#include "update/semver.hpp"

namespace sortbay {

// Overrides the compiled-in release feed, for a mirror or a feed served locally. Whatever
// it serves must still be signed with the key the installed copy carries.
inline constexpr const char* FEED_VARIABLE = "SORTBAY_UPDATE_FEED";

// The update manager of an installed copy, bound to the program's release feed.
struct Updater {
    std::filesystem::path root;         // the installed copy
    std::filesystem::path running_dir;  // versions/X.Y.Z of the running executable
    SemVer installed;                   // as install.json records it
    std::string feed_url;

    std::string installed_version() const { return installed.text(); }
};

// Succeeds only for an installed copy; a development build gets a short text saying so.
std::expected<Updater, std::string> open_updater();
std::expected<Updater, std::string> open_updater_for(const std::filesystem::path& executable);

enum class CheckOutcome { UpdateAvailable, NoNewerRelease, NoReleases };

struct UpdateCheck {
    CheckOutcome outcome = CheckOutcome::NoReleases;
    Release release;  // set for UpdateAvailable
};

std::expected<UpdateCheck, std::string> check_for_update(const Updater& updater,
                                                         const FetchLimits& limits = FEED_LIMITS);

// Fetches the release's package and signature, checks them against the installed copy's
// public key and only then puts them in packages/ under names made from the version. A
// package that fails its check is deleted.
std::expected<void, std::string> download_update(const Updater& updater, const Release& release,
                                                 const FetchLimits& limits = PACKAGE_LIMITS);

// Starts the installed updater, detached, to apply the downloaded package once this
// process has ended. Returns at once; the package stays for a later start on failure.
std::expected<void, std::string> apply_after_exit(const Updater& updater, const Release& release);

// The windowless update mode: check, download, apply after exit. Silent; every failure
// ends it.
void run_update_mode();

}  // namespace sortbay
