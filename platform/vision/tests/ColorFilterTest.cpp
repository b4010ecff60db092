// Colour filters on a document under uneven light with known text, seal and paper masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "Fixtures.h"
#include "ImageUtil.h"
#include "vision/Mocv.h"
#include "vision/PictureBuffers.h"

namespace {

cv::Mat run(const cv::Mat& src, int type, int level = 0) {
    mocv::_ColorFilterParams p;
    p.nFilterType = type;
    p.nLevel = level;
    cv::Mat dst;
    mocv::color_filter(src, dst, p);
    return dst;
}

cv::Mat grey_of(const cv::Mat& m) {
    if (m.channels() == 1)
        return m;
    cv::Mat g;
    cv::cvtColor(m, g, cv::COLOR_BGR2GRAY);
    return g;
}

int pct(const cv::Mat& g, const cv::Mat& mask, double p) {
    std::vector<uchar> v;
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.cols; ++x)
            if (mask.at<uchar>(y, x))
                v.push_back(g.at<uchar>(y, x));
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[size_t(p / 100.0 * (v.size() - 1))];
}

double share(const cv::Mat& cond, const cv::Mat& mask) {
    return cv::countNonZero(cond & mask) / double(std::max(1, cv::countNonZero(mask)));
}

const fixtures::DocScene& scene() {
    static const fixtures::DocScene s = fixtures::doc_scene(1200, 1600, 7);
    return s;
}

struct TypeCase {
    int type;
    int channels;
};

} // namespace

class ColorFilterTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ColorFilterTypes, KeepSizeAndGiveTheChannelsOfTheType) {
    const auto [type, channels] = GetParam();
    const cv::Mat out = run(scene().img, type);
    ASSERT_EQ(out.size(), scene().img.size());
    EXPECT_EQ(out.channels(), channels);
    EXPECT_EQ(out.depth(), CV_8U);
    if (type == 0 || type == 15 || type == 16 || type == 17) {
        EXPECT_EQ(cv::norm(out, scene().img, cv::NORM_INF), 0);
    } else {
        // Every real filter lifts the unevenly lit paper and keeps the text darker than it.
        const cv::Mat g = grey_of(out);
        EXPECT_GE(pct(g, scene().paper, 50), 230) << type;
        EXPECT_LT(pct(g, scene().text, 50), 120) << type;
    }
}

INSTANTIATE_TEST_SUITE_P(All, ColorFilterTypes,
                         ::testing::Values(TypeCase{0, 3}, TypeCase{2, 3}, TypeCase{3, 1}, TypeCase{5, 1},
                                           TypeCase{9, 3}, TypeCase{11, 3}, TypeCase{13, 3}, TypeCase{14, 3},
                                           TypeCase{15, 3}, TypeCase{16, 3}, TypeCase{17, 3}, TypeCase{18, 3},
                                           TypeCase{21, 1}),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

TEST(ColorFilter, ShadingRemovalEvensOutThePaper) {
    const cv::Mat before = grey_of(scene().img);
    ASSERT_GT(pct(before, scene().paper, 95) - pct(before, scene().paper, 5), 40); // the scene is uneven
    const cv::Mat g = grey_of(run(scene().img, 13));
    EXPECT_LE(pct(g, scene().paper, 95) - pct(g, scene().paper, 5), 10);
}

TEST(ColorFilter, BlackAndWhiteKeepsTextAndClearsPaper) {
    for (int type : {5, 21}) {
        const cv::Mat bw = run(scene().img, type);
        EXPECT_GE(share(bw == 0, scene().text), 0.98) << type;
        EXPECT_LE(share(bw == 0, scene().paper), 0.01) << type;
        cv::Mat values;
        EXPECT_EQ(cv::countNonZero((bw != 0) & (bw != 255)), 0) << "only black and white";
    }
}

TEST(ColorFilter, BlackAndWhiteLevelTakesFainterInk) {
    cv::Mat img(400, 400, CV_8UC3, cv::Scalar(230, 230, 230));
    cv::Mat faint = cv::Mat::zeros(img.size(), CV_8U);
    for (int y = 40; y < 360; y += 20)
        cv::rectangle(faint, cv::Rect(40, y, 300, 4), 255, cv::FILLED);
    img.setTo(cv::Scalar(180, 180, 180), faint); // ink at 78 % of the paper
    const double weak = share(run(img, 5, 1) == 0, faint);
    const double strong = share(run(img, 5, 5) == 0, faint);
    EXPECT_LT(weak, 0.1);
    EXPECT_GT(strong, 0.9);
}

TEST(ColorFilter, SealKeepsItsHueWhileThePaperWhitens) {
    for (int type : {9, 11}) {
        const cv::Mat out = run(scene().img, type);
        int kept = 0, total = 0;
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x)
                if (scene().seal.at<uchar>(y, x)) {
                    ++total;
                    const cv::Vec3b c = out.at<cv::Vec3b>(y, x);
                    double dh = std::abs(fixtures::hue_deg(c) - fixtures::hue_deg(cv::Vec3b(40, 45, 200)));
                    dh = std::min(dh, 360 - dh);
                    const int sat = std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
                    if (dh <= 15 && sat > 60)
                        ++kept;
                }
        EXPECT_GE(kept, 0.9 * total) << type;
        EXPECT_GE(pct(grey_of(out), scene().paper, 5), 240) << type;
    }
    // The first variant turns everything but the seal grey; the second keeps the colours.
    const cv::Mat v1 = run(scene().img, 9), v2 = run(scene().img, 11);
    cv::Mat pen(200, 200, CV_8UC3, cv::Scalar(230, 230, 230));
    pen(cv::Rect(50, 50, 100, 100)) = cv::Scalar(200, 90, 40);
    const cv::Vec3b a = run(pen, 9).at<cv::Vec3b>(100, 100), b = run(pen, 11).at<cv::Vec3b>(100, 100);
    EXPECT_LT(std::abs(a[0] - a[2]), 8);
    EXPECT_GT(b[0] - b[2], 60);
}

