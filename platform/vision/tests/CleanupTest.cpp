// Edge and background fills, punch holes and coloured handwriting on synthetic pages.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "Fixtures.h"
#include "ImageUtil.h"
#include "vision/Mocv.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both colours go into one 1x2 picture so that a single conversion takes them to Lab, and the
// result is the straight-line distance between the two Lab values.
double delta_e(const cv::Vec3b& a, const cv::Vec3b& b) {
    cv::Mat m(1, 2, CV_8UC3);
    m.at<cv::Vec3b>(0, 0) = a;
    m.at<cv::Vec3b>(0, 1) = b;
    cv::Mat lab;
    // For float input cvtColor expects channels from 0 to 1, and the Lab values then keep their
    // natural scale, with L from 0 to 100. Without the division the distances would not fit the
    // limit of 10 used below.
    m.convertTo(m, CV_32FC3, 1.0 / 255);
    cv::cvtColor(m, lab, cv::COLOR_BGR2Lab);
    return cv::norm(lab.at<cv::Vec3f>(0, 0) - lab.at<cv::Vec3f>(0, 1));
}

} // namespace

TEST(Components, GiveTheLabelsStatsAndCentroidsOfOpenCvsDefaultLabelling) {
    // Print, sparse and dense noise (components that touch only at corners, many thousands of them),
    // a solid frame, and sides even and odd.
    std::vector<std::pair<std::string, cv::Mat>> masks;
    {
        cv::Mat grey;
        cv::cvtColor(fixtures::latin_page(1201, 1555, 3), grey, cv::COLOR_BGR2GRAY);
        masks.emplace_back("print", grey < 128);
    }
    cv::RNG rng(17);
    for (const int density : {5, 35, 50, 80}) {
        cv::Mat noise(387 + density, 512 - density, CV_8U);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 100);
        masks.emplace_back("noise " + std::to_string(density), noise < density);
    }
    cv::Mat frame = cv::Mat::zeros(300, 301, CV_8U);
    cv::rectangle(frame, cv::Rect(0, 0, 301, 300), 255, 3);
    cv::circle(frame, {150, 150}, 40, 255, cv::FILLED);
    masks.emplace_back("frame and disc", frame);
    masks.emplace_back("empty", cv::Mat::zeros(64, 33, CV_8U));
    const int threads = cv::getNumThreads();
    for (const auto& [name, mask] : masks) {
        // Inline, as a batch worker runs it, and spread over the threads.
        cv::setNumThreads(name.size() % 2 == 0 ? 1 : threads);
        SCOPED_TRACE(name + " on " + std::to_string(cv::getNumThreads()) + " threads");
        cv::Mat labels, stats, centroids, wantLabels, wantStats, wantCentroids;
        const int n = mocv::detail::components_with_stats(mask, labels, stats, centroids);
        const int want =
            cv::connectedComponentsWithStats(mask, wantLabels, wantStats, wantCentroids, 8, CV_32S);
        ASSERT_EQ(n, want);
        EXPECT_GT(n, name == "empty" ? 0 : 1);
        EXPECT_EQ(cv::norm(labels, wantLabels, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(stats, wantStats, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(centroids, wantCentroids, cv::NORM_INF), 0);
    }
    cv::setNumThreads(threads);
}

TEST(HoleFill, FillsRoundHolesNearTheEdgeAndNothingElse) {
    // The same page at four sizes: the holes are looked for in a copy reduced in one step, in one
    // halved once from an odd width or from a page more than twice the copy's size, and in one halved
    // twice from a page more than three times its size.
    const struct { int width, height; } sizes[] = {{1700, 2200}, {2481, 3211}, {3401, 4401}, {3801, 5101}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const double k = size.width / 1700.0;
        cv::Mat page = fixtures::latin_page(size.width, size.height, 4);
        const cv::Vec3b paper = page.at<cv::Vec3b>(5, 5);
        struct H {
            cv::Point c;
            int r;
        };
        std::vector<H> holes;
        for (const H& h :
             std::vector<H>{{{90, 500}, 28}, {{90, 1100}, 28}, {{90, 1700}, 28}, {{850, 2120}, 40}})
            holes.push_back({{int(h.c.x * k), int(h.c.y * k)}, int(h.r * k)});
        cv::Mat holeMask = cv::Mat::zeros(page.size(), CV_8U);
        for (const auto& h : holes) {
            cv::circle(page, h.c, h.r, cv::Scalar(30, 28, 26), cv::FILLED, cv::LINE_AA);
            cv::circle(holeMask, h.c, h.r + 12, 255, cv::FILLED);
        }
        // Round dark content in the page body stays: a filled bullet of hole size.
        cv::circle(page, {int(850 * k), int(1000 * k)}, int(30 * k), cv::Scalar(30, 30, 30), cv::FILLED);
        cv::Mat out;
        mocv::page_filling_black_hole(page, out, 10, int(300 * k), 12.0);
        int filled = 0;
        for (const auto& h : holes) {
            cv::Mat m = cv::Mat::zeros(page.size(), CV_8U);
            cv::circle(m, h.c, h.r, 255, cv::FILLED);
            const cv::Scalar mean = cv::mean(out, m);
            filled += delta_e(cv::Vec3b(uchar(mean[0]), uchar(mean[1]), uchar(mean[2])), paper) < 10;
        }
        EXPECT_EQ(filled, int(holes.size()));
        cv::Mat diff;
        cv::absdiff(out, page, diff);
        cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(cv::countNonZero(diff & ~holeMask), 0) << "pixels changed outside holes and margin";
    }
    cv::Mat page(400, 300, CV_8UC3, cv::Scalar::all(220)), out;
    EXPECT_THROW(mocv::page_filling_black_hole(page, out, 20, 10, 12.0), mocv::MOCV_Exception);
}

TEST(HoleFill, APageWithoutHolesIsLeftAsItIs) {
    const cv::Mat page = fixtures::latin_page(1700, 2200, 5);
    const cv::Mat before = page.clone();
    cv::Mat out;
    mocv::page_filling_black_hole(page, out, 10, 300, 12.0);
    EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(page, before, cv::NORM_INF), 0);
}

