#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sorting/app.hpp"

namespace sortbay {

// Extensions of downloads that are still under way.
inline constexpr std::array<std::string_view, 8> PARTIAL_DOWNLOAD_EXTENSIONS{
    "crdownload", "part", "partial", "tmp", "download", "opdownload", "aria2", "!ut",
};

// Plans the files lying directly in app.folder_text against app.settings.rules.
// Changes nothing on disk.
std::expected<Preview, std::string> scan_folder(const App& app);

// Replaces the app's plan with a fresh scan; the status is left as it is.
void rescan(App& app);

}  // namespace sortbay
