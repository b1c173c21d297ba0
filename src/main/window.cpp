/*
 * Loads the window module from the executable's folder and runs its entry point, reporting a
 * module that cannot be run on standard error.
 */
#include "main/window.hpp"

#include <cstdio>

#include "platform/module.hpp"
#include "update/installation.hpp"

namespace sortbay {

int open_window() {
    const auto self = self_executable();
    const std::filesystem::path module =
        self ? self->parent_path() / WINDOW_MODULE : std::filesystem::path(WINDOW_MODULE);
    const auto ran = run_module(module, "sortbay_run_window");
    if (!ran) {
        std::fprintf(stderr, "Sortbay: the window could not be opened: %s\n", ran.error().c_str());
        return 0;
    }
    return *ran;
}

}  // namespace sortbay
