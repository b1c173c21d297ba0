#include "sorting/undo.hpp"

#include <optional>
#include <string>
#include <vector>

#include "platform/move.hpp"
#include "sorting/helpers.hpp"
#include "sorting/last_run.hpp"
#include "sorting/move_file.hpp"
#include "sorting/scan.hpp"
#include "store/run_log_file.hpp"

namespace sortbay {

namespace {

bool restorable(const Entry& entry) {
    return !entry.restored && entry.moved_to.has_value();
}

// Before the first file of an undo or a restore moves: the log with the file now at the
// `moved_to` of each entry in `indices`, so that a load after a cut-off finds which are
// back. When that cannot be written the log is emptied, as after an undo whose log cannot
// be saved; when even that fails nothing may move, and the result is the status to show.
std::optional<Status> record_putting_back(App& app, const std::vector<std::size_t>& indices) {
    const RunLog& log = *app.last_run;
    std::vector<std::optional<FileId>> files(log.entries.size());
    for (const std::size_t index : indices) {
        files[index] = regular_file_id(*log.entries[index].moved_to);
    }
    const auto recorded = save_putting_back(log, files);
    note_last_run_written(app);
    if (recorded) {
        return std::nullopt;
    }
    auto discarded = discard_run_log();
    note_last_run_written(app);
    if (discarded) {
        return std::nullopt;
    }
    return Status{Status::Kind::Error,
                  "Nothing was put back: the last run's record cannot be updated (" + discarded.error() + ")."};
}

}  // namespace

std::expected<std::filesystem::path, std::string> restore_entry(const Entry& entry) {
    if (!entry.moved_to) {
        return std::unexpected("It is in the Recycle Bin: restore it from there.");
    }
    if (!path_exists(*entry.moved_to)) {
        return std::unexpected("The file is no longer there.");
    }
    auto restored = move_to_free_name(*entry.moved_to, entry.original);
    if (restored) {
        // Only the folder the file was moved into; one that still holds files stays.
        const std::filesystem::path folder = entry.moved_to->parent_path();
        if (!folder.empty()) {
            (void)remove_empty_folder(folder);
        }
    }
    return restored;
}

std::optional<std::string> save_restored_log(const RunLog& log) {
    auto saved = save_run_log(log);
    if (saved) {
        return std::nullopt;
    }
    (void)discard_run_log();
    return "The record of the last run could not be updated (" + saved.error() +
           "), so what is left of it can be undone only until the window is closed.";
}

void undo_last_run(App& app) {
    if (!app.last_run) {
        // Nothing to undo here; but another window may have run since this one looked.
        if (take_up_changed_log(app)) {
            show_changed_log(app);
        }
        return;
    }
    const FileLock turn = take_run_log_turn();
    if (take_up_changed_log(app)) {
        show_changed_log(app);
        return;
    }
    std::vector<std::size_t> to_restore;
    int in_trash = 0;
    for (std::size_t index = 0; index < app.last_run->entries.size(); ++index) {
        const Entry& entry = app.last_run->entries[index];
        if (restorable(entry)) {
            to_restore.push_back(index);
        } else if (!entry.restored) {
            ++in_trash;
        }
    }
    if (!to_restore.empty()) {
        if (std::optional<Status> refused = record_putting_back(app, to_restore)) {
            app.status = std::move(*refused);
            return;
        }
    }
    int restored = 0;
    int failed = 0;
    for (const std::size_t index : to_restore) {
        Entry& entry = app.last_run->entries[index];
        if (restore_entry(entry)) {
            entry.restored = true;
            ++restored;
        } else {
            ++failed;
        }
    }
    const std::optional<std::string> unsaved = save_restored_log(*app.last_run);
    note_last_run_written(app);

    std::string text = "Restored " + std::to_string(restored) + " file(s).";
    if (failed > 0) {
        text += ' ';
        text += std::to_string(failed);
        text += " could not be restored.";
    }
    if (in_trash > 0) {
        text += ' ';
        text += std::to_string(in_trash);
        text += " in the Recycle Bin must be restored there.";
    }
    if (unsaved) {
        text += ' ';
        text += *unsaved;
    }
    app.status = Status{failed > 0 || unsaved ? Status::Kind::Error : Status::Kind::Info, std::move(text)};
    rescan(app);
}

void restore_one(App& app, std::size_t index) {
    if (!app.last_run || index >= app.last_run->entries.size()) {
        return;
    }
    const FileLock turn = take_run_log_turn();
    if (take_up_changed_log(app)) {
        show_changed_log(app);
        return;
    }
    Entry& entry = app.last_run->entries[index];
    if (entry.restored) {
        return;  // put back already: what is at its `moved_to` now is not the run's
    }
    if (restorable(entry)) {
        if (std::optional<Status> refused = record_putting_back(app, {index})) {
            app.status = std::move(*refused);
            return;
        }
    }
    const auto restored = restore_entry(entry);
    Status status = restored ? Status{Status::Kind::Info, "Restored to " + path_to_text(*restored)}
                             : Status{Status::Kind::Error, restored.error()};
    if (restored) {
        entry.restored = true;
    }
    if (const auto unsaved = save_restored_log(*app.last_run)) {
        status = Status{Status::Kind::Error, status.text + (status.text.ends_with('.') ? " " : ". ") + *unsaved};
    }
    note_last_run_written(app);
    app.status = std::move(status);
    rescan(app);
}

}  // namespace sortbay
