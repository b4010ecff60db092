// The live preview's cost. Its floor is TurboJPEG's fast-transform decode of each whole 1536 x 1152
// sample, measured in the same run: the live path (the camera's streaming thread and stored sample,
// the decode at the scale the view needs, and the paint of the live preview control without
// detection) is reported as its CPU share of one core at 25 frames per second against 25 of those
// decodes a second. Also: the camera layer alone, each stage of a frame's way to the screen, and one
// sample's decode by kind. The simulated scanner's frames are rendered before the clock starts and
// replayed at 25 per second.
#include "PreviewReplay.h"
#include "PreviewWindow.h"
#include "UiTestHarness.h"
#include "camera/JpegPreviewDecoder.h"
#include "camera/sim/SimulatedScanner.h"
#include "core/PictureOps.h"
#include "core/PublicData.h"
#include "core/SharedValues.h"
#include "device/CameraDS.h"
#include "device/PreviewCameraControl.h"
#include "scan/JpegFunctions.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QImage>
#include <QPainter>

#include <opencv2/imgproc.hpp>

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
using Decoder = camera::JpegPreviewDecoder;

constexpr int kWidth = 1536, kHeight = 1152, kFps = 25;

// The samples every benchmark of this file decodes: 25 frames of the simulated scanner, rendered once.
const std::vector<std::vector<std::uint8_t>>& Samples() {
    static const std::vector<std::vector<std::uint8_t>> samples = [] {
        auto sim = MakeScanner();
        return sim ? RenderFrames(*sim, 25) : std::vector<std::vector<std::uint8_t>>{};
    }();
    return samples;
}

// The replayed camera the live benchmarks open: the samples streamed again at 25 a second, the
// simulated scanner that rendered them answering the camera's commands. Null without product data.
std::shared_ptr<ReplayDevice> InstallReplayCamera() {
    auto sim = MakeScanner();
    if (!sim || Samples().empty())
        return nullptr;
    auto replay = std::make_shared<ReplayDevice>(sim, Samples());
    SetCaptureDeviceProvider([replay] { return CaptureDeviceList{replay}; });
    return replay;
}

// The floor: whole-size decodes by tjDecompress2 with the fast transform (its default upsampling)
// into blue-green-red rows, of the samples in turn, 25 a second for `seconds` as the live path
// decodes them (so that both find the caches as a frame period leaves them); the CPU share of one
// core this thread spent on them.
double FloorPercent(const std::vector<std::vector<std::uint8_t>>& samples, double seconds) {
    tjhandle tj = tjInitDecompress();
    if (tj == nullptr)
        return 0;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
    double spent = 0;
    int decoded = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    for (std::size_t i = 0; std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds);
         ++i) {
        const auto& s = samples[i % samples.size()];
        const double c0 = ThreadCpuSeconds();
        if (tjDecompress2(tj, s.data(), s.size(), pixels.data(), kWidth, 0, kHeight, TJPF_BGR,
                          TJFLAG_FASTDCT) == 0)
            ++decoded;
        spent += ThreadCpuSeconds() - c0;
        benchmark::DoNotOptimize(pixels.data());
        next += std::chrono::milliseconds(1000 / kFps);
        std::this_thread::sleep_until(next);
    }
    tjDestroy(tj);
    return decoded > 0 ? 100.0 * kFps * spent / decoded : 0;
}

