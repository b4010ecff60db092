// The colour modes that even the paper, on a page under a lamp's fall-off with a narrow shadow band
// through its text and a large dark block that is print, not shadow.
#include "PageSteps.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace pagecraft;

namespace {

// Builds one synthetic page with known masks and measures how the colour modes treat each part of
// it. The masks say which pixels are text, clear paper, shadow band or dark block, so results are
// judged by region through pixel shares and percentiles instead of against a stored picture. The
// first test confirms that the scene really is uneven, without which the second would prove
// little. Both read the same page, built on first use, and must not write to it.
struct ShadowPage {
    cv::Mat image;
    cv::Mat text, paper, band, block; // masks
};

// Lines of dark text from the top down to about four sevenths of the page: into p.text and flat.
void write_lines(ShadowPage& p, cv::Mat& flat, const char* line) {
    p.text = cv::Mat::zeros(flat.size(), CV_8U);
    for (int y = 90; y < 800; y += 36)
        cv::putText(p.text, line, {60, y}, cv::FONT_HERSHEY_SIMPLEX, 0.95, 255, 2, cv::LINE_8);
    flat.setTo(35, p.text);
}

// A flat page of 1000 x 1400 pixels: paper at 225, lines of text and below them a flat oval of `level`
// (p.block).
cv::Mat text_and_oval(ShadowPage& p, const char* line, cv::Point centre, cv::Size axes, int level) {
    cv::Mat flat(cv::Size(1000, 1400), CV_8U, cv::Scalar(225));
    write_lines(p, flat, line);
    p.block = cv::Mat::zeros(flat.size(), CV_8U);
    cv::ellipse(p.block, centre, axes, 0, 0, 360, 255, cv::FILLED);
    flat.setTo(level, p.block);
    return flat;
}

// Lights the flat page by `light` with a little sensor noise into p.image; paper is what lies clear of
// text and block, and text and block are taken a little inside their edges.
void light_and_masks(ShadowPage& p, const cv::Mat& flat, const cv::Mat& light) {
    cv::Mat f;
    flat.convertTo(f, CV_32F);
    f = f.mul(light);
    cv::Mat noise(flat.size(), CV_32F);
    cv::randn(noise, 0, 2);
    f += noise;
    cv::Mat grey;
    f.convertTo(grey, CV_8U);
    cv::cvtColor(grey, p.image, cv::COLOR_GRAY2BGR);
    cv::Mat any = p.text | p.block;
    cv::dilate(any, any, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    p.paper = ~any;
    cv::erode(p.text, p.text, cv::Mat());
    cv::erode(p.block, p.block, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
}

// 1000 x 1400 pixels: lines of text, a block of dark print, light falling to 60 % from left to right
// and a band of 3 % of the width, 40 % deep, with soft sides, across the text at two fifths.
const ShadowPage& shadow_page() {
    static const ShadowPage page = [] {
        ShadowPage p;
        const cv::Size size(1000, 1400);
        cv::Mat flat(size, CV_8U, cv::Scalar(220));
        write_lines(p, flat, "shadow band across the lines of text 0123");
        p.block = cv::Mat::zeros(size, CV_8U);
        cv::rectangle(p.block, cv::Rect(300, 900, 450, 380), 255, cv::FILLED);
        flat.setTo(40, p.block);
        cv::Mat light(size, CV_32F);
        p.band = cv::Mat::zeros(size, CV_8U);
        const double centre = 0.4 * size.width, half = 0.015 * size.width;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const double u = (x - centre) / half;
                const double dip = std::abs(u) < 1 ? 0.5 + 0.5 * std::cos(CV_PI * u) : 0.0;
                light.at<float>(y, x) = float((1.0 - 0.4 * x / size.width) * (1.0 - 0.4 * dip));
                if (std::abs(u) < 1)
                    p.band.at<uchar>(y, x) = 255;
            }
        light_and_masks(p, flat, light);
        return p;
    }();
    return page;
}

cv::Mat grey_of(const cv::Mat& m) {
    // A single-channel picture is returned as it is, sharing its pixels with the argument.
    if (m.channels() == 1)
        return m;
    cv::Mat g;
    cv::cvtColor(m, g, cv::COLOR_BGR2GRAY);
    return g;
}

// The page after colour mode `mode`, as grey.
cv::Mat grey_in_mode(const cv::Mat& image, int mode) {
    KpProcessOptions o = KpDefaultProcessOptions();
    o.ColorMode = mode;
    cv::Mat out;
    EXPECT_EQ(ColorConvertByType(image, out, o), 0) << mode;
    return grey_of(out);
}

double share(const cv::Mat& cond, const cv::Mat& mask) {
    // The maximum avoids a division by zero. An empty mask gives 0, which fails the lower bounds
    // in the tests but would pass the upper ones.
    return double(cv::countNonZero(cond & mask)) / std::max(1, cv::countNonZero(mask));
}

int percentile(const cv::Mat& g, const cv::Mat& mask, double p) {
    std::vector<uchar> v;
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.cols; ++x)
            if (mask.at<uchar>(y, x))
                v.push_back(g.at<uchar>(y, x));
    std::sort(v.begin(), v.end());
    // The index is cut down, without interpolation: for 1000 values the 99th percentile is element
    // 989. An empty mask gives -1.
    return v.empty() ? -1 : v[size_t(p / 100.0 * double(v.size() - 1))];
}

} // namespace