TEST(ColorFilter, AutomaticWhiteMakesThePaperNeutralWhite) {
    const cv::Mat out = run(scene().img, 18);
    const cv::Scalar m = cv::mean(out, scene().paper);
    EXPECT_GT(m[0], 240);
    EXPECT_LT(std::abs(m[0] - m[2]), 6); // the yellowish cast is gone
    // Colour filter 2 keeps the paper's tone.
    const cv::Scalar c = cv::mean(run(scene().img, 2), scene().paper);
    EXPECT_GT(c[2] - c[0], 15);
}

TEST(ColorFilter, AncientBookKeepsAnEvenPaperTone) {
    const cv::Mat out = run(scene().img, 14);
    const cv::Scalar m = cv::mean(out, scene().paper);
    EXPECT_GT(m[2] - m[0], 15); // still yellowish
    EXPECT_LE(pct(grey_of(out), scene().paper, 95) - pct(grey_of(out), scene().paper, 5), 12);
    EXPECT_LT(pct(grey_of(out), scene().text, 50), 60);
}

TEST(ColorFilter, LevelParameterIsReadAndClamped) {
    cv::Mat img(200, 200, CV_8UC3, cv::Scalar(230, 230, 230));
    for (int y = 20; y < 180; y += 20)
        img(cv::Rect(20, y, 160, 4)) = cv::Scalar(180, 180, 180);
    mocv::cfg::set_param("_bw_mode_level_i_", 5);
    const cv::Mat five = run(img, 5);
    mocv::cfg::set_param("_bw_mode_level_i_", 99); // clamped to 5
    const cv::Mat high = run(img, 5);
    mocv::cfg::set_param("_bw_mode_level_i_", 1);
    const cv::Mat one = run(img, 5);
    mocv::cfg::set_param("_bw_mode_level_i_", 3);
    EXPECT_EQ(cv::norm(five, high, cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(one), cv::countNonZero(five));
}

namespace {

// A page of even light (paper 230) with thin lines of grey print at shares of the paper's light, one
// share per band of rows; the filter's output luminance of each band's lines (their median).
struct PrintLines {
    cv::Mat img, lines[8];
};
const double kLineShares[8] = {0.3, 0.4, 0.5, 0.53, 0.6, 0.7, 0.8, 0.9};
PrintLines print_lines(const cv::Scalar& ink = cv::Scalar::all(-1)) {
    PrintLines p;
    p.img = cv::Mat(480, 360, CV_8UC3, cv::Scalar(230, 230, 230));
    for (int i = 0; i < 8; ++i) {
        p.lines[i] = cv::Mat::zeros(p.img.size(), CV_8U);
        for (int y = 30 + 52 * i; y < 30 + 52 * i + 40; y += 10)
            p.lines[i](cv::Rect(30, y, 300, 3)) = 255;
        const double v = 230.0 * kLineShares[i];
        p.img.setTo(ink[0] >= 0 ? ink : cv::Scalar(v, v, v), p.lines[i]);
    }
    return p;
}

// The value a linear tone from black to white gives (on values normalised to paper = 255), found from
// colour filter 2's output v, whose linear tone runs from 12 to 248 on the same normalised values.
double linear_tone(double v, float black, float white) {
    const double normalised = v * 236.0 / 255.0 + 12.0;
    return std::clamp((normalised - black) * 255.0 / (white - black), 0.0, 255.0);
}

} // namespace

// Shading removal (each level) and automatic white read grey print at about half the paper's light as
// print: darker than mid-grey, each level darker than the one below; lighter print and the paper keep
// the linear tone's levels, and darker print stays in its order.
TEST(ColorFilter, DocumentModesReadFaintGreyPrintAsPrint) {
    struct Case {
        int type, level;
        float black, white; // the linear tone of the mode
    };
    const Case cases[] = {{13, 1, 4, 241}, {13, 3, 12, 231}, {13, 5, 20, 221}, {18, 0, 8, 238}};
    const PrintLines page = print_lines();
    const cv::Mat reference = grey_of(run(page.img, 2));
    int faintAtLevel[6] = {0};
    for (const Case& c : cases) {
        const cv::Mat g = grey_of(run(page.img, c.type, c.level));
        const std::string what = "type " + std::to_string(c.type) + " level " + std::to_string(c.level);
        int previous = -1;
        for (int i = 0; i < 8; ++i) {
            const int v = pct(g, page.lines[i], 50);
            EXPECT_GT(v, previous) << what << ": print at " << kLineShares[i] << " keeps its order";
            previous = v;
        }
        // Print at 0.5 and 0.53 of the paper (the linear tone gives 133-144).
        EXPECT_LT(pct(g, page.lines[2], 95), 128) << what;
        EXPECT_LT(pct(g, page.lines[3], 95), 128) << what;
        // Print at 0.8 of the paper (a light tint) and the paper keep the linear tone.
        const double linear = linear_tone(pct(reference, page.lines[6], 50), c.black, c.white);
        EXPECT_NEAR(pct(g, page.lines[6], 50), linear, 2.0) << what;
        cv::Mat paper = cv::Mat::zeros(g.size(), CV_8U);
        paper(cv::Rect(0, 0, g.cols, 20)) = 255;
        EXPECT_GE(pct(g, paper, 5), 250) << what;
        if (c.type == 13)
            faintAtLevel[c.level] = pct(g, page.lines[3], 50);
    }
    EXPECT_LT(faintAtLevel[5], faintAtLevel[3]);
    EXPECT_LT(faintAtLevel[3], faintAtLevel[1]);
}

// The ink curve darkens a coloured stroke as a whole: its channels keep their proportions (hue and
// saturation stay), while a pale tint keeps its colour as the linear tone gives it.
TEST(ColorFilter, DocumentModesDarkenColouredPrintWithoutChangingItsHue) {
    for (const int type : {13, 18}) {
        // Blue print at about half the paper's light.
        const PrintLines blue = print_lines(cv::Scalar(200, 100, 60));
        const cv::Scalar m = cv::mean(run(blue.img, type), blue.lines[0]);
        const cv::Scalar r = cv::mean(run(blue.img, 2), blue.lines[0]);
        const float black = type == 13 ? 12.f : 8.f, white = type == 13 ? 231.f : 238.f;
        cv::Vec3d linear;
        for (int ch = 0; ch < 3; ++ch)
            linear[ch] = linear_tone(r[ch], black, white);
        const double yLinear = 0.114 * linear[0] + 0.587 * linear[1] + 0.299 * linear[2];
        const double y = 0.114 * m[0] + 0.587 * m[1] + 0.299 * m[2];
        EXPECT_LT(y, yLinear - 15) << "type " << type << ": the stroke is darkened";
        EXPECT_NEAR(m[0] / m[2], linear[0] / linear[2], 0.06 * linear[0] / linear[2]) << "type " << type;
        EXPECT_NEAR(m[1] / m[2], linear[1] / linear[2], 0.06 * linear[1] / linear[2]) << "type " << type;
        // A pale yellow tint (luminance about 0.9 of the paper) with one dark channel.
        const PrintLines tint = print_lines(cv::Scalar(120, 225, 235));
        const cv::Scalar t = cv::mean(run(tint.img, type), tint.lines[0]);
        const double blueLinear = linear_tone(cv::mean(run(tint.img, 2), tint.lines[0])[0], black, white);
        EXPECT_NEAR(t[0], blueLinear, 2.0) << "type " << type << ": the tint's blue channel as before";
    }
}

TEST(ColorFilter, RefusesUnknownTypesAndEmptyPictures) {
    EXPECT_THROW(run(scene().img, 7), mocv::MOCV_Exception);
    EXPECT_THROW(run(cv::Mat(), 2), mocv::MOCV_Exception);
}

TEST(ColorFilter, PicturesNarrowerThanTheirBackgroundBlocks) {
    // A long side of 1100 makes blocks of two columns; a picture of one column has half a block.
    for (const cv::Size size : {cv::Size(1, 1100), cv::Size(1100, 1), cv::Size(3, 1700)}) {
        const cv::Mat strip(size, CV_8UC3, cv::Scalar(200, 210, 220));
        for (const int type : {2, 3, 13}) {
            const cv::Mat out = run(strip, type);
            ASSERT_EQ(out.size(), size) << "type " << type;
            EXPECT_GT(cv::mean(out)[0], 150) << "paper stays light, type " << type;
        }
    }
}

TEST(ColorFilter, WideRowsGiveTheBytesOfThePortableRows) {
    if (!mocv::detail::wide_rows_supported())
        GTEST_SKIP() << "no 256-bit rows on this processor";
    // A width that is no multiple of 16 leaves a tail for the portable rows; the scene has red seal
    // pixels (the blend) and plain paper (the fast path), and the pen adds saturated non-red ink.
    // Random colours on a light page reach every redness, the partly kept seal colours included.
    const cv::Mat page = fixtures::doc_scene(997, 613, 11, 0.35, true).img;
    cv::Mat speckled = page.clone();
    cv::Mat noise(page.size(), CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    noise(cv::Rect(100, 100, 700, 400)).copyTo(speckled(cv::Rect(100, 100, 700, 400)));
    // A shadow with a steep slanted edge: the pixels beside it take gains of their own row.
    cv::Mat shadowed = page.clone();
    for (int y = 0; y < shadowed.rows; ++y) {
        const int edge = 300 + y / 3;
        shadowed(cv::Rect(0, y, edge, 1)) *= 0.55;
    }
    struct Case {
        int type, level;
    };
    for (const cv::Mat& img : {page, speckled, shadowed})
        for (const Case c : {Case{9, 1}, Case{9, 3}, Case{9, 5}, Case{11, 1}, Case{11, 3}, Case{11, 5},
                             Case{14, 0}, Case{2, 0}, Case{13, 1}, Case{13, 5}, Case{18, 0}}) {
            mocv::detail::set_wide_rows_enabled(false);
            const cv::Mat portable = run(img, c.type, c.level);
            mocv::detail::set_wide_rows_enabled(true);
            const cv::Mat wide = run(img, c.type, c.level);
            ASSERT_EQ(wide.size(), portable.size());
            EXPECT_EQ(cv::norm(wide, portable, cv::NORM_INF), 0) << "type " << c.type << " level " << c.level;
        }
}

TEST(ColorFilter, WideRowsMatchThePortableRowsAtEveryWidthAndAlignment) {
    if (!mocv::detail::wide_rows_supported())
        GTEST_SKIP() << "no 256-bit rows on this processor";
    // Widths below, at and just past the vector steps (8 gains, 16 pixels, 32 bytes), one block per pixel
    // and two (long side over 1024); rows read from a window of a larger picture start at odd addresses,
    // and a destination window makes the written rows start at odd addresses too.
    const cv::Mat big = fixtures::doc_scene(1300, 260, 5, 0.5, true).img;
    struct Case {
        cv::Rect window;
        bool windowedDestination;
    };
    const Case cases[] = {{{0, 0, 1, 200}, false},  {{3, 1, 5, 40}, false},     {{1, 2, 10, 31}, true},
                          {{0, 0, 11, 64}, false},  {{7, 3, 21, 70}, true},     {{2, 0, 43, 90}, false},
                          {{5, 4, 517, 250}, true}, {{0, 0, 1300, 260}, false}, {{1, 1, 1291, 17}, true}};
    for (const Case& c : cases) {
        const cv::Mat src = big(c.window);
        for (const int type : {2, 3, 5, 9, 11, 13, 14, 18, 21}) {
            mocv::_ColorFilterParams p;
            p.nFilterType = type;
            mocv::detail::set_wide_rows_enabled(false);
            cv::Mat portable;
            mocv::color_filter(src, portable, p);
            mocv::detail::set_wide_rows_enabled(true);
            cv::Mat canvas(src.rows + 2, src.cols + 3, portable.type(), cv::Scalar::all(7));
            cv::Mat wide = c.windowedDestination ? canvas(cv::Rect(1, 1, src.cols, src.rows)) : cv::Mat();
            mocv::color_filter(src, wide, p);
            ASSERT_EQ(wide.size(), portable.size());
            EXPECT_EQ(cv::norm(wide, portable, cv::NORM_INF), 0)
                << "type " << type << " window " << c.window
                << (c.windowedDestination ? " into a window" : "");
            if (c.windowedDestination) { // nothing written around the window, on any side
                EXPECT_EQ(cv::countNonZero(canvas.row(0).reshape(1) != 7), 0) << "type " << type;
                cv::Mat around = canvas.clone();
                around(cv::Rect(1, 1, src.cols, src.rows)).setTo(cv::Scalar::all(7));
                EXPECT_EQ(cv::countNonZero(around.reshape(1) != 7), 0) << "type " << type;
            }
        }
    }
}

TEST(ColorFilter, EveryThreadCountGivesTheSameBytes) {
    // Rows are filtered in stripes that start between the eight-row groups that share their gains.
    const cv::Mat page = fixtures::doc_scene(997, 613, 11, 0.35, true).img;
    const int threads = cv::getNumThreads();
    for (const int type : {2, 3, 5, 9, 13, 14, 18}) {
        mocv::_ColorFilterParams p;
        p.nFilterType = type;
        p.bParallel = 1;
        cv::Mat one, many;
        cv::setNumThreads(1);
        mocv::color_filter(page, one, p);
        cv::setNumThreads(8);
        if (cv::getNumThreads() < 2) {
            cv::setNumThreads(threads);
            GTEST_SKIP() << "OpenCV runs its parallel loops on one thread here";
        }
        mocv::color_filter(page, many, p);
        cv::setNumThreads(threads);
        ASSERT_EQ(one.size(), many.size());
        EXPECT_EQ(cv::norm(one, many, cv::NORM_INF), 0) << "type " << type;
    }
}

TEST(ColorFilter, KeptWorkingPicturesCarryNothingFromOnePageToTheNext) {
    // The second filtering of a page takes its working pictures from those the first left, and a page
    // of another size filtered in between changes none of its bytes.
    const cv::Mat page = fixtures::doc_scene(997, 613, 11, 0.35, true).img;
    const cv::Mat other = fixtures::doc_scene(1301, 1677, 4, 0.5, true).img;
    for (const int type : {2, 5, 13, 18}) {
        mocv::_ColorFilterParams p;
        p.nFilterType = type;
        cv::Mat first, between, again;
        mocv::color_filter(page, first, p);
        const mocv::PictureBufferStats before = mocv::scratch_buffer_stats();
        mocv::color_filter(page, again, p);
        const mocv::PictureBufferStats after = mocv::scratch_buffer_stats();
        EXPECT_EQ(after.fresh, before.fresh) << "type " << type;
        EXPECT_GT(after.reused, before.reused) << "type " << type;
        EXPECT_EQ(cv::norm(first, again, cv::NORM_INF), 0) << "type " << type;
        mocv::color_filter(other, between, p);
        mocv::color_filter(page, again, p);
        EXPECT_EQ(cv::norm(first, again, cv::NORM_INF), 0) << "type " << type << " after another page";
    }
}

TEST(ColorFilter, FloatBlurredPaperFieldStaysWithinALevelOfTheByteField) {
    // The orientation step takes the field blurred in floats; the other steps the 8-bit one.
    cv::Mat grey;
    cv::cvtColor(scene().img, grey, cv::COLOR_BGR2GRAY);
    for (const int side : {256, 512}) {
        const cv::Mat bytes = mocv::detail::background_field(grey, side, 0.03, false);
        const cv::Mat floats = mocv::detail::background_field(grey, side, 0.03, true);
        ASSERT_EQ(floats.size(), grey.size());
        EXPECT_LE(cv::norm(floats, bytes, cv::NORM_INF), 1) << side;
        EXPECT_GT(cv::mean(floats)[0], 150) << side; // the paper, not the ink
    }
}

TEST(ColorFilter, HalfSizeGreyGivesTheBytesOfHalvingThenTurningGrey) {
    // Widths around the 16-pixel steps of the wide rows, and a view into a larger picture.
    cv::RNG rng(9);
    cv::Mat big(41, 160, CV_8UC3);
    rng.fill(big, cv::RNG::UNIFORM, 0, 256);
    std::vector<cv::Mat> pictures;
    for (const int w : {2, 30, 32, 34, 64, 96, 126, 158})
        pictures.push_back(big(cv::Rect(0, 0, w, 40)));
    pictures.push_back(big(cv::Rect(2, 1, 130, 38)));
    cv::Mat white(6, 66, CV_8UC3, cv::Scalar::all(255));
    pictures.push_back(white);
    const bool wide = mocv::detail::wide_rows_enabled();
    for (const bool useWide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(useWide);
        for (const cv::Mat& p : pictures) {
            cv::Mat half, expected, grey;
            cv::resize(p, half, cv::Size(p.cols / 2, p.rows / 2), 0, 0, cv::INTER_AREA);
            cv::cvtColor(half, expected, cv::COLOR_BGR2GRAY);
            mocv::detail::half_grey(p, grey);
            ASSERT_EQ(grey.size(), expected.size());
            EXPECT_EQ(cv::norm(grey, expected, cv::NORM_INF), 0)
                << p.cols << "x" << p.rows << " wide " << useWide;
        }
    }
    mocv::detail::set_wide_rows_enabled(wide);
}

TEST(ColorFilter, TheCutsHalfCopyGivesTheBytesOfTheFilterWithoutIt) {
    // Pages with even and odd sides, long enough to be estimated at half size, and one too short for it
    // (there the half copy is not read); the half copy as the cut makes it: cv::resize INTER_AREA.
    // A half copy of another size is left aside.
    struct Case {
        int width, height;
        bool rightSize;
    };
    const Case cases[] = {
        {1300, 900, true}, {1301, 877, true}, {900, 1250, true}, {700, 500, true}, {1300, 900, false}};
    for (const Case& c : cases) {
        const cv::Mat page = fixtures::doc_scene(c.width, c.height, 3, 0.35, true).img;
        cv::Mat half;
        cv::resize(page(cv::Rect(0, 0, page.cols & ~1, page.rows & ~1)), half,
                   cv::Size(page.cols / 2, page.rows / 2), 0, 0, cv::INTER_AREA);
        if (!c.rightSize)
            half = cv::Mat(half.rows - 1, half.cols, CV_8UC3, cv::Scalar::all(0));
        for (const int type : {2, 3, 5, 9, 11, 13, 14, 18, 21}) {
            mocv::_ColorFilterParams p;
            p.nFilterType = type;
            cv::Mat alone, withHalf;
            mocv::color_filter(page, alone, p);
            mocv::color_filter(page, withHalf, p, half);
            ASSERT_EQ(withHalf.size(), alone.size());
            EXPECT_EQ(cv::norm(withHalf, alone, cv::NORM_INF), 0)
                << "type " << type << " " << c.width << "x" << c.height << (c.rightSize ? "" : " other size");
        }
    }
}

TEST(ColorFilter, MaskedBlockMeansAreTheBytesOfResizingTheMaskedCopy) {
    // Block sizes from halving to the largest the estimate takes and beyond (blocks whose rows are
    // summed in more than one run), pictures with and without rows and columns past the last whole
    // block and narrower or lower than one block; masks of 0 and 255 and of any level. Random levels reach
    // the roundings' halfway cases.
    cv::RNG rng(21);
    struct Case {
        int width, height, factor;
    };
    const Case cases[] = {{64, 48, 2},     {65, 47, 2},     {90, 60, 3},  {91, 62, 3},   {96, 64, 4},
                          {101, 66, 5},    {140, 77, 7},    {143, 70, 7}, {200, 160, 8}, {200, 160, 16},
                          {211, 166, 16},  {60, 33, 25},    {5, 40, 7},   {40, 4, 7},    {3, 3, 9},
                          {530, 540, 260}, {530, 530, 514}, {97, 31, 2},  {75, 9, 2},    {1, 6, 2},
                          {7, 1, 2},       {1003, 24, 6}};
    for (const Case& c : cases)
        for (const bool binary : {true, false}) {
            cv::Mat grey(c.height, c.width, CV_8U), use(c.height, c.width, CV_8U);
            rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
            rng.fill(use, cv::RNG::UNIFORM, 0, 256);
            if (binary)
                use = use > 100;
            const int sw = std::max(1, c.width / c.factor), sh = std::max(1, c.height / c.factor);
            const cv::Rect whole(0, 0, std::min(c.width, sw * c.factor), std::min(c.height, sh * c.factor));
            cv::Mat masked, expectedGrey, expectedUse;
            cv::bitwise_and(grey(whole), use(whole), masked);
            cv::resize(masked, expectedGrey, cv::Size(sw, sh), 0, 0, cv::INTER_AREA);
            cv::resize(use(whole), expectedUse, cv::Size(sw, sh), 0, 0, cv::INTER_AREA);
            for (const bool wide : {false, true}) {
                mocv::detail::set_wide_rows_enabled(wide);
                cv::Mat meanGrey, meanUse;
                mocv::detail::masked_block_means(grey, use, c.factor, meanGrey, meanUse);
                ASSERT_EQ(meanGrey.size(), expectedGrey.size())
                    << c.width << "x" << c.height << " / " << c.factor;
                ASSERT_EQ(meanUse.size(), expectedUse.size());
                EXPECT_EQ(cv::norm(meanGrey, expectedGrey, cv::NORM_INF), 0)
                    << c.width << "x" << c.height << " / " << c.factor << (binary ? " binary" : "");
                EXPECT_EQ(cv::norm(meanUse, expectedUse, cv::NORM_INF), 0)
                    << c.width << "x" << c.height << " / " << c.factor << (binary ? " binary" : "");
                // The means of one picture alone are those of its resize too.
                cv::Mat meanAlone;
                mocv::detail::block_means(use, c.factor, meanAlone);
                ASSERT_EQ(meanAlone.size(), expectedUse.size());
                EXPECT_EQ(cv::norm(meanAlone, expectedUse, cv::NORM_INF), 0)
                    << "alone " << c.width << "x" << c.height << " / " << c.factor
                    << (binary ? " binary" : "");
            }
            mocv::detail::set_wide_rows_enabled(true);
        }
}

TEST(ColorFilter, WindowMaximumIsTheRowsDilation) {
    // Lines shorter than, as long as and longer than the window, windows that end in the middle of a
    // block and right at the line's ends; random levels and runs of one level.
    cv::RNG rng(5);
    for (const int n : {1, 2, 5, 9, 10, 11, 12, 57, 58, 100, 1001, 2817})
        for (const int reach : {0, 1, 2, 4, 5, 28, 45}) {
            cv::Mat line(1, n, CV_8U);
            rng.fill(line, cv::RNG::UNIFORM, 0, 256);
            if (n > 20)
                line.colRange(n / 3, n / 2).setTo(cv::Scalar(255));
            cv::Mat expected;
            cv::dilate(line, expected, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 1)));
            for (const bool wide : {false, true}) {
                mocv::detail::set_wide_rows_enabled(wide);
                cv::Mat out(1, n, CV_8U);
                mocv::detail::window_max(line.ptr<uchar>(), out.ptr<uchar>(), n, reach);
                EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0)
                    << "n " << n << " reach " << reach << (wide ? " wide" : "");
            }
            mocv::detail::set_wide_rows_enabled(true);
        }
}

