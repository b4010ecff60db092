// Speed of the manual corrections: on a 5696 x 4272 spread the edge and the laser save against the
// automatic two-page edge and laser flatten exports with the same options, and a drag step in the edge
// and in the laser-line view (pointer move until the window's repaint has finished); on a 4608 x 3456
// capture of a sheet the crop-border save against KP_CutSinglePageWithOpt with the same options.
// Prints "limit <name> <value> <bound>" lines (met when value <= bound) and a verdict line.
#include "UiTestHarness.h"
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"
#include "core/ScanInfoExif.h"
#include "core/SharedValues.h"
#include "core/WorkFolders.h"
#include "mainwindow/ImageItemInfo.h"
#include "scan/PageOperations.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/CorrectionControls.h"

#include <benchmark/benchmark.h>
#include <common/EdgeCurveInfo.h>
#include <pagecraft/Pagecraft.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
namespace uit = ui::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The main window's image panel at 1600 x 1000: the spread fitted into it.
constexpr int kViewW = 1280, kViewH = 960;

class HostWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "ManualFlattenBench"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="1360,1040"><HorizontalLayout inset="40,40,40,40"><Container name="panel"/></HorizontalLayout></Window>)",
            this, &m_pm));
        control = new ImageControlEx4(this);
        control->SetVisible(true);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        return 0;
    }
    ImageControlEx4* control = nullptr;
};

// The laser-line view over the 1536 x 1152 line picture, one screen pixel per picture pixel; in border
// mode it shows the capture fitted into the image panel.
class LaserHostWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "ManualLaserFlattenBench"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="1696,1312"><HorizontalLayout inset="40,40,40,40"><Container name="panel" inset="40,40,40,40"/></HorizontalLayout></Window>)",
            this, &m_pm));
        control = new ImageControlEx3(this);
        control->SetVisible(true);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        return 0;
    }
    ImageControlEx3* control = nullptr;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double P95(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
}

struct Figures {
    double automaticMs = 0, saveMs = 0;
    std::vector<double> dragMs;
    int saveStatus = 0;
    double automaticLaserMs = 0, laserSaveMs = 0;
    std::vector<double> laserDragMs;
    int laserSaveStatus = 0;
    double automaticCutMs = 0, borderSaveMs = 0;
    int borderSaveStatus = 0;
} g;

struct Setup {
    fs::path folder;
    std::string source, lines, bases[2], targets[2];
    std::string sheet, sheetBase, sheetTarget;
    KpProcessOptions options{};
    HostWindow* window = nullptr;
    LaserHostWindow* laserWindow = nullptr;
    KpPageCorners corners{};
} s;

void WriteRecords() {
    std::vector<ImageItemInfo> pages(2);
    for (int p = 0; p < 2; ++p) {
        QuomScanExifInfo exif{};
        exif.ScanType = 1;
        exif.PageFlag_LR = p == 0 ? "L" : "R";
        WriteQuomScanExifInfo(s.targets[p], exif);
        ImageItemInfo& r = pages[p];
        r.nScanStyle = 1;
        r.csSrc = s.source;
        r.csBase = s.bases[p];
        r.csDst = s.targets[p];
        r.nPagePairIndex = 1;
        r.bRight = p;
        r.nPageOrder = 1;
        r.bEdgeDewarp = 1;
        r.options = s.options;
    }
    std::lock_guard lock(g_ImagesLock);
    g_vstuImages = pages;
}

void BM_AutomaticTwoPageFlatten(benchmark::State& state) {
    for (auto _ : state) {
        const auto t = Clock::now();
        const int code = KP_UnfoldPage2HalfByEdge(s.source.c_str(), s.bases[0].c_str(), s.bases[1].c_str(),
                                                  s.targets[0].c_str(), s.targets[1].c_str(), &s.options);
        g.automaticMs = Ms(Clock::now() - t);
        if (code != 0)
            state.SkipWithError("automatic flatten failed");
    }
}

