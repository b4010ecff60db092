// Flattening by edges and by laser lines on generated curved spreads with known flat pages, the
// laser calibration loader, and the curve fitter.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "FlattenModel.h"
#include "PageSurface.h"
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"
#include "vision/LaserCalibrationPin.h"
#include "vision/Mocv.h"

namespace {

const cv::Size kCapture(1152, 864);

// One curved spread, rendered once for the whole file (the renderer is the slow part).
const booksim::RenderedScene& Spread() {
    static const booksim::RenderedScene scene = [] {
        booksim::ensureGuiApplication();
        booksim::SceneOptions o;
        o.seed = 4242;
        o.captureSize = kCapture;
        o.curvature = 1.0;
        o.figures = false;
        o.noiseSigma = 1.0;
        return booksim::renderScene(o);
    }();
    return scene;
}

class TempFolder {
public:
    TempFolder() {
        // TMPDIR is the test's own folder under ctest.
        std::string t = (std::filesystem::temp_directory_path() / "vision_flatten_XXXXXX").string();
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            throw std::runtime_error("no temporary folder");
        path_ = buf.data();
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& n) const { return (path_ / n).string(); }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const mocv::MOCV_Exception& e) {
        return e.code;
    }
    return 0;
}

double Aspect(const cv::Mat& m) {
    return double(m.cols) / m.rows;
}

// Aspect error of the two pages of a flattened spread against the flat truth.
double WorstAspectError(const cv::Mat& out, int split) {
    const auto& truth = Spread().flatPages;
    const double a[2] = {Aspect(out.colRange(0, split)), Aspect(out.colRange(split, out.cols))};
    double worst = 0;
    for (int i = 0; i < 2; ++i)
        worst = std::max(worst, std::abs(a[i] / Aspect(truth[i]) - 1));
    return worst;
}

// Flattens a scene by its edges and expects each page within `limit` of its flat page's proportions.
void ExpectEdgeFlattenKeepsProportions(const booksim::RenderedScene& s, double limit,
                                       const std::string& what) {
    mocv::_DewarpParams p;
    cv::Mat out;
    mocv::dewarp_by_edge_a3(s.capture, out, p);
    ASSERT_GT(p.nSplitCol, 0) << what;
    const cv::Mat pages[2] = {out.colRange(0, p.nSplitCol), out.colRange(p.nSplitCol, out.cols)};
    for (int i = 0; i < 2; ++i)
        EXPECT_LT(std::abs(Aspect(pages[i]) / Aspect(s.flatPages[size_t(i)]) - 1), limit)
            << what << " page " << i;
}

// Mean distance of a dense curve from a truth polyline (by nearest truth point).
double CurveError(const mocv::PointList& curve, const std::vector<cv::Point2d>& truth) {
    double sum = 0;
    for (const auto& p : curve) {
        double best = 1e18;
        for (const auto& q : truth)
            best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
        sum += best;
    }
    return sum / std::max<size_t>(1, curve.size());
}

// The spread's edges turned by degrees about centre, against the content they were found on.
mocv::detail::SpreadEdges TurnedEdges(const mocv::detail::SpreadEdges& found, cv::Point2f centre,
                                      double degrees) {
    const cv::Matx23f m = cv::getRotationMatrix2D(centre, degrees, 1.0);
    mocv::detail::SpreadEdges e = found;
    for (auto& side : e.curves)
        for (auto& curve : side)
            for (auto& p : curve)
                p = cv::Point2f(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2),
                                m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2));
    return e;
}

class LaserCalibrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The calibration of the scanner the spread was taken with.
        WriteFile(dir.file("config.data"), booksim::makeLaserCalibration(Spread().device));
        mocv::load_laser_config(dir.file("config.data"), kCapture.width, kCapture.height);
    }
    void TearDown() override { mocv::release_laser_config(); }
    TempFolder dir;
};

} // namespace

TEST(CurveFitting, PassesThroughPointsAndStaysInSlots) {
    struct Case {
        std::vector<cv::Point2f> pts;
        size_t maxPoints;
    };
    const Case cases[] = {
        {{{0, 10}, {100, 30}, {200, 10}}, 201},             // three points: one per pixel
        {{{300, 50}, {200, 60}, {100, 50}, {0, 40}}, 301},  // right to left
        {{{0, 0}, {5000, 10}, {10000, 0}}, 2500},           // a long edge is capped
        {{{10, 0}, {10, 100}, {12, 200}, {10, 300}}, 2500}, // a vertical border (x not monotonic)
    };
    for (const auto& c : cases) {
        std::vector<cv::Point2f> curve;
        mocv::poly_curve_fitting(c.pts, curve, 0);
        ASSERT_GE(curve.size(), 2u);
        EXPECT_LE(curve.size(), c.maxPoints);
        EXPECT_NEAR(cv::norm(curve.front() - c.pts.front()), 0, 1e-3);
        EXPECT_NEAR(cv::norm(curve.back() - c.pts.back()), 0, 1e-3);
        for (const auto& p : c.pts) {
            double best = 1e9;
            for (const auto& q : curve)
                best = std::min(best, cv::norm(p - q));
            EXPECT_LT(best, 4.0 + 0.004 * curve.size()) << p;
        }
    }
    std::vector<cv::Point2f> curve;
    EXPECT_EQ(CodeOf([&] { mocv::poly_curve_fitting({{1, 1}}, curve, 21); }), mocv::MOCV_ERR_BAD_ARGUMENT);
}