TEST(HoleFill, BoldHeadingLettersBesideHolesKeepTheirPrint) {
    // A heading in the top band, near the binding edge like the holes, with letters that are dark,
    // solid and about hole-sized: each must keep every pixel while the real holes are filled.
    cv::Mat page(2000, 1500, CV_8UC3, cv::Scalar(214, 224, 230));
    const cv::Scalar ink(28, 28, 30);
    struct Letter {
        const char* name;
        // A plain function pointer accepts only lambdas that capture nothing, so the drawings get
        // the ink as a parameter and repeat the paper colour as a literal.
        void (*draw)(cv::Mat&, const cv::Scalar&);
    };
    const Letter letters[] = {
        {"arch without counter (bold n)",
         [](cv::Mat& m, const cv::Scalar& c) {
             cv::circle(m, {200, 120}, 26, c, cv::FILLED, cv::LINE_AA);
             // A slot of paper colour, 11 pixels wide, runs from just below the centre to the
             // bottom of the disc and leaves an arch joined at the top.
             cv::rectangle(m, cv::Rect(195, 122, 11, 25), cv::Scalar(214, 224, 230), cv::FILLED);
         }},
        {"round letter with neighbours (bold o filled up, then s)",
         [](cv::Mat& m, const cv::Scalar& c) {
             cv::circle(m, {300, 120}, 25, c, cv::FILLED, cv::LINE_AA);
             // The disc spans x 275 to 325 and the bars start at 329 and end at 271, so a narrow
             // strip of paper on each side keeps the three shapes apart.
             cv::rectangle(m, cv::Rect(329, 96, 14, 50), c, cv::FILLED);
             cv::rectangle(m, cv::Rect(258, 96, 14, 50), c, cv::FILLED);
         }},
        {"disc with a tail (bold a without counter)",
         [](cv::Mat& m, const cv::Scalar& c) {
             cv::circle(m, {420, 125}, 24, c, cv::FILLED, cv::LINE_AA);
             // The bar starts at x 440 while the disc reaches 444, so the two overlap and form one
             // connected shape.
             cv::rectangle(m, cv::Rect(440, 90, 10, 60), c, cv::FILLED);
         }},
    };
    for (const auto& l : letters)
        l.draw(page, ink);
    const std::vector<cv::Point> holes{{80, 600}, {80, 1000}, {80, 1400}};
    cv::Mat allowed = cv::Mat::zeros(page.size(), CV_8U);
    for (const auto& c : holes) {
        cv::circle(page, c, 28, cv::Scalar(33, 34, 36), cv::FILLED, cv::LINE_AA);
        cv::circle(allowed, c, 28 + 12, 255, cv::FILLED);
    }
    cv::Mat out;
    mocv::page_filling_black_hole(page, out, 10, 300, 12.0);
    cv::Mat diff;
    cv::absdiff(out, page, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    // The rectangle covers x 150 to 499 and y 60 to 179, which encloses all three letters. The
    // check after it covers this area too, but this one names the letters when it fails.
    EXPECT_EQ(cv::countNonZero(diff(cv::Rect(150, 60, 350, 120))), 0) << "a heading letter lost print";
    EXPECT_EQ(cv::countNonZero(diff & ~allowed), 0) << "pixels changed outside holes and margin";
    for (const auto& c : holes) {
        const cv::Vec3b v = out.at<cv::Vec3b>(c);
        EXPECT_LT(delta_e(v, cv::Vec3b(214, 224, 230)), 10) << "hole at " << c.y;
    }
}

TEST(HoleFill, OvalHoleGetsItsMarginAndNoMore) {
    // Seen at a slant a hole is an ellipse: the fill follows its outline out to the margin.
    cv::Mat page(1600, 1200, CV_8UC3, cv::Scalar(220, 228, 232));
    cv::ellipse(page, {70, 800}, {26, 32}, 0, 0, 360, cv::Scalar(30, 30, 30), cv::FILLED, cv::LINE_AA);
    // The clone gives hole its own pixels; a plain assignment would share them, and drawing one
    // ellipse would alter both masks.
    cv::Mat allowed = cv::Mat::zeros(page.size(), CV_8U), hole = allowed.clone();
    // Both half-axes grow by 13, one pixel more than the margin of 12.0 asked for, which tolerates
    // rounding at the rim.
    cv::ellipse(allowed, {70, 800}, {26 + 13, 32 + 13}, 0, 0, 360, 255, cv::FILLED);
    cv::ellipse(hole, {70, 800}, {26, 32}, 0, 0, 360, 255, cv::FILLED);
    cv::Mat out;
    mocv::page_filling_black_hole(page, out, 10, 300, 12.0);
    cv::Mat diff;
    cv::absdiff(out, page, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(diff & ~allowed), 0);
    // Channel 0 is 220 on the paper and 30 in the hole, so a mean above 200 needs roughly nine
    // tenths of the ellipse filled.
    EXPECT_GT(cv::mean(out, hole)[0], 200) << "hole filled";
}

TEST(HoleFill, RadiusLimitsAreHonoured) {
    cv::Mat page(1200, 900, CV_8UC3, cv::Scalar(230, 235, 240));
    cv::circle(page, {60, 300}, 8, cv::Scalar(30, 30, 30), cv::FILLED);  // below minR
    cv::circle(page, {60, 800}, 60, cv::Scalar(30, 30, 30), cv::FILLED); // above maxR
    cv::Mat out;
    mocv::page_filling_black_hole(page, out, 10, 50, 12.0);
    EXPECT_EQ(cv::norm(out, page, cv::NORM_INF), 0);
}

TEST(Handwriting, RemovesColouredPenAndKeepsPrint) {
    const fixtures::DocScene s = fixtures::doc_scene(1400, 1800, 3, 0.2, true);
    cv::Mat out;
    mocv::Handwritten_erase(s.img, out, false);
    cv::Mat g;
    cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
    const cv::Mat paperLike = g > 160;
    // The share of pen pixels that are now lighter than grey level 160.
    const double removed = cv::countNonZero(paperLike & s.pen) / double(cv::countNonZero(s.pen));
    EXPECT_GE(removed, 0.9);
    cv::Mat printOnly = s.text & ~s.pen;
    // printOnly briefly holds the pen mask widened by one pixel (an empty kernel means 3x3); the
    // next line turns it into the text outside that zone.
    cv::dilate(s.pen, printOnly, cv::Mat()); // the pen's own neighbourhood may change
    printOnly = s.text & ~printOnly;
    cv::Mat diff;
    cv::absdiff(out, s.img, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    // A print pixel counts as lost only when its grey difference exceeds 20, so slight shifts in
    // tone are tolerated.
    const double kept = 1.0 - cv::countNonZero((diff > 20) & printOnly) / double(cv::countNonZero(printOnly));
    EXPECT_GE(kept, 0.98);
}

TEST(Handwriting, InPlaceGivesTheSamePixelsAsIntoANewPicture) {
    for (const bool alsoDark : {false, true}) {
        const fixtures::DocScene s = fixtures::doc_scene(700, 900, 5, 0.3, true);
        cv::Mat copied;
        mocv::Handwritten_erase(s.img, copied, alsoDark);
        cv::Mat picture = s.img.clone();
        // Kept to compare after the call: a reallocated destination would have another address.
        const uchar* pixels = picture.data;
        mocv::Handwritten_erase(picture, picture, alsoDark);
        EXPECT_EQ(picture.data, pixels) << alsoDark; // written into the picture's own pixels
        EXPECT_EQ(cv::norm(picture, copied, cv::NORM_INF), 0) << alsoDark;
        EXPECT_GT(cv::norm(copied, s.img, cv::NORM_INF), 0) << alsoDark; // the pen went
        // A destination of another picture leaves the source as it was.
        EXPECT_NE(copied.data, s.img.data);
    }
}

// The erase as a plain per-pixel rule: balance each channel so the paper is neutral, mark clearly
// coloured pixels that are not very dark, grow the marks and paint the paper field behind them.
cv::Mat PlainHandwritingErase(const cv::Mat& bgr, bool thorough) {
    const cv::Scalar paper = mocv::detail::paper_colour(bgr);
    const double paperY = std::max(1.0, 0.114 * paper[0] + 0.587 * paper[1] + 0.299 * paper[2]);
    int wb[3];
    for (int c = 0; c < 3; ++c)
        wb[c] = int(256 * paperY / std::max(1.0, paper[c]));
    cv::Mat mask(bgr.size(), CV_8U);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = (p[c] * wb[c]) >> 8;
            const int hi = std::max({v[0], v[1], v[2]}), lo = std::min({v[0], v[1], v[2]});
            mask.at<uchar>(y, x) = hi - lo >= (thorough ? 32 : 45) && hi >= 60 ? 255 : 0;
        }
    const int grow = thorough ? 5 : 3;
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(grow, grow)));
    cv::Mat small;
    const double s = mocv::detail::reduce(bgr, small, 800);
    const int k = std::max(3, (std::max(small.cols, small.rows) / 60) | 1);
    cv::Mat field;
    cv::morphologyEx(small, field, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
    cv::GaussianBlur(field, field, cv::Size(0, 0), k * 0.5);
    cv::Mat out = bgr.clone();
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            if (mask.at<uchar>(y, x) != 0)
                out.at<cv::Vec3b>(y, x) = field.at<cv::Vec3b>(std::min(field.rows - 1, int(y * s)),
                                                              std::min(field.cols - 1, int(x * s)));
    return out;
}

