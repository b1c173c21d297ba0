#pragma once

#include <filesystem>
#include <optional>

#include "store/records.hpp"

namespace sortbay {

// last_run.json in the data folder; computed afresh, creates nothing.
std::filesystem::path run_log_path();

// Replaces last_run.json with the log, or leaves the old file whole: nothing is written
// when a path in the log is not valid UTF-8. The caller is never told which happened.
void save_run_log(const RunLog& log);

// The log in last_run.json; nothing when the file is missing, unreadable or faulty in
// any single place.
std::optional<RunLog> load_run_log();

}  // namespace sortbay