TEST(ShadowBand, TheSceneHasAnUnevenPaperAndADeepBand) {
    const ShadowPage& p = shadow_page();
    const cv::Mat g = grey_of(p.image);
    EXPECT_GT(percentile(g, p.paper, 99) - percentile(g, p.paper, 1), 60);
    // The band's paper against the paper just beside it.
    cv::Mat beside = cv::Mat::zeros(g.size(), CV_8U);
    // Columns 330 to 469 lie evenly around the band, so the fall-off from left to right nearly
    // cancels out in the comparison. The dip averages one half, which leaves the band about 1 -
    // 0.4 * 0.5 = 0.8 of its surroundings, below the 0.85 asked for.
    beside(cv::Rect(330, 0, 140, g.rows)) = 255;
    beside &= ~p.band & p.paper;
    EXPECT_LT(cv::mean(g, p.band & p.paper)[0], 0.85 * cv::mean(g, beside)[0]);
}

TEST(ShadowBand, PaperEvensOutTextAndDarkPrintStay) {
    struct Case {
        int mode, unfold;
        bool binary;
    };
    // The flag picks the checks: black-and-white results are counted by pixels that are exactly 0,
    // the others by grey levels.
    const Case cases[] = {{2, 0, false}, {5, 0, true}, {5, 2, true}, {7, 0, false}};
    const ShadowPage& p = shadow_page();
    for (const Case& c : cases) {
        KpProcessOptions o = KpDefaultProcessOptions();
        o.ColorMode = c.mode;
        o.nModeUnfold = c.unfold;
        cv::Mat out;
        ASSERT_EQ(ColorConvertByType(p.image, out, o), 0) << c.mode;
        const cv::Mat g = grey_of(out);
        if (c.binary) {
            EXPECT_LE(share(g == 0, p.paper), 0.01) << "mode " << c.mode << " unfold " << c.unfold;
            // Not black where the band lies either: the band is 3 % of the page.
            EXPECT_LE(share(g == 0, p.paper & p.band), 0.01) << "mode " << c.mode << " unfold " << c.unfold;
            EXPECT_GE(share(g == 0, p.text), 0.98) << "mode " << c.mode << " unfold " << c.unfold;
            // The block is far larger than any letter, so a filter that took it for shadow would
            // brighten it and fail here.
            EXPECT_GE(share(g == 0, p.block), 0.98) << "mode " << c.mode << " unfold " << c.unfold;
        } else {
            // Half a percent is left out at either end so that a few stray pixels do not decide
            // the spread.
            EXPECT_LE(percentile(g, p.paper, 99.5) - percentile(g, p.paper, 0.5), 10) << "mode " << c.mode;
            // Nearly the darkest paper inside the band is held against the median outside it, so a
            // faint remaining stripe fails even though the band is a small part of the page.
            EXPECT_GE(percentile(g, p.paper & p.band, 1), percentile(g, p.paper & ~p.band, 50) - 10)
                << "mode " << c.mode;
            EXPECT_GE(share(g < 128, p.text), 0.98) << "mode " << c.mode;
            EXPECT_GE(share(g < 128, p.block), 0.98) << "mode " << c.mode;
        }
    }
}

