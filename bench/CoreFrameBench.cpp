// The solid colour-bar check of the live view on preview-sized and full-sized camera frames: a clean
// frame (every row scanned to its end), a frame whose rows break off early, and a damaged frame.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "core/PictureOps.h"

namespace {

const uint8_t kGreen[3] = {0, 255, 0};

cv::Mat frame(int width, int height, int kind) {
    cv::Mat f(height, width, CV_8UC3, cv::Scalar(40, 60, 80));
    cv::randu(f, cv::Scalar(0, 0, 0), cv::Scalar(200, 200, 200)); // never exactly green
    if (kind == 1) // a green pixel early in every row, then noise
        for (int y = 0; y < height; ++y)
            f.at<cv::Vec3b>(y, 10) = cv::Vec3b(0, 255, 0);
    if (kind == 2) // a damaged bottom band
        f.rowRange(height - 40, height).setTo(cv::Scalar(0, 255, 0));
    return f;
}

void BM_HasSolidColorBar(benchmark::State& state) {
    const cv::Mat f = frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                            static_cast<int>(state.range(2)));
    for (auto _ : state)
        benchmark::DoNotOptimize(HasSolidColorBar(f, kGreen, 20));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.total() * 3 / 2));
}

} // namespace

BENCHMARK(BM_HasSolidColorBar)
    ->ArgNames({"w", "h", "kind"})
    ->Args({1536, 1152, 0})
    ->Args({1536, 1152, 1})
    ->Args({1536, 1152, 2})
    ->Args({4608, 3456, 0})
    ->Args({4608, 3456, 2})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
