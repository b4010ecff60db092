// Ratios between benchmarks of one run on a shared machine: a call and its floor measured minutes
// apart see different loads. Each benchmark repeats, the repetitions of all of them run in random
// order, and a ratio is that of the medians. The reporter keeps every repetition's real time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace leafscan_bench {

class MedianTimes : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.run_name.function_name + "/" + run.run_name.args].push_back(
                    run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }

    // The median real time of "function/args" (for example "BM_Cut/1"), or a negative value when it
    // did not run.
    double Median(const std::string& name) const {
        const auto it = m_times.find(name);
        if (it == m_times.end() || it->second.empty())
            return -1;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

    size_t Runs(const std::string& name) const {
        const auto it = m_times.find(name);
        return it == m_times.end() ? 0 : it->second.size();
    }

private:
    std::map<std::string, std::vector<double>> m_times;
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
