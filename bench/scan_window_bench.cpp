// The scanning window on the simulated laser scanner against the bare pipeline: book spreads captured
// through the window (WM_SCAN_STILL_RECEIVED -> save -> WM_PIC_CAPTURED -> queue -> page file ->
// WM_PIC_PAGE_DONE, the live preview painting) and the same spreads handed straight to the dispatcher with
// the fake preview services. The window's row gets the stills the floor's captures were made of, sent by the
// scanner as prepared pairs on each click; an informational row lets the scanner render each spread when
// asked, against a floor of the same spreads asked of the scanner one after the other. The window and the
// floor run interleaved in pairs: pages per minute at two workers (>= 0.9 x the floor's), the capture-to-page
// latency of isolated captures (median <= 1.15 x the floor's), and the longest gap of a 10 ms probe timer on
// the user-interface thread while the window captures (<= 50 ms).
#include "FakePreviewServices.h"
#include "SimSpreads.h"
#include "StagedProgram.h"
#include "UiTestHarness.h"
#include "booksim/SceneRenderer.h"
#include "camera/sim/SimulatedScanner.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "device/CameraDS.h"
#include "scan/KpProcessClient.h"
#include "scan/PicProcessThread.h"
#include "scan/ProcessCapture.h"
#include "scan/ScanState.h"
#include "scanwindow/ScanPreviewWindow.h"
#include "ui/PaintManager.h"

#include <common/CustomMessages.h>
#include <common/ExtenUnitProtocol.h>

#include "Harness.h"

#include "platform/sys/ScopedTestHome.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace uit = ui::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCaptures = 40;
// Captures made one at a time after the back-to-back run, for the latency. They reuse the first
// ten of the 40 spreads.
constexpr int kIsolated = 10;
const std::string kStageShare = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

using benchsim::Spread;

struct Figures {
    double seconds = 0; // of the back-to-back run
    double pagesPerMinute = 0;
    std::vector<double> latencies; // ms
    std::vector<double> gaps;      // ms, probe timer
};
bool g_sceneOnUiThread = false;

// The scanning window whose WM_SCAN_STILL_RECEIVED and WM_PIC_PAGE_DONE are timed as they are handled.
class TimedScanWindow : public ScanPreviewWindow {
public:
    explicit TimedScanWindow(PageList& pages) : ScanPreviewWindow(nullptr, pages) {}
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override {
        const auto t0 = Clock::now();
        if (uMsg == WM_SCAN_STILL_RECEIVED)
            stillTimes.push_back(t0);
        const ui::LRESULT r = ScanPreviewWindow::HandleMessage(uMsg, wParam, lParam);
        const auto t1 = Clock::now();
        if (uMsg == WM_PIC_PAGE_DONE)
            doneTimes.push_back(t1);
        double& longest = longestByMessage[uMsg];
        longest = std::max(longest, Ms(t1 - t0));
        if (probing) {
            double& whileProbing = longestWhileProbing[uMsg];
            whileProbing = std::max(whileProbing, Ms(t1 - t0));
        }
        return r;
    }
    std::vector<Clock::time_point> stillTimes, doneTimes;
    std::map<ui::UINT, double> longestByMessage;
    std::map<ui::UINT, double> longestWhileProbing; // while the probe timer runs
    bool probing = false;
};

// Shared by all four rows: one simulator, one pair of servers and one set of captures. The rows
// that use the scanner start it anew, but the calibration loaded here stays in the servers. A
// failure is kept in error, and each row skips itself with that text.
struct Setup {
    leafscan::testing::ScopedTestHome home;
    std::shared_ptr<camera::sim::SimulatedScanner> sim;
    std::vector<CPicProcessThread::PicData> captures;
    std::string calibration;
    int stillWidth = 0, stillHeight = 0;
    std::string error;

