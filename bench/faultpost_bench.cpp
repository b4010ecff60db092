// Faultpost as the user gets it:
// - from FaultpostMain's start to its report window shown (offscreen, in-process): <= 2 s;
// - a crash report with a 20 MB dump (packing, credentials, signed put, form) against "curl -T" of the
//   same archive to the same emulator in the same run: time ratio <= 1.5.
// The dump is random bytes, the worst case for the packer. No scanner is attached, so the report reads
// no firmware version. curl and Faultpost run interleaved in pairs.
#include "CurlPeer.h"
#include "FaultpostMain.h"
#include "FaultpostUpload.h"
#include "FaultpostWnd.h"
#include "Harness.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/Startup.h"
#include "device/ExtenUnitDevice.h"
#include "online/ProblemReportProtocol.h"
#include "online/ReportArchive.h"
#include "platform/cloud/ObjectStore.h"
#include "service_emulator/ServiceEmulator.h"

#include <QApplication>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Times a crash reporter against two limits and turns the outcome into the exit code. main first
// moves the process into a throwaway home and points the configuration at a local service
// emulator, and only then creates the Qt application, because both timings run the reporter's code
// inside this process. The window timing calls FaultpostMain repeatedly, and the upload timing
// runs the report and a signed curl put in turn. Failed runs leave no sample, so a timing with no
// samples reaches the final table as a negative value and counts as a missed target.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kDumpBytes = 20u << 20;
constexpr double kShownLimitSeconds = 2.0;
constexpr double kReportLimit = 1.5;

// bytes has to be a multiple of 8, since the write takes that many bytes from bytes / 8 words:
// 4096 bytes come from 512 words. The same seed gives the same content on every run.
void WriteRandom(const fs::path& file, std::size_t bytes, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> data(bytes / 8);
    for (auto& w : data)
        w = random();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(bytes));
}

} // namespace

