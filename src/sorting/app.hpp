#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/records.hpp"

namespace sortbay {

struct Status {
    enum class Kind { Info, Error };
    Kind kind = Kind::Info;
    std::string text;
    bool operator==(const Status&) const = default;
};

enum class Tab : std::uint8_t { Preview, Rules, Undo, Schedule };

struct PlanItem {
    std::filesystem::path source;
    std::string file_name;
    std::string rule_name;
    std::optional<std::filesystem::path> destination;  // nullopt: to the trash
    std::uint64_t size = 0;
    bool operator==(const PlanItem&) const = default;
};

struct Preview {
    std::vector<PlanItem> items;
    std::uint64_t skipped = 0;    // in use, modified within the quiet period, or still downloading
    std::uint64_t unmatched = 0;  // no enabled rule takes the file
    bool operator==(const Preview&) const = default;
};

struct App {
    std::optional<Status> status;
    Settings settings;
    std::string version;
    std::string folder_text;  // the scan reads this, never settings.folder
    std::optional<RunLog> last_run;
    std::optional<std::expected<Preview, std::string>> preview;  // nullopt: not scanned yet
    std::optional<std::chrono::steady_clock::time_point> next_run;
    Tab tab = Tab::Preview;
    // Goes up with every new plan, so a view can keep what it derives from the plan
    // until the plan changes.
    std::uint64_t plan_serial = 0;
};

}  // namespace sortbay