    Setup() {
        uit::EnsureApplication();
        if (!mwtest::UseStagedProgramFolders()) {
            error = "no staged config.ini";
            return;
        }
        ScanPreviewDialogHooks() = {};
        // Answers every message box of the window at once with 1. No one is there to close a box,
        // so an open one would hold up the run.
        ScanPreviewDialogHooks().message = [](ui::HWND, const std::string&, int, int, bool) { return 1u; };
        // Each row writes its pages to a folder of its own. The captures folder has to stay
        // intact, because the floor and the prepared stills both read from it.
        for (const char* folder : {"floor", "floor_scanner", "captures", "captures_scanner", "pages"})
            fs::create_directories(home.root() / folder);
        g_StartupSettings.SaveOriginalImg = 0;
        g_nOutputDpi = 300;
        g_bNoLaser = 0;

        auto product = camera::sim::loadProductData(fs::path(kStageShare) / "config" / "productdata.ini");
        if (!product) {
            error = "no product data";
            return;
        }
        camera::sim::SimulatorConfig cfg;
        cfg.product = *product;
        cfg.profile = "line-a";
        cfg.previewFps = 5;
        // Shared ownership, since the window's row also hands the simulator out as a capture
        // device through the provider.
        sim = std::make_shared<camera::sim::SimulatedScanner>(std::move(cfg));
        stillWidth = sim->stillWidth();
        stillHeight = sim->stillHeight();
        // Set before the servers are run, as this is where their program is looked for.
        SetKpProcessProgramFolder(fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan");
        if (!RunKpProcess(1) || !RunKpProcess(2)) {
            error = "the staged servers did not start";
            return;
        }
        Capture();
    }
    ~Setup() {
        CloseKpProcess(1);
        CloseKpProcess(2);
        g_Log.Close();
    }

    // The floor's captures: the scanner's still pairs of the same scenes, made as pipeline_bench makes them.
    void Capture() {
        // Receives the stills while the spreads are captured; the sink below refers to this local
        // object.
        benchsim::StillCollector stills;
        sim->setStillSink([&](const std::uint8_t* d, std::size_t n) { stills.Add(d, n); });
        if (!sim->start(ExtenUnitProtocol::kPreviewWidth, ExtenUnitProtocol::kPreviewHeight)) {
            error = "the simulated scanner did not start";
            return;
        }
        calibration = (home.root() / "config.data").string();
        benchsim::WriteCalibration(*sim, calibration);
        const bool made =
            benchsim::CaptureSpreads(*sim, stills, 0, kCaptures, home.root() / "captures", captures, error);
        sim->stop();
        // The sink holds a reference to stills, which ends with this function, so it is taken off
        // once the scanner has stopped.
        sim->setStillSink(nullptr);
        // The calibration is loaded only if the captures were made, so an earlier error text is
        // not overwritten.
        if (made && LoadLaserConfig4Pipe(calibration.c_str(), stillWidth, stillHeight, 0) != 0)
            error = "the servers refused the calibration";
    }
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

// The dispatcher and its two workers with the fake preview services, page files into folder.
struct FloorPipeline {
    // Declared before the threads, so it exists before they start and is destroyed after them. The
    // captures point to it while they are processed.
    FakePreview preview;
    CPicProcessThread dispatcher{0};
    CPicProcessThread w1{1, &DefaultPageOperations()};
    CPicProcessThread w2{2, &DefaultPageOperations()};

    // Starts each pipeline from the same state: an empty folder, file numbers from 1 and the
    // process-wide counters at their start. The threads are started last, when all of this is in
    // place.
    explicit FloorPipeline(const fs::path& folder) {
        for (const auto& e : fs::directory_iterator(folder))
            fs::remove(e.path());
        preview.rule.szPrefix = "p";
        preview.rule.nDigits = 3;
        preview.rule.bNumbering = 1;
        g_strScanPath = folder.string();
        g_nNextFileNo = 1;
        g_nProcessedCount = 0;
        g_nNameUsing = 1;
        CPicProcessThread::SetCurrentProcessIndex(0, true);
        dispatcher.AddWorkThread(&w1);
        dispatcher.AddWorkThread(&w2);
        dispatcher.Start();
        w1.Start();
        w2.Start();
    }
    ~FloorPipeline() {
        // Dispatcher first, so that no capture is passed to a worker that has already stopped.
        dispatcher.StopAndWait(10000);
        w1.StopAndWait(10000);
        w2.StopAndWait(10000);
    }
    // Takes a copy, because the preview pointer is valid only for this pipeline while the shared
    // capture is used again. It posts a dispatch for each capture, so a single one is taken up at
    // once.
    void Add(CPicProcessThread::PicData p) {
        p.pPreview = &preview;
        dispatcher.AddImage(p);
        dispatcher.PostDispatch();
    }
    bool WaitFor(int processed, Clock::duration limit) {
        const auto t0 = Clock::now();
        // Polls every 200 microseconds, since this wait is part of the latency being measured and
        // a coarse poll would show in it.
        while (preview.processedCaptureCount.load() < processed && Clock::now() - t0 < limit)
            std::this_thread::sleep_for(200us);
        // Looks at the count once more, so captures that finish just as the limit expires still
        // count.
        return preview.processedCaptureCount.load() >= processed;
    }
};

// The same captures straight to the dispatcher and two workers, back to back and one at a time.
Figures Floor(Setup& s) {
    Figures f;
    FloorPipeline floor(s.home.root() / "floor");
    const auto begin = Clock::now();
    for (const auto& p : s.captures)
        floor.Add(p);
    const bool all = floor.WaitFor(kCaptures, 30min);
    f.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!all)
        throw std::runtime_error("not every capture was processed");
    f.pagesPerMinute = 60.0 * 2 * kCaptures / f.seconds;
    for (int i = 0; i < kIsolated; ++i) {
        auto p = s.captures[static_cast<std::size_t>(i)];
        p.dwScanViewIndex = static_cast<std::uint32_t>(2 * (kCaptures + i));
        const int before = floor.preview.processedCaptureCount.load();
        const auto t0 = Clock::now();
        floor.Add(p);
        floor.WaitFor(before + 1, 5min);
        f.latencies.push_back(Ms(Clock::now() - t0));
    }
    return f;
}

// The same spreads asked of the scanner one after the other, as the window asks for them, each handed
// straight to the dispatcher as soon as its pair is saved: the pipeline's rate bounded by the scanner's.
// The scanner alone (request to pair received, no window, no pipeline waiting) is timed as well.
double FloorWithScanner(Setup& s, std::vector<double>& scannerPair) {
    benchsim::StillCollector stills;
    s.sim->setStillSink([&](const std::uint8_t* d, std::size_t n) { stills.Add(d, n); });
    if (!s.sim->start(ExtenUnitProtocol::kPreviewWidth, ExtenUnitProtocol::kPreviewHeight))
        throw std::runtime_error("the simulated scanner did not start");
    for (const auto& e : fs::directory_iterator(s.home.root() / "captures_scanner"))
        fs::remove(e.path());
    bool all = false;
    double seconds = 0;
    std::string error;
    {
        FloorPipeline floor(s.home.root() / "floor_scanner");
        std::vector<CPicProcessThread::PicData> made;
        const auto begin = Clock::now();
        auto asked = begin;
        const bool captured =
            benchsim::CaptureSpreads(*s.sim, stills, 0, kCaptures, s.home.root() / "captures_scanner", made,
                                     error, [&](const CPicProcessThread::PicData& p) {
                                         const auto now = Clock::now();
                                         scannerPair.push_back(Ms(now - asked));
                                         floor.Add(p);
                                         asked = Clock::now();
                                     });
        all = captured && floor.WaitFor(kCaptures, 30min);
        seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    }
    s.sim->stop();
    s.sim->setStillSink(nullptr);
    if (!all)
        throw std::runtime_error(error.empty() ? "not every capture was processed" : error);
    return 60.0 * 2 * kCaptures / seconds;
}

// The window: 40 spreads back to back with the probe running, then isolated captures. With prepared
// stills the scanner sends, for each click, the pair the floor's capture of that spread was made of
// (the stills exist before the clock starts, as the floor's do), so the run times the window's chain
// from the still grabber on; without, the scanner renders each spread when asked, as in use.
struct WindowRun {
    Figures figures;
    std::vector<double> clickToStill; // click on "GetPhoto" to its still received (WM_SCAN_STILL_RECEIVED)
    std::vector<double> showScene;
    double scannerShare = 0; // of the back-to-back run, spent between a click and its still
    std::map<ui::UINT, double> longestByMessage;
    std::map<ui::UINT, double> longestWhileProbing;
};

// False for a file that cannot be opened and for an empty one, so a still without content is not
// queued.
bool ReadBytes(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !bytes.empty();
}

// Queues the floor's still pairs of spreads first .. first + count - 1 in the scanner.
bool QueuePreparedStills(Setup& s, int first, int count) {
    // Pairs are queued in the order of the clicks to come, the scan and its companion together.
    // Each capture the window makes is meant to use up one pair.
    for (int i = first; i < first + count; ++i) {
        const auto& p = s.captures[static_cast<std::size_t>(i)];
        std::vector<std::uint8_t> scan, companion;
        if (!ReadBytes(p.szSrcPath, scan) || !ReadBytes(p.szLinesPath, companion))
            return false;
        s.sim->queuePreparedStills(std::move(scan), std::move(companion));
    }
    return true;
}

WindowRun RunWindow(Setup& s, bool prepared) {
    WindowRun run;
    {
        std::shared_ptr<camera::CaptureDevice> device = s.sim;
        SetCaptureDeviceProvider([device] { return CaptureDeviceList{device}; });
        const fs::path pages = s.home.root() / "pages";
        for (const auto& e : fs::directory_iterator(pages))
            fs::remove_all(e.path());
        g_strScanPath = pages.string();
        g_bFolderChosen = 1;
        g_nNameUsing = 1;
        g_nNextFileNo = 1;
        g_nColorMode = 1;
        g_ScanStyle = 1;
        g_bAutoPageBreak = 1;
        if (prepared && (!QueuePreparedStills(s, 0, kCaptures) || !QueuePreparedStills(s, 0, kIsolated)))
            throw std::runtime_error("the prepared stills could not be read");
        PageList pageList; // the list a main window would give; outlives the window
        auto scan = std::make_unique<TimedScanWindow>(pageList);
        if (scan->Create(nullptr, "ScanPreviewWindow", ui::UI_WNDSTYLE_FRAME & ~ui::WS_VISIBLE, 0) == nullptr)
            throw std::runtime_error("the scanning window was not created");
        scan->SetWindowPos(0, 0, 1600, 1000);
        scan->ShowWindow(true, true);
        auto finish = [&](const char* error) {
            run.longestByMessage = scan->longestByMessage;
            run.longestWhileProbing = scan->longestWhileProbing;
            scan->DestroyWindow();
            scan.reset();
            uit::RunUntilIdle();
            SetCaptureDeviceProvider(nullptr);
            if (error != nullptr)
                throw std::runtime_error(error);
            return run;
        };
        if (!uit::RunUntil(
                [&] {
                    return scan->IsInitialised() && g_bCameraClosed.load() == 0 && !scan->IsWaitWindowOpen();
                },
                120s))
            return finish("the camera did not open");
        ui::CPaintManagerUI& pm = scan->GetPaintManagerUI();
        ui::CControlUI* get = pm.FindControl("GetPhoto");
        auto capture = [&](int i) {
            // With the scanner, the next spread is laid under it first. That is the test's stand-in for
            // a hand turning a page, not the program's work: it runs beside the user-interface thread,
            // which goes on. LEAFSCAN_BENCH_SCENE_ON_UI_THREAD=1 runs it on that thread.
            if (!prepared) {
                const auto shown = Clock::now();
                if (g_sceneOnUiThread) {
                    s.sim->showScene(Spread(i));
                } else {
                    auto laid = std::async(std::launch::async, [&] { s.sim->showScene(Spread(i)); });
                    uit::RunUntil([&] { return laid.wait_for(0s) == std::future_status::ready; }, 120s);
                    laid.get();
                }
                run.showScene.push_back(Ms(Clock::now() - shown));
            }
            const std::size_t stills = scan->stillTimes.size();
            uit::RunUntil([&] { return get->IsEnabled(); }, 120s);
            const auto clicked = Clock::now();
            pm.SendNotify(get, ui::DUI_MSGTYPE_CLICK);
            const bool still = uit::RunUntil([&] { return scan->stillTimes.size() > stills; }, 120s);
            if (still)
                run.clickToStill.push_back(Ms(scan->stillTimes[stills] - clicked));
            return still;
        };

        // Back to back, the probe on the user-interface thread throughout.
        const int processedBefore = g_nProcessedCount.load();
        Clock::time_point lastTick = Clock::now();
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            run.figures.gaps.push_back(Ms(now - lastTick));
            lastTick = now;
        });
        probe.start();
        scan->probing = true;
        const auto begin = Clock::now();
        for (int i = 0; i < kCaptures; ++i)
            if (!capture(i))
                return finish("a capture did not reach the window");
        const bool done = uit::RunUntil(
            [&] {
                return g_nProcessedCount.load() >= processedBefore + kCaptures && scan->IsProcessIdle() != 0;
            },
            30min);
        probe.stop();
        scan->probing = false;
        if (!done || scan->doneTimes.empty())
            return finish("not every capture was processed");
        const double seconds = std::chrono::duration<double>(scan->doneTimes.back() - begin).count();
        run.figures.seconds = seconds;
        run.figures.pagesPerMinute = 60.0 * 2 * kCaptures / seconds;
        double waiting = 0;
        for (std::size_t i = 0; i < run.clickToStill.size() && i < static_cast<std::size_t>(kCaptures); ++i)
            waiting += run.clickToStill[i];
        run.scannerShare = waiting / (1000.0 * seconds);