TEST(CurveFitting, SplineIsSmoothBetweenPoints) {
    std::vector<cv::Point2f> curve;
    mocv::poly_curve_fitting({{0, 0}, {50, 20}, {100, 0}}, curve, 0);
    // A natural spline through a symmetric arch peaks at the middle point and does not overshoot.
    float top = 0;
    for (const auto& p : curve)
        top = std::max(top, p.y);
    EXPECT_NEAR(top, 20.f, 0.5f);
    EXPECT_NEAR(curve[curve.size() / 2].y, 20.f, 0.5f);
}

TEST(LaserCalibration, BadFilesRefuseWithCodeAndDropTheOldOne) {
    TempFolder dir;
    const auto good = booksim::makeLaserCalibration(Spread().device);
    WriteFile(dir.file("good.data"), good);
    std::vector<unsigned char> shortFile(good.begin(), good.begin() + 1000);
    WriteFile(dir.file("short.data"), shortFile);
    std::vector<unsigned char> badTrailer = good;
    badTrailer[41496] = 'X';
    WriteFile(dir.file("trailer.data"), badTrailer);
    std::vector<unsigned char> badPlane = good;
    const float seven = 7.f; // plane index of section 0
    std::memcpy(badPlane.data() + 8 + 4, &seven, 4);
    WriteFile(dir.file("plane.data"), badPlane);
    WriteFile(dir.file("empty.data"), {});
    const cv::Mat laser = Spread().laser;
    cv::Mat out;
    mocv::_DewarpParams p;
    for (const std::string name :
         {"", "missing.data", "short.data", "trailer.data", "plane.data", "empty.data"}) {
        mocv::load_laser_config(dir.file("good.data"), kCapture.width, kCapture.height);
        const std::string path = name.empty() ? "" : dir.file(name);
        EXPECT_EQ(CodeOf([&] { mocv::load_laser_config(path, kCapture.width, kCapture.height); }),
                  mocv::MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE)
            << name;
        EXPECT_EQ(CodeOf([&] { mocv::dewarp_by_laser(Spread().capture, laser, out, p); }),
                  mocv::MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE)
            << name;
    }
    mocv::release_laser_config();
}

TEST_F(LaserCalibrationTest, PinKeepsTheCalibrationThroughARelease) {
    mocv::_DewarpParams p;
    cv::Mat out;
    {
        mocv::LaserCalibrationPin pin;
        EXPECT_FALSE(pin.empty());
        // Another thread drops the calibration: this thread's flatten keeps the one it pinned.
        std::thread([] { mocv::release_laser_config(); }).join();
        EXPECT_EQ(CodeOf([&] { mocv::dewarp_by_laser(Spread().capture, Spread().laser, out, p); }), 0);
    }
    EXPECT_EQ(CodeOf([&] { mocv::dewarp_by_laser(Spread().capture, Spread().laser, out, p); }),
              mocv::MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE);
}

TEST(EdgeFlatten, FlattensACurvedSpreadIntoTwoPages) {
    const auto& s = Spread();
    mocv::_DewarpParams p;
    cv::Mat out;
    mocv::dewarp_by_edge_a3(s.capture, out, p);
    ASSERT_FALSE(out.empty());
    EXPECT_GT(p.nSplitCol, out.cols * 2 / 5);
    EXPECT_LT(p.nSplitCol, out.cols * 3 / 5);
    EXPECT_LT(WorstAspectError(out, p.nSplitCol), 0.03);

    // Half-page sides: the left page alone, then the right page alone.
    for (int side : {2, 1}) {
        mocv::_DewarpParams h;
        h.nHalfPageSide = side;
        cv::Mat half;
        mocv::dewarp_by_edge_a3(s.capture, half, h);
        const int expected = side == 2 ? p.nSplitCol : out.cols - p.nSplitCol;
        EXPECT_NEAR(half.cols, expected, 3) << side;
    }
}

// A book turned on the mat and bent more or less: each page must come out with the flat page's
// proportions (width by the arc across the page, height along it), by edges and by laser lines.
TEST(EdgeFlatten, TurnedAndBentBooksKeepThePagesProportions) {
    booksim::ensureGuiApplication();
    struct Case {
        double curvature, skew;
    };
    const Case cases[] = {{0.5, -3.0}, {1.0, 2.5}, {1.5, -1.5}, {1.5, 3.5}};
    TempFolder dir;
    for (const auto& c : cases) {
        booksim::SceneOptions o;
        o.seed = 77 + int(c.curvature * 10);
        o.captureSize = kCapture;
        o.curvature = c.curvature;
        o.skewDegrees = c.skew;
        o.poseJitter = false;
        o.figures = false;
        const booksim::RenderedScene s = booksim::renderScene(o);
        WriteFile(dir.file("config.data"), booksim::makeLaserCalibration(s.device));
        for (int method = 0; method < 2; ++method) {
            mocv::_DewarpParams p;
            cv::Mat out;
            if (method == 0) {
                mocv::dewarp_by_edge_a3(s.capture, out, p);
            } else {
                mocv::load_laser_config(dir.file("config.data"), kCapture.width, kCapture.height);
                mocv::dewarp_by_laser(s.capture, s.laser, out, p);
                mocv::release_laser_config();
            }
            ASSERT_GT(p.nSplitCol, 0);
            const cv::Mat pages[2] = {out.colRange(0, p.nSplitCol), out.colRange(p.nSplitCol, out.cols)};
            for (int i = 0; i < 2; ++i)
                EXPECT_LT(std::abs(Aspect(pages[i]) / Aspect(s.flatPages[size_t(i)]) - 1), 0.03)
                    << "curvature " << c.curvature << " skew " << c.skew << " method " << method << " page "
                    << i;
        }
    }
}