TEST(ColorFilter, SquareClosingIsOpenCvsClosing) {
    // Pictures smaller and larger than the square, narrower than one strip of columns and spanning
    // several with a part strip; random levels with flat runs and dark strokes; reaches whose windows
    // are and are not powers of two.
    cv::RNG rng(9);
    struct Case {
        int width, height, reach;
    };
    const Case cases[] = {{1, 1, 0},      {1, 1, 3},     {7, 5, 1},    {5, 9, 4},
                          {31, 17, 2},    {40, 40, 7},   {129, 60, 3}, {300, 77, 13},
                          {257, 130, 15}, {90, 300, 22}, {512, 40, 5}};
    for (const Case& c : cases) {
        cv::Mat grey(c.height, c.width, CV_8U);
        rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
        if (c.width > 20 && c.height > 20) {
            grey(cv::Rect(c.width / 4, 0, c.width / 2, c.height / 3)).setTo(cv::Scalar(230));
            cv::line(grey, {0, c.height / 2}, {c.width - 1, c.height / 2 + 3}, cv::Scalar(10), 3);
        }
        cv::Mat expected, out;
        cv::morphologyEx(grey, expected, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_RECT, {2 * c.reach + 1, 2 * c.reach + 1}));
        for (const bool wide : {false, true}) {
            mocv::detail::set_wide_rows_enabled(wide);
            mocv::detail::square_close(grey, out, c.reach);
            ASSERT_EQ(out.size(), expected.size());
            EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0)
                << c.width << "x" << c.height << " reach " << c.reach << (wide ? " wide" : "");
        }
        mocv::detail::set_wide_rows_enabled(true);
        // Into a view of a wider picture: its rows lie further apart than its width, and the
        // columns beside it stay as they were.
        cv::Mat wider(c.height, c.width + 9, CV_8U, cv::Scalar(77));
        cv::Mat view = wider(cv::Rect(4, 0, c.width, c.height));
        mocv::detail::square_close(grey, view, c.reach);
        ASSERT_EQ(view.data, wider.data + 4);
        EXPECT_EQ(cv::norm(view, expected, cv::NORM_INF), 0)
            << "view " << c.width << "x" << c.height << " reach " << c.reach;
        EXPECT_EQ(cv::countNonZero(wider.colRange(0, 4) != 77) +
                      cv::countNonZero(wider.colRange(c.width + 4, c.width + 9) != 77),
                  0);
    }
}

