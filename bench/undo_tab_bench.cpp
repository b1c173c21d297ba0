#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "ratio_reporter.hpp"
#include "window_frames.hpp"

namespace {

namespace fs = std::filesystem;

// An App on the Undo tab whose last run moved `count` files into four subfolders and sent
// every tenth to the trash, scanned once over its (empty) folder as the window's
// constructor does.
sortbay::App logged_run(const std::string& folder, int count) {
    static const char* const SUBFOLDERS[] = {"Documents", "Pictures/2024", "Archives", "Music"};
    sortbay::RunLog log{.time = sortbay::unix_now(), .entries = {}};
    log.entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = "Download " + std::to_string(i) + ".bin";
        sortbay::Entry entry{.original = fs::path(folder) / name, .moved_to = {}, .rule = "Junk", .restored = false};
        if (i % 10 != 9) {
            entry.moved_to = fs::path(folder) / SUBFOLDERS[i % 4] / name;
            entry.rule = "Documents";
        }
        log.entries.push_back(std::move(entry));
    }
    sortbay::App app;
    app.folder_text = folder;
    app.last_run = std::move(log);
    app.tab = sortbay::Tab::Undo;
    sortbay::rescan(app);
    return app;
}

sortbay::bench::AppsBySize logs("sortbay-undo", logged_run);

void BM_UndoFrame(benchmark::State& state) {
    sortbay::App& app = logs.app(static_cast<int>(state.range(0)));
    sortbay::bench::time_frames(state, app);
    if (app.tab != sortbay::Tab::Undo || app.status) {
        state.SkipWithError("a frame acted on the log");
    }
    state.counters["log_entries"] = static_cast<double>(app.last_run->entries.size());
}
BENCHMARK(BM_UndoFrame)->Arg(10)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return run_and_print_ratios(argc, argv, {{"BM_UndoFrame/100000", "BM_UndoFrame/10", 2.0}});
}
