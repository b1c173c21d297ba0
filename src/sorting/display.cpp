#include "sorting/display.hpp"

#include <array>
#include <cstdio>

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

std::string relative_destination(const std::filesystem::path& folder, const std::filesystem::path& destination) {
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

}  // namespace sortbay
