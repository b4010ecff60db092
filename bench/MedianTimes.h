// Ratios between benchmarks of one run on a shared machine: a call and its floor measured minutes
// apart see different loads. Each benchmark repeats, the repetitions of all of them run in random
// order, and a ratio is that of the medians, which the reporter keeps.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace leafscan_bench {

// How often each benchmark of such a run repeats.
inline constexpr int kRepetitions = 5;

class MedianTimes : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // The library's median of the repetitions; a benchmark run once is its own median.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1))
                m_medians[run.run_name.function_name + "/" + run.run_name.args] = {
                    run.GetAdjustedRealTime(), size_t(std::max<int64_t>(1, run.repetitions))};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median real time of "function/args" (for example "BM_Cut/1"), or a negative value when it
    // did not run.
    double Median(const std::string& name) const {
        const auto it = m_medians.find(name);
        return it == m_medians.end() ? -1 : it->second.time;
    }

    size_t Runs(const std::string& name) const {
        const auto it = m_medians.find(name);
        return it == m_medians.end() ? 0 : it->second.runs;
    }

private:
    struct Entry {
        double time;
        size_t runs;
    };
    std::map<std::string, Entry> m_medians;
};

// Initialises Google Benchmark with the repetitions interleaved at random unless the command line
// says otherwise (a later flag wins).
inline void InitializeInterleaved(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
}

} // namespace leafscan_bench