TEST(Handwriting, GivesThePixelsOfThePlainRule) {
    // Widths that leave 0, 1 and 15 pixels after the last run of 16; tinted paper, so that the channel
    // balances differ from one another and one lifts its channel well above 255.
    const struct {
        int width, height;
        cv::Scalar tint; // multiplies the scene's channels
    } cases[] = {{1024, 700, {1, 1, 1}}, {1201, 877, {0.55, 0.9, 1}}, {1039, 650, {1, 0.35, 0.8}}};
    std::vector<cv::Mat> pages;
    for (const auto& c : cases) {
        fixtures::DocScene scene = fixtures::doc_scene(c.width, c.height, 7, 0.3, true);
        cv::multiply(scene.img, c.tint, scene.img);
        pages.push_back(scene.img);
    }
    {
        // Every kind of pixel beside the threshold levels: a band of random colours on paper whose blue
        // is low, so that bright blue balances far above 255 beside bright green and red.
        cv::Mat page(900, 1011, CV_8UC3, cv::Scalar(150, 240, 240));
        cv::RNG rng(51);
        rng.fill(page(cv::Rect(0, 150, page.cols, 300)), cv::RNG::UNIFORM, 0, 256);
        pages.push_back(page);
    }
    for (const cv::Mat& page : pages) {
        for (const bool thorough : {false, true}) {
            SCOPED_TRACE(std::to_string(page.cols) + (thorough ? " thorough" : " normal"));
            const cv::Mat expected = PlainHandwritingErase(page, thorough);
            ASSERT_GT(cv::norm(expected, page, cv::NORM_INF), 0); // some ink is found
            cv::Mat out;
            mocv::Handwritten_erase(page, out, thorough);
            ASSERT_EQ(out.size(), expected.size());
            EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
        }
    }
}