TEST(ColorFilter, SquareOpeningIsOpenCvsOpening) {
    // Masks of scattered blocks and of rectangles larger and smaller than the square, some touching
    // the border (where the windows are clipped); pictures narrower than one strip of columns and
    // spanning several; a mask read from a view of a larger one.
    cv::RNG rng(23);
    struct Case {
        int width, height, reach;
    };
    const Case cases[] = {{1, 1, 0},    {1, 1, 2},     {9, 6, 1},      {40, 30, 3},  {64, 64, 8},
                          {130, 70, 5}, {300, 90, 26}, {260, 260, 13}, {45, 400, 20}};
    for (const Case& c : cases) {
        cv::Mat noise(c.height + 4, c.width + 6, CV_8U), whole;
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        whole = noise > 200;
        for (int k = 0; k < 6; ++k) {
            const int w = rng.uniform(1, c.width + 6), h = rng.uniform(1, c.height + 4);
            const cv::Point at(rng.uniform(0, c.width + 6), rng.uniform(0, c.height + 4));
            cv::rectangle(whole, cv::Rect(at, cv::Size(w, h)), cv::Scalar(k % 3 == 2 ? 0 : 255), cv::FILLED);
        }
        const cv::Mat mask = whole(cv::Rect(3, 2, c.width, c.height));
        cv::Mat expected, out;
        cv::morphologyEx(mask, expected, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, {2 * c.reach + 1, 2 * c.reach + 1}));
        for (const bool wide : {false, true}) {
            mocv::detail::set_wide_rows_enabled(wide);
            mocv::detail::square_open(mask, out, c.reach);
            ASSERT_EQ(out.size(), expected.size());
            EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0)
                << c.width << "x" << c.height << " reach " << c.reach << (wide ? " wide" : "");
        }
        mocv::detail::set_wide_rows_enabled(true);
    }
}