namespace {

// 1000 x 1400 pixels: lines of text, a band 45 % deep across them (as dark as the figure below), and an
// outlined flat figure of 60 % of the paper's level.
const ShadowPage& figure_page() {
    static const ShadowPage page = [] {
        ShadowPage p;
        cv::Mat flat =
            text_and_oval(p, "a band as dark as the figure below it", {720, 1050}, {170, 110}, 135);
        const cv::Size size = flat.size();
        cv::ellipse(flat, cv::Point(720, 1050), cv::Size(170, 110), 0, 0, 360, 50, 2, cv::LINE_AA);
        cv::Mat light(size, CV_32F);
        p.band = cv::Mat::zeros(size, CV_8U);
        const double centre = 0.55 * size.width, half = 0.02 * size.width;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const double u = (x - centre) / half;
                // The band fades out above the figures.
                const double fade = std::clamp((860.0 - y) / 80.0, 0.0, 1.0);
                const double dip = std::abs(u) < 1 ? (0.5 + 0.5 * std::cos(CV_PI * u)) * fade : 0.0;
                light.at<float>(y, x) = float((1.0 - 0.3 * y / size.height) * (1.0 - 0.45 * dip));
                if (std::abs(u) < 1 && y < 780)
                    p.band.at<uchar>(y, x) = 255;
            }
        light_and_masks(p, flat, light);
        p.paper(cv::Rect(0, 820, size.width, size.height - 820)) = 0; // where the band meets the figures
        return p;
    }();
    return page;
}

} // namespace

// A figure lighter than the deepest shadow is print by its edges: the modes that even the paper keep
// it, while they even a band of the same level.
TEST(ShadowBand, FiguresAsDarkAsTheBandStay) {
    const ShadowPage& p = figure_page();
    for (const int mode : {2, 7}) {
        const cv::Mat g = grey_in_mode(p.image, mode);
        EXPECT_LE(percentile(g, p.paper, 99.5) - percentile(g, p.paper, 0.5), 10) << "mode " << mode;
        EXPECT_GE(percentile(g, p.paper & p.band, 1), percentile(g, p.paper & ~p.band, 50) - 10)
            << "mode " << mode;
        EXPECT_GE(share(g < 128, p.text), 0.98) << "mode " << mode;
        // Kept near their own level (60 % of the paper's), not lifted to the paper's white.
        EXPECT_GE(share(g < 200, p.block), 0.95) << "mode " << mode;
    }
}

namespace {

// 1000 x 1400 pixels: lines of text above, light falling by 30 % from top to bottom, a dark oval below
// them, and a band 40 % deep with sides as steep as a print's edge crossing the page from top to
// bottom, the oval included.
ShadowPage band_across_oval_page() {
    ShadowPage p;
    cv::Mat flat = text_and_oval(p, "a band that a dark oval parts 4567", {520, 1080}, {260, 130}, 45);
    const cv::Size size = flat.size();
    p.band = cv::Mat::zeros(size, CV_8U);
    cv::Mat light(size, CV_32F);
    const double centre = 0.52 * size.width, half = 0.02 * size.width;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            // Sides of 3 pixels.
            const double dip = std::clamp((half - std::abs(x - centre)) / 3.0, 0.0, 1.0);
            light.at<float>(y, x) = float((1.0 - 0.3 * y / size.height) * (1.0 - 0.4 * dip));
            if (dip >= 1.0)
                p.band.at<uchar>(y, x) = 255;
        }
    light_and_masks(p, flat, light);
    return p;
}

} // namespace

