#pragma once

#include "sorting/app.hpp"

namespace sortbay {

inline constexpr const char* NO_TRASH_TEXT = "This drive has no Recycle Bin, so the file was left in place.";

// Plans the folder afresh and carries that plan out: moves into subfolders and files
// sent to the trash. A run that handled at least one file becomes the last run, in
// memory and in last_run.json. Sets the status and replaces the preview.
void run_tidy(App& app, bool scheduled);

}  // namespace sortbay
