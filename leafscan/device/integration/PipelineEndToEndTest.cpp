// Whole road of a scan: still pairs of the simulated scanner through the camera and its still grabber,
// the dispatcher and both workers, the processing client and the two staged Pagepipe servers, to page
// files on disk with their scan information, and the messages the scanning window gets.
#include "FakePreviewServices.h"
#include "UiTestHarness.h"
#include "camera/sim/SimulatedScanner.h"
#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/PrivateTempFolder.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "device/CameraDS.h"
#include "device/SampleGrabber.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/Process.h"
#include "platform/sys/ScopedTestHome.h"
#include "scan/KpProcessClient.h"
#include "scan/PicProcessThread.h"
#include "scan/ProcessCapture.h"
#include "ui/WindowWnd.h"

#include <common/CustomMessages.h>
#include <common/KpPipeRecords.h>
#include <pagecraft/Pagecraft.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <signal.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Small stills keep the run short under the sanitizers: the device line answers 1152 x 864.
constexpr int kStillWidth = 1152;
constexpr int kStillHeight = kStillWidth * 3 / 4;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The scanning window's side of the still grabber: it takes every posted pair.
class StillWindow : public ui::CWindowWnd {
public:
    std::vector<std::unique_ptr<CGrabberCallBackData>> pairs;

    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (msg == WM_SCAN_STILL_RECEIVED) {
            pairs.push_back(TakePayload<CGrabberCallBackData>());
            return 0;
        }
        return CWindowWnd::HandleMessage(msg, wParam, lParam);
    }
};

// The real page operations, with the pipe each call was sent on noted per source.
class NotingOps : public IPageOperations {
public:
    std::mutex lock;
    std::map<std::string, std::set<int>> pipesOfSource;

    int CutSinglePage(const KpProcessOptions& o, const std::string& s, const std::string& second,
                      const std::string& t, KpPageCorners* cut, int pipe) override {
        Note(s, pipe);
        return real.CutSinglePage(o, s, second, t, cut, pipe);
    }
    int CutSinglePageByPoints(const std::string& s, const std::string& t, const KpPageCorners& points,
                              const KpProcessOptions& o) override {
        return real.CutSinglePageByPoints(s, t, points, o);
    }
    int CutImageByRect(const std::string& s, const std::string& second, const std::string& t,
                       const std::int32_t r[4], const KpProcessOptions& o, int pipe) override {
        Note(s, pipe);
        return real.CutImageByRect(s, second, t, r, o, pipe);
    }
    int UnfoldPage(KpProcessOptions& o, const std::string& s, const std::string& l, const std::string& second,
                   const std::string& t, const float c[4], int pipe) override {
        Note(s, pipe);
        return real.UnfoldPage(o, s, l, second, t, c, pipe);
    }
    int UnfoldPage2half(KpProcessOptions& o, const std::string& s, const std::string& l,
                        const std::string& o3, const std::string& o4, const std::string& left,
                        const std::string& right, int pipe) override {
        Note(s, pipe);
        return real.UnfoldPage2half(o, s, l, o3, o4, left, right, pipe);
    }
    int ColorConvertByMode(int mode, const std::string& s, const std::string& t, int pipe) override {
        Note(s, pipe);
        return real.ColorConvertByMode(mode, s, t, pipe);
    }

private:
    void Note(const std::string& source, int pipe) {
        std::lock_guard g(lock);
        pipesOfSource[source].insert(pipe);
    }
    IPageOperations& real = DefaultPageOperations();
};

// One capture of the run and what it must become.
struct Shot {
    const char* name;
    int style;   // 1 spread, 2 single page
    int oneSide; // spreads: 0 both pages, 1 the left one only, 2 the right one only
    std::vector<const char*> sides;
};

class PipelineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        program = home.root() / "program";
        fs::create_directories(program / "config");
        // The host and the simulated device read one product data, in which the device line sends
        // small stills.
        std::string product = ReadText(fs::path(LEAFSCAN_SOURCE_DIR) / "config" / "productdata.ini");
        const std::string row = "Row1=SIMLINE-A1,2,4608";
        const auto at = product.find(row);
        ASSERT_NE(at, std::string::npos) << "the device line's family row moved";
        product.replace(at, row.size(), "Row1=SIMLINE-A1,2," + std::to_string(kStillWidth));
        std::ofstream(program / "config" / "productdata.ini") << product;
        AppFolders::Instance().OverrideExeFolder(program.string());

        AppFolders::Instance().SetKnownFolders((home.home() / "Documents").string(),
                                               home.dataHome().string());
        ASSERT_TRUE(g_Log.Open((home.root() / "log/").string()));
        for (const char* folder : {"scan", "base", "captures"})
            fs::create_directories(home.root() / folder);
        g_WorkFolders.base = (home.root() / "base").string();
        g_strScanPath = (home.root() / "scan").string();
        g_StartupSettings.SaveOriginalImg = 1;
        g_nOutputDpi = 300;
        g_bNoLaser = 0;
        g_nNextFileNo = 1;
        g_nProcessedCount = 0;
        g_nNameUsing = 1;
        preview.rule.szPrefix = "p";
        preview.rule.nDigits = 3;
        preview.rule.bNumbering = 1;

        SetKpProcessProgramFolder(fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan");
        ASSERT_TRUE(RunKpProcess(1));
        ASSERT_TRUE(RunKpProcess(2));

        ui::testing::EnsureApplication();
        window = std::make_unique<StillWindow>();
        window->Create(nullptr, "scan", 0, 0, 0, 0, 10, 10);
    }

    void TearDown() override {
        for (auto* t : {dispatcher.get(), w1.get(), w2.get()})
            if (t != nullptr)
                t->StopAndWait(10000);
        if (camera)
            camera->CloseCamera();
        camera.reset();
        SetCaptureDeviceProvider(nullptr);
        if (window) {
            window->DestroyWindow();
            ui::testing::RunUntilIdle();
        }
        CloseKpProcess(1);
        CloseKpProcess(2);
        mocv_release_laser_config();
        SetKpProcessProgramFolder({});
        g_Log.Close();
        g_StartupSettings.SaveOriginalImg = 0;
        AppFolders::Instance().SetKnownFolders({}, {});
        AppFolders::Instance().OverrideExeFolder(LEAFSCAN_SOURCE_DIR);
    }

    // Opens the simulated scanner as the program does and sends its laser calibration to both servers.
    void OpenScanner() {
        auto product = camera::sim::loadProductData(program / "config" / "productdata.ini");
        ASSERT_TRUE(product);
        camera::sim::SimulatorConfig cfg;
        cfg.product = *product;
        cfg.profile = "line-a";
        cfg.previewFps = 5;
        cfg.scene.captureSize = {kStillWidth, kStillHeight};
        sim = std::make_shared<camera::sim::SimulatedScanner>(std::move(cfg));
        ASSERT_EQ(sim->stillWidth(), kStillWidth);
        std::shared_ptr<camera::CaptureDevice> device = sim;
        SetCaptureDeviceProvider([device] { return CaptureDeviceList{device}; });
        camera = std::make_unique<CCameraDS>(window->GetHWND(), 1);
        ASSERT_TRUE(camera->OpenCamera(0, false, 1536, 1152));
        ASSERT_EQ(camera->DeviceScanImageW, kStillWidth);
        const std::string calibration = AppFolders::Instance().GetUserDataFolder() + "config.data";
        fs::create_directories(fs::path(calibration).parent_path());
        ASSERT_EQ(camera->GetLaserData4KB(calibration), 0);
        // As the program does: into this process, for the pages made here when a server fails, and into
        // both servers.
        ASSERT_EQ(mocv_load_laser_config(calibration.c_str(), kStillWidth, kStillHeight), 0);
        ASSERT_EQ(LoadLaserConfig4Pipe(calibration.c_str(), kStillWidth, kStillHeight, 0), 0);
    }

    // Shows the scene, asks for a still and saves the pair the grabber posted as the capture's two
    // files; the capture record as the scanning window hands it over.
    CPicProcessThread::PicData Take(const Shot& shot, int viewIndex, int seed) {
        booksim::SceneOptions scene;
        scene.seed = static_cast<std::uint64_t>(seed);
        scene.kind = shot.style == 1 ? booksim::SceneKind::OpenBook : booksim::SceneKind::FlatSheet;
        scene.firstPageNumber = 10 + 2 * seed;
        scene.figures = false;
        sim->showScene(scene);
        truths[shot.name] = sim->sceneTruth();
        const std::size_t before = window->pairs.size();
        EXPECT_TRUE(camera->GetStillPic());
        EXPECT_TRUE(ui::testing::RunUntil([&] { return window->pairs.size() > before; }, 30s)) << shot.name;
        CPicProcessThread::PicData p{};
        if (window->pairs.size() <= before || !window->pairs.back())
            return p;
        const CGrabberCallBackData& pair = *window->pairs.back();
        const fs::path src = home.root() / "captures" / (std::string(shot.name) + ".jpg");
        const fs::path lines = home.root() / "captures" / (std::string(shot.name) + "_l.jpg");
        std::ofstream(src, std::ios::binary)
            .write(reinterpret_cast<const char*>(pair.pSrcData.data()), pair.nSrcSize);
        std::ofstream(lines, std::ios::binary)
            .write(reinterpret_cast<const char*>(pair.pLineData.data()), pair.nLineSize);
        std::snprintf(p.szSrcPath, sizeof p.szSrcPath, "%s", src.c_str());
        std::snprintf(p.szLinesPath, sizeof p.szLinesPath, "%s", lines.c_str());
        p.nScanStyle = shot.style;
        p.bAutoPageBreak = shot.style == 1 ? 1 : 0;
        p.nOneSide = shot.oneSide;
        p.nPageBreakOrder = 1;
        p.nColorMode = 1;
        p.dwScanViewIndex = viewIndex;
        p.pPreview = &preview;
        return p;
    }

    void StartThreads() {
        CPicProcessThread::SetCurrentProcessIndex(0, true);
        dispatcher = std::make_unique<CPicProcessThread>(0);
        w1 = std::make_unique<CPicProcessThread>(1, &ops);
        w2 = std::make_unique<CPicProcessThread>(2, &ops);
        dispatcher->AddWorkThread(w1.get());
        dispatcher->AddWorkThread(w2.get());
        for (auto* t : {dispatcher.get(), w1.get(), w2.get()})
            t->Start();
    }

    bool WaitCaptures(int n, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (preview.processedCaptureCount.load() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return preview.processedCaptureCount.load() >= n;
    }

    // Takes the shots in a burst, as from quick presses of the scanner's key, so that both workers get
    // some (each capture takes the next places of the scan view), and waits for all of them to end.
    void RunShots(const std::vector<Shot>& shots) {
        std::vector<CPicProcessThread::PicData> captures;
        places = 0;
        for (std::size_t i = 0; i < shots.size(); ++i) {
            captures.push_back(Take(shots[i], places, static_cast<int>(i) + 1));
            ASSERT_NE(captures.back().szSrcPath[0], '\0') << shots[i].name;
            places += static_cast<int>(shots[i].sides.size());
        }
        camera->CloseCamera();
        StartThreads();
        for (const auto& p : captures)
            dispatcher->AddImage(p);
        dispatcher->PostDispatch();
        ASSERT_TRUE(WaitCaptures(static_cast<int>(shots.size()), 240s))
            << preview.processedCaptureCount.load() << " captures ended";
        // Nothing ends twice: the counts stay once the threads are gone.
        for (auto* t : {dispatcher.get(), w1.get(), w2.get()})
            t->StopAndWait(10000);
        EXPECT_EQ(preview.processedCaptureCount.load(), static_cast<int>(shots.size()));
        EXPECT_EQ(preview.processedPageCount.load(), places);
    }

    // The pages, their records, scan information and messages, and the folders, after RunShots.
    void CheckPages(const std::vector<Shot>& shots) {
        const int view = places;
        // Each place of the scan view got exactly one finished page, numbered in capture order.
        const auto done = preview.Done();
        ASSERT_EQ(done.size(), static_cast<std::size_t>(view));
        std::map<int, ImageItemInfo> byIndex;
        for (const auto& d : done) {
            EXPECT_TRUE(d.hasRecord) << "place " << d.index << " failed";
            EXPECT_TRUE(byIndex.emplace(d.index, d.record).second)
                << "place " << d.index << " reported twice";
        }

        std::set<std::string> expectedPages, expectedCache = {"config.data"}, spreadLeftPages;
        std::set<std::uint32_t> pairIndices;
        int place = 0;
        for (const Shot& shot : shots) {
            SCOPED_TRACE(shot.name);
            expectedCache.insert(std::string(shot.name) + "_src.jpg");
            expectedCache.insert(std::string(shot.name) + "_line.jpg");
            const booksim::GroundTruth& truth = truths[shot.name];
            std::uint32_t pair = 0;
            // A spread reports its left page once more; a spread kept on its right alone has none.
            if (shot.style == 1)
                spreadLeftPages.insert(shot.oneSide == 2 ? std::string() : Page(place + 1));
            for (std::size_t s = 0; s < shot.sides.size(); ++s, ++place) {
                const std::string side = shot.sides[s];
                SCOPED_TRACE(side);
                ASSERT_TRUE(byIndex.count(place));
                const ImageItemInfo& r = byIndex[place];
                EXPECT_EQ(r.csDst, Page(place + 1));
                expectedPages.insert(fs::path(Page(place + 1)).filename().string());
                EXPECT_EQ(r.nScanStyle, shot.style);
                EXPECT_TRUE(fs::exists(r.csBase)) << r.csBase;
                EXPECT_EQ(fs::path(r.csBase).parent_path(), home.root() / "base");

                // A decodable page of about the size of the page it shows, not the whole capture.
                const cv::Mat page = cv::imread(r.csDst, cv::IMREAD_COLOR);
                ASSERT_FALSE(page.empty()) << r.csDst;
                EXPECT_EQ(r.nWidth, page.cols);
                EXPECT_EQ(r.nHeight, page.rows);
                const booksim::PageTruth* truthPage = nullptr;
                for (const auto& tp : truth.pages)
                    if (tp.side == (side == "F" ? "sheet" : (side.back() == 'R' ? "right" : "left")))
                        truthPage = &tp;
                ASSERT_NE(truthPage, nullptr);
                // The flattened page keeps the scale of the capture: its size is that of the page's outline
                // there, give or take the curl that flattening unrolls.
                const double truthW = cv::norm(truthPage->corners[1] - truthPage->corners[0]);
                const double truthH = cv::norm(truthPage->corners[3] - truthPage->corners[0]);
                EXPECT_NEAR(page.cols, truthW, 0.2 * truthW);
                EXPECT_NEAR(page.rows, truthH, 0.2 * truthH);
                // Printed pages, not an empty picture.
                EXPECT_GT(fs::file_size(r.csDst), static_cast<std::uintmax_t>(page.total() / 20));
                EXPECT_EQ(r.bEdgeDewarp, 0);

                for (const std::string& file : {r.csDst, r.csBase}) {
                    SCOPED_TRACE(file);
                    QuomScanExifInfo info;
                    ASSERT_TRUE(ReadQuomScanExifInfo(file, info));
                    EXPECT_EQ(info.ScanType, shot.style);
                    EXPECT_EQ(info.ColorMode, 1);
                    EXPECT_EQ(info.StdDpi, 300);
                    EXPECT_EQ(info.SrcImgId, shot.name);
                    if (shot.style == 1) {
                        // The laser calibration reached the servers, so spreads are flattened by the lines.
                        EXPECT_EQ(info.DewrapFlag, "Laser");
                        EXPECT_EQ(info.PageFlag_LR, side);
                    } else {
                        // Only spreads carry a page side.
                        EXPECT_EQ(info.PageFlag_LR, "");
                    }
                    if (shot.style == 1 && shot.oneSide == 0) {
                        EXPECT_NE(info.PagePairIndex, 0u);
                        if (pair == 0)
                            pair = info.PagePairIndex;
                        EXPECT_EQ(info.PagePairIndex, pair);
                        EXPECT_EQ(info.PageOrder, 1);
                        EXPECT_EQ(r.nPagePairIndex, pair);
                    } else {
                        EXPECT_EQ(info.PagePairIndex, 0u);
                        EXPECT_EQ(r.nPagePairIndex, 0u);
                    }
                    int dpi = 0;
                    EXPECT_TRUE(GetQuomJpegDpi(file, dpi));
                    EXPECT_EQ(dpi, 300);
                }
            }
            if (pair != 0) {
                EXPECT_TRUE(pairIndices.insert(pair).second) << "pair index shared with another spread";
            }
            // The capture is kept beside the pages under the name its pages carry.
            const fs::path source = home.root() / "captures" / (std::string(shot.name) + ".jpg");
            EXPECT_EQ(ReadText(home.root() / "scan" / "cache" / (std::string(shot.name) + "_src.jpg")),
                      ReadText(source));
            std::lock_guard g(ops.lock);
            EXPECT_EQ(ops.pipesOfSource[source.string()].size(), 1u) << "one capture, one worker";
        }

        // Spreads tell the window of their left page as well (the two workers finish in either order);
        // nothing else was sent.
        const auto processed = preview.Messages(WM_PIC_PAGES_PROCESSED);
        std::set<std::string> reportedLeftPages;
        for (const auto& m : processed)
            reportedLeftPages.insert(m.record.csDst);
        EXPECT_EQ(processed.size(),
                  static_cast<std::size_t>(
                      std::count_if(shots.begin(), shots.end(), [](const Shot& t) { return t.style == 1; })));
        EXPECT_EQ(reportedLeftPages, spreadLeftPages);
        for (const auto& counts : preview.pagesProcessedCounts)
            EXPECT_EQ(counts[1], 1);
        EXPECT_EQ(preview.reports.size(), done.size() + processed.size());

        // The finished folder holds the pages and the kept captures, nothing else; no throw-away page stays.
        std::set<std::string> pages, cache;
        for (const auto& e : fs::directory_iterator(home.root() / "scan"))
            if (e.is_regular_file())
                pages.insert(e.path().filename().string());
        for (const auto& e : fs::directory_iterator(home.root() / "scan" / "cache"))
            cache.insert(e.path().filename().string());
        EXPECT_EQ(pages, expectedPages);
        EXPECT_EQ(cache, expectedCache);
        EXPECT_EQ(std::distance(fs::directory_iterator(home.root() / "base"), fs::directory_iterator()),
                  view);
        const std::string thrown = PrivateTempFolder();
        EXPECT_EQ(std::distance(fs::directory_iterator(thrown), fs::directory_iterator()), 0);
    }

    // The sources each pipe was asked to process.
    std::set<std::string> SourcesOfPipe(int pipe) {
        std::lock_guard g(ops.lock);
        std::set<std::string> out;
        for (const auto& [source, used] : ops.pipesOfSource)
            if (used.count(pipe))
                out.insert(source);
        return out;
    }

    std::string Page(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.jpg", n);
        return (home.root() / "scan" / name).string();
    }

    leafscan::testing::ScopedTestHome home;
    fs::path program;
    FakePreview preview;
    NotingOps ops;
    std::unique_ptr<StillWindow> window;
    std::shared_ptr<camera::sim::SimulatedScanner> sim;
    std::unique_ptr<CCameraDS> camera;
    std::unique_ptr<CPicProcessThread> dispatcher, w1, w2;
    std::map<std::string, booksim::GroundTruth> truths;
    int places = 0;
};

