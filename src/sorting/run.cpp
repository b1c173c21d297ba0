#include "sorting/run.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_id.hpp"
#include "platform/trash.hpp"
#include "sorting/helpers.hpp"
#include "sorting/last_run.hpp"
#include "sorting/move_file.hpp"
#include "sorting/scan.hpp"
#include "store/data_dir.hpp"
#include "store/run_log_file.hpp"

namespace sortbay {

namespace {

std::string refused_text(int code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    return std::string("Recycle Bin refused the file (code 0x") + hex + ")";
}

// Where the file went (nothing: the trash), or why it stayed.
std::expected<std::optional<std::filesystem::path>, std::string> carry_out(const PlanItem& item) {
    const std::filesystem::path source = item.source();
    if (std::optional<std::filesystem::path> destination = item.destination()) {
        return move_to_free_name(source, *destination, item.identity);
    }
    auto trashed = trash_file(source, item.identity);
    if (trashed) {
        return std::nullopt;
    }
    switch (trashed.error().kind) {
        case TrashFailure::Kind::NoTrash:
            return std::unexpected(NO_TRASH_TEXT);
        case TrashFailure::Kind::Replaced:
            return std::unexpected(std::string(REPLACED_TEXT));
        case TrashFailure::Kind::Refused:
            break;
    }
    return std::unexpected(refused_text(trashed.error().code));
}

// The folder planned afresh; nothing when the run ends there, with a scan error as the
// status, or with nothing to do.
std::optional<Preview> plan_of_run(App& app, bool scheduled) {
    auto plan = scan_folder(app);
    if (!plan) {
        app.status = Status{Status::Kind::Error, std::move(plan.error())};
        return std::nullopt;
    }
    if (plan->items.empty()) {
        if (!scheduled) {
            app.status = Status{Status::Kind::Info, "Nothing to do."};
        }
        rescan(app);
        return std::nullopt;
    }
    return std::move(*plan);
}

}  // namespace

void run_tidy(App& app, bool scheduled) {
    // Its rules and its record would be in a folder others can change.
    if (auto trusted = check_data_folder(); !trusted) {
        app.status = Status{Status::Kind::Error, "Nothing was tidied: " + trusted.error()};
        return;
    }
    const FileVersion before_plan = run_log_version();
    std::optional<Preview> plan = plan_of_run(app, scheduled);
    if (!plan) {
        return;
    }

    // Held to the end: another run, undo or restore of this data folder waits for this one.
    const FileLock turn = take_run_log_turn();
    if (turn.waited() || run_log_version() != before_plan) {
        // Another run or undo went first, and may have moved the planned files: the plan
        // is made again from what it left.
        plan = plan_of_run(app, scheduled);
        if (!plan) {
            return;
        }
    }
    // Whether the log on disk is the one this window holds, or another window wrote it since
    // (or it is the record of work cut off, which may have gone on since this window read it).
    const bool log_known = run_log_version() == app.last_run_version && !app.last_run_unsettled;

    // What the run is about to do is on disk before it changes anything: a run cut off at
    // any point can still be undone, and the previous log is never taken for this one.
    RunLog record{.time = unix_now(), .entries = {}};
    record.entries.reserve(plan->items.size());
    std::vector<std::optional<FileId>> files;
    files.reserve(plan->items.size());
    for (const PlanItem& item : plan->items) {
        files.push_back(item.identity);
        record.entries.push_back(
            Entry{.original = item.source(), .moved_to = item.destination(), .rule = std::string(item.rule_name())});
    }
    // Kept beside the plan, and put back should the run handle no file.
    const std::optional<std::string> previous = read_run_log_bytes();
    const auto recorded = save_run_plan(record, files, previous);
    note_last_run_written(app);
    files = {};
    if (!recorded) {
        auto discarded = discard_run_log();
        if (!discarded) {
            drop_kept_log();
            note_last_run_written(app);
            app.status = Status{Status::Kind::Error, "Nothing was tidied: this run cannot be recorded, and the record of "
                                                     "the last run cannot be replaced (" +
                                                         discarded.error() + ")."};
            return;
        }
        note_last_run_written(app);
    }

    std::vector<std::string> failures;
    std::size_t done_count = 0;
    for (std::size_t index = 0; index < plan->items.size(); ++index) {
        const PlanItem& item = plan->items[index];
        auto done = carry_out(item);
        if (done) {
            if (done_count != index) {
                record.entries[done_count] = std::move(record.entries[index]);
            }
            record.entries[done_count++].moved_to = std::move(*done);
        } else {
            failures.push_back(std::string(item.file_name()) + ": " + done.error());
        }
    }
    record.entries.resize(done_count);

    // Set when nothing on disk tells what this run did.
    std::optional<std::string> unrecorded;
    if (done_count > 0) {
        record.time = unix_now();
        if (auto saved = save_run_log(record); !saved && !recorded) {
            unrecorded = std::move(saved.error());
        }
        app.last_run = std::move(record);
        note_last_run_written(app);
    } else {
        // No file was handled, so the last run is still the one before: the one on disk,
        // which another window may have written.
        (void)restore_run_log(previous);
        if (log_known) {
            note_last_run_written(app);
        } else {
            load_last_run(app);
        }
    }
    drop_kept_log();

    const std::string prefix = scheduled ? "Scheduled run: " : "";
    const std::string tidied = prefix + "Tidied " + std::to_string(done_count) + " file(s)";
    const std::string unsaved_note =
        unrecorded ? "The record of this run could not be saved (" + *unrecorded +
                         "), so it can be undone only until the window is closed."
                   : "";
    if (failures.empty() && !unrecorded) {
        app.status = Status{Status::Kind::Info, tidied + ". You can undo this on the Undo tab."};
    } else if (failures.empty()) {
        app.status = Status{Status::Kind::Error, tidied + ". " + unsaved_note};
    } else {
        app.status = Status{Status::Kind::Error, tidied + "; " + std::to_string(failures.size()) + " failed. " +
                                                     failures.front() + (unrecorded ? " " + unsaved_note : "")};
    }
    rescan(app);
}

}  // namespace sortbay
