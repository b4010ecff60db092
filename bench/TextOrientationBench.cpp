// Speed of text orientation on a captured page of 2852 x 2772 pixels (cut from a 4608 x 3456
// capture of the scene renderer; also at 2382 x 2315), for Latin pages, CJK pages in lines and CJK
// pages in columns, with and without the cut's half copy, at one and eight threads (the call runs
// once for every page a single-page cut produces, so its cost adds to that export's).
#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <map>
#include <utility>

#include "TruthCut.h"
#include "booksim/SceneRenderer.h"
#include "vision/Mocv.h"

namespace {

cv::Mat render_page(int kind, int height) {
    booksim::ensureGuiApplication();
    booksim::SceneOptions o;
    o.seed = 77 + std::uint64_t(kind);
    o.kind = booksim::SceneKind::FlatSheet;
    o.script = kind == 0 ? booksim::Script::Latin : booksim::Script::Cjk;
    o.verticalText = kind == 2;
    o.laser = false;
    o.poseJitter = false;
    const booksim::SceneRenderer r(o);
    // The page as the pipeline gets it: captured at 4608 x 3456 and cut by its corners, then
    // brought to the measured size (a small change of scale).
    cv::Mat p = leafscan_bench::cut_by_corners(r.renderScan(), r.truth().pages.front().corners);
    cv::resize(p, p, cv::Size(height * 2772 / 2852, height), 0, 0, cv::INTER_LINEAR);
    cv::rotate(p, p, cv::ROTATE_90_CLOCKWISE);
    return p;
}

// Rendered once per kind and height: the library calls a benchmark several times while it settles
// the iteration count.
const cv::Mat& page(int kind, int height) {
    static std::map<std::pair<int, int>, cv::Mat> pages;
    cv::Mat& p = pages[{kind, height}];
    if (p.empty())
        p = render_page(kind, height);
    return p;
}

void BM_TextRotation(benchmark::State& state) {
    cv::setNumThreads(int(state.range(2)));
    const cv::Mat& src = page(int(state.range(0)), int(state.range(3)));
    // The half copy the cut hands over with its page (2x2 means of the even rows and columns).
    cv::Mat half;
    if (state.range(1))
        cv::resize(src(cv::Rect(0, 0, src.cols / 2 * 2, src.rows / 2 * 2)), half,
                   cv::Size(src.cols / 2, src.rows / 2), 0, 0, cv::INTER_AREA);
    int found = -1;
    for (auto _ : state) {
        cv::Mat img = src; // not rotated in place: the same input every round
        found = mocv::recog_text_rotation(img, false, half);
        benchmark::DoNotOptimize(found);
    }
    state.counters["turn"] = found;
    cv::setNumThreads(-1);
}
// kind: 0 Latin, 1 CJK in lines, 2 CJK in columns, each page turned a quarter clockwise; half: with
// the cut's half copy (1) or without (0); threads: OpenCV's thread count; height: the page's long
// side before the turn, 2852 as the cut benchmark's page, or 2382, a smaller page whose half copy is
// below the analysis size (read through the other reduction step).
BENCHMARK(BM_TextRotation)
    ->ArgNames({"kind", "half", "threads", "height"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1, 8}, {2852}})
    ->ArgsProduct({{0, 1, 2}, {0}, {1, 8}, {2382}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