// At strong curvature the paper curving into the gutter lies in shadow and the V each edge makes there
// is sharp; on a turned book the top V stands at another column than the bottom one. The seam's ends
// must sit on the V tips (a blunted or misplaced tip shortens the steep stretch into the gutter, and the
// page comes out narrow) and the pages keep their proportions. The scenes are ones that went wrong:
// the first had its outline cut along the shadowed gutter, the turned ones had their tips blunted. The
// last ones have a deep gutter shadow, and their outline kept a slit down the gutter whose foot was
// taken for the tip: in the first two the shaded strip and the figures were taken for mat, which set
// the level that paper is grown back from above the shaded paper; in the last the gutter's paper is
// as dark as the mat itself.
TEST(EdgeFlatten, SeamEndsSitOnTheGutterTipsOfStronglyCurvedSpreads) {
    booksim::ensureGuiApplication();
    struct Case {
        std::uint64_t seed;
        double skew, shadow;
    };
    const Case cases[] = {
        {1501021, 0.0, 0.35}, {1501014, 4.0, 0.35}, {1501035, 4.0, 0.35},
        {1501665, 0.0, 0.5},  {1501621, 0.0, 0.85}, {1501602, 0.0, 0.85},
    };
    for (const auto& c : cases) {
        booksim::SceneOptions o;
        o.seed = c.seed;
        // The scenes that went wrong, as they were: books bent alike along their height, taken by the
        // nominal head.
        o.variedGeometry = false;
        o.captureSize = cv::Size(1536, 1152);
        o.curvature = 1.5;
        o.skewDegrees = c.skew;
        o.gutterShadow = c.shadow;
        const booksim::RenderedScene s = booksim::renderScene(o);
        mocv::DewarpInfoExtractParamsCV e;
        mocv::edge_info_extract(s.capture, e);
        for (int end = 0; end < 2; ++end)
            EXPECT_LT(std::hypot(e.fSeam[2 * end] - s.truth.seam[size_t(end)].x,
                                 e.fSeam[2 * end + 1] - s.truth.seam[size_t(end)].y),
                      1.5)
                << "seed " << c.seed << (end == 0 ? " top" : " bottom") << " end of the seam";
        ExpectEdgeFlattenKeepsProportions(s, 0.03, "seed " + std::to_string(c.seed));
    }
}

// Pages bent more at one end than at the other are cones, not cylinders: their rulings meet beyond the
// book. Unrolled as parallel rulings these pages come out 3 to 9 % off in proportion; the flatten
// finds the cone from the edges and keeps them within 3 % at this small size.
TEST(EdgeFlatten, PagesBentMoreAtOneEndUnrollAsCones) {
    booksim::ensureGuiApplication();
    for (const double taper : {0.85, 1.15}) {
        booksim::SceneOptions o;
        o.seed = 31;
        o.captureSize = cv::Size(1536, 1152);
        o.curvature = 1.0;
        o.figures = false;
        o.variedGeometry = false;
        o.bookShape.taper = taper;
        ExpectEdgeFlattenKeepsProportions(booksim::renderScene(o), 0.03, "taper " + std::to_string(taper));
    }
}

// Without a calibration the flatten assumes the reference head; a head that sits otherwise within the
// limits real ones keep still gives pages of the flat page's proportions. A head tilted by 3 degrees
// towards the top of the field comes out near 3 % off unless the mat's level is taken from the outline.
TEST(EdgeFlatten, CamerasOffTheReferenceHeadStillKeepThePagesProportions) {
    booksim::ensureGuiApplication();
    struct Case {
        const char* name;
        booksim::CameraVariation camera;
    };
    std::vector<Case> cases(4);
    cases[0].name = "tilted 3 degrees";
    cases[0].camera.tiltDegrees = 3;
    cases[0].camera.tiltTowardsDegrees = 90;
    cases[1].name = "10 % lower";
    cases[1].camera.heightMm = 0.9 * booksim::kNominalCameraHeight;
    cases[2].name = "focal length 5 % longer";
    cases[2].camera.focalScale = 1.05;
    cases[3].name = "20 mm off its place";
    cases[3].camera.offsetMm = {20, 0};
    for (const Case& c : cases) {
        booksim::SceneOptions o;
        o.seed = 6;
        o.captureSize = cv::Size(1536, 1152);
        o.curvature = 1.0;
        o.figures = false;
        o.laser = false;
        o.variedGeometry = false; // the camera alone differs
        o.camera = c.camera;
        ExpectEdgeFlattenKeepsProportions(booksim::renderScene(o), 0.025, c.name);
    }
}

