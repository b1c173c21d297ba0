#include "sorting/scan.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <vector>

#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "sorting/helpers.hpp"

namespace sortbay {

namespace {

constexpr std::uint64_t NS_PER_SECOND = 1'000'000'000;
constexpr std::uint64_t SECONDS_PER_DAY = 86'400;
constexpr std::uint64_t BYTES_PER_MB = 1'048'576;

// What lies in one destination folder, listed once per scan instead of one existence
// test per planned file. A name found in the listing is still checked the way path_exists
// checks it, so a dangling link there counts as free just the same.
class DestinationFolder {
public:
    explicit DestinationFolder(const std::filesystem::path& folder) : folder_(folder) {
        auto names = list_names(folder);
        if (names) {
            names_ = std::move(*names);
            state_ = State::Listed;
        } else if (names.error() == ENOENT || names.error() == ENOTDIR) {
            state_ = State::Missing;
        }
    }

    bool holds(std::string_view name) const {
        switch (state_) {
            case State::Missing:
                return false;
            case State::Listed:
                return names_.contains(name) && path_exists(join_path(folder_, name));
            case State::Unreadable:
                break;
        }
        return path_exists(join_path(folder_, name));
    }

private:
    enum class State { Missing, Listed, Unreadable };
    std::filesystem::path folder_;
    State state_ = State::Unreadable;
    NameSet names_;
};

// A rule with its texts read once per scan instead of once per file.
struct PreparedRule {
    std::vector<std::string> extensions;  // empty: any type
    std::uint64_t min_age_seconds = 0;
    std::uint64_t min_size_bytes = 0;
    // Rules whose folders have the same path key share this number, so a destination's key
    // is the pair of it and the lowercased file name: lowercasing never carries across a '/'.
    std::uint32_t key_folder = 0;
    std::optional<DestinationFolder> existing;  // listed at the rule's first file
};

// The enabled rules that can take a file, with what their plan items share.
struct PreparedRules {
    std::vector<PreparedRule> rules;
    std::shared_ptr<PlanFolders> folders;
};

PreparedRules prepare_rules(const std::vector<Rule>& rules, const std::filesystem::path& folder) {
    PreparedRules prepared{.rules = {}, .folders = std::make_shared<PlanFolders>()};
    prepared.folders->folder = folder;
    std::vector<std::string> key_folders;
    for (const Rule& rule : rules) {
        if (!rule.enabled) {
            continue;
        }
        PreparedRule entry{
            .extensions = parse_extensions(rule.extensions),
            .min_age_seconds = std::uint64_t{rule.min_age_days} * SECONDS_PER_DAY,
            .min_size_bytes = rule.min_size_mb > std::numeric_limits<std::uint64_t>::max() / BYTES_PER_MB
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : rule.min_size_mb * BYTES_PER_MB,
            .key_folder = 0,
            .existing = std::nullopt,
        };
        PlanRule plan_rule{.name = rule.name, .folder = std::nullopt};
        if (const auto* move = std::get_if<MoveTo>(&rule.action)) {
            std::optional<std::string> cleaned = clean_subfolder(move->subfolder);
            if (!cleaned) {
                continue;  // an unusable subfolder takes no file
            }
            std::string key = path_key(*cleaned);
            auto known = std::find(key_folders.begin(), key_folders.end(), key);
            entry.key_folder = static_cast<std::uint32_t>(known - key_folders.begin());
            if (known == key_folders.end()) {
                key_folders.push_back(std::move(key));
            }
            plan_rule.folder = join_path(folder, *cleaned);
        }
        prepared.rules.push_back(std::move(entry));
        prepared.folders->rules.push_back(std::move(plan_rule));
    }
    return prepared;
}

// The destinations given out so far in one scan, planning the files in key order. A name
// that is given out plain is recorded by the file's position alone: an earlier file with the
// same key lies just before it, and a numbered name is looked up among the earlier keys.
// Numbered names, which no file has, are kept apart by folder.
class PlannedDestinations {
public:
    PlannedDestinations(const std::vector<std::string>& keys, const std::vector<std::size_t>& order)
        : keys_(keys), order_(order), plain_folder_(order.size(), NONE) {}

