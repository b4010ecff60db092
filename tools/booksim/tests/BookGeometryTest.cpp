// The book's surface: pages bent as cones unroll onto their flat page, and the fanned sheet edges
// beside a page show in the picture.
#include "BookGeometry.h"

#include "SceneParts.h"
#include "booksim/SceneRenderer.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using booksim::detail::BookSurface;
using booksim::detail::PageCurl;
using booksim::detail::PageProfile;

BookSurface ConeBook(double taper, double drop) {
    BookSurface s;
    s.pageW = 150;
    s.pageH = 220;
    PageCurl curl;
    curl.drop = drop;
    curl.fall = 1.2;
    curl.fanMm = 8;
    curl.fanSheets = 10;
    s.left = PageProfile(s.pageW, 9, 18, 8, 5, curl);
    s.right = PageProfile(s.pageW, 13, 30, 8, 9, curl);
    s.cone(taper, 11);
    return s;
}

// A page bent as a cone is developable: nearby flat points keep their distances on the surface, the
// flat coordinates come back from the surface point, the surface lies where its height says, and its
// rulings are straight lines through the apex.
TEST(BookGeometry, ConicalPagesUnrollOntoTheirFlatPage) {
    struct Case {
        double taper, drop;
    };
    for (const Case c : {Case{0.8, 2.0}, Case{1.25, 3.5}, Case{0.9, 0.0}}) {
        SCOPED_TRACE("taper " + std::to_string(c.taper) + " drop " + std::to_string(c.drop));
        const BookSurface s = ConeBook(c.taper, c.drop);
        ASSERT_TRUE(s.conical());
        for (int page = 0; page < 2; ++page)
            for (double u = 2; u < s.pageW - 2; u += 9.7)
                for (double v = 2; v < s.pageH - 2; v += 13.1) {
                    const cv::Vec3d p = s.pagePoint(page, u, v);
                    EXPECT_NEAR(s.height(p[0], p[1]), p[2], 1e-3) << u << " " << v;
                    const cv::Point2d f =
                        page == 0 ? s.coneLeft.flat(-p[0], p[1]) : s.coneRight.flat(p[0], p[1]);
                    EXPECT_NEAR(page == 0 ? s.pageW - f.x : f.x, u, 1e-3);
                    EXPECT_NEAR(f.y, v, 1e-3);
                    for (const cv::Vec3d& step : {cv::Vec3d(1, 0, 0), cv::Vec3d(0, 1, 0)}) {
                        const cv::Vec3d q = s.pagePoint(page, u + step[0], v + step[1]);
                        EXPECT_NEAR(cv::norm(q - p), 1.0, 4e-3) << "stretch at " << u << " " << v;
                    }
                }
        // The apex: where the pages' cross-section has shrunk to nothing, on the gutter's line.
        const double ly = s.pageH / (1.0 - c.taper);
        const cv::Vec3d apex(0, s.pageH / 2 - ly, 11);
        for (double u : {20.0, 75.0, 120.0}) {
            const cv::Vec3d p = s.pagePoint(1, u, 100);
            for (double k : {0.97, 1.03}) {
                const cv::Vec3d q = apex + k * (p - apex);
                EXPECT_NEAR(s.height(q[0], q[1]), q[2], 2e-3) << "ruling through " << u;
            }
        }
        // Cross-sections along the height: the bottom edge's curl is the top's, scaled by the taper.
        const double top = s.pagePoint(1, 30, 0)[2] - 11,
                     bottom = s.pagePoint(1, 30 * c.taper, s.pageH)[2] - 11;
        EXPECT_NEAR(bottom / top, c.taper, 0.05);
    }
}