// Print as dark as the mat running to a page's outer edge hides that edge: the outline found ends
// inside the page, whose width then disagrees with the other's. Where most of the page's outline still
// shows, the page is continued to the other page's width and keeps its proportions; where too little
// of it shows, where a spread lying flat shows no gutter at all (no V in its edges, no shade of a fold),
// and where edited edges make pages of two sizes, the flatten says so with a code instead of making
// pages. A flat spread whose fold shades the paper is split at the fold.
TEST(EdgeFlatten, PagesPartlyHiddenArePlacedAndUnplaceableOnesFailWithACode) {
    const auto& s = Spread();
    struct Bleed {
        int page;
        double share; // of the page's width, from its outer edge
        int code;
    };
    for (const Bleed b :
         {Bleed{1, 0.4, 0}, Bleed{0, 0.3, 0}, Bleed{1, 0.6, mocv::MOCV_ERR_EDGES_NOT_FOUND}}) {
        cv::Mat img = s.capture.clone();
        const auto& q = s.truth.pages[size_t(b.page)].corners;
        const double f = b.page == 1 ? 1 - b.share : b.share;
        const cv::Point2d inTop = q[0] + (q[1] - q[0]) * f, inBottom = q[3] + (q[2] - q[3]) * f;
        const cv::Point2d out(b.page == 1 ? 3 : -3, 0);
        const cv::Point2d outTop = (b.page == 1 ? q[1] : q[0]) + out + cv::Point2d(0, -3);
        const cv::Point2d outBottom = (b.page == 1 ? q[2] : q[3]) + out + cv::Point2d(0, 3);
        cv::fillConvexPoly(img, std::vector<cv::Point>{inTop, outTop, outBottom, inBottom},
                           cv::Scalar(45, 43, 42));
        mocv::_DewarpParams p;
        cv::Mat out2;
        ASSERT_EQ(CodeOf([&] { mocv::dewarp_by_edge_a3(img, out2, p); }), b.code)
            << "dark print over " << b.share << " of page " << b.page;
        if (b.code == 0) {
            EXPECT_LT(WorstAspectError(out2, p.nSplitCol), 0.025) << "dark print over " << b.share;
        }
    }
    for (const double shade : {0.35, 0.0}) {
        booksim::SceneOptions o;
        o.seed = 4242;
        o.captureSize = kCapture;
        o.curvature = 0;
        o.figures = false;
        o.gutterShadow = shade;
        const booksim::RenderedScene flat = booksim::renderScene(o);
        mocv::_DewarpParams p;
        cv::Mat out;
        const int code = CodeOf([&] { mocv::dewarp_by_edge_a3(flat.capture, out, p); });
        if (shade == 0) {
            EXPECT_EQ(code, mocv::MOCV_ERR_SEAM_NOT_FOUND);
            continue;
        }
        ASSERT_EQ(code, 0);
        const cv::Mat pages[2] = {out.colRange(0, p.nSplitCol), out.colRange(p.nSplitCol, out.cols)};
        for (int i = 0; i < 2; ++i)
            EXPECT_LT(std::abs(Aspect(pages[i]) / Aspect(flat.flatPages[size_t(i)]) - 1), 0.02)
                << "page " << i;
    }
    mocv::DewarpInfoExtractParamsCV e;
    mocv::edge_info_extract(s.capture, e);
    const std::vector<cv::Vec4f> lines{cv::Vec4f(e.fLineA), cv::Vec4f(e.fSeam), cv::Vec4f(e.fLineB)};
    mocv::PointGroup shortRight = e.rightCurves;
    for (auto& c : shortRight)
        c.resize(c.size() * 2 / 3);
    mocv::_DewarpParams p;
    cv::Mat out;
    EXPECT_EQ(
        CodeOf([&] { mocv::dewarp_by_egde_info(s.capture, out, p, {}, {}, {}, e.leftCurves, shortRight); }),
        mocv::MOCV_ERR_EDGES_NOT_FOUND);
    // The same edges whole still make two pages.
    EXPECT_EQ(CodeOf([&] {
                  mocv::dewarp_by_egde_info(s.capture, out, p, lines, {}, {}, e.leftCurves, e.rightCurves);
              }),
              0);
}