TEST_F(PipelineEndToEnd, CapturesOfEachStyleBecomePageFilesThroughBothServers) {
    ASSERT_NO_FATAL_FAILURE(OpenScanner());
    const std::vector<Shot> shots = {
        {"spread1", 1, 0, {"L", "R"}}, {"sheet1", 2, 0, {"F"}}, {"spread2", 1, 0, {"L", "R"}},
        {"spread3", 1, 1, {"OL"}},     {"sheet2", 2, 0, {"F"}},
    };
    ASSERT_NO_FATAL_FAILURE(RunShots(shots));
    ASSERT_NO_FATAL_FAILURE(CheckPages(shots));

    // Both servers did the work: both pipes were used and no request fell back to this process.
    EXPECT_FALSE(SourcesOfPipe(1).empty());
    EXPECT_FALSE(SourcesOfPipe(2).empty());
    const std::string log = ReadText(g_Log.FilePath());
    EXPECT_EQ(log.find("ReProcess By Pagecraft"), std::string::npos) << log;
    EXPECT_EQ(log.find("By Pipe Failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("NG By PipeExe"), std::string::npos) << log;
}

TEST_F(PipelineEndToEnd, ServerThatDiedLeavesItsWorkerProcessingInThisProcess) {
    ASSERT_NO_FATAL_FAILURE(OpenScanner());
    // The second server goes down hard after start-up: its socket stays behind and nobody answers.
    CloseKpProcess(2);
    const auto spawned = leafscan::ipc::spawnProcess(fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan" /
                                                         kppipe::EndpointOf(2)->programName,
                                                     {}, {true, {}});
    ASSERT_TRUE(spawned.ok());
    for (int i = 0; i < 500 && !leafscan::ipc::NamedMutex::exists(kppipe::EndpointOf(2)->mutexName); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(::kill(spawned.pid, SIGKILL), 0);
    ASSERT_TRUE(leafscan::ipc::waitForExit(spawned.pid, 10s).has_value());

    const std::vector<Shot> shots = {{"spread1", 1, 2, {"OR"}},
                                     {"sheet1", 2, 0, {"F"}},
                                     {"spread2", 1, 0, {"L", "R"}},
                                     {"sheet2", 2, 0, {"F"}}};
    ASSERT_NO_FATAL_FAILURE(RunShots(shots));
    ASSERT_NO_FATAL_FAILURE(CheckPages(shots));

    // Worker 2's pages were made here, each after its exchange failed; worker 1's on its server.
    const std::set<std::string> second = SourcesOfPipe(2);
    ASSERT_FALSE(second.empty());
    ASSERT_FALSE(SourcesOfPipe(1).empty());
    const std::string log = ReadText(g_Log.FilePath());
    auto fellBack = [&](const std::string& source) {
        return log.find("ReProcess By Pagecraft.DLL!---SrcFile:" + source) != std::string::npos ||
               log.find("ReProcess By Pagecraft.Dll!---FileName:" + source) != std::string::npos;
    };
    for (const std::string& source : SourcesOfPipe(1))
        EXPECT_FALSE(fellBack(source)) << source;
    for (const std::string& source : second)
        EXPECT_TRUE(fellBack(source)) << source;
}

} // namespace