TEST(ColorFilter, NonzeroRunIsTheStepByStepCount) {
    // Lines of nonzero bytes with zeros at the ends, in the middle and nowhere, runs shorter and longer
    // than eight bytes, counted forward and back from every byte (and from just outside the line)
    // with limits below, at and past the run's length.
    std::vector<std::vector<uchar>> lines = {{}, {0}, {255}, std::vector<uchar>(40, 255)};
    std::vector<uchar> line(70, 255);
    for (const int z : {0, 5, 6, 23, 31, 32, 33, 64, 69})
        line[size_t(z)] = 0;
    lines.push_back(line);
    std::vector<uchar> values(50);
    cv::RNG rng(4);
    for (uchar& v : values)
        v = uchar(rng.uniform(0, 4) == 0 ? 0 : rng.uniform(1, 256)); // any nonzero value counts
    lines.push_back(values);
    for (const auto& l : lines) {
        const int n = int(l.size());
        for (int from = -1; from <= n; ++from)
            for (const int step : {1, -1}) {
                if ((from == -1 && step > 0) || (from == n && step < 0))
                    continue;
                for (const int most : {0, 1, 7, 8, 9, 17, 100}) {
                    int expected = 0;
                    for (int i = from; expected < most && i >= 0 && i < n && l[size_t(i)]; i += step)
                        ++expected;
                    EXPECT_EQ(mocv::detail::nonzero_run(l.data(), n, from, step, most), expected)
                        << "line of " << n << " from " << from << " step " << step << " most " << most;
                }
            }
    }
}

