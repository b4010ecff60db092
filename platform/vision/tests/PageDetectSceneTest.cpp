// Pages printed dark to their edge, as dark as the mat, from the scene renderer at a reduced size: the
// cut finds each page by the borders and corners that show, not by its light parts alone.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <ostream>
#include <string>

#include "booksim/SceneRenderer.h"
#include "vision/Mocv.h"

namespace {

using booksim::SceneKind;

struct BleedCase {
    const char* name;
    SceneKind kind;
    std::uint64_t seed; // the layouts named
    int jpeg;           // quality the capture went through, 0 for none
    double limit;       // mean corner distance allowed, share of the diagonal
};

// A spread's quad is its book's outline, which takes in the page stack's sides: a looser limit.
const BleedCase kCases[] = {
    {"title_block_and_side_panel", SceneKind::FlatSheet, 1, 0, 0.003},
    {"cut_out_photograph", SceneKind::FlatSheet, 6, 0, 0.003},
    {"slanted_photograph_edge", SceneKind::FlatSheet, 7, 85, 0.003},
    {"band_from_top_to_bottom", SceneKind::FlatSheet, 12, 0, 0.003},
    {"band_from_side_to_side", SceneKind::FlatSheet, 14, 85, 0.003},
    {"two_dark_areas", SceneKind::FlatSheet, 15, 85, 0.003},
    {"spread", SceneKind::OpenBook, 1, 0, 0.01},
    {"spread_jpeg", SceneKind::OpenBook, 2, 85, 0.01},
};

void PrintTo(const BleedCase& c, std::ostream* os) {
    *os << c.name;
}

booksim::SceneOptions options(const BleedCase& c) {
    booksim::SceneOptions o;
    o.seed = c.seed;
    o.kind = c.kind;
    o.darkBleed = true;
    o.curvature = 0.3;
    o.laser = false;
    o.captureSize = {1152, 864};
    o.jpegQuality = c.jpeg;
    // A spread's outline takes in the stack of sheets beside its pages, which a varied book fans out
    // by up to several millimetres: the nominal book keeps the spread cases about the dark print alone.
    o.variedGeometry = c.kind != SceneKind::OpenBook;
    return o;
}

// The truth's outline (a sheet, or a spread's outer corners) in the library's order TL, BL, TR, BR.
mocv::PageQuad outline(const booksim::GroundTruth& t) {
    const auto& p = t.pages;
    const booksim::Quad q =
        p.size() == 2 ? booksim::Quad{p[0].corners[0], p[1].corners[1], p[1].corners[2], p[0].corners[3]}
                      : p[0].corners;
    auto f = [](const cv::Point2d& d) { return cv::Point2f(float(d.x), float(d.y)); };
    return {f(q[0]), f(q[3]), f(q[1]), f(q[2])};
}

// Mean corner distance as a share of the diagonal, corners matched by their place in the picture (a
// turned page's content corners are not the picture's).
double corner_error(const mocv::PageQuad& found, const mocv::PageQuad& truth) {
    const int cw[4] = {0, 2, 3, 1};
    double best = 1e18;
    for (int shift = 0; shift < 4; ++shift) {
        double s = 0;
        for (int i = 0; i < 4; ++i)
            s += cv::norm(found[cw[i]] - truth[cw[(i + shift) % 4]]);
        best = std::min(best, s / 4);
    }
    return best / cv::norm(truth[3] - truth[0]);
}

} // namespace

class DarkToTheEdge : public ::testing::TestWithParam<BleedCase> {};

TEST_P(DarkToTheEdge, SingleCutFindsThePageByItsCorners) {
    const BleedCase& c = GetParam();
    booksim::ensureGuiApplication();
    const booksim::SceneRenderer r(options(c));
    mocv::_CutParams p;
    cv::Mat cut;
    mocv::single_cut_pipeline(r.renderScan(), cut, p);
    ASSERT_EQ(p.quads.size(), 1u) << "a page whose corners and sides show is found";
    EXPECT_LT(corner_error(p.quads[0], outline(r.truth())), c.limit);
    EXPECT_FALSE(cut.empty());
}