// A sharp-sided band parted by a dark figure is still a band that crosses the page: the modes that
// even the paper even it below the figure as above, and keep the figure dark.
TEST(ShadowBand, ABandPartedByADarkFigureIsEvenedOnBothSides) {
    const ShadowPage p = band_across_oval_page();
    for (const int mode : {2, 7}) {
        const cv::Mat g = grey_in_mode(p.image, mode);
        EXPECT_LE(percentile(g, p.paper, 99.5) - percentile(g, p.paper, 0.5), 10) << "mode " << mode;
        EXPECT_GE(share(g < 128, p.text), 0.98) << "mode " << mode;
        EXPECT_GE(share(g < 128, p.block), 0.98) << "mode " << mode;
        // The middle of the band's paper below the oval (a step of 3 pixels is followed at the
        // estimate's blocks, a few pixels wide).
        cv::Mat below = cv::Mat::zeros(g.size(), CV_8U);
        below(cv::Rect(0, 1230, g.cols, g.rows - 1230)) = 255;
        EXPECT_GE(percentile(g, p.paper & p.band & below, 50), percentile(g, p.paper & ~p.band, 50) - 10)
            << "mode " << mode;
    }
}

namespace {

// 1000 x 1400 pixels: lines of text above, light falling by 35 % from top to bottom, and below them a
// large flat figure of `level` whose outline the lens blurs over a few pixels, at `corner`.
ShadowPage soft_outlined_figure_page(cv::Point corner, int level) {
    ShadowPage p;
    cv::Mat flat(cv::Size(1000, 1400), CV_8U, cv::Scalar(225));
    p.block = cv::Mat::zeros(flat.size(), CV_8U);
    cv::rectangle(p.block, cv::Rect(corner, cv::Size(620, 430)), 255, cv::FILLED);
    flat.setTo(level, p.block);
    cv::GaussianBlur(flat, flat, cv::Size(0, 0), 1.6);
    write_lines(p, flat, "a large figure with a soft outline 89");
    cv::Mat light(flat.size(), CV_32F);
    for (int y = 0; y < flat.rows; ++y)
        light.row(y).setTo(1.0 - 0.35 * y / flat.rows);
    light_and_masks(p, flat, light);
    return p;
}

} // namespace

// A large figure of mid-dark tone is print whatever block its outline falls in: the modes that even
// the paper keep it near its own level instead of evening it to the paper's white.
TEST(ShadowBand, LargeFiguresWithASoftOutlineStay) {
    struct Case {
        cv::Point corner;
        int level;
    };
    const Case cases[] = {{{191, 861}, 100}, {{203, 867}, 100}, {{187, 873}, 92}};
    for (const Case& c : cases) {
        const ShadowPage p = soft_outlined_figure_page(c.corner, c.level);
        for (const int mode : {2, 7}) {
            const cv::Mat g = grey_in_mode(p.image, mode);
            const std::string what = "mode " + std::to_string(mode) + " figure at " +
                                     std::to_string(c.corner.x) + "," + std::to_string(c.corner.y);
            EXPECT_LE(percentile(g, p.paper, 99.5) - percentile(g, p.paper, 0.5), 10) << what;
            EXPECT_GE(share(g < 128, p.text), 0.98) << what;
            EXPECT_GE(share(g < 128, p.block), 0.98) << what;
        }
    }
}