// Arg: the view's width (its height three quarters of it), which sets the decode's reduction. The
// consumer paints on each new sample, as the live view repaints on the grabber's frame message, in
// the source-picture style (no outlines) without automatic capture, into a kept picture of the view's
// size. The floor is measured for two seconds just before and just after on this thread; its mean
// is the reference. frames_per_s counts paints of a new frame; live_percent is the process's CPU
// share of one core, floor_percent that of 25 floor decodes a second, and ratio the one over the
// other.
void BM_LivePreview(benchmark::State& state) {
    const int viewWidth = static_cast<int>(state.range(0)), viewHeight = viewWidth * 3 / 4;
    ui::testing::EnsureApplication();
    const auto replay = InstallReplayCamera();
    if (!replay) {
        state.SkipWithError("no product data");
        return;
    }
    const auto& samples = Samples();
    g_bNoLaser = 1;
    g_ScanStyle = 3;
    cv::setNumThreads(1);

    double fps = 0, live = 0, paint = 0, floor = 0;
    int reduction = 0;
    for (auto _ : state) {
        const double floorBefore = FloorPercent(samples, 2);
        double wall = 0, cpu = 0, paintCpu = 0;
        int painted = 0;
        {
            bench::PreviewWindow window(viewWidth, viewHeight);
            PreviewCameraControl* control = window.OpenControl();
            if (!control) {
                state.SkipWithError("camera did not open");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double cpu0 = CpuSeconds(), paint0 = ThreadCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            std::uint64_t seen = replay->delivered(), lastPainted = seen;
            while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(4)) {
                seen = replay->waitForFrame(seen, std::chrono::milliseconds(200));
                const std::uint64_t stored = replay->delivered();
                window.Paint();
                benchmark::DoNotOptimize(window.Canvas().constBits());
                if (control->FailedCopies() == 0 && stored != lastPainted)
                    ++painted;
                lastPainted = stored;
            }
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            cpu = CpuSeconds() - cpu0;
            paintCpu = ThreadCpuSeconds() - paint0;
            reduction = control->LastGoodFrameReduction();
            window.DestroyWindow();
        }
        const double floorAfter = FloorPercent(samples, 2);
        fps = painted / wall;
        live = 100.0 * cpu / wall;
        paint = 100.0 * paintCpu / wall;
        floor = (floorBefore + floorAfter) / 2;
    }
    SetCaptureDeviceProvider(nullptr);
    state.counters["frames_per_s"] = fps;
    state.counters["reduction"] = reduction;
    state.counters["live_percent"] = live;
    // The part of it on the painting thread (decode, damage test, scaling, paint); the rest is the
    // streaming thread and anything else of the process.
    state.counters["paint_thread_percent"] = paint;
    state.counters["floor_percent"] = floor;
    state.counters["ratio"] = floor > 0 ? live / floor : 0;
}

// Each stage of a frame's way to a view of the given width (height three quarters of it), in
// milliseconds a frame, over the samples in turn: the decode at the view's reduction, the damage
// test, the scaling to the view (none when the reduced frame has the view's size), the fourth byte,
// and the paint 1:1 into a kept picture. The live preview control runs the same calls.
void BM_LiveStages(benchmark::State& state) {
    const int viewWidth = static_cast<int>(state.range(0)), viewHeight = viewWidth * 3 / 4;
    ui::testing::EnsureApplication();
    const auto& samples = Samples();
    if (samples.empty()) {
        state.SkipWithError("no product data");
        return;
    }
    cv::setNumThreads(1);
    const int reduction = Decoder::reductionFor(kWidth, kHeight, viewWidth, viewHeight);
    const cv::Size reduced(Decoder::reducedSide(kWidth, reduction), Decoder::reducedSide(kHeight, reduction));
    const cv::Size view(viewWidth, viewHeight);
    const std::uint8_t grey[3] = {128, 128, 128};
    Decoder decoder;
    cv::Mat frame(reduced, CV_8UC3), scaled, shown;
    QImage canvas(viewWidth, viewHeight, QImage::Format_ARGB32_Premultiplied);
    double spent[5] = {};
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& s = samples[next++ % samples.size()];
        auto t = std::chrono::steady_clock::now();
        auto lap = [&](int stage) {
            const auto now = std::chrono::steady_clock::now();
            spent[stage] += std::chrono::duration<double, std::milli>(now - t).count();
            t = now;
        };
        int w = 0, h = 0;
        if (decoder.decodeBgrReduced(s.data(), s.size(), reduction, frame.data, kWidth, kHeight, frame.step,
                                     w, h) != Decoder::kOk) {
            state.SkipWithError("decode failed");
            break;
        }
        lap(0);
        benchmark::DoNotOptimize(HasSolidColorBar(frame, grey, Decoder::reducedSide(5, reduction),
                                                  Decoder::reducedSide(512, reduction)));
        lap(1);
        const cv::Mat* source = &frame;
        if (view != reduced) {
            cv::resize(frame, scaled, view, 0, 0, cv::INTER_LINEAR);
            source = &scaled;
        }
        lap(2);
        cv::cvtColor(*source, shown, cv::COLOR_BGR2BGRA);
        lap(3);
        {
            QPainter painter(&canvas);
            painter.drawImage(QRect(0, 0, viewWidth, viewHeight),
                              QImage(shown.data, shown.cols, shown.rows, static_cast<qsizetype>(shown.step),
                                     QImage::Format_RGB32));
        }
        benchmark::DoNotOptimize(canvas.constBits());
        lap(4);
    }
    const char* names[5] = {"decode_ms", "damage_test_ms", "scale_ms", "fourth_byte_ms", "paint_ms"};
    for (int i = 0; i < 5; ++i)
        state.counters[names[i]] = spent[i] / static_cast<double>(state.iterations());
    state.counters["reduction"] = reduction;
}

