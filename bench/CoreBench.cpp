// Cost of a settings read and write through the accessor, and of one daily-log entry.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"

namespace fs = std::filesystem;

namespace {

// A private folder with a template of the shipped size and a seeded user file.
struct BenchFolder {
    fs::path root;
    CConctrlIni ini;
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "lsbench-XXXXXX").string();
        // mkdtemp has put the real name into pattern and returns a pointer to it; root takes its
        // own copy.
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "share/config");
        fs::create_directories(root / "data");
        fs::copy_file(fs::path(LEAFSCAN_SOURCE_DIR) / "config/config.ini", root / "share/config/config.ini");
        ini.CopyConfigIni((root / "share/").string(), (root / "data/").string(), "config.ini");
    }
    ~BenchFolder() {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_ReadInt(benchmark::State& state) {
    BenchFolder f;
    // The folder is set up before the loop and so is not timed. DoNotOptimize keeps the compiler
    // from discarding the unused result.
    for (auto _ : state)
        benchmark::DoNotOptimize(f.ini.ReadInt("OcrPromptSettings", "ExcelLayoutPreference", 0));
}
BENCHMARK(BM_ReadInt);

void BM_WriteInt(benchmark::State& state) {
    BenchFolder f;
    int i = 0;
    // ++i & 1 gives 1, 0, 1, 0, so no write repeats the value of the one before.
    for (auto _ : state)
        benchmark::DoNotOptimize(f.ini.WriteInt("ScanParam", "BuzzerSwitch", ++i & 1));
}
BENCHMARK(BM_WriteInt);

void BM_LogEntry(benchmark::State& state) {
    BenchFolder f;
    CDailyLog log;
    // Opened once outside the loop, so the time covers entries alone.
    log.Open((f.root / "log/").string());
    for (auto _ : state)
        benchmark::DoNotOptimize(log.WriteInfo("[%s--%d]Processing page %d of %d", "Bench::Run", 42, 7, 100));
    // Closed while the folder still exists; f deletes it on leaving the function.
    log.Close();
}
BENCHMARK(BM_LogEntry);

} // namespace

BENCHMARK_MAIN();
