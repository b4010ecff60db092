// Cost of a settings read and write through the accessor, and of one daily-log entry (figures without
// a target of their own).
#include "Harness.h"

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

} // namespace

int main() {
    using namespace leafscan_bench;
    Table table("bench_core");
    BenchFolder f;
    const FigureResult read = RunRepeated(
        Timed([&] { Keep(f.ini.ReadInt("OcrPromptSettings", "ExcelLayoutPreference", 0)); }, 1000));
    int i = 0;
    const FigureResult write =
        RunRepeated(Timed([&] { Keep(f.ini.WriteInt("ScanParam", "BuzzerSwitch", ++i & 1)); }, 20));
    CDailyLog log;
    log.Open((f.root / "log/").string());
    const FigureResult entry = RunRepeated(Timed(
        [&] { Keep(log.WriteInfo("[%s--%d]Processing page %d of %d", "Bench::Run", 42, 7, 100)); }, 200));
    log.Close();
    table.Note("settings read " + Decimal(read.figure.median * 1e6) + " µs, write " +
               Decimal(write.figure.median * 1e6, 0) + " µs, daily-log entry " +
               Decimal(entry.figure.median * 1e6) + " µs");
    table.Finish();
    return 0;
}