        for (int i = 0; i < kIsolated; ++i) {
            const int before = g_nProcessedCount.load();
            const std::size_t stillsBefore = scan->stillTimes.size(), doneBefore = scan->doneTimes.size();
            if (!capture(i))
                return finish("a capture did not reach the window");
            const auto still = scan->stillTimes[stillsBefore];
            if (!uit::RunUntil(
                    [&] { return g_nProcessedCount.load() > before && scan->IsProcessIdle() != 0; }, 5min))
                return finish("an isolated capture was not processed");
            uit::RunUntilIdle();
            if (scan->doneTimes.size() == doneBefore)
                return finish("an isolated capture had no 1433");
            run.figures.latencies.push_back(Ms(scan->doneTimes.back() - still));
        }
        if (prepared && s.sim->preparedStillsLeft() != 0)
            return finish("the window asked for fewer stills than it captured");
        return finish(nullptr);
    }
}

double Longest(const std::vector<double>& v) {
    return v.empty() ? leafscan_bench::kNone : *std::max_element(v.begin(), v.end());
}

} // namespace

int main() {
    using namespace leafscan_bench;
    if (const char* v = std::getenv("LEAFSCAN_BENCH_SCENE_ON_UI_THREAD"); v != nullptr && *v == '1')
        g_sceneOnUiThread = true;
    Setup& s = Shared();
    Table table("scan_window_bench");
    constexpr Unit kPerMinute{"/min", 1};
    if (!s.error.empty()) {
        table.Failed("scanning window, pages per minute (2 workers) / the bare pipeline's", kPerMinute,
                     AtLeast(0.9), s.error, true);
        table.Finish();
        return 0;
    }
    std::vector<double> floorRates, windowRates, floorLatency, windowLatency, gaps;
    WindowRun last;
    const PairResult rate = RunPairs(
        [&] {
            const Figures f = Floor(s);
            floorRates.push_back(f.pagesPerMinute);
            floorLatency.push_back(Quantile(f.latencies, 0.5));
            return f.pagesPerMinute;
        },
        [&] {
            last = RunWindow(s, true);
            windowRates.push_back(last.figures.pagesPerMinute);
            windowLatency.push_back(Quantile(last.figures.latencies, 0.5));
            gaps.push_back(Longest(last.figures.gaps) / 1e3);
            return last.figures.pagesPerMinute;
        });
    // The warm-up's figures are not pairs.
    for (auto* v : {&floorRates, &floorLatency})
        if (v->size() > rate.ratios.size())
            v->erase(v->begin());
    for (auto* v : {&windowRates, &windowLatency, &gaps})
        if (v->size() > rate.ratios.size())
            v->erase(v->begin());
    table.Paired("scanning window, pages per minute (2 workers) / the bare pipeline's", rate, kPerMinute,
                 AtLeast(0.9));
    PairResult latency = PairsOf(floorLatency, windowLatency, rate);
    for (double& v : latency.floors)
        v /= 1e3;
    for (double& v : latency.subjects)
        v /= 1e3;
    latency.floor = SpreadOf(latency.floors);
    latency.subject = SpreadOf(latency.subjects);
    table.Paired("capture-to-page latency of isolated captures, median / the bare pipeline's", latency, kMs,
                 AtMost(1.15));
    table.Figure("UI probe's longest gap while the window captures", FromRuns([&] { return gaps; }), kMs,
                 AtMost(50), "p99 of the last run " + Decimal(Quantile(last.figures.gaps, 0.99), 1) + " ms");
    table.Note(
        "prepared stills, last run: click to 1416 median " + Decimal(Quantile(last.clickToStill, 0.5), 0) +
        " ms, p95 " + Decimal(Quantile(last.clickToStill, 0.95), 0) + " ms; " +
        Decimal(100.0 * last.scannerShare, 0) + " % of the back-to-back run between a click and its still");
    for (const auto& [msg, ms] : last.longestByMessage)
        if (ms > 10)
            table.Note(
                "window message " + std::to_string(msg) + ", longest handling " + Decimal(ms, 1) +
                " ms (while probing " +
                Decimal(last.longestWhileProbing.count(msg) ? last.longestWhileProbing.at(msg) : 0.0, 1) +
                " ms)");

    // With the scanner rendering each spread when asked: figures, once each.
    try {
        std::vector<double> scannerPair;
        const double floorPpm = FloorWithScanner(s, scannerPair);
        const WindowRun ws = RunWindow(s, false);
        table.Note("with the scanner rendering: window " + Decimal(ws.figures.pagesPerMinute, 1) +
                   " pages/min, floor " + Decimal(floorPpm, 1) + " (" +
                   Decimal(ws.figures.pagesPerMinute / floorPpm) + " x); longest gap " +
                   Decimal(Longest(ws.figures.gaps), 1) + " ms, p99 " +
                   Decimal(Quantile(ws.figures.gaps, 0.99), 1) + " ms; latency median " +
                   Decimal(Quantile(ws.figures.latencies, 0.5), 0) + " ms");
        table.Note(
            std::string("next spread laid (showScene, ") +
            (g_sceneOnUiThread ? "on the user-interface thread" : "beside it") + "): median " +
            Decimal(Quantile(ws.showScene, 0.5), 0) + " ms, max " + Decimal(Quantile(ws.showScene, 1.0), 0) +
            " ms; scanner alone, request to pair saved: median " + Decimal(Quantile(scannerPair, 0.5), 0) +
            " ms, p95 " + Decimal(Quantile(scannerPair, 0.95), 0) + " ms");
    } catch (const std::exception& e) {
        table.Note(std::string("with the scanner rendering: ") + e.what());
    }
    table.Finish();
    return 0;
}
