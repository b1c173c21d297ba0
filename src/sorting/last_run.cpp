#include "sorting/last_run.hpp"

#include "sorting/scan.hpp"
#include "store/run_log_file.hpp"

namespace sortbay {

void load_last_run(App& app) {
    // The version first: should the file be replaced while it is read, the next look finds
    // it changed and reads it again.
    app.last_run_version = run_log_version();
    app.last_run = load_run_log(&app.last_run_unsettled);
}

void note_last_run_written(App& app) {
    app.last_run_version = run_log_version();
    app.last_run_unsettled = false;  // what this window holds is what it wrote
}

bool take_up_changed_log(App& app) {
    const FileVersion now = run_log_version();
    if (now == app.last_run_version && !app.last_run_unsettled) {
        return false;
    }
    std::optional<RunLog> on_disk = load_run_log(&app.last_run_unsettled);
    app.last_run_version = now;
    if (on_disk == app.last_run) {
        return false;
    }
    app.last_run = std::move(on_disk);
    return true;
}

void show_changed_log(App& app) {
    app.status = Status{
        Status::Kind::Error,
        app.last_run ? "Nothing was put back: another window changed the last run's record. Check it below."
                     : "Nothing was put back: another window changed the last run's record; no run is left to undo."};
    app.tab = Tab::Undo;
    rescan(app);
}

}  // namespace sortbay
