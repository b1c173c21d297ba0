#include <span>

#include "main/window.hpp"
#include "sorting/helpers.hpp"
#include "update/daily_check.hpp"
#include "update/startup.hpp"
#include "update/updater.hpp"

int main(int argc, char** argv) {
    if (sortbay::handle_startup(argc, argv) == sortbay::StartupOutcome::Exit) {
        return 0;
    }
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 1 ? argc - 1 : 0);
    if (sortbay::is_update_mode(args)) {
        sortbay::run_update_mode();
        return 0;
    }
    sortbay::run_daily_check(sortbay::unix_now());
    // A window that cannot open has written its one line; every road ends with 0.
    static_cast<void>(sortbay::open_window());
    return 0;
}
