// Pages with dark areas printed to their edge: how much they cover, which sides they reach, how dark
// they are against the mat, and that they leave the rest of the scene as it was.
#include "DarkBleed.h"
#include "booksim/SceneRenderer.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

namespace {

using booksim::SceneKind;
using booksim::SceneOptions;

constexpr double kMatGrey = 0.114 * 36 + 0.587 * 34 + 0.299 * 33; // the renderer's mat

SceneOptions bleedScene(SceneKind kind, std::uint64_t seed) {
    SceneOptions o;
    o.kind = kind;
    o.seed = seed;
    o.captureSize = {1024, 768};
    o.laser = false;
    o.darkBleed = true;
    return o;
}

// The dark print of a flat page: pixels near the mat's grey, with dark text strokes on the paper
// opened away; with `withLightText` the light text set in the print is closed over.
cv::Mat darkPrint(const cv::Mat& flat, double pxPerMm, bool withLightText) {
    cv::Mat grey;
    cv::cvtColor(flat, grey, cv::COLOR_BGR2GRAY);
    cv::Mat dark = grey < kMatGrey + 40;
    const int k = std::max(5, int(std::lround(2.5 * pxPerMm)) | 1);
    cv::morphologyEx(dark, dark, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {k, k}));
    if (withLightText)
        cv::morphologyEx(dark, dark, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_RECT, {2 * k + 1, 2 * k + 1}));
    return dark;
}

int sidesReached(const cv::Mat& dark) {
    auto reached = [](const cv::Mat& line) { return cv::countNonZero(line) >= 0.03 * double(line.total()); };
    return int(reached(dark.row(0))) + int(reached(dark.col(dark.cols - 1))) +
           int(reached(dark.row(dark.rows - 1))) + int(reached(dark.col(0)));
}

} // namespace

// The layouts alone, over many seeds: every page within the shares and sides asked for, levels within
// 15 of the mat, and a spread's picture across the gutter now and then.
TEST(DarkBleed, LayoutsCoverAThirdToTwoThirdsAndReachOneToThreeSides) {
    const cv::Size page(1400, 1900);
    int acrossGutter = 0, sides[4] = {};
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        const int pages = seed % 2 ? 1 : 2;
        const auto areas = booksim::detail::layoutDarkAreas(seed, page, pages, kMatGrey);
        ASSERT_EQ(areas.size(), std::size_t(pages));
        for (const auto& a : areas) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            ASSERT_FALSE(a.empty());
            int bits = 0;
            const double share = booksim::detail::darkCoverage(a, page, &bits);
            EXPECT_GE(share, 0.3);
            EXPECT_LE(share, 0.7);
            const int n = (bits & 1) + (bits >> 1 & 1) + (bits >> 2 & 1) + (bits >> 3 & 1);
            EXPECT_GE(n, 1);
            EXPECT_LE(n, 3);
            ++sides[n];
            for (const auto& area : a)
                EXPECT_LE(std::abs(area.level - kMatGrey), 15.0);
        }
        if (pages == 2) {
            int l = 0, r = 0;
            booksim::detail::darkCoverage(areas[0], page, &l);
            booksim::detail::darkCoverage(areas[1], page, &r);
            acrossGutter += (l & 2) && (r & 8);
        }
    }
    // Every count of sides occurs, and pictures across the gutter are common but not the rule.
    EXPECT_GT(sides[1], 20);
    EXPECT_GT(sides[2], 20);
    EXPECT_GT(sides[3], 20);
    EXPECT_GT(acrossGutter, 40);
    EXPECT_LT(acrossGutter, 160);
}

