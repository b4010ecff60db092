// The live-view exports on a 1536 x 1152 preview frame, one thread, the raw-frame copy included where the
// export takes one: each must fit a quarter of the 40 ms frame period (page and seam 10 ms, turn 3 ms).
// The page is also found on a frame where a photograph as dark as the desk runs to the page's edge.
#include <pagecraft/Pagecraft.h>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

constexpr int kWidth = 1536, kHeight = 1152;

// An open book on the desk: two pages, a gutter, lines of text.
cv::Mat Frame() {
    cv::Mat frame(kHeight, kWidth, CV_8UC3, cv::Scalar(45, 40, 38));
    const std::vector<cv::Point> book = {{200, 110}, {1340, 130}, {1320, 1050}, {220, 1030}};
    cv::fillConvexPoly(frame, book, cv::Scalar(228, 234, 238), cv::LINE_AA);
    for (int x = 740; x <= 800; ++x) {
        const double d = std::abs(x - 770) / 30.0;
        const auto v = static_cast<uchar>(130 + 100 * d * d);
        cv::line(frame, {x, 125}, {x, 1040}, cv::Scalar(v, v, v));
    }
    for (int y = 220; y < 960; y += 30) {
        cv::line(frame, {300, y}, {700, y}, cv::Scalar(40, 40, 40), 3);
        cv::line(frame, {840, y}, {1240, y}, cv::Scalar(40, 40, 40), 3);
    }
    cv::Mat noise(frame.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(5));
    frame += noise;
    return frame;
}

// The same book with a photograph printed to its lower left edge, about as dark as the desk: its page
// is found by the borders that show.
cv::Mat FrameDarkToTheEdge() {
    cv::Mat frame = Frame();
    const std::vector<cv::Point> photo = {{214, 600}, {600, 596}, {600, 1040}, {220, 1032}};
    cv::Mat shade(frame.size(), CV_8UC3);
    cv::randn(shade, cv::Scalar::all(44), cv::Scalar::all(8));
    cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8U);
    cv::fillConvexPoly(mask, photo, 255, cv::LINE_AA);
    shade.copyTo(frame, mask);
    return frame;
}

std::vector<unsigned char> Rgb(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return std::vector<unsigned char>(rgb.data, rgb.data + rgb.total() * 3); // 1536 * 3 is a multiple of 4
}

void BM_DetectSinglePageFromData(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto data = Rgb(Frame());
    KpProcessOptions options = KpDefaultProcessOptions();
    for (auto _ : state) {
        KpPageCorners corners{};
        if (KP_DetectSinglePageFromData(data.data(), kWidth, kHeight, &corners, &options) != 0)
            state.SkipWithError("no page");
        benchmark::DoNotOptimize(corners);
    }
}

void BM_DetectMultiPageFromData(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto data = Rgb(Frame());
    for (auto _ : state) {
        KpMultiPageCorners pages{};
        KP_DetectMultiPageFromData(data.data(), kWidth, kHeight, &pages, 0);
        benchmark::DoNotOptimize(pages);
    }
}

void BM_DetectSinglePage(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat frame = Frame();
    for (auto _ : state) {
        KpPageCorners corners{};
        KP_DetectSinglePage(&frame, &corners, 100, 0, 0);
        benchmark::DoNotOptimize(corners);
    }
}

void BM_DetectSinglePageDarkToTheEdge(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat frame = FrameDarkToTheEdge();
    for (auto _ : state) {
        KpPageCorners corners{};
        if (KP_DetectSinglePage(&frame, &corners, 100, 0, 0) != 0)
            state.SkipWithError("no page");
        benchmark::DoNotOptimize(corners);
    }
}

void BM_DetectMultiPageDarkToTheEdgeFromData(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto data = Rgb(FrameDarkToTheEdge());
    for (auto _ : state) {
        KpMultiPageCorners pages{};
        KP_DetectMultiPageFromData(data.data(), kWidth, kHeight, &pages, 0);
        if (pages.Count != 1)
            state.SkipWithError("not one page");
        benchmark::DoNotOptimize(pages);
    }
}

void BM_DetectMiddleLine(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat frame = Frame();
    for (auto _ : state) {
        float top[2], bottom[2];
        KP_DetectMiddleLine(frame, top, bottom);
        benchmark::DoNotOptimize(top);
    }
}

void BM_PageTurningDetectFromData_Update(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto data = Rgb(Frame());
    KP_PageTurningDetectFromData_Init(data.data(), kWidth, kHeight, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(KP_PageTurningDetectFromData_Update(data.data(), kWidth, kHeight));
}

} // namespace

BENCHMARK(BM_DetectSinglePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectSinglePageFromData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectMultiPageFromData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectSinglePageDarkToTheEdge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectMultiPageDarkToTheEdgeFromData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectMiddleLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTurningDetectFromData_Update)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