// Entry (not timed), one drag of a control point, then the save.
void BM_EdgeSave(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        WriteRecords();
        ImageControlEx4& v = *s.window->control;
        v.EnterEdgeEditing(0, s.source, s.targets[0], kViewW, kViewH);
        uit::Render(*s.window);
        v.UpdateScale();
        v.SelectItem(ImageControlEx4::kTopLeft);
        const EdgeCurveBlock& b = v.Edges().LT;
        const ui::Rect rc = v.GetPos();
        const int k = std::clamp(b.CPCnt, 1, KP_EDGE_CONTROL_POINTS) / 2;
        const ui::Point from{rc.left + static_cast<int>(b.CPts[k].x / v.GetScaleX()),
                             rc.top + static_cast<int>(b.CPts[k].y / v.GetScaleY())};
        uit::MouseMove(*s.window, from);
        uit::MouseDown(*s.window, from);
        for (int step = 0; step < 40; ++step) {
            const auto t = Clock::now();
            uit::MouseMove(*s.window, {from.x + (step % 10) - 5, from.y + (step % 7) - 3});
            uit::Render(*s.window);
            g.dragMs.push_back(Ms(Clock::now() - t));
        }
        uit::MouseUp(*s.window, {from.x, from.y + 1});
        state.ResumeTiming();
        const auto t = Clock::now();
        const ManualCorrectionResult r = v.SaveEdgeImage();
        g.saveMs = Ms(Clock::now() - t);
        g.saveStatus = r.status;
        state.PauseTiming();
        v.FinishManualSave({r.status, {}, true});
        state.ResumeTiming();
        if (r.status != 1)
            state.SkipWithError("edge save failed");
    }
}

void WriteLaserRecords() {
    WriteRecords();
    std::lock_guard lock(g_ImagesLock);
    for (ImageItemInfo& r : g_vstuImages) {
        r.csLines = s.lines;
        r.bEdgeDewarp = 0;
    }
}

void BM_AutomaticTwoPageLaserFlatten(benchmark::State& state) {
    for (auto _ : state) {
        KpProcessOptions options = s.options;
        const auto t = Clock::now();
        const int code = mocv_dewarp2half_by_laser(s.source.c_str(), s.lines.c_str(), s.bases[0].c_str(),
                                                   s.bases[1].c_str(), s.targets[0].c_str(),
                                                   s.targets[1].c_str(), &options);
        g.automaticLaserMs = Ms(Clock::now() - t);
        if (code != 0 || options.DewarpMethod == 2)
            state.SkipWithError("automatic laser flatten failed or fell back to the edges");
    }
}

// Entry with the default lines (not timed), a drag of a line's middle point, then the save.
void BM_LaserSave(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        WriteLaserRecords();
        ImageControlEx3& v = *s.laserWindow->control;
        v.SetEditMode(1);
        v.InitEditState();
        v.SetPageIndex(0);
        v.SetTargetFile(s.targets[0]);
        v.LoadImageFile(s.lines);
        v.AddDefaultLaserLine();
        v.DrawLaserLines();
        uit::Render(*s.laserWindow);
        const ui::Rect rc = v.GetPos();
        const std::vector<cv::Point2f>& line = v.LaserLine(1);
        if (line.empty()) {
            state.SkipWithError("no default laser line");
            break;
        }
        v.SetSelectedLine(2);
        v.SetLineTool(1);
        const cv::Point2f q = line[line.size() / 2];
        const ui::Point from{rc.left + static_cast<int>(std::lround(q.x)),
                             rc.top + static_cast<int>(std::lround(q.y))};
        uit::MouseMove(*s.laserWindow, from);
        uit::MouseDown(*s.laserWindow, from);
        for (int step = 0; step < 40; ++step) {
            const auto t = Clock::now();
            uit::MouseMove(*s.laserWindow, {from.x, from.y + (step % 7) - 3});
            uit::Render(*s.laserWindow);
            g.laserDragMs.push_back(Ms(Clock::now() - t));
        }
        uit::MouseUp(*s.laserWindow, {from.x, from.y + 1});
        if (!v.IsModified()) {
            state.SkipWithError("the drag moved no laser point");
            break;
        }
        state.ResumeTiming();
        const auto t = Clock::now();
        const ManualCorrectionResult r = v.SaveLaserLineImage();
        g.laserSaveMs = Ms(Clock::now() - t);
        g.laserSaveStatus = r.status;
        state.PauseTiming();
        v.FinishManualSave({r.status, {}, true});
        state.ResumeTiming();
        if (r.status != 1)
            state.SkipWithError("laser save failed");
    }
}

