// Live painting of the preview control at the camera's 25 frames per second: the camera layer (stored
// sample, decode on demand), the damage test, the page-turn detector of automatic capture, page
// detection on every second frame, the outline and the stretch into the window. The simulated
// scanner's frames are rendered before the clock starts and replayed at 25 per second; the figures
// are painted frames per second (into a kept 1280 x 960 picture, as a window's backing store) and the
// process's CPU share of one core meanwhile.
#include "PreviewReplay.h"
#include "PreviewWindow.h"
#include "UiTestHarness.h"
#include "core/SharedValues.h"
#include "device/CameraDS.h"
#include "device/PreviewCameraControl.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <thread>

namespace {

using bench::CpuSeconds;
using bench::ReplayDevice;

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
    g_ScanStyle = 2; // single page: the outline detection runs
    cv::setNumThreads(1);

    double fps = 0, share = 0;
    for (auto _ : state) {
        bench::PreviewWindow window(1280, 960, "bkcolor=\"#FF1F2329\"");
        PreviewCameraControl* control = window.OpenControl();
        if (!control) {
            state.SkipWithError("camera did not open");
            break;
        }
        control->m_bAutoCapture = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto next = t0;
        int painted = 0;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(6)) {
            const int before = control->FrameCounter();
            window.pm.Layout();
            window.Paint();
            benchmark::DoNotOptimize(window.Canvas().constBits());
            if (control->FrameCounter() != before)
                ++painted;
            next += std::chrono::milliseconds(40); // the frame period of the preview stream
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fps = painted / wall;
        share = 100.0 * (CpuSeconds() - cpu0) / wall;
        window.DestroyWindow();
    }
    SetCaptureDeviceProvider(nullptr);
    state.counters["frames_per_s"] = fps;
    state.counters["cpu_percent_of_one_core"] = share;
}

} // namespace

BENCHMARK(BM_LivePaintWithDetection)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
