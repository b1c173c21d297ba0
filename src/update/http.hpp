#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sortbay {

// Bounds for one download from outside: its size and how long it may take.
struct FetchLimits {
    std::uint64_t max_bytes = 0;
    long connect_timeout_ms = 10'000;
    long total_timeout_ms = 60'000;
    // A transfer slower than this many bytes per second for `low_speed_seconds` is dropped.
    long low_speed_bytes = 1024;
    long low_speed_seconds = 20;
};

inline constexpr FetchLimits FEED_LIMITS{.max_bytes = 4u << 20, .total_timeout_ms = 30'000};
inline constexpr FetchLimits SIGNATURE_LIMITS{.max_bytes = 4096, .total_timeout_ms = 30'000};
inline constexpr FetchLimits PACKAGE_LIMITS{.max_bytes = 256u << 20, .total_timeout_ms = 15 * 60'000};

// HTTPS anywhere; plain HTTP only to a loopback address (127.0.0.0/8, ::1), so that a
// feed can be served locally.
std::expected<void, std::string> check_fetch_url(std::string_view url);

std::expected<std::string, std::string> fetch_text(const std::string& url, const FetchLimits& limits);

// Writes the body to the open file `fd`; on failure part of it may have been written.
std::expected<void, std::string> fetch_to_file(const std::string& url, int fd, const FetchLimits& limits);

}  // namespace sortbay
