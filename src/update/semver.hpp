#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sortbay {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release part after '-' and an
// optional build part after '+'.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::string build;                     // ignored when ordering

    std::string text() const;
};

// Strict parse: no leading zeros in numbers, no empty identifiers. A leading "v" (as in
// release tags) is accepted only when `allow_v` is set.
std::optional<SemVer> parse_semver(std::string_view text, bool allow_v = false);

// Precedence order: a version with a pre-release part sorts before the same version without
// one; numeric identifiers sort numerically and before alphanumeric ones; build parts are
// ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

inline bool newer_than(const SemVer& a, const SemVer& b) {
    return compare_semver(a, b) == std::strong_ordering::greater;
}

}  // namespace sortbay
