// Book spreads of the simulated scanner through the dispatcher, its workers and their Pagepipe servers
// to split page files: two workers against one, interleaved in pairs, with the servers' OpenCV on its
// default pool as the product starts them (target: >= 1.8 x the pages per second), and as a figure with
// each server's OpenCV on one thread.
#include "FakePreviewServices.h"
#include "SimSpreads.h"
#include "ThreadSetting.h"
#include "booksim/SceneRenderer.h"
#include "camera/sim/SimulatedScanner.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "scan/KpProcessClient.h"
#include "scan/PicProcessThread.h"
#include "scan/ProcessCapture.h"

#include <common/CustomMessages.h>
#include <common/ExtenUnitProtocol.h>

#include "Harness.h"

#include "platform/sys/ScopedTestHome.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kCaptures = 40;
constexpr int kPagesPerCapture = benchsim::kPagesPerSpread;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Made once and shared by all runs. Failures while capturing are left in error instead of thrown,
// so that main can report them as a row. The home folder is the first member and so is destroyed
// last, after the destructor has closed the servers and the log.
struct Setup {
    leafscan::testing::ScopedTestHome home;
    std::vector<CPicProcessThread::PicData> captures;
    std::string calibration;
    int stillWidth = 0, stillHeight = 0;
    std::string error;
    int serverThreads = -1; // the setting the running servers were started with; -1 none run

    Setup() {
        benchsim::PrepareScanRoad(home);
        Capture();
    }
    ~Setup() {
        CloseKpProcess(1);
        CloseKpProcess(2);
        g_Log.Close();
    }

    // Spreads of the scanner at its own still size, each a new seeded book scene.
    void Capture() {
        booksim::ensureGuiApplication();
        auto product =
            camera::sim::loadProductData(fs::path(LEAFSCAN_SOURCE_DIR) / "config" / "productdata.ini");
        if (!product) {
            error = "no product data";
            return;
        }
        camera::sim::SimulatorConfig cfg;
        cfg.product = *product;
        cfg.profile = "line-a";
        cfg.previewFps = 1;
        camera::sim::SimulatedScanner sim(std::move(cfg));
        stillWidth = sim.stillWidth();
        stillHeight = sim.stillHeight();
        benchsim::StillCollector stills;
        // The sink holds a reference to the local collector and is set before the scanner starts,
        // so that no still is delivered without a receiver.
        sim.setStillSink([&](const std::uint8_t* d, std::size_t n) { stills.Add(d, n); });
        if (!sim.start(ExtenUnitProtocol::kPreviewWidth, ExtenUnitProtocol::kPreviewHeight)) {
            error = "the simulated scanner did not start";
            return;
        }
        calibration = (home.root() / "config.data").string();
        benchsim::WriteCalibration(sim, calibration);
        if (!benchsim::CaptureSpreads(sim, stills, 0, kCaptures, home.root() / "captures", captures, error))
            return;
        sim.stop();
    }

