#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A path in a run's log, kept as its bytes alone: the log of a big run holds two for each
// file, and a std::filesystem::path also keeps a list of its components, which would make
// the log several times the size of its file in memory. Converts to and from
// std::filesystem::path where one is needed.
class LogPath {
public:
    LogPath() = default;
    LogPath(std::string bytes) : bytes_(std::move(bytes)) {}
    LogPath(const char* bytes) : bytes_(bytes) {}
    LogPath(const std::filesystem::path& path) : bytes_(path.native()) {}

    operator std::filesystem::path() const { return bytes_; }
    const std::string& native() const { return bytes_; }
    const char* c_str() const { return bytes_.c_str(); }
    bool empty() const { return bytes_.empty(); }
    std::filesystem::path filename() const { return std::filesystem::path(bytes_).filename(); }
    std::filesystem::path parent_path() const { return std::filesystem::path(bytes_).parent_path(); }

    friend bool operator==(const LogPath&, const LogPath&) = default;
    friend bool operator==(const LogPath& log_path, const std::filesystem::path& path) {
        return log_path.bytes_ == path.native();
    }

private:
    std::string bytes_;
};

struct Entry {
    LogPath original;
    std::optional<LogPath> moved_to;  // nullopt: sent to the trash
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