// The camera layer alone: streaming thread, stored sample, decode at 1/range(1) on demand.
// Arg 0: the consumer asks on each new sample, as the live view repaints on the grabber's frame
// message. Arg 1: it asks on a 40 ms clock of its own, so that some asks find no new sample (a
// repaint: the frame handed again from the camera's own picture) and some samples are never asked
// for. frames_per_s counts frames handed on that are new to the consumer; asks_per_s every frame given.
void BM_PreviewDecodedPerSecond(benchmark::State& state) {
    const bool ownClock = state.range(0) == 1;
    const int reduction = static_cast<int>(state.range(1));
    const auto replay = InstallReplayCamera();
    if (!replay) {
        state.SkipWithError("no product data");
        return;
    }

    double fps = 0, asks = 0, share = 0, consumer = 0;
    for (auto _ : state) {
        CCameraDS camera(nullptr, 1);
        if (!camera.OpenCamera(0, false, kWidth, kHeight)) {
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
            if (camera.CopyPreviewFrame(frame, reduction)) {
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
    std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (d && c &&
        tjDecompress2(d, sample.data(), sample.size(), pixels.data(), kWidth, 0, kHeight, TJPF_BGR, 0) == 0 &&
        tjCompress2(c, pixels.data(), kWidth, 0, kHeight, TJPF_BGR, &jpeg, &size, TJSAMP_422, 80, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    if (c)
        tjDestroy(c);
    if (d)
        tjDestroy(d);
    return out;
}

// One 1536 x 1152 sample of the simulated scanner decoded, over and over (so with warm caches). Arg 0,
// the kind: 0 by the live preview's decoder into a kept picture, 1 by the page files' accurate
// decoder, swapped to blue-green-red as the preview was, 2 as 0 with the sample re-encoded 4:2:2,
// 3 the floor's decode (tjDecompress2, fast transform). Arg 1: the reduction (the live decoder's
// kinds only).
void BM_PreviewSampleDecode(benchmark::State& state) {
    const auto& samples = Samples();
    if (samples.empty()) {
        state.SkipWithError("no preview frame");
        return;
    }
    const int kind = static_cast<int>(state.range(0)), reduction = static_cast<int>(state.range(1));
    const auto sample = kind == 2 ? As422(samples.front()) : samples.front();
    if (sample.empty()) {
        state.SkipWithError("no 4:2:2 sample");
        return;
    }
    Decoder decoder;
    tjhandle tj = tjInitDecompress();
    cv::Mat picture(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        if (kind == 0 || kind == 2) {
            int w = 0, h = 0;
            if (decoder.decodeBgrReduced(sample.data(), sample.size(), reduction, picture.data, kWidth,
                                         kHeight, picture.step, w, h) != Decoder::kOk) {
                state.SkipWithError("decode failed");
                break;
            }
        } else if (kind == 3) {
            if (tjDecompress2(tj, sample.data(), sample.size(), picture.data, kWidth, 0, kHeight, TJPF_BGR,
                              TJFLAG_FASTDCT) != 0) {
                state.SkipWithError("decode failed");
                break;
            }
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
        benchmark::DoNotOptimize(picture.data);
    }
    tjDestroy(tj);
    state.counters["sample_bytes"] = static_cast<double>(sample.size());
}

} // namespace

BENCHMARK(BM_PreviewSampleDecode)
    ->ArgNames({"kind", "reduction"})
    ->Args({3, 1})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({0, 4})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveStages)
    ->ArgName("view")
    ->Arg(384)
    ->Arg(768)
    ->Arg(1280)
    ->Arg(1536)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewDecodedPerSecond)
    ->ArgNames({"clock", "reduction"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_LivePreview)
    ->ArgName("view")
    ->Arg(768)
    ->Arg(1536)
    ->Arg(1280)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_MAIN();
