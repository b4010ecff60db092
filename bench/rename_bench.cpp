// The batch rename's copies (each to a temporary name in the target folder, then renamed into place,
// as the window's worker does) against `cp` of the same files into an empty folder, interleaved in
// pairs, both from a warm page cache. Target: <= 1.3 x cp. --files N (default 1,000) of --mib M
// (default 2).
#include "lists/RenameWindow.h"

#include "Harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int g_files = 1000;
int g_mib = 2;
// Set by MakeSources together with g_sources; both timed functions read them, so it has to run
// first.
fs::path g_root;
std::vector<std::string> g_sources;

void MakeSources() {
    // The process id in the name keeps runs going on at the same time out of each other's folders.
    g_root = fs::temp_directory_path() / ("rename_bench_" + std::to_string(::getpid()));
    fs::create_directories(g_root / "src");
    // The fixed seed gives the same bytes on every run, and every source file holds this one
    // block.
    std::mt19937 random(7);
    // The shift turns MiB into bytes: 2 << 20 is 2,097,152.
    std::string block(static_cast<size_t>(g_mib) << 20, '\0');
    for (char& c : block)
        c = static_cast<char>(random());
    for (int i = 0; i < g_files; ++i) {
        const fs::path p = g_root / "src" / ("page" + std::to_string(i) + ".jpg");
        // The temporary stream closes at the end of this statement, so each file is closed before
        // the next is opened.
        std::ofstream(p, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
        g_sources.push_back(p.string());
    }
}

double Seconds(const std::chrono::steady_clock::time_point& from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double RunCp() {
    // Emptying the target folder comes before the clock starts, so clearing the last round's
    // copies is not timed.
    fs::remove_all(g_root / "cp");
    fs::create_directories(g_root / "cp");
    const std::string command = "cp " + (g_root / "src").string() + "/* " + (g_root / "cp").string() + "/";
    const auto start = std::chrono::steady_clock::now();
    // The time includes starting the shell and cp, as well as the shell's expansion of the
    // wildcard.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cp failed");
    return Seconds(start);
}

double RunRename() {
    fs::remove_all(g_root / "renamed");
    fs::create_directories(g_root / "renamed");
    // Planning the names also stays outside the timed part; only the copies are measured.
    const std::vector<RenameCopy> copies =
        PlanRenameCopies(g_sources, (g_root / "renamed").string(), {"scan", 5, 1, 1});
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [source, target] : copies)
        if (!CopyIntoPlace(source, target, false, g_sources))
            throw std::runtime_error("copy of " + source + " failed");
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    using namespace leafscan_bench;
    for (int i = 1; i < argc; ++i) {
        // An option given last without a value is ignored, as is an unknown argument.
        if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc)
            g_files = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc)
            g_mib = std::atoi(argv[++i]);
    }
    MakeSources();
    Table table("rename_bench");
    table.Paired("batch rename of " + std::to_string(g_files) + " files of " + std::to_string(g_mib) +
                     " MiB / cp of the same files",
                 RunPairs(RunCp, RunRename), kMs, AtMost(1.3));
    std::error_code ec;
    // With an error code a failed removal does not throw, so the table is still finished.
    fs::remove_all(g_root, ec);
    table.Finish();
    return 0;
}
