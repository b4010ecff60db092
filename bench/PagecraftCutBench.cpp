// KP_CutSinglePageWithOpt on a 4608 x 3456 capture with the options the pipeline sends for a single page,
// against the floor of any such cut: one libjpeg-turbo decode of the capture and two encodes of the cut
// page at quality 70, at the same thread count (1, 8 and OpenCV's default; argument 0 is the default).
// The same cut without the text orientation step shows what the rest of the path costs. Prints the
// ratios of the medians of interleaved repetitions at the end.
#include <pagecraft/Pagecraft.h>

#include "MedianTimes.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 4608, kHeight = 3456, kQuality = 70;

struct Fixture {
    std::filesystem::path folder;
    std::string capture, base, destination;
    std::vector<unsigned char> captureBytes;
    cv::Size pageSize;
    cv::Mat pageRgb;

    Fixture() {
        folder = std::filesystem::temp_directory_path() / ("pagecraft-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        KP_AppInitialize((folder.string() + "/").c_str(), folder.string().c_str());
        capture = (folder / "capture.jpg").string();
        base = (folder / "base.jpg").string();
        destination = (folder / "page.jpg").string();
        cv::imwrite(capture, MakeCapture(), {cv::IMWRITE_JPEG_QUALITY, 92});
        std::ifstream in(capture, std::ios::binary);
        captureBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // One cut tells the page size the reference encodes.
        KpProcessOptions options = Options();
        KpPageCorners corners{};
        const int status =
            KP_CutSinglePageWithOpt(capture.c_str(), base.c_str(), destination.c_str(), &options, &corners);
        const cv::Mat page = cv::imread(destination);
        std::printf("cut status %d, page %dx%d\n", status, page.cols, page.rows);
        if (status != 0 || page.empty())
            throw std::runtime_error("the cut found no page in the benchmark capture");
        pageSize = page.size();
        cv::cvtColor(page, pageRgb, cv::COLOR_BGR2RGB);
    }
    ~Fixture() {
        KP_AppRelease();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    static KpProcessOptions Options() {
        KpProcessOptions o = KpDefaultProcessOptions();
        o.ColorMode = 1;
        o.JpegQuality = kQuality;
        o.bRBO = 1;
        return o;
    }

    // A book page under the scanner: dark desk, slightly rotated light page, lines of text-like marks.
    static cv::Mat MakeCapture() {
        cv::Mat image(kHeight, kWidth, CV_8UC3, cv::Scalar(45, 40, 38));
        std::mt19937 rng(7);
        cv::Mat noise(kHeight, kWidth, CV_8UC3);
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
        const std::vector<cv::Point> quad = {{900, 330}, {3750, 380}, {3700, 3150}, {860, 3100}};
        cv::fillConvexPoly(image, quad, cv::Scalar(228, 234, 238), cv::LINE_AA);
        std::uniform_int_distribution<int> word(40, 160), gap(18, 40);
        for (int y = 520; y < 2950; y += 64) {
            for (int x = 1100; x < 3450;) {
                const int w = word(rng);
                const int dy = (x - 1100) / 90; // the text follows the page's slight rotation
                cv::rectangle(image, {x, y + dy}, {std::min(x + w, 3450), y + dy + 26},
                              cv::Scalar(40, 38, 36), cv::FILLED);
                x += w + gap(rng);
            }
        }
        image += noise;
        return image;
    }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

// OpenCV's thread count at start, before any benchmark changes it.
const int kDefaultThreads = cv::getNumThreads();

void SetThreads(const benchmark::State& state) {
    cv::setNumThreads(state.range(0) == 0 ? kDefaultThreads : static_cast<int>(state.range(0)));
}

void RunCut(benchmark::State& state, bool orientation) {
    SetThreads(state);
    Fixture& f = TheFixture();
    KpProcessOptions options = Fixture::Options();
    options.bRBO = orientation ? 1 : 0;
    for (auto _ : state) {
        KpPageCorners corners{};
        const int status = KP_CutSinglePageWithOpt(f.capture.c_str(), f.base.c_str(), f.destination.c_str(),
                                                   &options, &corners);
        if (status != 0)
            state.SkipWithError("cut failed");
        benchmark::DoNotOptimize(corners);
    }
}

void BM_CutSinglePageWithOpt(benchmark::State& state) {
    RunCut(state, true);
}

void BM_CutWithoutOrientation(benchmark::State& state) {
    RunCut(state, false);
}

// The floor: read the capture, decode it once, encode the cut page twice (base output and destination).
void BM_DecodePlusTwoEncodes(benchmark::State& state) {
    SetThreads(state);
    Fixture& f = TheFixture();
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        std::ifstream in(f.capture, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        if (tjDecompress2(decoder, bytes.data(), bytes.size(), pixels.data(), kWidth, 0, kHeight, TJPF_BGR,
                          0) != 0)
            state.SkipWithError("decode failed");
        for (int i = 0; i < 2; ++i) {
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            if (tjCompress2(encoder, f.pageRgb.data, f.pageSize.width, static_cast<int>(f.pageRgb.step),
                            f.pageSize.height, TJPF_RGB, &jpeg, &size, TJSAMP_420, kQuality, 0) != 0)
                state.SkipWithError("encode failed");
            std::ofstream out(i == 0 ? f.base : f.destination, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
            tjFree(jpeg);
        }
    }
    tjDestroy(decoder);
    tjDestroy(encoder);
}

void PrintRatios(const leafscan_bench::MedianTimes& times) {
    for (const char* threads : {"1", "8", "0"}) {
        const std::string suffix = std::string("/") + threads;
        const double floor = times.Median("BM_DecodePlusTwoEncodes" + suffix);
        if (floor <= 0)
            continue;
        const std::string count = std::string(threads) == "0" ? std::to_string(kDefaultThreads) + " (default)"
                                                              : std::string(threads);
        for (const char* name : {"BM_CutSinglePageWithOpt", "BM_CutWithoutOrientation"}) {
            const double cut = times.Median(name + suffix);
            if (cut > 0)
                std::printf(
                    "ratio at %s OpenCV thread(s): %s / (decode + 2 encodes) = %.2f (limit 1.5; medians of "
                    "%zu and %zu runs)\n",
                    count.c_str(), name + 3, cut / floor, times.Runs(name + suffix),
                    times.Runs("BM_DecodePlusTwoEncodes" + suffix));
        }
    }
}

// One, eight and the default number of threads, each repeated so that the ratios come from medians.
void Configure(benchmark::internal::Benchmark* b) {
    b->Arg(1)
        ->Arg(8)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0)
        ->Repetitions(leafscan_bench::kRepetitions);
}

} // namespace

BENCHMARK(BM_CutSinglePageWithOpt)->Apply(Configure);
BENCHMARK(BM_CutWithoutOrientation)->Apply(Configure);
BENCHMARK(BM_DecodePlusTwoEncodes)->Apply(Configure);

int main(int argc, char** argv) {
    leafscan_bench::InitializeInterleaved(argc, argv);
    leafscan_bench::MedianTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    PrintRatios(times);
    benchmark::Shutdown();
    return 0;
}
