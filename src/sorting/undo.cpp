#include "sorting/undo.hpp"

#include <optional>
#include <string>

#include "platform/move.hpp"
#include "sorting/helpers.hpp"
#include "sorting/move_file.hpp"
#include "sorting/scan.hpp"
#include "store/run_log_file.hpp"

namespace sortbay {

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
        return;
    }
    int restored = 0;
    int failed = 0;
    int in_trash = 0;
    for (Entry& entry : app.last_run->entries) {
        if (entry.restored) {
            continue;
        }
        if (!entry.moved_to) {
            ++in_trash;
        } else if (restore_entry(entry)) {
            entry.restored = true;
            ++restored;
        } else {
            ++failed;
        }
    }
    const std::optional<std::string> unsaved = save_restored_log(*app.last_run);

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

}  // namespace sortbay