// Beside the outer edge the sheets under the page fan out to the mat: lighter than the mat, as wide as
// asked for, with a dark line below each sheet's edge.
TEST(BookGeometry, FannedSheetEdgesShowBesideTheOuterEdge) {
    booksim::ensureGuiApplication();
    struct Case {
        double fanMm;
        int sheets;
    };
    int previousWidth = 0;
    for (const Case c : {Case{0, 0}, Case{12, 8}}) {
        SCOPED_TRACE("fan " + std::to_string(c.fanMm) + " sheets " + std::to_string(c.sheets));
        booksim::SceneOptions o;
        o.seed = 5;
        o.captureSize = {2304, 1728};
        o.noiseSigma = 0;
        o.variedGeometry = false;
        o.lightUnevenness = 0;
        o.poseJitter = false;
        o.bookShape.fanMm = c.fanMm;
        o.bookShape.fanSheets = c.sheets;
        booksim::SceneRenderer r(o);
        const cv::Mat img = r.renderScan();
        cv::Mat grey;
        cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
        // Outwards from the middle of the left page's outer edge, along the picture row.
        const auto& q = r.truth().pages[0].corners;
        const cv::Point2d mid = (q[0] + q[3]) * 0.5;
        const int y = int(std::lround(mid.y));
        const auto at = [&](int x) { return int(grey.at<uchar>(y, x)); };
        // The fan ends where three pixels in a row are mat.
        int x = int(std::lround(mid.x)) - 1, width = 0, dips = 0;
        for (; x > 3 && !(at(x) < 70 && at(x - 1) < 70 && at(x - 2) < 70); --x, ++width)
            if (at(x) + 15 < std::min(at(x + 2), at(x - 2)))
                ++dips;
        EXPECT_LT(at(x - 6), 70) << "mat beyond the fan";
        if (c.sheets == 0) {
            EXPECT_GE(width, 3);
        } else {
            // Seen from the side, 12 mm of fan are narrower than that, but clearly wider than the
            // default's few millimetres, and each sheet's edge is a dark line.
            EXPECT_GT(width, previousWidth + 10);
            EXPECT_GE(dips, 4);
        }
        previousWidth = width;
    }
}

// However wide its fan of sheets, a page comes down to the mat beyond it: the mat lies flat from there
// on, for pages raised and flat, fanned wider than the page's own table reaches past its width.
TEST(BookGeometry, TheFanOfSheetsComesDownToTheMat) {
    struct Case {
        double lift, fanMm;
    };
    for (const Case c : {Case{0, 12}, Case{0, 3}, Case{20, 12}, Case{0, 0}}) {
        SCOPED_TRACE("lift " + std::to_string(c.lift) + " fan " + std::to_string(c.fanMm));
        PageCurl curl;
        curl.fanMm = c.fanMm;
        const PageProfile p(130, 14, c.lift, 8, 5, curl);
        const double edge = p.extent();
        EXPECT_GT(p.height(edge - 0.5), 10) << "the page's outer edge stands on its stack";
        const double fan = p.fanWidth();
        EXPECT_GT(p.height(edge + 0.5 * fan), 0.05) << "the fan slopes down";
        for (const double beyond : {fan + 0.5, fan + 20, fan + 300})
            EXPECT_EQ(p.height(edge + beyond), 0) << beyond << " mm beyond the edge";
    }
}

// A page shaped along its arc: its height at each arc length from the gutter is the given curve, and in
// one book a cylinder beside a cone each unroll onto their flat page.
TEST(BookGeometry, PagesShapedAlongTheirArcUnrollOntoTheirFlatPage) {
    BookSurface s;
    s.pageW = 150;
    s.pageH = 220;
    PageCurl curl;
    curl.fanMm = 6;
    // A hump near the outer edge on the left, one near the gutter on the right, the right page's
    // outer edge lower than the spine.
    const auto hump = [&](double peak, double top, double outer) {
        return [=](double a) {
            const double u = std::clamp(a / s.pageW, 0.0, 1.0);
            if (u <= peak)
                return 5 + (top - 5) * (1 - std::pow(1 - u / peak, 2.0));
            const double w = (u - peak) / (1 - peak);
            return outer + (top - outer) * (1 - w * w * (3 - 2 * w));
        };
    };
    const auto zLeft = hump(0.7, 30, 12), zRight = hump(0.3, 25, 2);
    s.left = PageProfile::alongArc(s.pageW, zLeft, curl);
    s.right = PageProfile::alongArc(s.pageW, zRight, curl);
    s.cone(1.0, 1.2, 5);
    ASSERT_FALSE(s.conical(-1));
    ASSERT_TRUE(s.conical(1));
    for (int page = 0; page < 2; ++page)
        for (double u = 2; u < s.pageW - 2; u += 9.7)
            for (double v = 2; v < s.pageH - 2; v += 13.1) {
                const cv::Vec3d p = s.pagePoint(page, u, v);
                EXPECT_NEAR(s.height(p[0], p[1]), p[2], 1e-3) << page << " " << u << " " << v;
                for (const cv::Vec3d& step : {cv::Vec3d(1, 0, 0), cv::Vec3d(0, 1, 0)}) {
                    const cv::Vec3d q = s.pagePoint(page, u + step[0], v + step[1]);
                    EXPECT_NEAR(cv::norm(q - p), 1.0, 4e-3)
                        << "stretch on page " << page << " at " << u << " " << v;
                }
            }
    // The cylinder's height along the paper is the curve it was given, at every height of the page.
    for (double a = 0; a <= s.pageW; a += 15)
        for (double v : {0.0, 110.0, 220.0})
            EXPECT_NEAR(s.pagePoint(0, s.pageW - a, v)[2], zLeft(a), 0.05) << a;
    // The cone's gutter stays at the spine's height; its hump grows down the page.
    EXPECT_NEAR(s.pagePoint(1, 0, s.pageH)[2], 5.0, 0.05);
    EXPECT_GT(s.pagePoint(1, 0.3 * s.pageW, s.pageH)[2], s.pagePoint(1, 0.3 * s.pageW, 0)[2] + 3);
}

