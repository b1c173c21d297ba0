#include "main/window.hpp"

#include <cstdio>

namespace sortbay {

int open_window() {
    std::fputs("Sortbay: the window is not built yet\n", stderr);
    return 0;
}

}  // namespace sortbay
