// Live painting of the preview control at the camera's 25 frames per second: the camera layer (stored
// sample, decode on demand), the damage test, the page-turn detector of automatic capture, page
// detection on every second frame, the outline and the stretch into the window. The simulated
// scanner's frames are rendered before the clock starts and replayed at 25 per second; the figures
// are painted frames per second (into a kept 1280 x 960 picture, as a window's backing store) and the
// process's CPU share of one core meanwhile.
#include "PreviewReplay.h"
#include "UiTestHarness.h"
#include "camera/sim/SimulatedScanner.h"
#include "core/PublicData.h"
#include "core/SharedValues.h"
#include "device/CameraDS.h"
#include "device/PreviewCameraControl.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#include <opencv2/core.hpp>

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

using bench::CpuSeconds;
using bench::ReplayDevice;

constexpr const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="1280,960"><VerticalLayout><Container name="previewContainer" bkcolor="#FF1F2329"/></VerticalLayout></Window>)";

class ScanWindow : public ui::CWindowWnd, public IScanPreviewWindow {
public:
    ui::CPaintManagerUI pm;
    int photos = 0;
    ~ScanWindow() override { DestroyQuietly(); }
    int GetPhoto() override { return ++photos; }
    ui::CControlUI* FindControl(const std::string& name) const override { return pm.FindControl(name); }
    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override {
        if (msg == ui::WM_CREATE) {
            pm.Init(this);
            ui::CDialogBuilder builder;
            ui::CControlUI* root = builder.CreateFromString(kSkin, nullptr, &pm);
            if (!root)
                return -1;
            pm.AttachDialog(root);
            return 0;
        }
        ui::LRESULT r = 0;
        if (pm.MessageHandler(msg, w, l, r))
            return r;
        return CWindowWnd::HandleMessage(msg, w, l);
    }
};

void BM_LivePaintWithDetection(benchmark::State& state) {
    ui::testing::EnsureApplication();
    auto sim = bench::MakeScanner();
    if (!sim) {
        state.SkipWithError("no product data");
        return;
    }
    auto frames = bench::RenderFrames(*sim, 25);
    auto replay = std::make_shared<ReplayDevice>(sim, frames);
    SetCaptureDeviceProvider([replay] { return CaptureDeviceList{replay}; });
    g_bNoLaser = 1;
    g_nScanStyle = 2; // single page: the outline detection runs
    cv::setNumThreads(1);

    double fps = 0, share = 0;
    for (auto _ : state) {
        ScanWindow window;
        window.Create(nullptr, "scan", 0, 0, 0, 0, 1280, 960);
        g_pScanPreviewWindow = &window;
        auto* control = new PreviewCameraControl(1, window.GetHWND(), 1);
        static_cast<ui::CContainerUI*>(window.pm.FindControl("previewContainer"))->Add(control);
        control->SetScanWindow(&window);
        ui::testing::SendEvent(control, ui::UIEVENT_TIMER, {}, PreviewCameraControl::kCameraStartTimer);
        if (!control->GetCamera() || !control->GetCamera()->opened) {
            state.SkipWithError("camera did not open");
            break;
        }
        control->m_bAutoCapture = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto next = t0;
        int painted = 0;
        QImage canvas(1280, 960, QImage::Format_ARGB32_Premultiplied);
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(6)) {
            const int before = control->FrameCounter();
            // Into one kept picture, as the window's backing store is kept between paints.
            window.pm.Layout();
            {
                QPainter painter(&canvas);
                window.pm.Paint(painter, window.pm.GetClientRect());
            }
            benchmark::DoNotOptimize(canvas.constBits());
            if (control->FrameCounter() != before)
                ++painted;
            next += std::chrono::milliseconds(40); // the frame period of the preview stream
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fps = painted / wall;
        share = 100.0 * (CpuSeconds() - cpu0) / wall;
        g_pScanPreviewWindow = nullptr;
        window.DestroyWindow();
    }
    SetCaptureDeviceProvider(nullptr);
    state.counters["frames_per_s"] = fps;
    state.counters["cpu_percent_of_one_core"] = share;
}

} // namespace

BENCHMARK(BM_LivePaintWithDetection)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
