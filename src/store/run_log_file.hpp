#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/file_id.hpp"
#include "platform/file_io.hpp"
#include "store/records.hpp"

namespace sortbay {

// The largest last_run.json that is written, and so the largest that is read: room for
// the log of a run of some three million files.
inline constexpr std::uint64_t MAX_RUN_LOG_BYTES = std::uint64_t{1} << 30;

// last_run.json in the data folder; computed afresh, creates nothing.
std::filesystem::path run_log_path();

// The files beside last_run.json that hold part of the record: the one whose lock gives the
// turn on it, and the log a run's plan keeps. Computed afresh; they create nothing.
std::filesystem::path run_log_turn_path();
std::filesystem::path kept_run_log_path();

// last_run.json as it stands, to tell whether another window wrote it since.
FileVersion run_log_version();

// Runs, undos and restores of one data folder take turns on its record: each holds the
// turn from before it reads the record until it has written it, and a second one waits.
// The turn is a lock on a file of the data folder, made when missing (and the data folder
// with it); where none can be had, as in a read-only data folder or one that others can
// change, the result holds nothing.
FileLock take_run_log_turn();

// Replaces last_run.json with the log, or leaves the old file whole and says why, in the
// system's words. Every path is kept byte for byte, also one that is not UTF-8.
std::expected<void, std::string> save_run_log(const RunLog& log);

// What a run is about to do, written in place of the previous log before the run changes
// anything: each entry with where its file is planned to go, and, in `files`, which file it
// is (nothing when it could not be examined). `previous` is the log it replaces, as
// read_run_log_bytes gave it: that file is kept beside the plan under a second name, and the
// plan names it. Should the run be cut off, the next load finds out from the disk what it
// did, and when that is nothing, the last run is still the one it replaced. A run that
// finishes replaces this with its log, or puts the previous log back, and then calls
// drop_kept_log.
std::expected<void, std::string> save_run_plan(const RunLog& planned, std::span<const std::optional<FileId>> files,
                                               const std::optional<std::string>& previous);

// Removes the log a plan kept beside it, unless last_run.json is (again) a plan.
void drop_kept_log();

// The log as an undo or a restore is about to put files back: in `files`, beside each entry
// about to be put back, the file now at its `moved_to`. Should the undo be cut off, the next
// load marks as restored each of those files no longer at `moved_to` that is found back in
// the folder of its original place, or whose original name holds a regular file. An undo
// that finishes replaces this with the log.
std::expected<void, std::string> save_putting_back(const RunLog& log, std::span<const std::optional<FileId>> files);

// The bytes of last_run.json as they stand, kept by a run before it writes its plan over
// them; nothing when there is no file there that can be read, which is no log either.
std::optional<std::string> read_run_log_bytes();

// Puts back last_run.json byte for byte as `read_run_log_bytes` found it, written as a log
// is; when nothing was found or the bytes cannot be written, empties it as
// `discard_run_log` does.
std::expected<void, std::string> restore_run_log(const std::optional<std::string>& bytes);

// Empties last_run.json, so that an earlier run can no longer be taken for the last one.
// Nothing to do when there is no file there, or an empty one.
std::expected<void, std::string> discard_run_log();

// The log in last_run.json; nothing when the file is missing, unreadable or faulty in
// any single place. The plan of a run that was cut off reads as the log of what that run
// did: the files found where it meant to put them, and those no longer where they were
// when it went to the trash; when it did nothing, as the last run before it. The log of an
// undo that was cut off reads with the files it had put back marked restored. When
// `unsettled` is given, it tells whether the log was read so from such a record, which may
// read otherwise once the files have moved again.
std::optional<RunLog> load_run_log(bool* unsettled = nullptr);

}  // namespace sortbay
