#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Keeps each benchmark's median real time per iteration, by name and arguments
// ("BM_Scan/1000"), so a program can print ours over the baseline measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred && run.aggregate_name == "median") {
                const auto& name = run.run_name;
                seconds_[name.args.empty() ? name.function_name : name.function_name + "/" + name.args] =
                    run.GetAdjustedRealTime();
            }
        }
    }

    // One line "ours  N.NNx theirs (goal <= G)", when both were run; no goal when it is 0.
    void print_ratio(const std::string& ours, const std::string& theirs, double goal = 0) const {
        const auto a = seconds_.find(ours);
        const auto b = seconds_.find(theirs);
        if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) {
            return;
        }
        std::printf("%-28s %.2fx %s", ours.c_str(), a->second / b->second, theirs.c_str());
        if (goal > 0) {
            std::printf(" (goal <= %.1fx)", goal);
        }
        std::printf("\n");
    }

private:
    std::map<std::string, double> seconds_;
};

// One ratio a benchmark program prints at its end: ours over theirs, with a goal or 0.
struct Ratio {
    std::string ours;
    std::string theirs;
    double goal = 0;
};

// A benchmark program's main: runs what the command line picks, then prints the ratios of
// the medians (meaningful with --benchmark_repetitions).
inline int run_and_print_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const Ratio& ratio : ratios) {
        reporter.print_ratio(ratio.ours, ratio.theirs, ratio.goal);
    }
    return 0;
}
