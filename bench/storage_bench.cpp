/*
 * Times Sortbay's own reading and writing of its settings and run log against nlohmann's parse and
 * dump of the same text, and its atomic file write against a plain stream write. bench_folder
 * makes one scratch folder and points XDG_DATA_HOME at it, and every benchmark that saves calls it
 * first. saved_text and saved_log_text save through Sortbay and read the file back, so each plain
 * benchmark starts from the exact text Sortbay wrote. main removes the folder after all benchmarks
 * have run.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "heap_counter.hpp"
#include "sortbay.hpp"

// Loading and saving settings.json with 1,000 rules and last_run.json with 100,000 entries,
// each beside the bare nlohmann work on the same text, so that the cost of the strict
// reading and of the atomic write shows as a ratio. The run log's peak memory is counted by
// heap_counter.hpp.
namespace {

std::filesystem::path bench_folder() {
    // The static lambda runs once, on the first call, so the variable is set before any save and
    // every later call returns the same folder.
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sortbay-bench-XXXXXX").native();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        return std::filesystem::path(pattern);
    }();
    return folder;
}

sortbay::Settings thousand_rules() {
    sortbay::Settings settings;
    settings.folder = "/home/user/Downloads";
    // Drops whatever rules a fresh Settings starts with, so the file holds these 1,000 only.
    settings.rules.clear();
    for (int index = 0; index < 1000; ++index) {
        sortbay::Rule rule = sortbay::Rule::make("Rule " + std::to_string(index), "pdf, doc, docx, txt, rtf",
                                                 "Sorted/Folder " + std::to_string(index));
        rule.min_age_days = static_cast<std::uint32_t>(index);
        rule.min_size_mb = static_cast<std::uint64_t>(index) * 3;
        // Every fourth rule, 250 in all, recycles instead of moving.
        if (index % 4 == 0) {
            rule.action = sortbay::Recycle{};
        }
        settings.rules.push_back(std::move(rule));
    }
    return settings;
}

std::string saved_text() {
    bench_folder();
    thousand_rules().save();
    std::ifstream in(sortbay::settings_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_LoadSettings(benchmark::State& state) {
    // Called for the file it leaves on disk, which load reads on each iteration.
    saved_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sortbay::Settings::load());
    }
}

void BM_PlainParse(benchmark::State& state) {
    const std::string text = saved_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
}

void BM_SaveSettings(benchmark::State& state) {
    bench_folder();
    const sortbay::Settings settings = thousand_rules();
    for (auto _ : state) {
        settings.save();
    }
}

void BM_PlainDumpAndWrite(benchmark::State& state) {
    // ordered_json keeps the keys in the file's order. The dump uses an indent of two spaces and
    // no ASCII escaping, and it throws on invalid UTF-8.
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(saved_text());
    const std::filesystem::path path = bench_folder() / "plain.json";
    for (auto _ : state) {
        const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

// The same text written the safe way and in place: the price of the atomic replacement,
// which is mostly the flush to disk.
void BM_AtomicWrite(benchmark::State& state) {
    const std::string text = saved_text();
    const std::filesystem::path path = bench_folder() / "atomic.json";
    for (auto _ : state) {
        benchmark::DoNotOptimize(sortbay::write_file_atomically(path, text));
    }
}

void BM_PlainWrite(benchmark::State& state) {
    const std::string text = saved_text();
    // Shares plain.json with BM_PlainDumpAndWrite, while atomic.json is kept apart.
    const std::filesystem::path path = bench_folder() / "plain.json";
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

constexpr int LOG_ENTRIES = 100'000;

sortbay::RunLog big_log() {
    sortbay::RunLog log{.time = 1'765'500'000, .entries = {}};
    const std::string folder = "/home/user/Downloads/";
    for (int index = 0; index < LOG_ENTRIES; ++index) {
        const std::string name = "Quarterly report " + std::to_string(index) + ".pdf";
        // One entry in ten, 10,000 in all, has no destination and names the recycle rule. Of the
        // moved entries, those whose index is a multiple of 7 are marked restored, such as 0 and 7
        // but not 9.
        if (index % 10 == 9) {
            log.entries.push_back(sortbay::Entry{folder + name, std::nullopt, "Recycle old installers", false});
        } else {
            log.entries.push_back(sortbay::Entry{folder + name, folder + "Documents/" + name, "Documents", index % 7 == 0});
        }
    }
    return log;
}

std::string saved_log_text() {
    bench_folder();
    (void)sortbay::save_run_log(big_log());
    std::ifstream in(sortbay::run_log_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The heap the call takes at its peak, over the file's size.
void count_peak(benchmark::State& state, std::size_t& peak, const auto& call) {
    // Measured from the current heap on each call, while `peak` keeps the running maximum across
    // iterations.
    heap::peak = heap::now;
    const std::size_t before = heap::now;
    call();
    peak = std::max(peak, heap::peak - before);
    // The file size is read after the call, so for BM_SaveRunLog it is the file just written: a 30
    // MiB peak over a 10 MiB file shows 3.0.
    state.counters["peak_heap_over_file"] =
        static_cast<double>(peak) / static_cast<double>(std::filesystem::file_size(sortbay::run_log_path()));
}

void BM_LoadRunLog(benchmark::State& state) {
    saved_log_text();
    std::size_t peak = 0;
    for (auto _ : state) {
        count_peak(state, peak, [] { benchmark::DoNotOptimize(sortbay::load_run_log()); });
    }
}

void BM_PlainParseRunLog(benchmark::State& state) {
    const std::string text = saved_log_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
}

void BM_SaveRunLog(benchmark::State& state) {
    bench_folder();
    const sortbay::RunLog log = big_log();
    std::size_t peak = 0;
    for (auto _ : state) {
        count_peak(state, peak, [&] { benchmark::DoNotOptimize(sortbay::save_run_log(log)); });
    }
}

void BM_PlainDumpAndWriteRunLog(benchmark::State& state) {
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(saved_log_text());
    const std::filesystem::path path = bench_folder() / "plain.json";
    for (auto _ : state) {
        const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDumpAndWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AtomicWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond);
// Uses wall time, so time spent waiting on the file system counts too.
BENCHMARK(BM_LoadRunLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainParseRunLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveRunLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainDumpAndWriteRunLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // Removes the scratch folder with everything the benchmarks saved there; errors are ignored.
    std::filesystem::remove_all(bench_folder(), ignored);
}
