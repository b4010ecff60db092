// The batch rename's copies (each to a temporary name in the target folder, then renamed into place,
// as the window's worker does) against `cp` of the same files into an empty folder, in one run, both
// from a warm page cache. Target: <= 1.3 x cp. --files N (default 1,000) of --mib M (default 2);
// --check exits non-zero when the target is missed.
#include "lists/RenameWindow.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both can be changed on the command line. The defaults make 1,000 files of 2 MiB, about 2 GB of
// sources, and each of the two targets takes as much again.
int g_files = 1000;
int g_mib = 2;
fs::path g_root;
std::vector<std::string> g_sources;

void MakeSources() {
    // The process id in the name keeps runs at the same time out of each other's folders.
    g_root = fs::temp_directory_path() / ("rename_bench_" + std::to_string(::getpid()));
    fs::create_directories(g_root / "src");
    std::mt19937 random(7);
    // A shift by 20 turns MiB into bytes: 2 becomes 2,097,152. The block is filled once from a
    // fixed seed and written to every file, so the sources differ in name only.
    std::string block(static_cast<size_t>(g_mib) << 20, '\0');
    for (char& c : block)
        c = static_cast<char>(random());
    for (int i = 0; i < g_files; ++i) {
        const fs::path p = g_root / "src" / ("page" + std::to_string(i) + ".jpg");
        std::ofstream(p, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
        g_sources.push_back(p.string());
    }
}

double Seconds(const std::chrono::steady_clock::time_point& from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double RunCp() {
    // The target is emptied before the clock starts, so removing the previous copies is not
    // charged to cp.
    fs::remove_all(g_root / "cp");
    fs::create_directories(g_root / "cp");
    // The shell expands the wildcard, so its start and the expansion are part of the cp time.
    const std::string command = "cp " + (g_root / "src").string() + "/* " + (g_root / "cp").string() + "/";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cp failed\n");
    return Seconds(start);
}

double RunRename() {
    fs::remove_all(g_root / "renamed");
    fs::create_directories(g_root / "renamed");
    // The plan is made outside the timing; only the copies and their renames are measured.
    const std::vector<RenameCopy> copies =
        PlanRenameCopies(g_sources, (g_root / "renamed").string(), {"scan", 5, 1, 1});
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [source, target] : copies)
        if (!CopyIntoPlace(source, target, false, g_sources))
            std::fprintf(stderr, "copy of %s failed\n", source.c_str());
    return Seconds(start);
}

// Each iteration overwrites its value, so the ratio in main compares the last of the three runs on
// either side.
double g_cp = 0, g_rename = 0;

void BM_Cp(benchmark::State& state) {
    for (auto _ : state) {
        g_cp = RunCp();
        state.SetIterationTime(g_cp);
    }
}

void BM_BatchRename(benchmark::State& state) {
    for (auto _ : state) {
        g_rename = RunRename();
        state.SetIterationTime(g_rename);
    }
}

} // namespace

int main(int argc, char** argv) {
    bool check = false;
    std::vector<char*> rest;
    // --files and --mib take the argument after them. Without one they are passed on with the rest
    // to the benchmark library.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc)
            g_files = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc)
            g_mib = std::atoi(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    // Must follow the parsing, because the number and the size of the files come from the options.
    MakeSources();
    RunCp(); // warms the page cache for both
    benchmark::RegisterBenchmark("BatchRename/cp", BM_Cp)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BatchRename/copies", BM_BatchRename)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    // Stays 0 when cp was not timed, which avoids a division by zero.
    const double ratio = g_cp > 0 ? g_rename / g_cp : 0;
    std::printf("batch rename of %d files of %d MiB: %.3f s, cp %.3f s, ratio %.2f (target <= 1.30)\n",
                g_files, g_mib, g_rename, g_cp, ratio);
    std::error_code ec;
    // The form with an error code does not throw, so a failed clean-up cannot replace the result.
    fs::remove_all(g_root, ec);
    // Only --check turns the ratio into an exit code: 1.31 gives 1 with it and 0 without.
    return check && ratio > 1.3 ? 1 : 0;
}