void BM_AutomaticBorderCut(benchmark::State& state) {
    for (auto _ : state) {
        const auto t = Clock::now();
        const int code = KP_CutSinglePageWithOpt(s.sheet.c_str(), s.sheetBase.c_str(), s.sheetTarget.c_str(),
                                                 &s.options, &s.corners);
        g.automaticCutMs = Ms(Clock::now() - t);
        if (code != 0)
            state.SkipWithError("automatic cut failed");
    }
}

// Entry in border mode with the found corners (not timed), one corner moved, then the save.
void BM_BorderSave(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            ImageItemInfo page;
            page.nScanStyle = 3;
            page.csSrc = s.sheet;
            page.csBase = s.sheetBase;
            page.csDst = s.sheetTarget;
            page.options = s.options;
            std::memcpy(page.segPoints, &s.corners, sizeof(s.corners));
            QuomScanExifInfo exif{};
            exif.ScanType = 3;
            WriteQuomScanExifInfo(s.sheetTarget, exif);
            std::lock_guard lock(g_ImagesLock);
            g_vstuImages = {page};
        }
        ImageControlEx3& v = *s.laserWindow->control;
        v.SetEditMode(2);
        v.SetViewSize(kViewW, kViewH);
        v.InitEditState();
        v.SetPageIndex(0);
        v.SetTargetFile(s.sheetTarget);
        v.LoadImageFile(s.sheet);
        const KpPoint2f* p = s.corners.Points;
        v.SetBorderCorners(p[0].x + 8, p[0].y + 8, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
        v.SetModified(1);
        state.ResumeTiming();
        const auto t = Clock::now();
        const ManualCorrectionResult r = v.SaveCutBorder();
        g.borderSaveMs = Ms(Clock::now() - t);
        g.borderSaveStatus = r.status;
        state.PauseTiming();
        v.FinishManualSave({r.status, {}, true});
        state.ResumeTiming();
        if (r.status != 1)
            state.SkipWithError("border save failed");
    }
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    uit::EnsureApplication();
    booksim::ensureGuiApplication();
    char pattern[] = "/tmp/manual_flatten_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 2;
    s.folder = pattern;
    fs::create_directories(s.folder / "manual");
    g_WorkFolders.manual = (s.folder / "manual").string();
    g_nPicStorageQuality = 3;
    KP_AppInitialize((s.folder.string() + "/").c_str(), s.folder.string().c_str());
    booksim::SceneOptions o;
    o.seed = 4242;
    o.captureSize = cv::Size(5696, 4272);
    o.curvature = 1.0;
    o.figures = false;
    const booksim::RenderedScene scene = booksim::renderScene(o);
    s.source = (s.folder / "capture.jpg").string();
    cv::imwrite(s.source, scene.capture, {cv::IMWRITE_JPEG_QUALITY, 95});
    for (int p = 0; p < 2; ++p) {
        s.bases[p] = (s.folder / ("base" + std::to_string(p) + ".jpg")).string();
        s.targets[p] = (s.folder / ("page" + std::to_string(p) + ".jpg")).string();
    }
    s.options = KpDefaultProcessOptions();
    s.options.ColorMode = 0;
    s.options.JpegQuality = ColorQualityOfLevel(3);
    s.options.TypeFgRm = 0;
    s.lines = (s.folder / "lines.jpg").string();
    cv::imwrite(s.lines, scene.laser, {cv::IMWRITE_JPEG_QUALITY, 95});
    const std::string calibration = (s.folder / "config.data").string();
    {
        const std::vector<unsigned char> bytes = booksim::makeLaserCalibration(scene.device);
        std::ofstream(calibration, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    mocv_load_laser_config(calibration.c_str(), scene.capture.cols, scene.capture.rows);
    {
        booksim::SceneOptions so;
        so.seed = 4243;
        so.kind = booksim::SceneKind::FlatSheet;
        so.captureSize = cv::Size(4608, 3456);
        so.laser = false;
        so.figures = false;
        const booksim::RenderedScene sheet = booksim::renderScene(so);
        s.sheet = (s.folder / "sheet.jpg").string();
        s.sheetBase = (s.folder / "sheet_base.jpg").string();
        s.sheetTarget = (s.folder / "sheet_page.jpg").string();
        cv::imwrite(s.sheet, sheet.capture, {cv::IMWRITE_JPEG_QUALITY, 95});
    }
    HostWindow window;
    s.window = &window;
    window.Create(nullptr, "bench", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 1360, 1040);
    uit::RunUntilIdle();
    LaserHostWindow laserWindow;
    s.laserWindow = &laserWindow;
    laserWindow.Create(nullptr, "laser bench", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 1696, 1312);
    uit::RunUntilIdle();

    int count = argc;
    benchmark::RegisterBenchmark("automatic_two_page_edge_flatten", BM_AutomaticTwoPageFlatten)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("manual_edge_save", BM_EdgeSave)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("automatic_two_page_laser_flatten", BM_AutomaticTwoPageLaserFlatten)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("manual_laser_save", BM_LaserSave)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("automatic_border_cut", BM_AutomaticBorderCut)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("manual_border_save", BM_BorderSave)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    struct Limit {
        const char* name;
        double value, bound;
    };
    const Limit limits[] = {
        {"edge_save_over_automatic", g.automaticMs > 0 ? g.saveMs / g.automaticMs : 99, 2},
        {"edge_drag_step_p95_ms", P95(g.dragMs), 16},
        {"edge_save_failed", g.saveStatus == 1 ? 0.0 : 1.0, 0},
        {"laser_save_over_automatic", g.automaticLaserMs > 0 ? g.laserSaveMs / g.automaticLaserMs : 99, 2},
        {"laser_drag_step_p95_ms", g.laserDragMs.empty() ? 99 : P95(g.laserDragMs), 16},
        {"laser_save_failed", g.laserSaveStatus == 1 ? 0.0 : 1.0, 0},
        {"border_save_over_automatic", g.automaticCutMs > 0 ? g.borderSaveMs / g.automaticCutMs : 99, 2},
        {"border_save_failed", g.borderSaveStatus == 1 ? 0.0 : 1.0, 0},
    };
    std::printf("\nautomatic two-page edge flatten %.0f ms, manual edge save %.0f ms, %zu drag steps\n",
                g.automaticMs, g.saveMs, g.dragMs.size());
    std::printf("automatic two-page laser flatten %.0f ms, manual laser save %.0f ms, %zu drag steps\n",
                g.automaticLaserMs, g.laserSaveMs, g.laserDragMs.size());
    std::printf("KP_CutSinglePageWithOpt %.0f ms, manual border save %.0f ms (4608 x 3456)\n",
                g.automaticCutMs, g.borderSaveMs);
    std::string missed;
    for (const Limit& l : limits) {
        std::printf("limit %s %.3f %.3f\n", l.name, l.value, l.bound);
        if (!(l.value <= l.bound))
            missed += std::string(missed.empty() ? "" : " ") + l.name;
    }
    if (missed.empty())
        std::printf("manual_flatten_bench: met\n");
    else
        std::printf("manual_flatten_bench: not met: %s\n", missed.c_str());
    KP_AppRelease();
    std::error_code ec;
    fs::remove_all(s.folder, ec);
    return 0;
}