namespace {

// 1000 x 1400 pixels: lines of text in the paper that shows along the top (`paperRows` rows), below it
// a dark photograph to the page's sides and foot holding a mid-dark shape (p.block) of `level`; the
// light falls from the top left by `fall` towards the bottom right, as far as `plateau` of the way,
// and stays there beyond.
ShadowPage photograph_page(int paperRows, int level, double fall, double plateau) {
    ShadowPage p;
    cv::Mat flat(cv::Size(1000, 1400), CV_8U, cv::Scalar(225));
    p.text = cv::Mat::zeros(flat.size(), CV_8U);
    for (int y = 70; y + 20 < paperRows - 30; y += 36)
        cv::putText(p.text, "the paper shows only above the photograph", {50, y}, cv::FONT_HERSHEY_SIMPLEX,
                    0.95, 255, 2, cv::LINE_8);
    flat.setTo(35, p.text);
    flat(cv::Rect(0, paperRows, flat.cols, flat.rows - paperRows)) = 45;
    p.block = cv::Mat::zeros(flat.size(), CV_8U);
    cv::ellipse(p.block, cv::Point(620, (paperRows + 1400) / 2 + 60), cv::Size(260, 200), 20, 0, 360, 255,
                cv::FILLED);
    flat.setTo(level, p.block);
    cv::Mat light(flat.size(), CV_32F);
    const double reach = std::hypot(1000.0, 1400.0) * plateau;
    for (int y = 0; y < flat.rows; ++y)
        for (int x = 0; x < flat.cols; ++x)
            light.at<float>(y, x) = float(1.0 - fall * std::min(1.0, std::hypot(x, y) / reach));
    light_and_masks(p, flat, light);
    // The photograph's own pixels are no paper; the dark photograph around the shape is not measured.
    p.paper(cv::Rect(0, paperRows - 8, flat.cols, flat.rows - paperRows + 8)) = 0;
    return p;
}

} // namespace

// A page mostly covered by a photograph: where no paper shows for a long way the paper's light is not
// known, and the modes that even the paper keep the photograph's mid-dark parts dark rather than
// lifting them with a light followed out far beyond the paper it was measured on.
TEST(ShadowBand, APhotographOverMostOfThePageKeepsItsMidTones) {
    struct Case {
        int paperRows, level;
        double fall, plateau;
    };
    const Case cases[] = {{420, 105, 0.3, 0.4}, {400, 108, 0.3, 0.4}, {410, 106, 0.32, 0.42}};
    for (const Case& c : cases) {
        const ShadowPage p = photograph_page(c.paperRows, c.level, c.fall, c.plateau);
        for (const int mode : {2, 7}) {
            const cv::Mat g = grey_in_mode(p.image, mode);
            const std::string what = "mode " + std::to_string(mode) + ", paper above row " +
                                     std::to_string(c.paperRows) + ", shape at " + std::to_string(c.level);
            EXPECT_LE(percentile(g, p.paper, 99.5) - percentile(g, p.paper, 0.5), 10) << what;
            EXPECT_GE(share(g < 128, p.text), 0.98) << what;
            EXPECT_GE(share(g < 128, p.block), 0.98) << what;
        }
    }
}

namespace {

// 1000 x 1400 pixels: lines of text under a lamp falling by 20 % from top to bottom, and a shadow
// `depth` deep that covers the page beyond a slanted edge: the edge starts at x = 560 at the top,
// leans by `tiltDegrees` and falls from the lit paper to the shadow over `ramp` pixels.
ShadowPage slanted_edge_page(double tiltDegrees, double ramp, double depth) {
    ShadowPage p;
    cv::Mat flat(cv::Size(1000, 1400), CV_8U, cv::Scalar(225));
    write_lines(p, flat, "a shadow with a steep slanted edge 1234");
    p.block = cv::Mat::zeros(flat.size(), CV_8U);
    p.band = cv::Mat::zeros(flat.size(), CV_8U);
    cv::Mat light(flat.size(), CV_32F);
    const double lean = std::tan(tiltDegrees * CV_PI / 180.0);
    for (int y = 0; y < flat.rows; ++y)
        for (int x = 0; x < flat.cols; ++x) {
            const double t = std::clamp((x - 560.0 - lean * y) / ramp + 0.5, 0.0, 1.0);
            const double s = t * t * (3 - 2 * t);
            light.at<float>(y, x) = float((1.0 - 0.2 * y / flat.rows) * (1.0 - depth * s));
            if (t > 0 && t < 1)
                p.band.at<uchar>(y, x) = 255;
        }
    light_and_masks(p, flat, light);
    return p;
}

} // namespace

