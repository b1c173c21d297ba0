#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "store/records.hpp"

namespace sortbay {

struct Status {
    enum class Kind { Info, Error };
    Kind kind = Kind::Info;
    std::string text;
    bool operator==(const Status&) const = default;
};

enum class Tab : std::uint8_t { Preview, Rules, Undo, Schedule };

// What every item of one plan shares, so that an item holds names rather than full paths.
struct PlanRule {
    std::string name;
    std::optional<std::filesystem::path> folder;  // where the rule moves files; nullopt: to the trash
};

struct PlanFolders {
    std::filesystem::path folder;  // the folder the files lie in
    std::vector<PlanRule> rules;   // the rules that can take a file, by PlanItem::rule
};

// One planned step. Read it through the accessors; the fields are the compact form the
// scan fills in (make_plan_item builds one from the spelled-out values).
struct PlanItem {
    std::shared_ptr<const PlanFolders> folders;
    // The name's bytes as listed; after them, only where they differ from it, the name as
    // text and then the destination's own name (a numbered variant).
    std::string names;
    std::uint32_t listed_size = 0;        // the listed name: names[0, listed_size)
    std::uint32_t text_size = 0;          // 0: the listed name is its own text
    std::uint32_t destination_size = 0;   // 0: the destination keeps the listed name
    std::uint32_t rule = 0;               // index into folders->rules
    std::uint64_t bytes = 0;
    // The file the scan listed under the name, so that the run never acts on another
    // thing put in its place, and finds the file again after being cut off. Not part of
    // what the plan shows, so not compared.
    FileId identity;

    std::filesystem::path source() const;
    // The file's name as text (U+FFFD for every ill-formed sequence).
    std::string_view file_name() const;
    std::string_view rule_name() const;
    std::optional<std::filesystem::path> destination() const;  // nullopt: to the trash
    bool goes_to_trash() const;
    std::uint64_t size() const { return bytes; }

    bool operator==(const PlanItem& other) const;
};

// An item from its full values, for plans built by hand: the source's folder and name, the
// destination's folder and name, kept exactly.
struct PlanItemValues {
    std::filesystem::path source;
    std::string file_name;
    std::string rule_name;
    std::optional<std::filesystem::path> destination;
    std::uint64_t size = 0;
};
PlanItem make_plan_item(const PlanItemValues& values);

// An item of the plan that `folders` belongs to. The listed name becomes the item's own;
// an empty `text` or `destination_name` means the listed name, and either is stored only
// when it differs from it.
PlanItem compact_plan_item(std::shared_ptr<const PlanFolders> folders, std::uint32_t rule, std::string listed,
                           std::string_view text, std::string_view destination_name, std::uint64_t size,
                           FileId identity = {});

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
    // last_run.json as this window last read or wrote it: a record found changed since was
    // written by another window, and is taken up before this one acts on its own.
    FileVersion last_run_version;
    // Whether what this window last read there was the record of work cut off (or under way in
    // another window): a run's plan, or an undo's files about to be put back. What that stands
    // for changes as the files move, also while the file stays as it was, so it is read again
    // before this window acts on it.
    bool last_run_unsettled = false;
    std::optional<std::expected<Preview, std::string>> preview;  // nullopt: not scanned yet
    std::optional<std::chrono::steady_clock::time_point> next_run;
    Tab tab = Tab::Preview;
    // Goes up with every new plan, so a view can keep what it derives from the plan
    // until the plan changes.
    std::uint64_t plan_serial = 0;
};

}  // namespace sortbay