// A photograph over each page's lower part: one area a page, printed to the bottom edge and never to
// the top, to both sides, one or neither, near the mat's grey; half of them with lighter parts.
TEST(DarkBleed, LowerHalfPicturesReachTheBottomEdge) {
    const cv::Size page(1400, 1900);
    int reach[4] = {}; // both sides, left only, right only, neither
    int light = 0, areas = 0;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const int pages = seed % 2 ? 1 : 2;
        const auto layout = booksim::detail::layoutDarkAreas(seed, page, pages, kMatGrey, true);
        ASSERT_EQ(layout.size(), std::size_t(pages));
        for (const auto& a : layout) {
            ASSERT_EQ(a.size(), 1u);
            int bits = 0;
            const double share = booksim::detail::darkCoverage(a, page, &bits);
            EXPECT_GE(share, 0.3);
            EXPECT_LE(share, 0.61);
            EXPECT_TRUE(bits & 4) << "reaches the bottom edge";
            EXPECT_FALSE(bits & 1) << "leaves the top light";
            ++reach[(bits & 10) == 10 ? 0 : bits & 8 ? 1 : bits & 2 ? 2 : 3];
            EXPECT_EQ(a[0].fill, booksim::detail::DarkFill::Photo);
            EXPECT_LE(std::abs(a[0].level - kMatGrey), 15.0);
            light += a[0].lightParts;
            ++areas;
        }
    }
    for (const int n : reach)
        EXPECT_GT(n, areas / 8);
    EXPECT_GT(light, areas / 4);
    EXPECT_LT(light, areas * 3 / 4);
}

// In a rendered scene the photograph lies over the lower part of the page's own frame at every quarter
// turn.
TEST(DarkBleed, LowerHalfPictureRendersAtTheBottomOfThePage) {
    for (int turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE("quarter turns " + std::to_string(turns));
        SceneOptions o = bleedScene(SceneKind::FlatSheet, 5);
        o.darkLowerHalf = true;
        o.quarterTurns = turns;
        const booksim::SceneRenderer r(o);
        const cv::Mat& flat = r.flatPages()[0];
        const cv::Mat dark = darkPrint(flat, r.truth().pages[0].flatPxPerMm, true);
        const int h = dark.rows;
        EXPECT_EQ(cv::countNonZero(dark.rowRange(0, h / 3)), 0);
        EXPECT_GT(cv::countNonZero(dark.row(h - 1)), dark.cols / 2);
        EXPECT_GT(cv::countNonZero(dark.rowRange(h * 2 / 3, h)), dark.total() / 6);
    }
}