    // Whether `name_key` in the folder with key number `key_folder` was given out to a file
    // before the one at `position`.
    bool contains(std::uint32_t key_folder, std::string_view name_key, std::size_t position) const {
        if (key_folder < numbered_.size() && numbered_[key_folder].contains(name_key)) {
            return true;
        }
        std::size_t first = position;
        if (name_key == key_at(position)) {
            while (first > 0 && key_at(first - 1) == name_key) {
                --first;
            }
        } else {
            const auto earlier = std::views::iota(std::size_t{0}, position);
            const auto found =
                std::ranges::lower_bound(earlier, name_key, {}, [this](std::size_t at) { return key_at(at); });
            first = static_cast<std::size_t>(found - earlier.begin());
        }
        for (std::size_t at = first; at < position && key_at(at) == name_key; ++at) {
            if (plain_folder_[at] == key_folder) {
                return true;
            }
        }
        return false;
    }

    void add_plain(std::uint32_t key_folder, std::size_t position) { plain_folder_[position] = key_folder; }

    void add_numbered(std::uint32_t key_folder, std::string name_key) {
        if (key_folder >= numbered_.size()) {
            numbered_.resize(key_folder + 1);
        }
        numbered_[key_folder].insert(std::move(name_key));
    }

private:
    static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

    std::string_view key_at(std::size_t position) const { return keys_[order_[position]]; }

    const std::vector<std::string>& keys_;
    const std::vector<std::size_t>& order_;
    std::vector<std::uint32_t> plain_folder_;  // by position; NONE: not given out plain
    std::vector<NameSet> numbered_;            // by key folder
};

// The destination's own name for the file at `position` in the rule's folder: empty while
// its name is free on disk and not given out before, else the first free numbered variant.
// Records the destination in `planned`.
std::string plan_destination(PreparedRule& rule, const std::filesystem::path& folder, const std::string& name,
                             std::string_view name_key, std::size_t position, PlannedDestinations& planned) {
    if (!rule.existing) {
        rule.existing.emplace(folder);
    }
    if (!rule.existing->holds(name) && !planned.contains(rule.key_folder, name_key, position)) {
        planned.add_plain(rule.key_folder, position);
        return {};
    }
    std::string key;
    const std::filesystem::path destination =
        unique_path(join_path(folder, name), [&](const std::filesystem::path& candidate) {
            const std::string candidate_name = candidate.filename().native();
            key = to_lower(bytes_to_text(candidate_name));
            return rule.existing->holds(candidate_name) || planned.contains(rule.key_folder, key, position);
        });
    planned.add_numbered(rule.key_folder, std::move(key));
    return destination.filename().native();
}

// Text after the last '.', lowercased; empty for "name", ".profile" and "name.".
// A '.' is never part of an ill-formed sequence, so the raw bytes split like the text.
std::string extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return to_lower(bytes_to_text(name.substr(dot + 1)));
}

bool is_partial_download(std::string_view extension) {
    return std::find(PARTIAL_DOWNLOAD_EXTENSIONS.begin(), PARTIAL_DOWNLOAD_EXTENSIONS.end(), extension) !=
           PARTIAL_DOWNLOAD_EXTENSIONS.end();
}

std::uint64_t age_seconds(std::int64_t now, std::int64_t modified) {
    if (now < modified) {
        return 0;  // modified in the future
    }
    // Unsigned difference: exact even when the two lie more than 2^63 ns apart.
    return (static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(modified)) / NS_PER_SECOND;
}

// The first 16 bytes of a key as two big-endian numbers, so that comparing them compares
// the bytes.
struct KeyPrefix {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::size_t index = 0;
};

KeyPrefix key_prefix(const std::string& key, std::size_t index) {
    unsigned char bytes[16] = {};
    key.copy(reinterpret_cast<char*>(bytes), sizeof bytes);
    KeyPrefix prefix{.index = index};
    for (int i = 0; i < 8; ++i) {
        prefix.high = prefix.high << 8 | bytes[i];
        prefix.low = prefix.low << 8 | bytes[8 + i];
    }
    return prefix;
}

// Indices of `keys` in stable byte order. With 100,000 names, comparing the keys themselves
// spends most of the sort waiting for memory; the inline prefixes decide nearly every
// comparison on their own.
std::vector<std::size_t> sorted_order(const std::vector<std::string>& keys) {
    std::vector<KeyPrefix> prefixes;
    prefixes.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        prefixes.push_back(key_prefix(keys[i], i));
    }
    std::stable_sort(prefixes.begin(), prefixes.end(), [&keys](const KeyPrefix& a, const KeyPrefix& b) {
        if (a.high != b.high) {
            return a.high < b.high;
        }
        if (a.low != b.low) {
            return a.low < b.low;
        }
        return keys[a.index] < keys[b.index];
    });
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const KeyPrefix& prefix : prefixes) {
        order.push_back(prefix.index);
    }
    return order;
}

