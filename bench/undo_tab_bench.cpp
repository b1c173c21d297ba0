#include <benchmark/benchmark.h>

#include <imgui.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "app/app.hpp"
#include "headless_context.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;

// An App whose last run moved `count` files into four subfolders and sent every tenth to
// the trash, scanned once over its (empty) folder as the window's constructor does; made
// once per size, so only the frame is timed.
struct Logs {
    std::map<int, std::pair<std::string, sortbay::App>> by_count;

    sortbay::App& app(int count) {
        auto found = by_count.find(count);
        if (found != by_count.end()) {
            return found->second.second;
        }
        std::string folder = (fs::temp_directory_path() / "sortbay-undo-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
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
        return by_count.emplace(count, std::pair{folder, std::move(app)}).first->second.second;
    }

    ~Logs() {
        for (const auto& [count, entry] : by_count) {
            std::error_code ignored;
            fs::remove_all(entry.first, ignored);
        }
    }
};

Logs logs;

void BM_UndoFrame(benchmark::State& state) {
    static sortbay::bench::HeadlessContext context;
    sortbay::App& app = logs.app(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ImGui::NewFrame();
        sortbay::update(app);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    if (app.tab != sortbay::Tab::Undo || app.status) {
        state.SkipWithError("a frame acted on the log");
    }
    state.counters["log_entries"] = static_cast<double>(app.last_run->entries.size());
}
BENCHMARK(BM_UndoFrame)->Arg(10)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Meaningful with --benchmark_repetitions, since the ratio uses the medians.
    reporter.print_ratio("BM_UndoFrame/100000", "BM_UndoFrame/10", 2.0);
    return 0;
}
