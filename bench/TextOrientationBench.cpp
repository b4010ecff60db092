// Speed of text orientation on a captured page of 2852 x 2772 pixels (cut from a 4608 x 3456
// capture of the scene renderer; also at 2382 x 2315), for Latin pages, CJK pages in lines and CJK
// pages in columns and CJK forms, with and without the cut's half copy, at one and eight threads (the call
// runs once for every page a single-page cut produces, so its cost adds to that export's, which has the
// target; these are its figures).
#include "Harness.h"

#include <string>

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
    if (kind == 3)
        o.layout = booksim::PageLayout::Form;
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

// Rendered once per kind and height.
const cv::Mat& page(int kind, int height) {
    static std::map<std::pair<int, int>, cv::Mat> pages;
    cv::Mat& p = pages[{kind, height}];
    if (p.empty())
        p = render_page(kind, height);
    return p;
}

} // namespace

// kind: 0 Latin, 1 CJK in lines, 2 CJK in columns, 3 a CJK form of ruled boxes (whose few lines leave
// the turn to the characters' shapes), each page turned a quarter clockwise; with the cut's
// half copy or without; at one and eight OpenCV threads; the page's long side before the turn 2852 as
// the cut benchmark's page, or 2382, a smaller page whose half copy is below the analysis size (read
// through the other reduction step).
int main() {
    using namespace leafscan_bench;
    Table table("vision_orientation_bench");
    const char* kinds[] = {"Latin", "CJK in lines", "CJK in columns", "CJK form"};
    for (int height : {2852, 2382})
        for (int kind = 0; kind < 4; ++kind)
            for (int withHalf = 0; withHalf < (height == 2852 ? 2 : 1); ++withHalf)
                for (int threads : {1, 8}) {
                    cv::setNumThreads(threads);
                    const cv::Mat& src = page(kind, height);
                    // The half copy the cut hands over with its page (2x2 means of the even rows and
                    // columns).
                    cv::Mat half;
                    if (withHalf)
                        cv::resize(src(cv::Rect(0, 0, src.cols / 2 * 2, src.rows / 2 * 2)), half,
                                   cv::Size(src.cols / 2, src.rows / 2), 0, 0, cv::INTER_AREA);
                    int found = -1;
                    const FigureResult r = RunRepeated(Timed([&] {
                        cv::Mat img = src; // not rotated in place: the same input every round
                        found = mocv::recog_text_rotation(img, false, half);
                        Keep(found);
                    }));
                    table.Note(std::string(kinds[kind]) + ", long side " + std::to_string(height) +
                               (withHalf ? ", with the half copy" : "") + ", " + std::to_string(threads) +
                               " thread(s): " + Decimal(r.figure.median * 1e3, 1) + " ms, turn " +
                               std::to_string(found));
                }
    cv::setNumThreads(-1);
    table.Finish();
    return 0;
}