// The paper on both sides of a shadow's steep slanted edge, and along the edge itself, comes out at
// one level in the modes that even the paper: the evening follows the edge down every row.
TEST(ShadowBand, ASteepSlantedShadowEdgeIsEvenedAlongItsLength) {
    struct Case {
        double tilt, ramp, depth;
    };
    const Case cases[] = {{-30, 20, 0.55}, {-20, 22, 0.6}, {-40, 24, 0.5}, {30, 20, 0.55}};
    for (const Case& c : cases) {
        const ShadowPage p = slanted_edge_page(c.tilt, c.ramp, c.depth);
        for (const int mode : {2, 7}) {
            const cv::Mat g = grey_in_mode(p.image, mode);
            const std::string what = "mode " + std::to_string(mode) + ", edge leaning " +
                                     std::to_string(int(c.tilt)) + " degrees over " +
                                     std::to_string(int(c.ramp)) + " px";
            EXPECT_LE(percentile(g, p.paper, 99.5) - percentile(g, p.paper, 0.5), 10) << what;
            EXPECT_GE(percentile(g, p.paper & p.band, 1), percentile(g, p.paper & ~p.band, 50) - 10) << what;
            EXPECT_GE(share(g < 128, p.text), 0.98) << what;
        }
    }
}

namespace {

// 1000 x 1400 pixels: lines of text above, light falling by 25 % from left to right, and below them a
// flat picture of `level` holding a darker oval (both p.block); a band `depth` deep and a tenth of the
// page wide with soft sides crosses the whole page, the picture included, leaning by `tiltDegrees`.
ShadowPage band_across_picture_page(int level, double depth, double tiltDegrees) {
    ShadowPage p;
    cv::Mat flat(cv::Size(1000, 1400), CV_8U, cv::Scalar(225));
    write_lines(p, flat, "a band across a picture and the text 5678");
    p.block = cv::Mat::zeros(flat.size(), CV_8U);
    cv::rectangle(p.block, cv::Rect(150, 860, 700, 420), 255, cv::FILLED);
    flat.setTo(level, p.block);
    cv::ellipse(flat, cv::Point(640, 1070), cv::Size(120, 90), 0, 0, 360, 55, cv::FILLED);
    cv::Mat light(flat.size(), CV_32F);
    p.band = cv::Mat::zeros(flat.size(), CV_8U);
    const double lean = std::tan(tiltDegrees * CV_PI / 180.0), half = 0.05 * flat.cols;
    for (int y = 0; y < flat.rows; ++y)
        for (int x = 0; x < flat.cols; ++x) {
            const double u = (x - 430.0 - lean * y) / half;
            const double dip = std::abs(u) < 1 ? 0.5 + 0.5 * std::cos(CV_PI * u) : 0.0;
            light.at<float>(y, x) = float((1.0 - 0.25 * x / flat.cols) * (1.0 - depth * dip));
            if (std::abs(u) < 0.5)
                p.band.at<uchar>(y, x) = 255;
        }
    light_and_masks(p, flat, light);
    return p;
}

} // namespace

// A mid-tone picture that a shadow band crosses is print, not the band's shadow: the modes that even
// the paper keep it dark, while they even the band on the paper above it.
TEST(ShadowBand, APictureThatABandCrossesStays) {
    struct Case {
        int level;
        double depth, tilt;
    };
    const Case cases[] = {{100, 0.4, 3}, {95, 0.35, 6}, {100, 0.3, -5}};
    for (const Case& c : cases) {
        const ShadowPage p = band_across_picture_page(c.level, c.depth, c.tilt);
        for (const int mode : {2, 7}) {
            const cv::Mat g = grey_in_mode(p.image, mode);
            const std::string what = "mode " + std::to_string(mode) + ", picture at " +
                                     std::to_string(c.level) + ", band " +
                                     std::to_string(int(100 * c.depth)) + " % deep";
            EXPECT_LE(percentile(g, p.paper, 99.5) - percentile(g, p.paper, 0.5), 10) << what;
            EXPECT_GE(percentile(g, p.paper & p.band, 1), percentile(g, p.paper & ~p.band, 50) - 10) << what;
            EXPECT_GE(share(g < 128, p.text), 0.98) << what;
            EXPECT_GE(share(g < 128, p.block), 0.98) << what;
        }
    }
}
