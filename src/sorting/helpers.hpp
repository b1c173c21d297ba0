#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace sortbay {

// Whole seconds since 1970-01-01 UTC; 0 while the clock reads earlier.
std::uint64_t unix_now();
std::uint64_t unix_seconds_from_ns(std::int64_t ns_since_1970);

// Lowercase extensions without dots, in order of first appearance, no duplicates.
std::vector<std::string> parse_extensions(std::string_view text);

// The usable relative folder path ('/'-joined), or nullopt when the text names none.
std::optional<std::string> clean_subfolder(std::string_view text);

// Case-insensitive key of a path: its text, lowercased.
std::string path_key(const std::filesystem::path& path);

// Follows links; any failure counts as absent.
bool path_exists(const std::filesystem::path& path);

bool path_taken_or_planned(const std::filesystem::path& path,
                           const std::unordered_set<std::string>& planned);

// A file name split for numbering: "a.tar.gz" gives {"a.tar", ".gz"}, ".env" and
// "README" give no extension part, "a." gives {"a", "."}. The bytes are kept as they are,
// so a name that is not valid UTF-8 keeps its real spelling when it is numbered.
struct NameParts {
    std::string stem;
    std::string extension;  // with its dot, or empty
};
NameParts split_name(const std::filesystem::path& name);

// "stem (n).ext", its stem cut short (never inside a UTF-8 sequence) where the whole name
// would be longer than `max_bytes`; an extension that leaves no room for a stem counts as
// part of the stem.
std::string numbered_name(const NameParts& parts, std::uint64_t n, std::size_t max_bytes);

// `path` itself when free, else "stem (n).ext" beside it with the lowest free n from 1,
// shortened to fit the longest name the file system there allows.
template <class Taken>
std::filesystem::path unique_path(const std::filesystem::path& path, Taken&& taken) {
    if (!taken(path)) {
        return path;
    }
    const std::filesystem::path parent = path.parent_path();
    const NameParts parts = split_name(path.filename());
    const std::size_t max_bytes = max_name_bytes(parent);
    for (std::uint64_t n = 1;; ++n) {
        std::filesystem::path candidate = join_path(parent, numbered_name(parts, n, max_bytes));
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

}  // namespace sortbay