// Rendered pages, sheets and spreads: the flat pages show the dark print where the layout put it,
// as dark as the mat, and in the capture the print is within reach of the mat's grey around it.
TEST(DarkBleed, RenderedPagesCarryDarkPrintToTheirEdge) {
    int textured = 0, areas = 0;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        for (const SceneKind kind : {SceneKind::FlatSheet, SceneKind::OpenBook}) {
            SCOPED_TRACE(std::string(booksim::toString(kind)) + " seed " + std::to_string(seed));
            const booksim::SceneRenderer r(bleedScene(kind, seed));
            for (std::size_t p = 0; p < r.flatPages().size(); ++p) {
                const cv::Mat& flat = r.flatPages()[p];
                const booksim::PageTruth& truth = r.truth().pages[p];
                const cv::Mat dark = darkPrint(flat, truth.flatPxPerMm, true);
                const cv::Mat ink = darkPrint(flat, truth.flatPxPerMm, false);
                const double share = cv::countNonZero(dark) / double(dark.total());
                EXPECT_GT(share, 0.27);
                EXPECT_LT(share, 0.73);
                const int n = sidesReached(dark);
                EXPECT_GE(n, 1);
                EXPECT_LE(n, 3);
                cv::Mat grey;
                cv::cvtColor(flat, grey, cv::COLOR_BGR2GRAY);
                cv::Scalar mean, dev;
                cv::meanStdDev(grey, mean, dev, ink);
                EXPECT_LT(std::abs(mean[0] - kMatGrey), 16.0);
                ++areas;
                textured += dev[0] > 5;
                // No text line of the truth lies under the dark print.
                for (const auto& line : truth.textLines) {
                    const cv::Rect box = cv::Rect(line.flat) & cv::Rect(0, 0, flat.cols, flat.rows);
                    cv::Mat core;
                    cv::erode(ink(box), core, cv::Mat());
                    EXPECT_EQ(cv::countNonZero(core), 0) << line.text;
                }
            }
            if (kind != SceneKind::FlatSheet)
                continue;
            // In the capture: the print seen through the page's corners against the mat around the page.
            const cv::Mat capture = r.renderScan();
            const booksim::PageTruth& page = r.truth().pages[0];
            const cv::Mat& flat = r.flatPages()[0];
            const std::vector<cv::Point2f> from{
                {0, 0}, {float(flat.cols), 0}, {float(flat.cols), float(flat.rows)}, {0, float(flat.rows)}};
            std::vector<cv::Point2f> to;
            for (const auto& c : page.corners)
                to.emplace_back(float(c.x), float(c.y));
            cv::Mat seen;
            cv::warpPerspective(darkPrint(flat, page.flatPxPerMm, false), seen,
                                cv::getPerspectiveTransform(from, to), capture.size(), cv::INTER_NEAREST);
            cv::erode(seen, seen, cv::Mat(), {-1, -1}, 3);
            cv::Mat outline = cv::Mat::zeros(capture.size(), CV_8U), ring;
            std::vector<cv::Point> poly;
            for (const auto& c : to)
                poly.emplace_back(int(c.x), int(c.y));
            cv::fillConvexPoly(outline, poly, 255);
            cv::dilate(outline, ring, cv::Mat(), {-1, -1}, 40);
            cv::dilate(outline, outline, cv::Mat(), {-1, -1}, 8);
            ring &= ~outline;
            cv::Mat grey;
            cv::cvtColor(capture, grey, cv::COLOR_BGR2GRAY);
            EXPECT_LT(std::abs(cv::mean(grey, seen)[0] - cv::mean(grey, ring)[0]), 20.0);
        }
    }
    // Photographs carry texture; panels and title blocks are even.
    EXPECT_GT(textured, areas / 5);
}

// The option only adds the dark print: outside it the pages, their text and the view are the same.
TEST(DarkBleed, LeavesTheRestOfTheSceneAsItWas) {
    for (const SceneKind kind : {SceneKind::FlatSheet, SceneKind::OpenBook}) {
        SCOPED_TRACE(booksim::toString(kind));
        SceneOptions o = bleedScene(kind, 17);
        const booksim::SceneRenderer with(o);
        o.darkBleed = false;
        const booksim::SceneRenderer without(o);
        ASSERT_EQ(with.flatPages().size(), without.flatPages().size());
        for (std::size_t p = 0; p < with.flatPages().size(); ++p) {
            const cv::Mat& a = with.flatPages()[p];
            const cv::Mat& b = without.flatPages()[p];
            cv::Mat diff;
            cv::absdiff(a, b, diff);
            cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
            // Near the print: where the page turned dark, and the light text within.
            cv::Mat ga, gb, near;
            cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
            cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
            cv::dilate((ga < kMatGrey + 40) & (gb >= kMatGrey + 40), near, cv::Mat(), {-1, -1}, 4);
            EXPECT_GT(cv::countNonZero(diff > 0), 0);
            EXPECT_EQ(cv::countNonZero((diff > 0) & ~near), 0);
            // The lines kept are lines of the plain page; the ones dropped lie under the print.
            const auto& kept = with.truth().pages[p].textLines;
            const auto& all = without.truth().pages[p].textLines;
            EXPECT_LT(kept.size(), all.size());
            std::size_t j = 0;
            for (const auto& line : kept) {
                while (j < all.size() && all[j].flat != line.flat)
                    ++j;
                ASSERT_LT(j, all.size()) << "a kept line is a line of the plain page";
            }
            EXPECT_EQ(with.truth().pages[p].corners, without.truth().pages[p].corners);
        }
    }
}
