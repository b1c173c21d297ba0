#pragma once

namespace sortbay {

// Opens the Sortbay window and runs it until it is closed. A window that cannot open
// (no display, no OpenGL) is reported in one line on standard error. Returns the exit code.
int open_window();

}  // namespace sortbay