TEST(ColorFilter, NormalSumsAreThePlainLoopsSums) {
    // The light fit's terms (1, u, v, u², uv, v², u³, ...) over grids of several sizes, and wild values;
    // every sample used, none, every other one, a random share; each sum the same double as the plain
    // loop's, compared exactly.
    cv::RNG rng(17);
    const bool wideBefore = mocv::detail::wide_rows_enabled();
    for (const int n : {0, 1, 2, 3, 7, 64, 1001, 3763})
        for (int pattern = 0; pattern < 4; ++pattern) {
            std::vector<std::array<double, 10>> terms(static_cast<size_t>(n));
            std::vector<float> value(static_cast<size_t>(n));
            std::vector<bool> use(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const float u = n > 1 ? 2.f * float(i % 61) / 60.f - 1.f : 0.f;
                const float v = n > 1 ? 2.f * float(i / 61) / float(std::max(1, (n - 1) / 61)) - 1.f : 0.f;
                const std::array<float, 10> t = {1,     u,         v,         u * u,     u * v,
                                                 v * v, u * u * u, u * u * v, u * v * v, v * v * v};
                for (int r = 0; r < 10; ++r)
                    terms[size_t(i)][size_t(r)] = i % 13 == 5 ? rng.uniform(-1e3, 1e3) : double(t[size_t(r)]);
                value[size_t(i)] = float(rng.uniform(0.0, 5.6));
                use[size_t(i)] = pattern == 0   ? true
                                 : pattern == 1 ? false
                                 : pattern == 2 ? (i % 2 == 0)
                                                : rng.uniform(0, 3) != 0;
            }
            double plain[10][10] = {}, plainB[10] = {};
            mocv::detail::normal_sums_portable(terms, value, use, plain, plainB);
            for (const bool wide : {true, false}) {
                double acc[10][10] = {}, accB[10] = {};
                mocv::detail::set_wide_rows_enabled(wide);
                mocv::detail::normal_sums(terms, value, use, acc, accB);
                mocv::detail::set_wide_rows_enabled(wideBefore);
                for (int r = 0; r < 10; ++r) {
                    EXPECT_EQ(accB[r], plainB[r])
                        << "n " << n << " pattern " << pattern << " r " << r << " wide " << wide;
                    for (int t = r; t < 10; ++t)
                        EXPECT_EQ(acc[r][t], plain[r][t]) << "n " << n << " pattern " << pattern << " r " << r
                                                          << " t " << t << " wide " << wide;
                }
            }
        }
}