TEST(EdgeFlatten, ExtractedEdgesFollowThePagesAndFlattenTheSame) {
    const auto& s = Spread();
    mocv::DewarpInfoExtractParamsCV e;
    mocv::edge_info_extract(s.capture, e);
    ASSERT_EQ(e.leftGroup.size(), 2u);
    ASSERT_EQ(e.rightCurves.size(), 2u);
    const mocv::PointGroup* curves[2] = {&e.leftCurves, &e.rightCurves};
    for (int page = 0; page < 2; ++page) {
        for (int edge = 0; edge < 2; ++edge) {
            const auto& c = (*curves[page])[edge];
            EXPECT_LE(c.size(), 2500u);
            const auto& truth = edge == 0 ? s.truth.pages[page].topEdge : s.truth.pages[page].bottomEdge;
            EXPECT_LT(CurveError(c, truth), 0.01 * kCapture.height) << page << edge;
        }
        EXPECT_GE(e.leftGroup[0].size(), 3u);
        EXPECT_LE(e.leftGroup[0].size(), 40u);
    }
    EXPECT_NEAR(0.5 * (e.fSeam[0] + e.fSeam[2]), 0.5 * (s.truth.seam[0].x + s.truth.seam[1].x),
                0.01 * kCapture.width);

    mocv::_DewarpParams a, b;
    cv::Mat byDetection, byInfo, byControls;
    mocv::dewarp_by_edge_a3(s.capture, byDetection, a);
    const std::vector<cv::Vec4f> lines{cv::Vec4f(e.fLineA), cv::Vec4f(e.fSeam), cv::Vec4f(e.fLineB)};
    mocv::dewarp_by_egde_info(s.capture, byInfo, b, lines, e.leftGroup, e.rightGroup, e.leftCurves,
                              e.rightCurves);
    EXPECT_NEAR(byInfo.cols, byDetection.cols, 4);
    EXPECT_NEAR(b.nSplitCol, a.nSplitCol, 3);
    // Without dense curves the control points are enough.
    mocv::_DewarpParams c;
    mocv::dewarp_by_egde_info(s.capture, byControls, c, lines, e.leftGroup, e.rightGroup, {}, {});
    EXPECT_NEAR(byControls.cols, byDetection.cols, 0.02 * byDetection.cols);
    // Edges with a single point cannot make a page.
    mocv::_DewarpParams d;
    EXPECT_EQ(CodeOf([&] {
                  mocv::dewarp_by_egde_info(s.capture, byControls, d, lines, {{{1, 1}}, {{1, 2}}},
                                            e.rightGroup, {}, {});
              }),
              mocv::MOCV_ERR_EDGES_NOT_FOUND);
}

// Edges turned against the page content leave the flattened text turned by as much; the post-flatten
// turn (on unless switched off) levels it again.
TEST(EdgeFlatten, PostRotationLevelsTextTheEdgesLeftTurned) {
    const auto& s = Spread();
    mocv::DewarpInfoExtractParamsCV e;
    mocv::edge_info_extract(s.capture, e);
    const cv::Point2f centre(kCapture.width * 0.5f, kCapture.height * 0.5f);
    for (double degrees : {1.5, -2.0}) {
        const cv::Matx23f m = cv::getRotationMatrix2D(centre, degrees, 1.0);
        const auto turn = [&](const cv::Point2f& p) {
            return cv::Point2f(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2),
                               m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2));
        };
        const auto turnGroup = [&](const mocv::PointGroup& g) {
            mocv::PointGroup out = g;
            for (auto& l : out)
                for (auto& p : l)
                    p = turn(p);
            return out;
        };
        const auto turnLine = [&](const float* l) {
            const cv::Point2f a = turn({l[0], l[1]}), b = turn({l[2], l[3]});
            return cv::Vec4f(a.x, a.y, b.x, b.y);
        };
        const std::vector<cv::Vec4f> lines = {turnLine(e.fLineA), turnLine(e.fSeam), turnLine(e.fLineB)};
        const auto leftSkew = [&](bool post) {
            mocv::cfg::reset();
            if (!post)
                mocv::cfg::set_param("_dewarp_post_rotate_inner_b_", false);
            mocv::_DewarpParams p;
            cv::Mat out;
            mocv::dewarp_by_egde_info(s.capture, out, p, lines, {}, {}, turnGroup(e.leftCurves),
                                      turnGroup(e.rightCurves));
            mocv::cfg::reset();
            cv::Mat left = out.colRange(0, p.nSplitCol).clone();
            return mocv::deskew_page_by_text_line(left, 5.f, 1, 0, 1);
        };
        EXPECT_GT(std::abs(leftSkew(false)), 0.7 * std::abs(degrees)) << degrees;
        EXPECT_LT(std::abs(leftSkew(true)), 0.3) << degrees;
    }
}

TEST(EdgeFlatten, PicturesWithoutAPageFailWithTheEdgeCode) {
    const cv::Mat cases[] = {cv::Mat(600, 800, CV_8UC3, cv::Scalar(128, 128, 128)),
                             cv::Mat(600, 800, CV_8UC3, cv::Scalar(255, 255, 255)),
                             cv::Mat(20, 20, CV_8UC3, cv::Scalar(0, 0, 0))};
    for (const auto& img : cases) {
        mocv::_DewarpParams p;
        cv::Mat out;
        EXPECT_EQ(CodeOf([&] { mocv::dewarp_by_edge_a3(img, out, p); }), mocv::MOCV_ERR_EDGES_NOT_FOUND);
        mocv::DewarpInfoExtractParamsCV e;
        EXPECT_EQ(CodeOf([&] { mocv::edge_info_extract(img, e); }), mocv::MOCV_ERR_EDGES_NOT_FOUND);
    }
    mocv::_DewarpParams p;
    cv::Mat out;
    EXPECT_EQ(CodeOf([&] { mocv::dewarp_by_edge_a3(cv::Mat(), out, p); }), mocv::MOCV_ERR_EMPTY_IMAGE);
}