// Books of free shapes: each page its own hump, highest anywhere from about a quarter to three
// quarters of its width and within the heights asked for, its outer edge within 15 mm of the spine's
// height; cylinders and cones among them. Their content is what the seed gives without them.
TEST(BookGeometry, FreePagesTakeShapesOfTheirOwn) {
    booksim::ensureGuiApplication();
    int cones = 0, cylinders = 0, differ = 0;
    constexpr int kBooks = 12;
    for (int seed = 1; seed <= kBooks; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        booksim::SceneOptions o;
        o.seed = std::uint64_t(seed);
        o.captureSize = {640, 480};
        o.freePages = booksim::FreePages{{10, 45}};
        const booksim::SceneRenderer::Impl book(o);
        const BookSurface& s = book.surface;
        double peaks[2] = {0, 0};
        for (int page = 0; page < 2; ++page) {
            (s.conical(page == 0 ? -1 : 1) ? cones : cylinders)++;
            // Along the top edge from the gutter outwards.
            const auto at = [&](double a, double v) {
                return s.pagePoint(page, page == 0 ? s.pageW - a : a, v)[2];
            };
            double highest = 0, where = 0;
            for (double a = 0; a <= s.pageW; a += 0.5)
                if (const double h = at(a, 0); h > highest) {
                    highest = h;
                    where = a / s.pageW;
                }
            double overall = 0;
            for (double a = 0; a <= s.pageW; a += 0.5)
                overall = std::max({overall, at(a, 0), at(a, s.pageH)});
            EXPECT_GE(where, 0.2) << "page " << page;
            EXPECT_LE(where, 0.8) << "page " << page;
            // The drawn highest point, give or take the page's waviness.
            EXPECT_GE(overall, 10 - 1.6) << "page " << page;
            EXPECT_LE(overall, 45 + 1.6) << "page " << page;
            // On the top edge the cross-section is the drawn profile; a cone's others are copies of it
            // scaled about the apex, whose outer border meets the profile elsewhere.
            EXPECT_LE(std::abs(at(s.pageW, 0) - at(0, 0)), 15.0 + 1.6) << "page " << page;
            if (!s.conical(page == 0 ? -1 : 1))
                EXPECT_LE(std::abs(at(s.pageW, s.pageH) - at(0, s.pageH)), 15.0 + 1.6) << "page " << page;
            peaks[page] = where;
        }
        differ += std::abs(peaks[0] - peaks[1]) > 0.02;
        o.freePages.reset();
        const booksim::SceneRenderer::Impl plain(o);
        for (int page = 0; page < 2; ++page)
            EXPECT_EQ(cv::norm(book.flat[size_t(page)], plain.flat[size_t(page)], cv::NORM_INF), 0.0);
    }
    EXPECT_GT(cones, 0);
    EXPECT_GT(cylinders, 0);
    EXPECT_GT(differ, kBooks / 2);
}

} // namespace
