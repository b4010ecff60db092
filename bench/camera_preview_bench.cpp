// Preview frames per second through the camera (streaming thread, stored sample, decode on demand
// every 40 ms as the live view paints) and the process's CPU share of one core meanwhile. The
// simulated scanner's frames are rendered before the clock starts and replayed at 25 per second.
#include "PreviewReplay.h"
#include "camera/JpegPreviewDecoder.h"
#include "camera/sim/SimulatedScanner.h"
#include "core/PublicData.h"
#include "device/CameraDS.h"
#include "scan/JpegFunctions.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

using bench::CpuSeconds;
using bench::MakeScanner;
using bench::RenderFrames;
using bench::ReplayDevice;

void BM_PreviewDecodedPerSecond(benchmark::State& state) {
    auto sim = MakeScanner();
    if (!sim) {
        state.SkipWithError("no product data");
        return;
    }
    auto frames = RenderFrames(*sim, 25);
    auto replay = std::make_shared<ReplayDevice>(sim, frames);
    SetCaptureDeviceProvider([replay] { return CaptureDeviceList{replay}; });

    double fps = 0, share = 0;
    for (auto _ : state) {
        CCameraDS camera(nullptr, 1);
        if (!camera.OpenCamera(0, false, 1536, 1152)) {
            state.SkipWithError("camera did not open");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto next = t0;
        int decoded = 0;
        cv::Mat frame;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(4)) {
            if (camera.CopyPreviewFrame(frame))
                ++decoded;
            benchmark::DoNotOptimize(frame.data);
            next += std::chrono::milliseconds(40); // the live view's paint period
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fps = decoded / wall;
        share = 100.0 * (CpuSeconds() - cpu0) / wall;
        camera.CloseCamera();
    }
    SetCaptureDeviceProvider(nullptr);
    state.counters["frames_per_s"] = fps;
    state.counters["cpu_percent_of_one_core"] = share;
}

// One 1536 x 1152 sample of the simulated scanner decoded: 0 by the live preview's decoder into a
// kept picture, 1 by the page files' accurate decoder, swapped to blue-green-red as the preview was.
void BM_PreviewSampleDecode(benchmark::State& state) {
    auto sim = MakeScanner();
    if (!sim) {
        state.SkipWithError("no product data");
        return;
    }
    const auto frames = RenderFrames(*sim, 1);
    if (frames.empty()) {
        state.SkipWithError("no preview frame");
        return;
    }
    const auto& sample = frames.front();
    camera::JpegPreviewDecoder decoder;
    cv::Mat picture(1152, 1536, CV_8UC3);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            int w = 0, h = 0;
            if (decoder.decodeBgr(sample.data(), sample.size(), picture.data, 1536, 1152, picture.step, w,
                                  h) != camera::JpegPreviewDecoder::kOk) {
                state.SkipWithError("decode failed");
                break;
            }
            benchmark::DoNotOptimize(picture.data);
        } else {
            int components = 0, w = 0, h = 0;
            unsigned char* pixels = nullptr;
            if (DecodeJpegFromMemory(sample.data(), sample.size(), components, w, h, &pixels) != 0) {
                state.SkipWithError("decode failed");
                break;
            }
            SwapRedBlue24(pixels, w, h);
            benchmark::DoNotOptimize(pixels);
            std::free(pixels);
        }
    }
    state.counters["sample_bytes"] = static_cast<double>(sample.size());
}

} // namespace

BENCHMARK(BM_PreviewSampleDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewDecodedPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
