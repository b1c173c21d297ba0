#include <benchmark/benchmark.h>

#include <imgui.h>
#include <stdlib.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "app/app.hpp"
#include "headless_context.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of `count` files a day old with names like a real Downloads folder's, and the
// App scanned over it; made once per size, so only the frame is timed.
struct Plans {
    std::map<int, std::pair<std::string, sortbay::App>> by_count;

    sortbay::App& app(int count) {
        auto found = by_count.find(count);
        if (found != by_count.end()) {
            return found->second.second;
        }
        std::string folder = (fs::temp_directory_path() / "sortbay-preview-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        static const char* const EXTENSIONS[] = {"pdf", "jpg", "zip", "exe", "mp3", "docx"};
        const timeval day_old[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
        for (int i = 0; i < count; ++i) {
            const std::string path = folder + "/Download " + std::to_string(i) + "." + EXTENSIONS[i % 6];
            std::FILE* file = std::fopen(path.c_str(), "w");
            std::fclose(file);
            utimes(path.c_str(), day_old);
        }
        sortbay::App app;
        app.folder_text = folder;
        sortbay::rescan(app);
        return by_count.emplace(count, std::pair{folder, std::move(app)}).first->second.second;
    }

    ~Plans() {
        for (const auto& [count, entry] : by_count) {
            std::error_code ignored;
            fs::remove_all(entry.first, ignored);
        }
    }
};

Plans plans;

void BM_PreviewFrame(benchmark::State& state) {
    static sortbay::bench::HeadlessContext context;
    sortbay::App& app = plans.app(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ImGui::NewFrame();
        sortbay::update(app);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    state.counters["plan_items"] = static_cast<double>((*app.preview)->items.size());
}
BENCHMARK(BM_PreviewFrame)->Arg(10)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Meaningful with --benchmark_repetitions, since the ratio uses the medians.
    reporter.print_ratio("BM_PreviewFrame/100000", "BM_PreviewFrame/10", 2.0);
    return 0;
}