    // Both servers run with the OpenCV thread setting (0: their default) and hold the calibration.
    bool Servers(int cvThreads) {
        if (serverThreads == cvThreads)
            return true;
        // The servers inherit the environment when they are started, so a new thread setting takes
        // effect only after both are closed and run again. For 0 the variable is removed, which
        // also clears a value left by an earlier setting.
        CloseKpProcess(1);
        CloseKpProcess(2);
        if (cvThreads > 0)
            ::setenv(kCvThreadsVariable, std::to_string(cvThreads).c_str(), 1);
        else
            ::unsetenv(kCvThreadsVariable);
        // Stays -1 until both servers run and the calibration is accepted. After a failure part
        // way, the next call therefore starts them afresh instead of taking the early return.
        serverThreads = -1;
        if (!RunKpProcess(1) || !RunKpProcess(2))
            return false;
        if (LoadLaserConfig4Pipe(calibration.c_str(), stillWidth, stillHeight, 0) != 0)
            return false;
        serverThreads = cvThreads;
        return true;
    }
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

// Seconds for every capture to become its pages at `workers` workers.
double SpreadsToPages(Setup& s, int workers) {
    // Empties both folders of the files of the run before, so that each run starts from the same
    // state; the shared counters are set back below for the same reason.
    for (const char* folder : {"scan", "base"})
        for (const auto& e : fs::directory_iterator(s.home.root() / folder))
            fs::remove(e.path());
    FakePreview preview;
    preview.rule.szPrefix = "p";
    preview.rule.nDigits = 3;
    preview.rule.bNumbering = 1;
    g_nNextFileNo = 1;
    g_nProcessedCount = 0;
    g_nNameUsing = 1;
    CPicProcessThread::SetCurrentProcessIndex(0, true);
    CPicProcessThread dispatcher(0);
    CPicProcessThread w1(1, &DefaultPageOperations());
    CPicProcessThread w2(2, &DefaultPageOperations());
    dispatcher.AddWorkThread(&w1);
    // The second worker is built and started in both cases but gets captures only if it is added
    // here, so the two halves of a pair differ in the sharing of the work and not in the threads
    // started.
    if (workers > 1)
        dispatcher.AddWorkThread(&w2);
    dispatcher.Start();
    w1.Start();
    w2.Start();
    // The log grows over all runs, so only a rise above this count belongs to the present one. It
    // is read before the clock starts.
    const int fallbacksBefore = Count(ReadText(g_Log.FilePath()), "ReProcess By Pagecraft");

    const auto begin = std::chrono::steady_clock::now();
    // Each capture is copied because it is pointed at this run's preview, which ends with the
    // function; the shared list stays as it was for the next run.
    for (auto p : s.captures) {
        p.pPreview = &preview;
        dispatcher.AddImage(p);
    }
    dispatcher.PostDispatch();
    const auto deadline = begin + 30min;
    // Polling every 10 ms can add about that much to a run. Reaching the deadline raises nothing
    // here; the count of pages below catches an incomplete run.
    while (preview.processedCaptureCount.load() < kCaptures && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Taken before the threads are stopped, so their shutdown is not part of the figure.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    dispatcher.StopAndWait(10000);
    w1.StopAndWait(10000);
    w2.StopAndWait(10000);
    int pages = 0;
    for (const auto& d : preview.Done())
        pages += d.hasRecord ? 1 : 0;
    // A capture counted as processed need not have produced its pages, so the records are counted
    // as well; a run that lost pages would otherwise look fast.
    if (pages != kCaptures * kPagesPerCapture)
        throw std::runtime_error("not every page was made");
    // A page flattened in this process instead of on a server would not measure the servers.
    if (Count(ReadText(g_Log.FilePath()), "ReProcess By Pagecraft") != fallbacksBefore)
        throw std::runtime_error("a request fell back to in-process processing");
    return elapsed;
}

} // namespace

int main() {
    using namespace leafscan_bench;
    Setup& s = Shared();
    Table table("pipeline_bench");
    const Target target = AtLeast(1.8);
    const char* measure = "two processing workers / one, pages per second (servers' OpenCV default)";
    if (!s.error.empty()) {
        table.Failed(measure, kTimes, target, s.error, true);
        table.Finish();
        return 0;
    }
    PairOptions options;
    // Both runs make the same number of pages, so the ratio of their seconds is the ratio of pages
    // per second: 40 s with one worker and 20 s with two give 2.0, above the target of 1.8.
    options.ratio = [](double one, double two) { return one / two; }; // the speed-up
    // The default setting comes first and is the one held to the target; one thread per server
    // gives only a note. The servers are restarted between the two, before the pairs begin, so
    // their start is in no figure.
    for (const int cvThreads : {0, 1}) {
        if (!s.Servers(cvThreads)) {
            table.Failed(measure, kTimes, target,
                         "the staged servers did not start or refused the calibration", true);
            break;
        }
        const PairResult pairs =
            RunPairs([&] { return SpreadsToPages(s, 1); }, [&] { return SpreadsToPages(s, 2); }, options);
        if (cvThreads == 0)
            table.Paired(measure, pairs, kSeconds, target,
                         std::to_string(kCaptures * kPagesPerCapture) + " pages a run");
        else
            table.Note(
                "with one OpenCV thread per server: two workers / one = " + Decimal(pairs.ratio.median) +
                " (" + Decimal(pairs.ratio.low) + "–" + Decimal(pairs.ratio.high) + ")");
    }
    table.Finish();
    return 0;
}
