#pragma once

namespace sortbay {

// The window lives in a module of its own beside the executable, so that a start that
// ends before the window (a hook argument, the update mode) loads none of its libraries.
inline constexpr const char* WINDOW_MODULE = "sortbay-window.so";

// Loads the window module and runs the window until it is closed. A window that cannot
// open (no module, no display, no OpenGL) is reported in one line on standard error.
// Returns the exit code.
int open_window();

}  // namespace sortbay