// The rule that takes a file, by its index; nothing when none does.
std::optional<std::uint32_t> rule_taking(const std::vector<PreparedRule>& rules, std::string_view extension,
                                         std::uint64_t age, std::uint64_t size) {
    for (std::uint32_t index = 0; index < rules.size(); ++index) {
        const PreparedRule& rule = rules[index];
        if (!rule.extensions.empty() &&
            std::find(rule.extensions.begin(), rule.extensions.end(), extension) == rule.extensions.end()) {
            continue;
        }
        if (age >= rule.min_age_seconds && size >= rule.min_size_bytes) {
            return index;
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<Preview, std::string> scan_folder(const App& app) {
    const std::string_view folder_text = trim_white_space(app.folder_text);
    if (folder_text.empty()) {
        return std::unexpected("Choose a folder to tidy.");
    }
    // A NUL would cut the path short at every system call, which would then list another
    // folder than the one the text names: no folder has such a name.
    if (folder_text.find('\0') != std::string_view::npos) {
        return std::unexpected("This folder does not exist.");
    }
    const std::filesystem::path folder{std::string(folder_text)};

    const std::int64_t now = realtime_now_ns();
    const std::uint64_t quiet_seconds = std::uint64_t{app.settings.quiet_minutes} * 60;
    auto quiet_and_finished = [&](const ListedFile& file) {
        return age_seconds(now, file.modified_ns) >= quiet_seconds && !is_partial_download(extension_of(file.name));
    };
    // A file that is skipped anyway for its age or as a download is not worth a lease.
    auto listed = list_files(folder, quiet_and_finished);
    if (!listed) {
        if (listed.error() == ENOENT || listed.error() == ENOTDIR) {
            return std::unexpected("This folder does not exist.");
        }
        return std::unexpected("Cannot read this folder: " + system_error_text(listed.error()));
    }
    std::vector<ListedFile>& files = *listed;

    PreparedRules prepared = prepare_rules(app.settings.rules, folder);
    std::vector<PreparedRule>& rules = prepared.rules;
    const std::vector<PlanRule>& plan_rules = prepared.folders->rules;

    // Which rule takes each file, in listing order, so only those files are sorted.
    struct Taken {
        std::size_t file = 0;
        std::uint32_t rule = 0;
    };
    Preview preview;
    std::vector<Taken> taken;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const ListedFile& file = files[index];
        const std::uint64_t age = age_seconds(now, file.modified_ns);
        const std::string extension = extension_of(file.name);
        if (file.in_use || age < quiet_seconds || is_partial_download(extension)) {
            ++preview.skipped;
        } else if (std::optional<std::uint32_t> rule = rule_taking(rules, extension, age, file.size)) {
            taken.push_back(Taken{.file = index, .rule = *rule});
        } else {
            ++preview.unmatched;
        }
    }

    // Each name is lowercased once; the sort compares those keys.
    std::vector<std::string> keys;
    keys.reserve(taken.size());
    for (const Taken& item : taken) {
        const std::string& name = files[item.file].name;
        keys.push_back(is_valid_utf8(name) ? to_lower(name) : to_lower(bytes_to_text(name)));
    }
    const std::vector<std::size_t> order = sorted_order(keys);

    preview.items.reserve(taken.size());
    PlannedDestinations planned(keys, order);
    for (std::size_t position = 0; position < order.size(); ++position) {
        const Taken& item = taken[order[position]];
        ListedFile& file = files[item.file];
        std::string destination_name;
        if (const auto& rule_folder = plan_rules[item.rule].folder) {
            // The destination keeps the file's own bytes as its name, even when they are not UTF-8.
            destination_name = plan_destination(rules[item.rule], *rule_folder, file.name, keys[order[position]],
                                                position, planned);
        }
        std::string text = is_valid_utf8(file.name) ? std::string() : bytes_to_text(file.name);
        // The listing's copy of the name becomes the item's.
        preview.items.push_back(compact_plan_item(prepared.folders, item.rule, std::move(file.name), text,
                                                  destination_name, file.size, file.identity));
    }
    return preview;
}

void rescan(App& app) {
    // Unique across every App of the process, so a view's cache never takes another
    // App's plan for its own.
    static std::atomic<std::uint64_t> last_serial{0};
    app.preview = scan_folder(app);
    app.plan_serial = ++last_serial;
}

}  // namespace sortbay