TEST(Handwriting, APageWithBlackPrintAloneKeepsEveryPixel) {
    // Print on tinted paper, with a dark grey figure: nothing there is coloured ink.
    cv::Mat page = fixtures::latin_page(1100, 1500, 9);
    cv::multiply(page, cv::Scalar(0.8, 0.93, 1.0), page);
    cv::rectangle(page, cv::Rect(200, 300, 300, 200), cv::Scalar(60, 62, 64), cv::FILLED);
    const cv::Mat before = page.clone();
    for (const bool thorough : {false, true}) {
        cv::Mat out;
        mocv::Handwritten_erase(page, out, thorough);
        EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0) << thorough;
        EXPECT_NE(out.data, page.data) << thorough; // a picture of its own
        cv::Mat same = page.clone();
        const uchar* pixels = same.data;
        mocv::Handwritten_erase(same, same, thorough);
        EXPECT_EQ(same.data, pixels) << thorough;
        EXPECT_EQ(cv::norm(same, before, cv::NORM_INF), 0) << thorough;
    }
    EXPECT_EQ(cv::norm(page, before, cv::NORM_INF), 0);
}

TEST(BorderFill, BackgroundAroundAPageBecomesPaperAndThePageStays) {
    cv::Mat page = fixtures::latin_page(1000, 1300, 2);
    cv::Mat img(1400, 1100, CV_8UC3, cv::Scalar(30, 30, 30));
    // The page leaves a dark frame 50 pixels wide on all four sides; the strips measured below are
    // 40 wide and stop short of the page.
    page.copyTo(img(cv::Rect(50, 50, 1000, 1300)));
    cv::Mat out;
    mocv::page_filling_black_background(img, out);
    cv::Mat g;
    cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
    EXPECT_GT(cv::mean(g(cv::Rect(0, 0, 40, 1400)))[0], 200);
    EXPECT_GT(cv::mean(g(cv::Rect(0, 1360, 1100, 40)))[0], 200);
    // Inset by 20 pixels from the page's own edges, so changes right at the border between page
    // and background are not judged.
    const cv::Rect body(70, 70, 960, 1260);
    EXPECT_EQ(cv::norm(out(body), img(body), cv::NORM_INF), 0);
}

