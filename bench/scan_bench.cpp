/*
 * Times scan_folder over folders of 1,000 and 100,000 files against a floor of bare listing, stat
 * and lease calls, and against the listing alone. It also reports the heap the scan takes at its
 * peak and what its returned plan keeps. folder_with makes each size's folder once, all three
 * benchmarks share it, and it is removed at exit. main prints the scan's time over the floor's at
 * both sizes, with a goal only at 100,000.
 */
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>

#include "heap_counter.hpp"
#include "ratio_reporter.hpp"
#include "sortbay.hpp"

// The scan's peak memory is counted by heap_counter.hpp.
namespace {

// Twelve kinds in turn: one is uppercase, one is empty for names with no extension, and one is a
// partial download.
const char* const EXTENSIONS[] = {"pdf", "jpg", "PNG", "zip", "exe", "mp3", "mkv", "docx", "txt", "unknown", "", "part"};

// A folder of `count` files an hour old, so the default rules see all of them; made once per size.
struct Folders {
    // An empty string under a count means that folder is not made yet; operator[] in folder_with
    // inserts it.
    std::map<int, std::string> by_count;
    ~Folders() {
        for (const auto& [count, folder] : by_count) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
};

const std::string& folder_with(int count) {
    static Folders folders;
    auto& folder = folders.by_count[count];
    if (!folder.empty()) {
        return folder;
    }
    std::string pattern = "/tmp/sortbay-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    folder = pattern;
    // The access time is left as it is; only the modification time moves an hour back.
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, {.tv_sec = time(nullptr) - 3600, .tv_nsec = 0}};
    for (int i = 0; i < count; ++i) {
        const char* extension = EXTENSIONS[i % std::size(EXTENSIONS)];
        // Scatters the numbers across the run: at 1,000 files, file 1 is named 919. Since 7919
        // shares no factor with 1,000 or 100,000, each number appears once.
        std::string name = folder + "/Download " + std::to_string(i * 7919 % count);
        if (*extension != '\0') {
            name += std::string(".") + extension;
        }
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || futimens(fd, times) != 0) {
            std::abort();
        }
        close(fd);
    }
    return folder;
}

void BM_Scan(benchmark::State& state) {
    sortbay::App app;
    app.folder_text = folder_with(static_cast<int>(state.range(0)));
    std::size_t peak = 0;
    std::size_t result = 0;
    for (auto _ : state) {
        // Counting restarts from the current heap before each call, so peak minus before is what
        // this one scan adds.
        heap::peak = heap::now;
        const std::size_t before = heap::now;
        auto preview = sortbay::scan_folder(app);
        benchmark::DoNotOptimize(preview);
        peak = std::max(peak, heap::peak - before);
        // Read while `preview` is still alive, so it is what the returned plan holds.
        result = heap::now - before;
    }
    // The plan that is returned is part of the peak.
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["plan_heap_MiB"] = static_cast<double>(result) / (1024.0 * 1024.0);
    // An inverted iteration-invariant rate: files times iterations over the elapsed time, flipped,
    // which gives the time spent per file.
    state.counters["per_file_us"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

// What no scan can avoid: list the folder, stat each file, ask each for a lease.
void BM_Floor(benchmark::State& state) {
    const std::string& folder = folder_with(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        DIR* dir = opendir(folder.c_str());
        const int dir_fd = dirfd(dir);
        std::size_t files = 0;
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            struct stat info;
            if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
                files += sortbay::file_in_use(dir_fd, entry->d_name) ? 0 : 1;
            }
        }
        closedir(dir);
        benchmark::DoNotOptimize(files);
    }
    state.counters["per_file_us"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

void BM_ListOnly(benchmark::State& state) {
    const std::string& folder = folder_with(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto files = sortbay::list_files(folder);
        benchmark::DoNotOptimize(files);
    }
}

BENCHMARK(BM_Floor)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOnly)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_and_print_ratios(argc, argv,
                                {{"BM_Scan/1000", "BM_Floor/1000"}, {"BM_Scan/100000", "BM_Floor/100000", 1.2}});
}