TEST(ColorFilter, FloatBlurRowsAreOpenCvsBlur) {
    if (!mocv::detail::opencv_blurs_floats_fused())
        GTEST_SKIP() << "OpenCV blurs floats without fused multiply-adds here";
    // Widths on both sides of the 8- and 32-value steps, pictures narrower and lower than the kernel
    // (mirrored more than once), rows at the top and bottom edges, inside, and all of them; sums of
    // whole numbers and of fractions.
    cv::RNG rng(51);
    struct Case {
        int width, height;
        double sigma;
        int first, last; // rows [first, last); last 0: all
    };
    const Case cases[] = {{2, 2, 2.5, 0, 0},      {3, 40, 2.5, 0, 0},     {40, 3, 2.5, 1, 2},
                          {7, 9, 1.0, 0, 0},      {8, 21, 2.5, 0, 5},     {9, 22, 2.5, 17, 22},
                          {31, 50, 2.5, 10, 11},  {32, 50, 2.5, 0, 0},    {33, 50, 3.7, 25, 40},
                          {63, 64, 1.5, 0, 64},   {65, 11, 2.5, 0, 0},    {201, 197, 2.5, 0, 0},
                          {261, 353, 2.5, 100, 180}, {718, 24, 2.5, 3, 21}, {1000, 5, 2.5, 0, 0}};
    for (const Case& c : cases)
        for (const bool whole : {true, false}) {
            cv::Mat src(c.height, c.width, CV_32F);
            rng.fill(src, cv::RNG::UNIFORM, 0, whole ? 40000 : 4);
            if (whole)
                src.forEach<float>([](float& v, const int*) { v = std::floor(v); });
            cv::Mat expected;
            cv::GaussianBlur(src, expected, cv::Size(0, 0), c.sigma);
            const cv::Range rows(c.first, c.last > 0 ? c.last : c.height);
            for (const bool wide : {false, true}) {
                mocv::detail::set_wide_rows_enabled(wide);
                cv::Mat got;
                mocv::detail::float_blur_rows(src, got, c.sigma, rows);
                ASSERT_EQ(got.size(), cv::Size(c.width, rows.size()));
                EXPECT_EQ(cv::norm(got, expected.rowRange(rows), cv::NORM_INF), 0)
                    << c.width << "x" << c.height << " sigma " << c.sigma << " rows " << rows.start << ".."
                    << rows.end << (wide ? " wide" : " plain");
            }
            mocv::detail::set_wide_rows_enabled(true);
        }
}

