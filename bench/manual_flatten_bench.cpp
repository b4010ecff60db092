// Speed of the manual edge correction on a 5696 x 4272 spread: the edge save against the automatic
// two-page edge flatten export with the same options, and a drag step in the edge view (pointer move
// until the window's repaint has finished). Prints "limit <name> <value> <bound>" lines (met when
// value <= bound) and a verdict line.
#include "UiTestHarness.h"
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
#include <cstdio>
#include <filesystem>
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
} g;

struct Setup {
    fs::path folder;
    std::string source, bases[2], targets[2];
    KpProcessOptions options{};
    HostWindow* window = nullptr;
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
    HostWindow window;
    s.window = &window;
    window.Create(nullptr, "bench", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 1360, 1040);
    uit::RunUntilIdle();

    int count = argc;
    benchmark::RegisterBenchmark("automatic_two_page_edge_flatten", BM_AutomaticTwoPageFlatten)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("manual_edge_save", BM_EdgeSave)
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
    };
    std::printf("\nautomatic two-page edge flatten %.0f ms, manual edge save %.0f ms, %zu drag steps\n",
                g.automaticMs, g.saveMs, g.dragMs.size());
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
