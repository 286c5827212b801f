#pragma once
// Keeps the fastest repetition's time per iteration of each benchmark, by
// its name and, where it has them, its arguments ("BM_Save",
// "BM_Plan/100000"): ratios against a floor measured in the same run take
// the least disturbed repetition of each on a noisy machine.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class FastestRunReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> perIteration;  // seconds

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
                const std::string& args = run.run_name.args;
                const auto [it, fresh] =
                    perIteration.emplace(run.run_name.function_name + (args.empty() ? "" : "/" + args), t);
                if (!fresh && t < it->second) it->second = t;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};