TEST(BorderFill, OnlyTheMatBecomesPaperNotTheShadowOrThePrintItReaches) {
    // A book's gutter as a cut of the whole spread shows it: the mat along the top border, a dark
    // shadow running from it down the gutter, a heading that touches the shadow and a rule that runs
    // into the mat. All are dark and joined to the border; only the mat is mat.
    cv::Mat img(700, 1000, CV_8UC3, cv::Scalar(228, 230, 232));
    img(cv::Rect(0, 0, 1000, 30)) = cv::Scalar(38, 36, 35);
    img(cv::Rect(480, 30, 40, 670)) = cv::Scalar(118, 120, 122);
    cv::putText(img, "Market salt", {522, 110}, cv::FONT_HERSHEY_DUPLEX, 1.6, cv::Scalar(30, 30, 30), 4);
    cv::putText(img, "Old harbour", {250, 110}, cv::FONT_HERSHEY_DUPLEX, 1.6, cv::Scalar(30, 30, 30), 4);
    img(cv::Rect(150, 0, 3, 400)) = cv::Scalar(30, 30, 30);
    const cv::Mat before = img.clone();
    for (const auto sensitivity : {mocv::MOCV_EDGE_SENSITIVITY_HIGH, mocv::MOCV_EDGE_SENSITIVITY_LOW}) {
        SCOPED_TRACE(sensitivity);
        cv::Mat out;
        mocv::page_filling_black_egde(before, out, sensitivity, 0.1, 0.2);
        cv::Mat g;
        cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
        EXPECT_GT(cv::mean(g(cv::Rect(200, 0, 250, 25)))[0], 200) << "the mat";
        const cv::Rect kept[] = {{480, 40, 40, 660}, // the shadow
                                 {240, 70, 740, 50}, // both headings
                                 {150, 35, 3, 365}}; // the rule below the mat
        for (const cv::Rect& r : kept)
            EXPECT_EQ(cv::norm(out(r), before(r), cv::NORM_INF), 0) << r;
    }
    cv::Mat out;
    mocv::page_filling_black_background(before, out);
    EXPECT_EQ(cv::norm(out(cv::Rect(240, 40, 740, 660)), before(cv::Rect(240, 40, 740, 660)), cv::NORM_INF),
              0);
}

