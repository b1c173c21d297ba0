/*
 * Decides when the program should start a detached copy of itself in update mode, and stores the
 * check time before the launch, so the time is recorded even if the launch fails.
 */
#include "update/daily_check.hpp"

#include "update/installation.hpp"
#include "update/process.hpp"

namespace sortbay {

bool is_update_mode(std::span<const char* const> args) {
    return !args.empty() && args[0] != nullptr && std::string_view(args[0]) == AUTO_UPDATE_ARGUMENT;
}

bool update_check_due(const Settings& settings, std::uint64_t now) {
    // A stored time ahead of `now` gives zero elapsed rather than an unsigned wrap to a huge
    // value, so the check is not due.
    const std::uint64_t elapsed = now > settings.last_update_check ? now - settings.last_update_check : 0;
    return settings.auto_update && elapsed >= UPDATE_CHECK_INTERVAL_SECONDS;
}

void launch_update_child() {
    auto executable = self_executable();
    if (executable) {
        static_cast<void>(
            spawn_detached(*executable, {executable->string(), std::string(AUTO_UPDATE_ARGUMENT)}));
    }
}

bool run_daily_check(std::uint64_t now, const std::function<void()>& launch) {
    Settings settings = Settings::load();
    if (!update_check_due(settings, now)) {
        return false;
    }
    settings.last_update_check = now;
    settings.save();
    launch();
    return true;
}

}  // namespace sortbay