TEST_F(LaserCalibrationTest, LaserFlattenKeepsThePagesShape) {
    const auto& s = Spread();
    mocv::_DewarpParams p, q;
    cv::Mat byLaser, byEdges;
    mocv::dewarp_by_laser(s.capture, s.laser, byLaser, p);
    mocv::dewarp_by_edge_a3(s.capture, byEdges, q);
    const double laserErr = WorstAspectError(byLaser, p.nSplitCol);
    EXPECT_LT(laserErr, 0.06);
    // The height profile makes the difference the edges cannot see.
    EXPECT_LT(laserErr, WorstAspectError(byEdges, q.nSplitCol));
}

TEST_F(LaserCalibrationTest, ExtractedLinesLieOnTheTruthAndFlattenAgain) {
    const auto& s = Spread();
    mocv::DewarpInfoExtractParamsCV e;
    mocv::laser_info_extract(s.capture, s.laser, e, mocv::_DewarpParams{});
    ASSERT_EQ(e.leftGroup.size(), 3u);
    ASSERT_EQ(e.rightGroup.size(), 3u);
    const mocv::PointGroup* groups[2] = {&e.leftGroup, &e.rightGroup};
    for (int page = 0; page < 2; ++page)
        for (int k = 0; k < 3; ++k) {
            const auto& line = (*groups[page])[k];
            ASSERT_GE(line.size(), 3u);
            EXPECT_LE(line.size(), 10u);
            std::vector<cv::Point2d> truth;
            for (const auto& l : s.truth.pages[page].laserLines)
                if (l.plane == k)
                    truth = l.points;
            ASSERT_FALSE(truth.empty());
            EXPECT_LT(CurveError(line, truth), 3.0)
                << page << k << " " << line[0] << " " << truth[0] << " " << truth.back();
        }
    const std::vector<cv::Vec4f> seams(3, cv::Vec4f(e.fSeam));
    mocv::_DewarpParams a, b;
    cv::Mat byInfo, byLaser;
    mocv::dewarp_by_laser_info(s.capture, s.laser, byInfo, a, seams, e.leftGroup, e.rightGroup, {}, {});
    mocv::dewarp_by_laser(s.capture, s.laser, byLaser, b);
    EXPECT_NEAR(byInfo.cols, byLaser.cols, 0.02 * byLaser.cols);
    EXPECT_NEAR(a.nSplitCol, b.nSplitCol, 0.02 * byLaser.cols);
    // Control points left where they were stand for the detected lines: the automatic flatten's spread.
    ASSERT_EQ(byInfo.size(), byLaser.size());
    EXPECT_EQ(a.nSplitCol, b.nSplitCol);
    EXPECT_EQ(cv::norm(byInfo, byLaser, cv::NORM_INF), 0.0);
    // A control point moved bends its line near it only: moving the left page's middle line's middle
    // point changes the left page and leaves the right one as it was.
    mocv::PointGroup moved = e.leftGroup;
    moved[1][moved[1].size() / 2].y -= 4.f;
    mocv::_DewarpParams c;
    cv::Mat byMoved;
    mocv::dewarp_by_laser_info(s.capture, s.laser, byMoved, c, seams, moved, e.rightGroup, {}, {});
    const cv::Mat movedRight = byMoved.colRange(c.nSplitCol, byMoved.cols);
    const cv::Mat right = byLaser.colRange(b.nSplitCol, byLaser.cols);
    // The left page follows its line: its profile, and with it its print, moves (its width by less
    // than a pixel where the line's height agrees with the edges' closely).
    const cv::Mat movedLeft = byMoved.colRange(0, c.nSplitCol), left = byLaser.colRange(0, b.nSplitCol);
    if (movedLeft.size() == left.size()) {
        cv::Mat diff, grey;
        cv::absdiff(movedLeft, left, diff);
        cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
        EXPECT_GT(cv::countNonZero(grey > 20), 200);
    }
    ASSERT_EQ(movedRight.size(), right.size());
    EXPECT_EQ(cv::norm(movedRight, right, cv::NORM_INF), 0.0);
    // A laser picture without lines cannot be used.
    cv::Mat dark(s.laser.size(), CV_8UC3, cv::Scalar(20, 20, 20));
    cv::Mat out;
    EXPECT_EQ(CodeOf([&] { mocv::dewarp_by_laser(s.capture, dark, out, b); }),
              mocv::MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE);
}