TEST(BorderFill, BlackEdgeFillStaysInItsBands) {
    cv::Mat img = fixtures::latin_page(1000, 1300, 6);
    // Assigning a Scalar to a region writes into img itself, since the region shares its pixels.
    img(cv::Rect(0, 0, 40, 1300)) = cv::Scalar(25, 25, 25);    // left strip, within 10 % of the width
    img(cv::Rect(0, 1270, 1000, 30)) = cv::Scalar(25, 25, 25); // bottom strip
    // A dark bar from the border far into the page: only its part inside the band may change.
    img(cv::Rect(900, 600, 100, 20)) = cv::Scalar(25, 25, 25);
    cv::Mat out;
    mocv::page_filling_black_egde(img, out, mocv::MOCV_EDGE_SENSITIVITY_HIGH, 0.1, 0.2);
    cv::Mat g;
    cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
    EXPECT_GT(cv::mean(g(cv::Rect(0, 0, 40, 1300)))[0], 200);
    EXPECT_GT(cv::mean(g(cv::Rect(0, 1270, 1000, 30)))[0], 200);
    // The bands are 0.1 of the width and 0.2 of the height, here 100 and 260 pixels; the body
    // starts 10 pixels further in, at 110 and 270, and ends equally far from the opposite sides.
    const cv::Rect body(110, 270, 780, 760);
    EXPECT_EQ(cv::norm(out(body), img(body), cv::NORM_INF), 0);
    // A band share of zero is refused with an exception.
    EXPECT_THROW(mocv::page_filling_black_egde(img, out, mocv::MOCV_EDGE_SENSITIVITY_LOW, 0.0, 0.2),
                 mocv::MOCV_Exception);
    // The same call with the picture as its own destination.
    mocv::page_filling_black_egde(img, img, mocv::MOCV_EDGE_SENSITIVITY_HIGH, 0.1, 0.2);
    EXPECT_EQ(cv::norm(out, img, cv::NORM_INF), 0);
}
