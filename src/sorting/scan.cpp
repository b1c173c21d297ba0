#include "sorting/scan.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <numeric>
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

// A rule with its texts read once per scan instead of once per file.
struct PreparedRule {
    const Rule* rule = nullptr;
    std::vector<std::string> extensions;  // empty: any type
    std::uint64_t min_age_seconds = 0;
    std::uint64_t min_size_bytes = 0;
    std::optional<std::filesystem::path> subfolder;  // cleaned; nullopt for Recycle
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
        };
        if (const auto* move = std::get_if<MoveTo>(&rule.action)) {
            std::optional<std::string> cleaned = clean_subfolder(move->subfolder);
            if (!cleaned) {
                continue;  // an unusable subfolder takes no file
            }
            entry.subfolder = join_path(folder, *cleaned);
        }
        prepared.push_back(std::move(entry));
    }
    return prepared;
}

// Text after the last '.', lowercased; empty for "name", ".profile" and "name.".
std::string extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return to_lower(name.substr(dot + 1));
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

    // Each name is lowercased once, and the sort compares those keys.
    std::vector<FileEntry> entries;
    std::vector<std::string> keys;
    entries.reserve(listed->size());
    keys.reserve(listed->size());
    for (ListedFile& file : *listed) {
        std::string name = bytes_to_text(file.name);
        keys.push_back(to_lower(name));
        entries.push_back(FileEntry{
            .path = join_path(folder, std::move(file.name)),
            .name = std::move(name),
            .size = file.size,
            .modified = file.modified_ns,
            .in_use = file.in_use,
        });
    }
    listed->clear();
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    const std::int64_t now = realtime_now_ns();
    const std::uint64_t quiet_seconds = std::uint64_t{app.settings.quiet_minutes} * 60;
    const std::vector<PreparedRule> rules = prepare_rules(app.settings.rules, folder);

    Preview preview;
    std::unordered_set<std::string> planned;
    auto taken = [&planned](const std::filesystem::path& path) { return path_taken_or_planned(path, planned); };

    for (std::size_t index : order) {
        FileEntry& entry = entries[index];
        const std::string extension = extension_of(entry.name);
        const std::uint64_t age = age_seconds(now, entry.modified);
        if (entry.in_use || age < quiet_seconds || is_partial_download(extension)) {
            ++preview.skipped;
            continue;
        }

        const PreparedRule* taker = nullptr;
        std::optional<std::filesystem::path> destination;
        for (const PreparedRule& rule : rules) {
            if (!rule.extensions.empty() &&
                std::find(rule.extensions.begin(), rule.extensions.end(), extension) == rule.extensions.end()) {
                continue;
            }
            if (age < rule.min_age_seconds || entry.size < rule.min_size_bytes) {
                continue;
            }
            if (rule.subfolder) {
                // The file keeps its own bytes as its name, even when they are not UTF-8.
                destination = unique_path(join_path(*rule.subfolder, entry.path.filename()), taken);
                planned.insert(path_key(*destination));
            }
            taker = &rule;
            break;
        }
        if (taker == nullptr) {
            ++preview.unmatched;
            continue;
        }
        preview.items.push_back(PlanItem{
            .source = std::move(entry.path),
            .file_name = std::move(entry.name),
            .rule_name = taker->rule->name,
            .destination = std::move(destination),
            .size = entry.size,
        });
    }
    return preview;
}

}  // namespace sortbay
