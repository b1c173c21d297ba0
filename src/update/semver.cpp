/*
 * Parses and orders semantic versions. parse_semver takes the build part after the first '+', then
 * the pre-release after the first '-' of what is left, then exactly three dotted numbers, and
 * rejects any part that breaks the strict rules. compare_semver orders the three numbers, then the
 * pre-release identifier by identifier, and never looks at the build part. text() rebuilds the
 * string from the fields.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace sortbay {

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // "0" passes but "007" does not; digits too large for 64 bits make from_chars fail and also
    // return nothing.
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Pre-release identifiers use numeric_rules, which refuse numeric parts with leading zeros; build
// identifiers may keep them ("007"). An empty part, as in "a..b" or a trailing dot, is refused.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_rules) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // When there is no further dot, the npos length takes the part to the end of the text.
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
            return std::nullopt;
        }
        if (numeric_rules && is_digits(part) && part.size() > 1 && part.front() == '0') {
            return std::nullopt;
        }
        parts.emplace_back(part);
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        if (a.size() != b.size()) {
            // Identifiers reaching here have no leading zeros, so the longer digit string is the
            // larger number, with no overflow: "10" beats "9" on length.
            return a.size() <=> b.size();  // no leading zeros, so length decides first
        }
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        // Numeric identifiers sort before alphanumeric ones, so "1" precedes "alpha".
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Plain byte comparison, so uppercase sorts first: "Beta" precedes "alpha".
    return a.compare(b) <=> 0;
}

}  // namespace

std::string SemVer::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) {
        out += (i == 0 ? "-" : ".");
        out += pre_release[i];
    }
    if (!build.empty()) {
        out += "+" + build;
    }
    return out;
}

std::optional<SemVer> parse_semver(std::string_view text, bool allow_v) {
    if (allow_v && !text.empty() && (text.front() == 'v' || text.front() == 'V')) {
        text.remove_prefix(1);
    }
    SemVer version;
    // The build part is cut off first because it may contain '-': "1.0.0-rc.1+b-5" gives build
    // "b-5", then pre-release "rc.1".
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        if (!parse_identifiers(build, false)) {
            return std::nullopt;
        }
        version.build = build;
        text = text.substr(0, plus);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), true);
        if (!pre) {
            return std::nullopt;
        }
        version.pre_release = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        const auto number = parse_number(text.substr(0, dot));
        if (!number) {
            return std::nullopt;
        }
        *fields[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
        return order;
    }
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // Comparing the two emptiness flags, false before true, puts a version without a
        // pre-release after one with it; both empty are equal.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
            return order;
        }
    }
    // After an equal common prefix, more identifiers sort later: 1.0.0-alpha precedes
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace sortbay
