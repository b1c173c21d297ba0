#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "store/records.hpp"

namespace sortbay {

inline constexpr std::string_view AUTO_UPDATE_ARGUMENT = "--auto-update";
inline constexpr std::uint64_t UPDATE_CHECK_INTERVAL_SECONDS = 86'400;

// Whether the arguments after the program name start with exactly "--auto-update".
bool is_update_mode(std::span<const char* const> args);

// Whether automatic updates are on and a whole interval has passed since the last check
// (a check stored in the future counts as just made).
bool update_check_due(const Settings& settings, std::uint64_t now);

// Starts this program again with "--auto-update", detached; failures are silent.
void launch_update_child();

// Loads the settings; when the check is due, stores `now` as the last check, saves the
// settings, and then launches whatever became of the save. Returns whether it launched.
bool run_daily_check(std::uint64_t now, const std::function<void()>& launch = launch_update_child);

}  // namespace sortbay
