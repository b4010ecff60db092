// Preview frames per second through the camera (streaming thread, stored sample, decode on demand
// when the live view paints) and the process's CPU share of one core meanwhile. The simulated
// scanner's frames are rendered before the clock starts and replayed at 25 per second.
#include "PreviewReplay.h"
#include "camera/JpegPreviewDecoder.h"
#include "camera/sim/SimulatedScanner.h"
#include "core/PublicData.h"
#include "device/CameraDS.h"
#include "scan/JpegFunctions.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using bench::CpuSeconds;
using bench::MakeScanner;
using bench::RenderFrames;
using bench::ReplayDevice;
using bench::ThreadCpuSeconds;

// Arg 0: the consumer asks on each new sample, as the live view repaints on the grabber's frame
// message (the figure). Arg 1: it asks on a 40 ms clock of its own, so that some asks find no new
// sample (a repaint: the frame handed again from the camera's own picture) and some samples are
// never asked for.
// frames_per_s counts frames handed on that are new to the consumer; asks_per_s every frame given.
void BM_PreviewDecodedPerSecond(benchmark::State& state) {
    const bool ownClock = state.range(0) == 1;
    auto sim = MakeScanner();
    if (!sim) {
        state.SkipWithError("no product data");
        return;
    }
    auto frames = RenderFrames(*sim, 25);
    auto replay = std::make_shared<ReplayDevice>(sim, frames);
    SetCaptureDeviceProvider([replay] { return CaptureDeviceList{replay}; });

    double fps = 0, asks = 0, share = 0, consumer = 0;
    for (auto _ : state) {
        CCameraDS camera(nullptr, 1);
        if (!camera.OpenCamera(0, false, 1536, 1152)) {
            state.SkipWithError("camera did not open");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double cpu0 = CpuSeconds();
        const double consumer0 = ThreadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto next = t0;
        int handed = 0, given = 0;
        std::uint64_t seen = replay->delivered(), lastHanded = seen;
        cv::Mat frame; // kept from one ask to the next, as the live view keeps its pictures
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(4)) {
            if (ownClock) {
                next += std::chrono::milliseconds(40);
                std::this_thread::sleep_until(next);
            } else {
                seen = replay->waitForFrame(seen, std::chrono::milliseconds(200));
            }
            const std::uint64_t stored = replay->delivered();
            if (camera.CopyPreviewFrame(frame)) {
                ++given;
                if (stored != lastHanded)
                    ++handed;
                lastHanded = stored;
            }
            benchmark::DoNotOptimize(frame.data);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fps = handed / wall;
        asks = given / wall;
        share = 100.0 * (CpuSeconds() - cpu0) / wall;
        consumer = 100.0 * (ThreadCpuSeconds() - consumer0) / wall;
        camera.CloseCamera();
    }
    SetCaptureDeviceProvider(nullptr);
    state.counters["frames_per_s"] = fps;
    state.counters["asks_per_s"] = asks;
    state.counters["cpu_percent_of_one_core"] = share;
    // The part of it spent on the consumer's thread (decoding and handing on); the rest is the
    // streaming thread and anything else of the process.
    state.counters["consumer_cpu_percent"] = consumer;
}

// The sample re-encoded with 4:2:2 chroma at the same quality, as many MJPEG cameras send it (the
// simulated scanner sends 4:2:0); empty when that fails.
std::vector<std::uint8_t> As422(const std::vector<std::uint8_t>& sample) {
    std::vector<std::uint8_t> out;
    tjhandle d = tjInitDecompress();
    tjhandle c = tjInitCompress();
    std::vector<unsigned char> pixels(1536 * 1152 * 3);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (d && c &&
        tjDecompress2(d, sample.data(), sample.size(), pixels.data(), 1536, 0, 1152, TJPF_BGR, 0) == 0 &&
        tjCompress2(c, pixels.data(), 1536, 0, 1152, TJPF_BGR, &jpeg, &size, TJSAMP_422, 80, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    if (c)
        tjDestroy(c);
    if (d)
        tjDestroy(d);
    return out;
}

// One 1536 x 1152 sample of the simulated scanner decoded: 0 by the live preview's decoder into a
// kept picture, 1 by the page files' accurate decoder, swapped to blue-green-red as the preview was;
// 2 as 0, with the sample re-encoded 4:2:2.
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
    const auto sample = state.range(0) == 2 ? As422(frames.front()) : frames.front();
    if (sample.empty()) {
        state.SkipWithError("no 4:2:2 sample");
        return;
    }
    camera::JpegPreviewDecoder decoder;
    cv::Mat picture(1152, 1536, CV_8UC3);
    for (auto _ : state) {
        if (state.range(0) != 1) {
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

BENCHMARK(BM_PreviewSampleDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewDecodedPerSecond)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