// Where print cuts the page's light parts in two, the live view still frames one page, in either mode.
TEST_P(DarkToTheEdge, LiveViewFramesOnePage) {
    const BleedCase& c = GetParam();
    booksim::ensureGuiApplication();
    const booksim::SceneRenderer r(options(c));
    const cv::Mat frame = r.renderPreview();
    const mocv::PageQuad truth = outline(r.truth().scaledTo(frame.size()));
    for (const uint8_t multi : {0, 1}) {
        mocv::_CutParams p;
        p.bMultiPage = multi;
        mocv::page_keypoints_detect(frame, p);
        ASSERT_EQ(p.quads.size(), 1u) << "multi " << int(multi);
        EXPECT_LT(corner_error(p.quads[0], truth), 2 * c.limit) << "multi " << int(multi);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, DarkToTheEdge, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The sheets under a spread's outer pages fan out beside them, lighter than the mat, by several
// millimetres in a varied book: the cut's outer corners are the top pages' own, inside the fans, in a
// full-resolution capture and in the live view, the book turned a quarter (as tall as a sheet, its head
// and tail bowing to the gutter) or round too, and with dark print hiding most of a fan. Asked for the
// book's outline, the cut takes in the fans: each outer corner lies outside its page's own.
TEST(SpreadBesideItsStacks, OuterCornersAreTheTopPagesCorners) {
    struct Case {
        double fanMm;
        int sheets, quarterTurns;
        bool darkPrint;
    };
    booksim::ensureGuiApplication();
    for (const Case c : {Case{9, 10, 0, false}, Case{6, 0, 2, false}, Case{12, 6, 0, false},
                         Case{9, 10, 1, false}, Case{9, 10, 3, false}, Case{9, 10, 1, true}}) {
        SCOPED_TRACE("fan " + std::to_string(c.fanMm) + " mm, " + std::to_string(c.sheets) + " sheets, " +
                     std::to_string(c.quarterTurns) + " quarter turns" + (c.darkPrint ? ", dark print" : ""));
        booksim::SceneOptions o;
        o.seed = 31;
        o.kind = SceneKind::OpenBook;
        o.curvature = 0.5;
        o.laser = false;
        o.captureSize = {2304, 1728};
        o.variedGeometry = false;
        o.quarterTurns = c.quarterTurns;
        o.bookShape.fanMm = c.fanMm;
        o.bookShape.fanSheets = c.sheets;
        o.darkBleed = c.darkPrint;
        const booksim::SceneRenderer r(o);
        mocv::_CutParams p;
        cv::Mat cut;
        mocv::single_cut_pipeline(r.renderScan(), cut, p);
        ASSERT_EQ(p.quads.size(), 1u);
        const mocv::PageQuad pages = outline(r.truth());
        EXPECT_LT(corner_error(p.quads[0], pages), 0.003);
        mocv::_CutParams book;
        book.bBookOutline = 1;
        mocv::single_cut_pipeline(r.renderScan(), cut, book);
        ASSERT_EQ(book.quads.size(), 1u);
        // Each outline corner lies beyond its page's corner, across the fore-edge (the picture's left
        // and right sides, or its top and bottom for a book turned a quarter), by half a millimetre at
        // least (a page is some 200 mm high).
        const double mm = std::min(cv::norm(pages[1] - pages[0]), cv::norm(pages[2] - pages[0])) / 200;
        const bool turned = c.quarterTurns % 2 == 1;
        for (size_t k = 0; k < 4; ++k) {
            const cv::Point2f q = book.quads[0][k];
            const cv::Point2f page = *std::min_element(pages.begin(), pages.end(), [&](auto a, auto b) {
                return cv::norm(a - q) < cv::norm(b - q);
            });
            // Corners 0 and 1 are the picture's left ones, 0 and 2 its top ones.
            const double beyond =
                turned ? (k % 2 == 0 ? -1 : 1) * (q.y - page.y) : (k < 2 ? -1 : 1) * (q.x - page.x);
            EXPECT_GT(beyond, 0.5 * mm) << "corner " << k;
        }
        const cv::Mat frame = r.renderPreview();
        mocv::_CutParams live;
        mocv::page_keypoints_detect(frame, live);
        ASSERT_EQ(live.quads.size(), 1u);
        EXPECT_LT(corner_error(live.quads[0], outline(r.truth().scaledTo(frame.size()))), 0.004);
    }
}

// A spread with dark print to its edges, laid as the quality bench lays its scenes.
struct PrintedSpread {
    const char* name;
    std::uint64_t seed;
    int quarterTurns;
    double skew, curvature, unevenness, limit;
    int width = 1152;
};

booksim::SceneOptions options(const PrintedSpread& c) {
    booksim::SceneOptions o;
    o.seed = c.seed;
    o.kind = SceneKind::OpenBook;
    o.darkBleed = true;
    o.quarterTurns = c.quarterTurns;
    o.skewDegrees = c.skew;
    o.curvature = c.curvature;
    o.columns = 2;
    o.lightUnevenness = c.unevenness;
    o.laser = false;
    o.captureSize = {c.width, c.width * 3 / 4};
    return o;
}

// The single-page cut of the spread's capture finds one page whose corners lie within the case's limit.
void ExpectTheOutlineWithinItsLimit(const PrintedSpread& c) {
    SCOPED_TRACE(c.name);
    const booksim::SceneRenderer r(options(c));
    mocv::_CutParams p;
    cv::Mat cut;
    mocv::single_cut_pipeline(r.renderScan(), cut, p);
    ASSERT_EQ(p.quads.size(), 1u);
    EXPECT_LT(corner_error(p.quads[0], outline(r.truth())), c.limit);
}

// Dark print beginning a few millimetres inside a fore-edge leaves only a strip of paper between the
// stack beside it and the print: the stack is read up to the print, and the outer corners are still
// the top pages' own. A spread turned a quarter with such print beside both fore-edges (the book as
// tall as a sheet), and one lying straight whose right page's dark band stops short of its fore-edge
// while a picture reaches the left one's. The picture under the left page's lower corner leaves that
// corner a little less sure: a looser limit there. A picture beginning right at the page's edge beside
// a wide stack (a turned spread at full detail, its upper fore-edge) leaves no paper before the print
// but a strip too narrow to read the paper's level from: the page begins at the step into the print.
TEST(SpreadBesideItsStacks, PrintInsideTheForeEdgesLeavesTheStacksReadable) {
    booksim::ensureGuiApplication();
    for (const PrintedSpread& c :
         {PrintedSpread{"turned, print inside both fore-edges", 30075, 1, -3.5, 0.25, 0.5, 0.003},
          PrintedSpread{"straight, band inside the right fore-edge", 30065, 0, 0.5, 0.5, 0.25, 0.006},
          PrintedSpread{"turned, picture from the upper fore-edge", 30359, 3, 0.5, 0.5, 0.25, 0.003, 2304}}) {
        ExpectTheOutlineWithinItsLimit(c);
    }
}

// Dark print running to a turned spread's head or tail hides that side next to a corner, where the
// side bows to the gutter: a line along the rest of it meets the fore-edge out on the mat. Where a strip
// of paper along the fore-edge runs to the corner, the corner is where that strip ends, within a few
// pixels of the page's own: a picture over the top of the left page (reaching its head beside the
// upper fore-edge), and a text block down the right page's tail beside the lower fore-edge.
TEST(SpreadBesideItsStacks, ACornerHiddenBesideTheHeadEndsTheStripAlongTheForeEdge) {
    booksim::ensureGuiApplication();
    for (const PrintedSpread& c :
         {PrintedSpread{"picture over the head beside the upper fore-edge", 30251, 1, -2.5, 0.5, 0.25, 0.004},
          PrintedSpread{"print down the tail beside the lower fore-edge", 30203, 1, 2.0, 0.5, 0.25, 0.0015,
                        2304}}) {
        ExpectTheOutlineWithinItsLimit(c);
    }
}