int main(int argc, char** argv) {
    using namespace leafscan_bench;
    char pattern[] = "/tmp/faultpost-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const fs::path work = pattern;
    for (const char* sub : {"home", "data", "config", "cache", "run"})
        fs::create_directories(work / sub);
    ::setenv("HOME", (work / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fs::permissions(work / "run", fs::perms::owner_all);
    InitKnownFolders();
    const std::string exe = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";
    AppFolders::Instance().OverrideExeFolder(exe);
    const fs::path data = AppFolders::Instance().GetUserDataFolder();
    g_ConfigIni.CopyConfigIni(exe, data.string(), "config.ini");
    g_ConfigIni.WriteString("EquipmentModel", "SerialCode", "QSA2010000000001");
    SetExtenUnitConnector([] { return std::shared_ptr<IExtenUnitTransport>(); });

    leafscan::emulator::EmulatorOptions o;
    o.stateFolder = work / "emulator";
    o.scenario.clientId = "BENCH-CLIENT";
    o.scenario.bucket = "reports";
    leafscan::emulator::ServiceEmulator emulator(o);
    g_ConfigIni.WriteString("WebService", "ServiceBase", emulator.BaseUrl());
    g_ConfigIni.WriteString("WebService", "ObjectStoreEndpoint", emulator.ObjectStoreEndpoint());
    g_ConfigIni.WriteString("WebService", "ObjectStoreStyle", "path");
    g_ConfigIni.WriteString("WebService", "ReportBucket", "reports");
    g_ConfigIni.WriteString("WebService", "ReportClientId", "BENCH-CLIENT");
    g_ConfigIni.WriteString("WebService", "CaBundle", emulator.CaFile().string());

    QApplication app(argc, argv);

    Table table("faultpost_bench");
    // Start to window shown: the hook runs once the window is up, then cancels it.
    int rep = 0;
    table.Figure("FaultpostMain start to its window shown", RunRepeated([&] {
                     const fs::path dump = data / ("20270105_0809" + std::to_string(10 + rep) + ".dmp");
                     WriteRandom(dump, 4096, static_cast<unsigned>(rep++));
                     std::string arg = dump.string();
                     char name[] = "faultpost";
                     char* args[] = {name, arg.data(), nullptr};
                     Clock::time_point start = Clock::now(), up{};
                     FaultpostShownHook() = [&](CFaultpostWnd& window) {
                         up = Clock::now();
                         window.Close(2);
                     };
                     FaultpostMain(2, args);
                     if (up == Clock::time_point{})
                         throw std::runtime_error("the window was not shown");
                     return std::chrono::duration<double>(up - start).count();
                 }),
                 kSeconds, AtMost(kShownLimitSeconds));
    FaultpostShownHook() = nullptr;

    // The report against curl -T of the same archive: a dump of random bytes (nothing to gain from
    // deflating) and one of mostly zero pages with a little random data in each (as a dump's memory
    // regions mostly are).
    int upload = 0;
    auto measure = [&](const fs::path& dump) {
        const fs::path curlArchive = work / "curl-archive.zip";
        ZipFilesToArchive(curlArchive, {dump});
        FaultpostReport report;
        report.email = "bench@example.com";
        report.content = "bench";
        report.archive = data / kFaultpostArchiveName;
        report.files = {dump};
        report.language = "eng";
        const Sample ours = [&] {
            std::atomic<int> result{0};
            const auto start = Clock::now();
            if (RunFaultpostUpload(report, result, {}) != kFaultpostSent)
                throw std::runtime_error("the report was not sent");
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        const Sample curl = [&] {
            return leafscan_bench::CurlPutSeconds(
                emulator.BaseUrl(), emulator.CaFile().string(), curlArchive, "reports",
                "curl/" + std::to_string(upload++) + "/ProcessingErrorFile.zip");
        };
        return RunPairs(curl, ours);
    };
    const fs::path randomDump = data / "20270105_080998.dmp";
    WriteRandom(randomDump, kDumpBytes, 99);
    table.Paired("20 MB random dump report (pack, credentials, put, form) / curl -T of the archive",
                 measure(randomDump), kSeconds, AtMost(kReportLimit));
    const fs::path sparseDump = data / "20270105_080999.dmp";
    {
        std::string bytes(kDumpBytes, '\0');
        std::mt19937_64 r(5);
        for (std::size_t page = 0; page < bytes.size(); page += 4096)
            for (std::size_t i = 0; i < 256; i += 8) {
                const std::uint64_t w = r();
                std::memcpy(&bytes[page + i], &w, 8);
            }
        std::ofstream(sparseDump, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The bound of that row: the put's signature covers the archive's Content-MD5, so the dump is
    // deflated whole before the put can start, and the report takes at least its packing. The dump
    // packed alone, as the report packs it (its blocks on every core), against curl's put.
    const PairResult sparseBound = [&] {
        const fs::path curlArchive = work / "curl-archive.zip";
        ZipFilesToArchive(curlArchive, {sparseDump});
        const fs::path packed = work / "bound-archive.zip";
        const Sample put = [&] {
            return leafscan_bench::CurlPutSeconds(
                emulator.BaseUrl(), emulator.CaFile().string(), curlArchive, "reports",
                "curl/" + std::to_string(upload++) + "/ProcessingErrorFile.zip");
        };
        const Sample pack = [&] {
            std::string md5;
            const auto start = Clock::now();
            if (!ZipFilesToArchive(packed, {sparseDump}, &md5))
                throw std::runtime_error("the dump was not packed");
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        return RunPairs(put, pack);
    }();
    const std::string boundText =
        "bound (the dump packed alone / curl -T) " +
        (sparseBound.Failed() ? sparseBound.failure
                              : Decimal(sparseBound.ratio.median) + " (" + Decimal(sparseBound.ratio.low) +
                                    "–" + Decimal(sparseBound.ratio.high) + ", " +
                                    std::to_string(sparseBound.ratio.count) + " pairs)");
    table.Paired("20 MB mostly-zero dump report / curl -T of the archive", measure(sparseDump), kSeconds,
                 AtMost(kReportLimit), boundText);
    std::error_code ec;
    fs::remove_all(work, ec);
    table.Finish();
    return 0;
}
