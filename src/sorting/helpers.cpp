/*
 * Provides text helpers for rules, paths and new file names. parse_extensions and clean_subfolder
 * decode or split user text into clean tokens or a '/'-joined relative folder, rejecting unusable
 * folder parts. path_key lowercases a path's text so that path_taken_or_planned can check a set of
 * already planned destinations alongside the disk. split_name and numbered_name produce the "stem
 * (n).ext" candidates that unique_path tries in turn.
 */
#include "sorting/helpers.hpp"

#include <unicode/utf8.h>

#include <algorithm>

#include "platform/fs.hpp"

namespace sortbay {

namespace {

constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

bool is_extension_separator(UChar32 c) {
    // U8_NEXT gives a negative value for an ill-formed sequence. The c >= 0 test keeps such bytes
    // from the white-space lookup, so they never count as separators.
    return c == ',' || c == ';' || (c >= 0 && is_white_space(static_cast<char32_t>(c)));
}

bool is_control(UChar32 c) {
    return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

bool is_usable_folder_name(std::string_view part) {
    // clean_subfolder skips empty parts before calling, so back() always has a character. A name
    // ending in a dot, such as "docs.", is refused.
    if (part == "." || part == ".." || part.back() == '.') {
        return false;
    }
    if (part.find_first_of("<>:\"|?*") != std::string_view::npos) {
        return false;
    }
    const auto* s = reinterpret_cast<const std::uint8_t*>(part.data());
    const std::int64_t length = static_cast<std::int64_t>(part.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c;
        // An ill-formed sequence yields a negative c, which is_control does not count, so such
        // bytes do not refuse the name.
        U8_NEXT(s, i, length, c);
        if (is_control(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::uint64_t unix_seconds_from_ns(std::int64_t ns) {
    // Negative times clamp to 0. Division truncates, so 1'999'999'999 ns gives 1 second.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / NS_PER_SECOND);
}

std::uint64_t unix_now() {
    return unix_seconds_from_ns(realtime_now_ns());
}

std::vector<std::string> parse_extensions(std::string_view text) {
    std::vector<std::string> tokens;
    auto keep = [&tokens](std::string_view piece) {
        piece = trim_white_space(piece);
        // Stars are stripped before dots, so "*.JPG" becomes "jpg", while ".*jpg" keeps "*jpg".
        while (!piece.empty() && piece.front() == '*') {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && piece.front() == '.') {
            piece.remove_prefix(1);
        }
        if (piece.empty()) {
            return;
        }
        std::string token = to_lower(piece);
        if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
            tokens.push_back(std::move(token));
        }
    };

    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < length;) {
        // The piece ends before the separator's first byte and the next starts after its last.
        // Consecutive separators give empty pieces, which keep drops.
        const std::int64_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (is_extension_separator(c)) {
            keep(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = i;
        }
    }
    // The text after the last separator, or the whole text when there is none.
    keep(text.substr(static_cast<std::size_t>(start)));
    return tokens;
}

std::optional<std::string> clean_subfolder(std::string_view text) {
    text = trim_white_space(text);
    std::string cleaned;
    std::size_t start = 0;
    // The pass at i == text.size() acts as a final separator, so the last part is handled too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/' && text[i] != '\\') {
            continue;
        }
        const std::string_view part = trim_white_space(text.substr(start, i - start));
        start = i + 1;
        if (part.empty()) {
            continue;
        }
        if (!is_usable_folder_name(part)) {
            return std::nullopt;
        }
        if (!cleaned.empty()) {
            cleaned += '/';
        }
        cleaned += part;
    }
    if (cleaned.empty()) {
        return std::nullopt;
    }
    return cleaned;
}

std::string path_key(const std::filesystem::path& path) {
    return to_lower(path_to_text(path));
}

bool path_exists(const std::filesystem::path& path) {
    return exists_following_links(path);
}

bool path_taken_or_planned(const std::filesystem::path& path,
                           const std::unordered_set<std::string>& planned) {
    return path_exists(path) || planned.contains(path_key(path));
}

NameParts split_name(const std::filesystem::path& name) {
    const std::string& bytes = name.native();
    // A dot only at position 0, as in ".env", marks a hidden name, not an extension.
    const std::size_t dot = bytes.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {bytes, ""};
    }
    return {bytes.substr(0, dot), bytes.substr(dot)};
}

std::string numbered_name(const NameParts& parts, std::uint64_t n, std::size_t max_bytes) {
    const std::string number = " (" + std::to_string(n) + ")";
    std::string stem = parts.stem;
    std::string extension = parts.extension;
    // For stem "photo", extension ".jpg" and n = 2, the number " (2)" is 4 bytes. With max_bytes
    // 10 the stem is cut to 2, giving "ph (2).jpg". With max_bytes 8 the extension is merged into
    // the stem, which is cut to 4, giving "phot (2)".
    if (stem.size() + number.size() + extension.size() > max_bytes) {
        if (number.size() + extension.size() >= max_bytes) {
            stem += extension;  // no room for a stem beside it
            extension.clear();
        }
        // std::min stops the subtraction from wrapping when the number alone exceeds max_bytes, so
        // the stem is then cut to zero bytes.
        cut_to_bytes(stem, max_bytes - std::min(max_bytes, number.size() + extension.size()));
    }
    return stem + number + extension;
}

}  // namespace sortbay
