#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "sorting/app.hpp"
#include "store/records.hpp"

namespace sortbay {

// Moves one logged file back to its original place (a free numbered name beside it when
// that is taken now) and removes the folder it was moved into when that is left empty.
// Returns where the file is now. The entry itself is not changed.
std::expected<std::filesystem::path, std::string> restore_entry(const Entry& entry);

// Writes the log after entries of it were restored. When it cannot be written, the log on
// disk is emptied instead: a record that offered the restored files again would have an
// undo after a restart move whatever has since taken their names. Returns, then, the
// sentence the status adds.
std::optional<std::string> save_restored_log(const RunLog& log);

// The Undo tab's Restore of entry `index` of the last run: puts it back, marks it, rewrites
// last_run.json, sets the status and replaces the preview. Nothing happens when there is
// no such entry, or when it has been put back already.
void restore_one(App& app, std::size_t index);

// Restores every file of the last run that can still be restored, marks those entries,
// rewrites last_run.json, sets the status and replaces the preview. Nothing happens
// when there is no last run.
void undo_last_run(App& app);

}  // namespace sortbay
