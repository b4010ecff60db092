// Speed of the page-vision library: live calls on 1536 x 1152 frames, each colour filter on a
// 20-megapixel page, and the libjpeg-turbo decode of that page as the yardstick; the page cut's
// perspective warp of a 2852 x 2772 page out of a 4608 x 3456 capture. The live calls run on
// one thread (OpenCV's pool set to 1); the decode and the filters run at one thread and at OpenCV's
// default count (argument "threads" 0), so the ratios compare like with like.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include "Fixtures.h"
#include "PerspectiveWarp.h"
#include "vision/Mocv.h"

namespace {

const cv::Mat& frame() {
    static const cv::Mat f = fixtures::on_mat(fixtures::text_page(900, 1150, 3), {1536, 1152},
                                              {{{340, 20}, {300, 1120}, {1200, 60}, {1240, 1100}}}, 5);
    return f;
}

// A spread: two pages meeting at a darker gutter.
const cv::Mat& spread() {
    static const cv::Mat s = [] {
        cv::Mat a = fixtures::text_page(600, 900, 1), b = fixtures::text_page(600, 900, 2);
        cv::Mat both;
        cv::hconcat(a, b, both);
        for (int x = 560; x < 640; ++x) {
            const double d = std::abs(x - 600) / 40.0;
            both.col(x) *= 0.45 + 0.55 * d;
        }
        return fixtures::on_mat(both, {1536, 1152}, {{{168, 126}, {168, 1026}, {1368, 126}, {1368, 1026}}},
                                3);
    }();
    return s;
}

struct Page20 {
    cv::Mat img;
    std::vector<uchar> jpeg;
};

const Page20& page20() {
    static const Page20 p = [] {
        Page20 r;
        r.img = fixtures::doc_scene(5472, 3648, 9, 0.3).img; // 19.96 megapixels
        cv::imencode(".jpg", r.img, r.jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
        return r;
    }();
    return p;
}

void single_thread() {
    cv::setNumThreads(1);
}

// OpenCV's thread count at start, before any benchmark changes it.
const int kDefaultThreads = cv::getNumThreads();

void threads_of(const benchmark::State& st, int index) {
    cv::setNumThreads(st.range(index) == 0 ? kDefaultThreads : int(st.range(index)));
}

void BM_TurboJpegDecode20MP(benchmark::State& st) {
    threads_of(st, 0);
    const auto& p = page20();
    tjhandle h = tjInitDecompress();
    int w = 0, hh = 0, sub = 0, cs = 0;
    tjDecompressHeader3(h, p.jpeg.data(), p.jpeg.size(), &w, &hh, &sub, &cs);
    cv::Mat out(hh, w, CV_8UC3);
    for (auto _ : st) {
        if (tjDecompress2(h, p.jpeg.data(), p.jpeg.size(), out.data, w, int(out.step), hh, TJPF_BGR, 0) != 0)
            st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data);
    }
    tjDestroy(h);
}
BENCHMARK(BM_TurboJpegDecode20MP)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ColorFilter20MP(benchmark::State& st) {
    threads_of(st, 1);
    const auto& p = page20();
    mocv::_ColorFilterParams params;
    params.nFilterType = int(st.range(0));
    cv::Mat dst;
    for (auto _ : st) {
        mocv::color_filter(p.img, dst, params);
        benchmark::DoNotOptimize(dst.data);
    }
}
// ColorMode 1..7 -> filter types 2, 13, 9 (11), 3, 5 (21), 14, 18.
BENCHMARK(BM_ColorFilter20MP)
    ->ArgNames({"type", "threads"})
    ->ArgsProduct({{2, 13, 9, 11, 3, 5, 21, 14, 18}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The colour call of a single-page cut: ColorMode 1 on the page cut from a 4608 x 3456 capture, with
// the parameters Pagecraft sends, into a fresh picture each time as Pagecraft does.
void BM_ColorFilterCutPage(benchmark::State& st) {
    threads_of(st, 0);
    static const cv::Mat page = fixtures::doc_scene(2852, 2772, 9, 0.3).img;
    mocv::_ColorFilterParams params;
    params.nFilterType = mocv::MOCV_FILTER_COLOR;
    params.bParallel = 1;
    params.bKeepSize = 1;
    params.nSmoothLevel = 3;
    for (auto _ : st) {
        cv::Mat dst;
        mocv::color_filter(page, dst, params);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_ColorFilterCutPage)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_PageKeypointsDetect(benchmark::State& st) {
    single_thread();
    mocv::_CutParams p;
    p.bMultiPage = uint8_t(st.range(0));
    for (auto _ : st) {
        // The FromData exports copy the frame once; count that copy in.
        cv::Mat copy = frame().clone();
        mocv::page_keypoints_detect(copy, p);
        benchmark::DoNotOptimize(p.quads.data());
    }
}
BENCHMARK(BM_PageKeypointsDetect)->ArgName("multi")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DetectSeam(benchmark::State& st) {
    single_thread();
    float x1, y1, x2, y2;
    for (auto _ : st) {
        cv::Mat copy = spread().clone();
        mocv::detect_book_center_line_in_half_page_mode(copy, x1, y1, x2, y2);
        benchmark::DoNotOptimize(x1);
    }
}
BENCHMARK(BM_DetectSeam)->Unit(benchmark::kMillisecond);

void BM_PageTurnUpdate(benchmark::State& st) {
    single_thread();
    mocv::init_page_turning(frame(), mocv::SCAN_DEVICE_TYPE_0);
    for (auto _ : st) {
        cv::Mat copy = frame().clone();
        benchmark::DoNotOptimize(mocv::has_detect_page_turning(copy));
    }
}
BENCHMARK(BM_PageTurnUpdate)->Unit(benchmark::kMillisecond);

// The page cut's warp with and without its half copy, at 1 and 8 threads: the page and capture sizes
// of the cut benchmark, a slightly turned page seen a little off square.
void BM_PerspectiveWarpPage(benchmark::State& st) {
    threads_of(st, 1);
    static const cv::Mat capture = [] {
        cv::Mat c(3456, 4608, CV_8UC3);
        cv::randu(c, 0, 256);
        return c;
    }();
    const cv::Size out(2852, 2772);
    const std::vector<cv::Point2f> page{{0, 0},
                                        {float(out.width - 1), 0},
                                        {float(out.width - 1), float(out.height - 1)},
                                        {0, float(out.height - 1)}};
    const std::vector<cv::Point2f> corners{{900, 330}, {3750, 380}, {3700, 3150}, {860, 3100}};
    const cv::Matx33d M(cv::getPerspectiveTransform(page, corners));
    cv::Mat dst, half;
    for (auto _ : st) {
        mocv::detail::warp_perspective_linear(capture, dst, M, out, st.range(0) ? &half : nullptr);
        benchmark::DoNotOptimize(dst.data);
    }
}
// The minimum of the repetitions besides the median: the machine this runs on is shared.
BENCHMARK(BM_PerspectiveWarpPage)
    ->ArgNames({"half", "threads"})
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
