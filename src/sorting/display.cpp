#include "sorting/display.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/text.hpp"

namespace sortbay {

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static constexpr std::array<const char*, 4> UNITS{"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) * (1.0 / 1024.0);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit < UNITS.size() - 1) {
        value /= 1024.0;
        ++unit;
    }
    // printf rounds from the exact binary value, ties to even.
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.1f %s", value, UNITS[unit]);
    return text.data();
}

namespace {

// The text of `destination` after the folder's text and one separator, when comparing the
// texts gives what comparing components would: no doubled separator on either side.
// This is what the Preview grid meets on every row, so it is worth skipping the
// component walk.
std::optional<std::string_view> text_below(std::string_view folder, std::string_view destination) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    if (folder.empty() || folder == "/" || folder.find("//") != std::string_view::npos ||
        destination.size() <= folder.size() + 1 || !destination.starts_with(folder) ||
        destination[folder.size()] != '/') {
        return std::nullopt;
    }
    const std::string_view rest = destination.substr(folder.size() + 1);
    if (rest.front() == '/' || rest.back() == '/' || rest.find("//") != std::string_view::npos) {
        return std::nullopt;
    }
    return rest;
}

}  // namespace

std::string relative_destination(const std::filesystem::path& folder, const std::filesystem::path& destination) {
    if (auto rest = text_below(folder.native(), destination.native())) {
        return bytes_to_text(*rest);
    }
    auto place = destination.begin();
    for (const std::filesystem::path& part : folder) {
        if (part.empty()) {
            continue;  // what a trailing separator leaves
        }
        if (place == destination.end() || *place != part) {
            return path_to_text(destination);
        }
        ++place;
    }
    std::filesystem::path rest;
    for (; place != destination.end(); ++place) {
        rest /= *place;
    }
    return path_to_text(rest);
}

bool is_one_line(std::string_view text) {
    // 0xC2 leads every C1 character (and a few others, which one_line_text keeps).
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || byte == 0xC2;
    });
}

std::string one_line_text(std::string_view text) {
    if (is_one_line(text)) {
        return std::string(text);
    }
    std::string line;
    line.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c == '\n' || c == '\r') {
            line += "\u21B5";
        } else if (c == '\t') {
            line += "\u21E5";
        } else if (byte < 0x20 || byte == 0x7F || c1) {
            line += "\uFFFD";
            i += c1 ? 1 : 0;
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace sortbay
