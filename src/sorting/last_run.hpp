#pragma once

#include "sorting/app.hpp"

namespace sortbay {

// Reads the last run from last_run.json into the App, with the version read.
void load_last_run(App& app);

// Notes last_run.json as this window has just written it (or failed to).
void note_last_run_written(App& app);

// Called while holding the turn on the record. When last_run.json is no longer what this
// window last read or wrote, because another window ran, undid or restored since, takes the
// record on disk in its place and returns true. A record written anew with the same content
// counts as unchanged. The record of work cut off is read again each time: the run or undo
// that wrote it may have gone on after this window read it.
bool take_up_changed_log(App& app);

// After take_up_changed_log found a change, for an undo or a restore that therefore moved
// nothing: the status says so and the Undo tab shows the record as it stands.
void show_changed_log(App& app);

}  // namespace sortbay