TEST(ColorFilter, PaperMeanIsTheNarrowMeanFilledFromTheWideOne) {
    // The wide mean is formed only on the rows that read it: blocks with too few marked pixels in no
    // row, in rows at the top and bottom edges, in rows far apart and close together, and everywhere.
    cv::RNG rng(49);
    constexpr float kLeast = 0.2f;
    auto plain = [&](const cv::Mat& sums, const cv::Mat& counts) {
        cv::Mat mean(sums.size(), CV_32F);
        cv::Mat sn, cn, sw, cw;
        cv::GaussianBlur(sums, sn, cv::Size(0, 0), 0.5);
        cv::GaussianBlur(counts, cn, cv::Size(0, 0), 0.5);
        cv::GaussianBlur(sums, sw, cv::Size(0, 0), 2.5);
        cv::GaussianBlur(counts, cw, cv::Size(0, 0), 2.5);
        for (int y = 0; y < mean.rows; ++y)
            for (int x = 0; x < mean.cols; ++x) {
                const float c = cn.at<float>(y, x), cwide = cw.at<float>(y, x);
                const float narrow = c < kLeast ? 0.f : sn.at<float>(y, x) / std::max(c, 1e-3f);
                mean.at<float>(y, x) =
                    narrow > 0.f ? narrow : (cwide < kLeast ? 0.f : sw.at<float>(y, x) / std::max(cwide, 1e-3f));
            }
        return mean;
    };
    struct Case {
        int width, height;
        std::vector<int> emptyRows; // rows of blocks with nothing marked over a stretch
    };
    const Case cases[] = {{90, 70, {}},           {90, 70, {0}},          {90, 70, {69}},
                          {90, 70, {3, 60}},      {90, 70, {30, 36, 41}}, {37, 41, {5, 9, 13, 17, 21}},
                          {1, 30, {10}},          {30, 1, {0}},           {64, 23, {}}};
    for (const Case& c : cases) {
        cv::Mat counts(c.height, c.width, CV_32F), sums(c.height, c.width, CV_32F);
        rng.fill(counts, cv::RNG::UNIFORM, 1, 4);
        for (const int r : c.emptyRows)
            counts(cv::Rect(c.width / 4, r, std::max(1, c.width / 2), 1)).setTo(0);
        rng.fill(sums, cv::RNG::UNIFORM, 100, 250);
        sums = sums.mul(counts);
        const cv::Mat expected = plain(sums, counts);
        for (const bool wide : {false, true}) {
            mocv::detail::set_wide_rows_enabled(wide);
            const cv::Mat got = mocv::detail::paper_mean(sums, counts, kLeast);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0)
                << c.width << "x" << c.height << " with " << c.emptyRows.size() << " empty rows"
                << (wide ? " wide" : " plain");
        }
        mocv::detail::set_wide_rows_enabled(true);
    }
}

// The print areas made once for all levels, joining each level's parts from the next lower level's and
// passing over levels whose blocks repeat the level above, are those of every level labelled from the
// start: on plain paper, on walled pictures of one level and of nested levels, on pictures that a band
// of shadow crosses, across pictures darker than any shadow (crossed as a wall), on pictures that fade
// into the paper on one side and on levels that reach the page's border.
TEST(ColorFilter, WalledPrintAreasAreThoseOfEveryLevel) {
    struct Picture {
        cv::Rect at;
        float level;
        bool walled;
        bool fades = false; // its right half runs up to the paper's level
    };
    struct Case {
        const char* name;
        std::vector<Picture> pictures;
        cv::Rect band; // shadow at 0.75, drawn before the pictures
        bool print;    // some blocks come out as print
    };
    const std::vector<Case> cases = {
        {"plain paper", {}, {}, false},
        {"one walled picture", {{{60, 40, 50, 40}, 0.5f, true}}, {}, true},
        {"nested levels", {{{40, 30, 90, 70}, 0.85f, true}, {{55, 42, 60, 46}, 0.6f, false},
                           {{70, 52, 30, 26}, 0.42f, false}}, {}, true},
        {"band across a picture", {{{70, 50, 40, 40}, 0.5f, true}}, {80, 0, 24, 150}, true},
        {"band across two pictures", {{{20, 20, 40, 30}, 0.6f, true}, {{120, 90, 50, 40}, 0.4f, true}},
         {0, 60, 200, 30}, true},
        {"band alone", {}, {0, 60, 200, 30}, false},
        {"band across a dark picture", {{{60, 30, 50, 80}, 0.2f, false}, {{130, 62, 30, 24}, 0.5f, true}},
         {0, 55, 200, 40}, true},
        {"dark pictures beside nested levels",
         {{{10, 10, 30, 120}, 0.25f, false}, {{44, 20, 70, 90}, 0.7f, true}, {{60, 40, 30, 40}, 0.5f, false},
          {{150, 10, 40, 120}, 0.3f, false}},
         {}, true},
        {"pictures fading into the paper",
         {{{30, 30, 80, 60}, 0.5f, false, true}, {{120, 80, 60, 50}, 0.6f, true, true},
          {{140, 20, 40, 30}, 0.55f, true}},
         {}, true},
        {"a band across a lighter picture on a darker one",
         {{{40, 30, 60, 20}, 0.55f, false}, {{40, 50, 60, 20}, 0.45f, false}}, {60, 0, 20, 150}, true},
        {"levels at the border", {{{0, 0, 200, 40}, 0.6f, false}, {{20, 10, 40, 20}, 0.4f, true},
                                  {{80, 70, 50, 50}, 0.5f, true}, {{150, 100, 50, 50}, 0.5f, false}},
         {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat q(150, 200, CV_32F), wall = cv::Mat::zeros(q.size(), CV_8U);
        cv::RNG rng(11);
        rng.fill(q, cv::RNG::UNIFORM, 0.97, 1.03);
        if (c.band.area() > 0)
            q(c.band) *= 0.75;
        for (const Picture& p : c.pictures) {
            q(p.at).setTo(p.level);
            for (int x = p.at.width / 2; p.fades && x < p.at.width; ++x)
                q(p.at).col(x).setTo(p.level +
                                     (1.f - p.level) * float(x - p.at.width / 2) / float(p.at.width / 2));
            if (p.walled)
                cv::rectangle(wall, p.at, cv::Scalar(255), 2);
        }
        const cv::Mat plain = mocv::detail::walled_print_areas(q, wall, true);
        const cv::Mat fast = mocv::detail::walled_print_areas(q, wall);
        ASSERT_EQ(fast.size(), plain.size());
        ASSERT_EQ(fast.type(), plain.type());
        EXPECT_EQ(cv::countNonZero(fast != plain), 0);
        EXPECT_EQ(cv::countNonZero(plain) > 0, c.print);
    }
}
