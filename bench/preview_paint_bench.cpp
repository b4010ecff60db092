// Live painting of the preview control at the camera's 25 frames per second: the camera layer (stored
// sample, decode on demand), the damage test, the page-turn detector of automatic capture, page
// detection on every second frame, the outline and the stretch into the window. The simulated
// scanner's frames are rendered before the clock starts and replayed at 25 per second; the figures
// are painted frames per second (into a kept 1280 x 960 picture, as a window's backing store) and the
// process's CPU share of one core meanwhile, over six seconds, five times: 25 frames per second at
// no more than half of one core.
#include "PreviewReplay.h"
#include "PreviewWindow.h"
#include "UiTestHarness.h"
#include "core/SharedValues.h"
#include "device/CameraDS.h"
#include "device/PreviewCameraControl.h"

#include "Harness.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using bench::CpuSeconds;
using bench::ReplayDevice;

struct LiveRun {
    double fps = 0, share = 0;
};

LiveRun PaintLive() {
    bench::PreviewWindow window(1280, 960, "bkcolor=\"#FF1F2329\"");
    PreviewCameraControl* control = window.OpenControl();
    if (!control)
        throw std::runtime_error("camera did not open");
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
        leafscan_bench::Keep(window.Canvas().constBits());
        if (control->FrameCounter() != before)
            ++painted;
        next += std::chrono::milliseconds(40); // the frame period of the preview stream
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    LiveRun run{painted / wall, (CpuSeconds() - cpu0) / wall};
    window.DestroyWindow();
    return run;
}

} // namespace

int main() {
    using namespace leafscan_bench;
    ui::testing::EnsureApplication();
    Table table("preview_paint_bench");
    auto sim = bench::MakeScanner();
    if (!sim) {
        table.Failed("live view CPU share at 25 fps", kPercent, AtMost(50), "no product data");
        table.Finish();
        return 0;
    }
    auto frames = bench::RenderFrames(*sim, 25);
    auto replay = std::make_shared<ReplayDevice>(sim, frames);
    SetCaptureDeviceProvider([replay] { return CaptureDeviceList{replay}; });
    g_bNoLaser = 1;
    g_ScanStyle = 2; // single page: the outline detection runs
    std::vector<double> fps;
    const FigureResult share = RunRepeated([&] {
        const LiveRun run = PaintLive();
        fps.push_back(run.fps);
        return run.share;
    });
    SetCaptureDeviceProvider(nullptr);
    // The frames of the warm-up are not counted.
    if (fps.size() > share.figures.size())
        fps.erase(fps.begin());
    // Over six seconds the stream's 150th frame may fall just outside the window: 149 of 150 is 25 fps.
    table.Figure("live view with detection, frames painted per second", FromRuns([&] { return fps; }),
                 kPerSecond, AtLeast(24.8));
    table.Figure("live view with detection, CPU share of one core at 25 fps", share, kPercent, AtMost(50));
    table.Finish();
    return 0;
}
