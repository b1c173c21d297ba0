#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sortbay {

// Move the file into this subfolder of the tidied folder; the text is kept as typed
// and only checked when a folder is scanned (clean_subfolder).
struct MoveTo {
    std::string subfolder;
    bool operator==(const MoveTo&) const = default;
};

struct Recycle {
    bool operator==(const Recycle&) const = default;
};

using Action = std::variant<MoveTo, Recycle>;

struct Rule {
    std::string name;
    bool enabled = true;
    std::string extensions;  // file-types text as typed, e.g. "jpg, png"
    std::uint32_t min_age_days = 0;
    std::uint64_t min_size_mb = 0;
    Action action;

    static Rule make(std::string name, std::string extensions, std::string subfolder);
    bool operator==(const Rule&) const = default;
};

struct ExtensionGroup {
    std::string_view name;
    std::string_view extensions;
};

inline constexpr std::array<ExtensionGroup, 6> EXTENSION_GROUPS{{
    {"Images", "jpg, jpeg, png, gif, bmp, webp, heic, svg, tif, tiff"},
    {"Documents", "pdf, doc, docx, xls, xlsx, ppt, pptx, txt, rtf, odt, csv"},
    {"Archives", "zip, rar, 7z, tar, gz, bz2, xz, iso"},
    {"Installers", "exe, msi, msix, appx, msixbundle"},
    {"Video", "mp4, mkv, mov, avi, wmv, webm"},
    {"Audio", "mp3, wav, flac, m4a, aac, ogg"},
}};

std::vector<Rule> default_rules();

struct Settings {
    bool auto_update = true;
    std::uint64_t last_update_check = 0;
    std::string folder;
    std::vector<Rule> rules = default_rules();
    bool schedule_enabled = false;
    std::uint32_t schedule_minutes = 60;
    std::uint32_t quiet_minutes = 10;

    // settings.json in the data folder; any fault gives the defaults.
    static Settings load();
    // Never reports: failures are dropped.
    void save() const;
    bool operator==(const Settings&) const = default;
};

struct Entry {
    std::filesystem::path original;
    std::optional<std::filesystem::path> moved_to;  // nullopt: sent to the trash
    std::string rule;
    bool restored = false;
    bool operator==(const Entry&) const = default;
};

struct RunLog {
    std::uint64_t time = 0;
    std::vector<Entry> entries;
    bool operator==(const RunLog&) const = default;
};

}  // namespace sortbay
