/*
 * Times one window frame on the Preview tab for a 10-file folder and for a 100,000-file one, then
 * prints the large frame's time over the small one's against a goal of 2x. Each App is made and
 * scanned once by `plans`, so the folder work stays outside the timing.
 */
#include <benchmark/benchmark.h>

#include <sys/time.h>

#include <cstdio>
#include <string>

#include "ratio_reporter.hpp"
#include "window_frames.hpp"

namespace {

// A folder of `count` files a day old with names like a real Downloads folder's, and the
// App scanned over it.
sortbay::App planned_folder(const std::string& folder, int count) {
    static const char* const EXTENSIONS[] = {"pdf", "jpg", "zip", "exe", "mp3", "docx"};
    // Both the access and the modification time go a day back; utimes below applies them to each
    // new file.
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
    return app;
}

sortbay::bench::AppsBySize plans("sortbay-preview", planned_folder);

void BM_PreviewFrame(benchmark::State& state) {
    sortbay::App& app = plans.app(static_cast<int>(state.range(0)));
    sortbay::bench::time_frames(state, app);
    // Reports the size of the scanned plan beside the time.
    state.counters["plan_items"] = static_cast<double>((*app.preview)->items.size());
}
BENCHMARK(BM_PreviewFrame)->Arg(10)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return run_and_print_ratios(argc, argv, {{"BM_PreviewFrame/100000", "BM_PreviewFrame/10", 2.0}});
}
