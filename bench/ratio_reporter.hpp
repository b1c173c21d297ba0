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
