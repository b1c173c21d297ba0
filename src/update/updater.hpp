#pragma once

#include <expected>
#include <string>

namespace sortbay {

// The update manager of an installed copy, bound to the program's release feed.
struct Updater {
    std::string version;  // the installed version, semantic-version form ("0.2.0")

    std::string installed_version() const { return version; }
};

// Succeeds only for an installed copy; a development build gets a short text saying so.
std::expected<Updater, std::string> open_updater();

}  // namespace sortbay