TEST(FingerRemoval, SkinInTheOuterMarginBecomesPaper) {
    const auto& s = Spread();
    // A skin-coloured finger over the outer border of the left page.
    cv::Mat img = s.capture.clone();
    const auto& c = s.truth.pages[0].corners;
    const cv::Point centre(int(c[0].x * 0.5 + c[3].x * 0.5), int(c[0].y * 0.5 + c[3].y * 0.5));
    cv::ellipse(img, cv::Point(int(c[0].x) + 10, centre.y), cv::Size(40, 14), 0, 0, 360,
                cv::Scalar(120, 150, 215), cv::FILLED);
    mocv::_DewarpParams with, without;
    with.nFingerMode = 1;
    cv::Mat a, b;
    mocv::dewarp_by_edge_a3(img, a, with);
    mocv::dewarp_by_edge_a3(img, b, without);
    const auto skinShare = [](const cv::Mat& page) {
        cv::Mat ycc, m;
        cv::cvtColor(page.colRange(0, page.cols / 10), ycc, cv::COLOR_BGR2YCrCb);
        cv::inRange(ycc, cv::Scalar(30, 138, 77), cv::Scalar(255, 180, 127), m);
        return cv::countNonZero(m);
    };
    EXPECT_GT(skinShare(b), 200);
    EXPECT_LT(skinShare(a), skinShare(b) / 10);
}

