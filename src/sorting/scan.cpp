#include "sorting/scan.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>
#include <unordered_set>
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
    explicit DestinationFolder(const std::filesystem::path& folder) {
        auto names = list_names(folder);
        if (names) {
            names_ = std::move(*names);
            state_ = State::Listed;
        } else if (names.error() == ENOENT || names.error() == ENOTDIR) {
            state_ = State::Missing;
        }
    }

    bool holds(const std::filesystem::path& candidate) const {
        switch (state_) {
            case State::Missing:
                return false;
            case State::Listed:
                return names_.contains(candidate.filename().native()) && path_exists(candidate);
            case State::Unreadable:
                break;
        }
        return path_exists(candidate);
    }

private:
    enum class State { Missing, Listed, Unreadable };
    State state_ = State::Unreadable;
    std::unordered_set<std::string> names_;
};

// A rule with its texts read once per scan instead of once per file.
struct PreparedRule {
    const Rule* rule = nullptr;
    std::vector<std::string> extensions;  // empty: any type
    std::uint64_t min_age_seconds = 0;
    std::uint64_t min_size_bytes = 0;
    std::optional<std::filesystem::path> subfolder;  // folder joined with the cleaned subfolder; nullopt: trash
    // Every destination of this rule lies in `subfolder`, so its key is this prefix and the
    // lowercased file name: lowercasing never carries across a '/'.
    std::string key_prefix;
    std::optional<DestinationFolder> existing;  // listed at the rule's first file
};

std::vector<PreparedRule> prepare_rules(const std::vector<Rule>& rules, const std::filesystem::path& folder) {
    std::vector<PreparedRule> prepared;
    for (const Rule& rule : rules) {
        if (!rule.enabled) {
            continue;
        }
        PreparedRule entry{
            .rule = &rule,
            .extensions = parse_extensions(rule.extensions),
            .min_age_seconds = std::uint64_t{rule.min_age_days} * SECONDS_PER_DAY,
            .min_size_bytes = rule.min_size_mb > std::numeric_limits<std::uint64_t>::max() / BYTES_PER_MB
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : rule.min_size_mb * BYTES_PER_MB,
            .subfolder = std::nullopt,
            .key_prefix = {},
            .existing = std::nullopt,
        };
        if (const auto* move = std::get_if<MoveTo>(&rule.action)) {
            std::optional<std::string> cleaned = clean_subfolder(move->subfolder);
            if (!cleaned) {
                continue;  // an unusable subfolder takes no file
            }
            entry.key_prefix = path_key(*cleaned) + '/';
            entry.subfolder = join_path(folder, *cleaned);
        }
        prepared.push_back(std::move(entry));
    }
    return prepared;
}

// A free destination for `name` in the rule's subfolder: free on disk and not planned for
// another file of this scan. Adds its key to `planned`.
std::filesystem::path plan_destination(PreparedRule& rule, const std::string& name, std::string name_key,
                                       std::unordered_set<std::string>& planned) {
    if (!rule.existing) {
        rule.existing.emplace(*rule.subfolder);
    }
    std::filesystem::path destination = join_path(*rule.subfolder, name);
    std::string key = rule.key_prefix + name_key;
    if (rule.existing->holds(destination) || planned.contains(key)) {
        destination = unique_path(destination, [&](const std::filesystem::path& candidate) {
            key = rule.key_prefix + path_key(candidate.filename());
            return rule.existing->holds(candidate) || planned.contains(key);
        });
    }
    planned.insert(std::move(key));
    return destination;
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

}  // namespace

std::expected<Preview, std::string> scan_folder(const App& app) {
    const std::string_view folder_text = trim_white_space(app.folder_text);
    if (folder_text.empty()) {
        return std::unexpected("Choose a folder to tidy.");
    }
    const std::filesystem::path folder{std::string(folder_text)};

    auto listed = list_files(folder);
    if (!listed) {
        if (listed.error() == ENOENT || listed.error() == ENOTDIR) {
            return std::unexpected("This folder does not exist.");
        }
        return std::unexpected("Cannot read this folder: " + system_error_text(listed.error()));
    }

    // Each name is lowercased once; the sort compares those keys.
    std::vector<ListedFile>& files = *listed;
    std::vector<std::string> keys;
    keys.reserve(files.size());
    for (const ListedFile& file : files) {
        keys.push_back(is_valid_utf8(file.name) ? to_lower(file.name) : to_lower(bytes_to_text(file.name)));
    }
    const std::vector<std::size_t> order = sorted_order(keys);

    const std::int64_t now = realtime_now_ns();
    const std::uint64_t quiet_seconds = std::uint64_t{app.settings.quiet_minutes} * 60;
    std::vector<PreparedRule> rules = prepare_rules(app.settings.rules, folder);

    Preview preview;
    preview.items.reserve(files.size());
    std::unordered_set<std::string> planned;
    planned.reserve(files.size());

    for (std::size_t index : order) {
        ListedFile& file = files[index];
        const std::string extension = extension_of(file.name);
        const std::uint64_t age = age_seconds(now, file.modified_ns);
        if (file.in_use || age < quiet_seconds || is_partial_download(extension)) {
            ++preview.skipped;
            continue;
        }

        PreparedRule* taker = nullptr;
        for (PreparedRule& rule : rules) {
            if (!rule.extensions.empty() &&
                std::find(rule.extensions.begin(), rule.extensions.end(), extension) == rule.extensions.end()) {
                continue;
            }
            if (age >= rule.min_age_seconds && file.size >= rule.min_size_bytes) {
                taker = &rule;
                break;
            }
        }
        if (taker == nullptr) {
            ++preview.unmatched;
            continue;
        }

        std::optional<std::filesystem::path> destination;
        if (taker->subfolder) {
            // The destination keeps the file's own bytes as its name, even when they are not UTF-8.
            destination = plan_destination(*taker, file.name, std::move(keys[index]), planned);
        }
        FileEntry entry{
            .path = join_path(folder, file.name),
            .name = is_valid_utf8(file.name) ? std::move(file.name) : bytes_to_text(file.name),
            .size = file.size,
            .modified = file.modified_ns,
            .in_use = file.in_use,
        };
        preview.items.push_back(PlanItem{
            .source = std::move(entry.path),
            .file_name = std::move(entry.name),
            .rule_name = taker->rule->name,
            .destination = std::move(destination),
            .size = entry.size,
        });
        // The listing's copy of the name is no longer needed; give its memory back now.
        std::string().swap(file.name);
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
