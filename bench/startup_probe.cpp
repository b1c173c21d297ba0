// The program entry's window road up to the window, for timing whole starts with hyperfine
// (bench/startup.sh): "--skip" ends at once, anything else runs the start-up handling and
// the daily check first. Both are the same executable, so they load the same libraries.
#include <cstring>
#include <span>

#include "sorting/helpers.hpp"
#include "update/daily_check.hpp"
#include "update/startup.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--skip") == 0) {
        return 0;
    }
    if (sortbay::handle_startup(argc, argv) == sortbay::StartupOutcome::Exit) {
        return 0;
    }
    const std::span<const char* const> args(argv + 1, argc - 1);
    if (sortbay::is_update_mode(args)) {
        return 0;  // the child a due check starts: the update mode itself is not timed here
    }
    sortbay::run_daily_check(sortbay::unix_now());
    return 0;
}