// The deskew folded into the flatten gives the page that flattening and then deskewing gives, with the
// full picture resampled once; the small measuring copy comes from the outline's reduced copy when
// that is fine enough, else from the source.
TEST(EdgeFlatten, FoldedDeskewGivesThePageOfFlattenThenDeskew) {
    namespace d = mocv::detail;
    // Large enough that the reduced copy of the outline serves for measuring.
    cv::Mat src;
    cv::resize(Spread().capture, src, cv::Size(), 3.0, 3.0, cv::INTER_CUBIC);
    cv::Mat fine, coarse;
    const d::SpreadEdges found = d::detect_spread_edges(src, &fine);
    ASSERT_LT(fine.cols, src.cols);
    cv::resize(src, coarse, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    const cv::Point2f centre(src.cols * 0.5f, src.rows * 0.5f);
    mocv::cfg::reset();
    mocv::cfg::set_param("_dewarp_post_rotate_inner_b_", false);
    for (double degrees : {2.0, -3.5}) {
        // Edges turned against the content leave the unrolled text turned by about as much.
        const mocv::detail::SpreadEdges e = TurnedEdges(found, centre, degrees);
        const auto pages = d::surfaces_from_edges(e, 0, d::ViewGeometry::for_picture(src.size()));
        mocv::_DewarpParams plainParams, params;
        const cv::Mat plain = d::flatten_surfaces(src, pages, plainParams);
        d::FlattenAids aids;
        aids.deskewMaxAngle = 5;
        std::vector<cv::Mat> folded;
        for (const cv::Mat& reduced : {cv::Mat(), fine, coarse}) {
            aids.reduced = reduced;
            folded.push_back(d::flatten_surfaces(src, pages, params, aids));
            ASSERT_EQ(folded.back().size(), plain.size());
            ASSERT_EQ(params.nSplitCol, plainParams.nSplitCol);
        }
        const int split = plainParams.nSplitCol;
        for (int i = 0; i < 2; ++i) {
            const cv::Range cols = i == 0 ? cv::Range(0, split) : cv::Range(split, plain.cols);
            cv::Mat straightened = plain.colRange(cols).clone();
            const float turned = mocv::deskew_page_by_text_line(straightened, 5.f, 1, 0, 1);
            EXPECT_GT(std::abs(turned), 0.6 * std::abs(degrees)) << degrees << " page " << i;
            // Away from the corners (filled with paper by the deskew, with what lies beyond the page by
            // the flatten) the pages agree up to resampling.
            const cv::Rect inner(cols.size() / 10, plain.rows / 10, cols.size() * 8 / 10,
                                 plain.rows * 8 / 10);
            const auto difference = [&](const cv::Mat& a) {
                cv::Mat ga, gb, diff;
                cv::GaussianBlur(a(inner), ga, cv::Size(0, 0), 1.5);
                cv::GaussianBlur(straightened(inner), gb, cv::Size(0, 0), 1.5);
                cv::absdiff(ga, gb, diff);
                return cv::mean(diff)[0];
            };
            const double unturned = difference(plain.colRange(cols));
            for (const cv::Mat& spread : folded) {
                cv::Mat page = spread.colRange(cols).clone();
                EXPECT_LT(difference(page), 0.2 * unturned) << degrees << " page " << i;
                EXPECT_LT(std::abs(mocv::deskew_page_by_text_line(page, 5.f, 1, 0, 1)), 0.3) << degrees;
            }
        }
    }
    mocv::cfg::reset();
}

// A page no larger than the turn's measuring copy is measured on itself, unrolled in place: it must
// come out as the unroll at the turn the measure finds, kept as it is when that turn is none and
// unrolled again when there is one (the edges turned against the content make one).
TEST(EdgeFlatten, APageMeasuredOnItselfIsTheUnrollAtItsMeasuredTurn) {
    namespace d = mocv::detail;
    const cv::Mat& src = Spread().capture;
    const d::SpreadEdges found = d::detect_spread_edges(src);
    const cv::Point2f centre(src.cols * 0.5f, src.rows * 0.5f);
    mocv::cfg::reset();
    mocv::cfg::set_param("_dewarp_post_rotate_inner_b_", false);
    int kept = 0, turned = 0;
    for (double degrees : {0.25, 2.0, -3.0}) {
        const mocv::detail::SpreadEdges e = TurnedEdges(found, centre, degrees);
        const auto pages = d::surfaces_from_edges(e, 0, d::ViewGeometry::for_picture(src.size()));
        mocv::_DewarpParams params;
        d::FlattenAids aids;
        aids.deskewMaxAngle = 5;
        const cv::Mat out = d::flatten_surfaces(src, pages, params, aids);
        int x = 0;
        for (size_t i = 0; i < pages.size(); ++i) {
            const cv::Size size = d::unrolled_size(pages[i], params.nExW, params.nExH);
            ASSERT_LE(std::max(size.width, size.height), 1000) << "the page must be measured on itself";
            cv::Mat plain(size, src.type()), expected(size, src.type());
            d::unroll_surface_into(src, pages[i], params.nExW, params.nExH, plain, 1.0, 0.0);
            double turn = d::text_skew(plain, 5.0, true);
            turn = std::abs(turn) >= d::kMinTurnDegrees ? turn : 0.0;
            (turn == 0.0 ? kept : turned) += 1;
            d::unroll_surface_into(src, pages[i], params.nExW, params.nExH, expected, 1.0, turn);
            const cv::Mat page = out(cv::Rect(x, (out.rows - size.height) / 2, size.width, size.height));
            EXPECT_EQ(cv::norm(page, expected, cv::NORM_INF), 0.0)
                << degrees << " degrees, page " << i << ", turn " << turn;
            x += size.width;
        }
    }
    mocv::cfg::reset();
    // Both ways were taken: at a quarter of a degree the right page measures no turn.
    EXPECT_GT(kept, 0);
    EXPECT_GT(turned, 0);
}

// A point's ruling sought from a nearby point's gives the point of the plain search, bit for bit, on
// surfaces with leaning rulings, with none, and built on the bottom edge, for points walked left to
// right, walked back, jumping about, on the columns themselves and beyond both ends.
TEST(PageSurfaceWalk, SameSurfacePointAsTheSearch) {
    using mocv::detail::PageSurface;
    const auto make = [](bool leaning, bool fromBottom, size_t n) {
        PageSurface s;
        s.length = 280;
        s.fromBottom = fromBottom;
        s.along = {0, 1, 0};
        for (size_t i = 0; i < n; ++i) {
            const double x = 200.0 * double(i) / double(n - 1);
            s.top.push_back({x, 140.0, 30.0 * std::sin(x / 60.0)});
            s.arc.push_back(i == 0 ? 0.0 : s.arc.back() + cv::norm(s.top[i] - s.top[i - 1]));
            if (leaning) {
                const double l = 0.05 * std::sin(x / 50.0); // columns that never cross
                s.rulings.push_back(cv::normalize(cv::Vec3d(l, -1.0, 0.05)));
                s.lean.push_back(l);
                s.stretch.push_back(1.0 + 0.1 * l * l);
            }
        }
        return s;
    };
    cv::RNG rng(29);
    for (bool leaning : {true, false})
        for (bool fromBottom : {false, true})
            for (size_t n : {2u, 3u, 57u, 400u}) {
                const PageSurface s = make(leaning, fromBottom, n);
                const double t0 = -40, t1 = 320;
                ASSERT_TRUE(s.columns_rise(t0, t1)) << leaning << fromBottom << n;
                const double w = s.arc.back();
                std::vector<std::pair<double, double>> points;
                for (int k = 0; k <= 300; ++k) // left to right, down the page as a turn does
                    points.push_back({-10.0 + (w + 20.0) * k / 300.0, t0 + (t1 - t0) * k / 300.0});
                for (int k = 300; k >= 0; --k) // back
                    points.push_back({-10.0 + (w + 20.0) * k / 300.0, 100.0});
                for (int k = 0; k < 300; ++k)
                    points.push_back({rng.uniform(-30.0, w + 30.0), rng.uniform(t0, t1)});
                for (size_t i = 0; i < n; ++i) // on each top point's arc
                    points.push_back({s.arc[i], 0.0});
                points.push_back({0.0, 50.0});
                points.push_back({w, 50.0});
                points.push_back({std::nan(""), 50.0});
                points.push_back({10.0, std::nan("")});
                size_t near = 0;
                for (const auto& [ps, pt] : points) {
                    const cv::Vec3d a = s.at(ps, pt), b = s.at(ps, pt, near);
                    ASSERT_LE(near, n - 2);
                    for (int c = 0; c < 3; ++c)
                        if (!std::isnan(a[c]) || !std::isnan(b[c]))
                            EXPECT_EQ(a[c], b[c]) << "leaning " << leaning << " from bottom " << fromBottom
                                                  << " n " << n << " at " << ps << ", " << pt;
                }
            }
    // Columns that cross somewhere in the depths asked for, or top points on one arc: no walk.
    PageSurface crossing = make(true, false, 57);
    crossing.lean[20] = 3.0;
    EXPECT_TRUE(crossing.columns_rise(0, 0.5));
    EXPECT_FALSE(crossing.columns_rise(0, 280));
    PageSurface repeated = make(false, false, 57);
    repeated.arc[30] = repeated.arc[29];
    EXPECT_FALSE(repeated.columns_rise(0, 280));
    EXPECT_FALSE(make(true, false, 57).columns_rise(0, std::nan("")));
}
