#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "sortbay.hpp"

// Loading and saving settings.json with 1,000 rules, each beside the bare nlohmann work
// on the same text, so that the cost of the strict reading and of the atomic write shows
// as a ratio.
namespace {

std::filesystem::path bench_folder() {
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
    settings.rules.clear();
    for (int index = 0; index < 1000; ++index) {
        sortbay::Rule rule = sortbay::Rule::make("Rule " + std::to_string(index), "pdf, doc, docx, txt, rtf",
                                                 "Sorted/Folder " + std::to_string(index));
        rule.min_age_days = static_cast<std::uint32_t>(index);
        rule.min_size_mb = static_cast<std::uint64_t>(index) * 3;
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
    const std::filesystem::path path = bench_folder() / "plain.json";
    for (auto _ : state) {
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(bench_folder(), ignored);
}
