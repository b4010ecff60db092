// Deskew, text orientation and blank-page test on synthetic pages with known truth.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "Fixtures.h"
#include "FlattenModel.h"
#include "ImageUtil.h"
#include "vision/Mocv.h"

#include <algorithm>
#include <random>

class DeskewAngles : public ::testing::TestWithParam<double> {};

TEST_P(DeskewAngles, ResidualBelowATenthOfADegree) {
    const double skew = GetParam();
    const cv::Mat page = fixtures::latin_page(1240, 1754, 3);
    // Rotating the content by -skew (clockwise for positive skew) makes lines fall to the right.
    cv::Mat img = fixtures::rotated(page, -skew);
    const float found = mocv::deskew_page_by_text_line(img, 5.0f, 1, 0, 1);
    EXPECT_NEAR(found, skew, 0.1) << "skew " << skew;
    EXPECT_EQ(img.size(), page.size());
    // Straightened again, the page has no measurable skew left.
    cv::Mat again = img.clone();
    EXPECT_NEAR(mocv::deskew_page_by_text_line(again, 5.0f, 1, 0, 1), 0.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Skews, DeskewAngles, ::testing::Values(-4.8, -2.3, -0.4, 0.0, 0.7, 3.1, 4.9));

// The paper level is measured at every size the search reads (whole up to twice its field's size,
// reduced beyond): shaded light from one corner must not tilt or hide the lines.
TEST(Deskew, FindsTheSkewUnderShadedLightAtEverySize) {
    const struct {
        int w, h;
        double skew;
    } cases[] = {{330, 470, 1.6}, {700, 980, -2.7}, {1240, 1754, 3.4}};
    for (const auto& c : cases) {
        cv::Mat img = fixtures::rotated(fixtures::latin_page(c.w, c.h, 5), -c.skew);
        cv::Mat shade(img.size(), CV_32F);
        for (int y = 0; y < shade.rows; ++y)
            for (int x = 0; x < shade.cols; ++x)
                shade.at<float>(y, x) = 0.3f + 0.7f * float(x + y) / float(shade.cols + shade.rows);
        cv::Mat f;
        img.convertTo(f, CV_32FC3);
        cv::Mat channels[3];
        cv::split(f, channels);
        for (cv::Mat& ch : channels)
            ch = ch.mul(shade);
        cv::merge(channels, 3, f);
        f.convertTo(img, CV_8UC3);
        EXPECT_NEAR(mocv::deskew_page_by_text_line(img, 5.0f, 1, 0, 1), c.skew, 0.1) << c.w << "x" << c.h;
    }
}

TEST(Deskew, LeavesPagesWithoutTextAndRefusesBadArguments) {
    cv::Mat blank(800, 600, CV_8UC3, cv::Scalar(230, 230, 230));
    const cv::Mat before = blank.clone();
    EXPECT_EQ(mocv::deskew_page_by_text_line(blank, 5.0f, 1, 0, 1), 0.0f);
    EXPECT_EQ(cv::norm(blank, before, cv::NORM_INF), 0);
    cv::Mat empty;
    EXPECT_THROW(mocv::deskew_page_by_text_line(empty, 5.0f, 1, 0, 1), mocv::MOCV_Exception);
    EXPECT_THROW(mocv::deskew_page_by_text_line(blank, -1.0f, 1, 0, 1), mocv::MOCV_Exception);
}

// A large page holds many more ink points than the scan over the whole range reads: the turns it finds
// between the scan's steps, and the pages it leaves, stay those of all the points.
TEST(Deskew, ManyInkPointsKeepTheTurnAndTheNoTextTest) {
    for (const double skew : {-3.93, -1.13, 0.37, 2.61}) {
        cv::Mat img = fixtures::rotated(fixtures::latin_page(2480, 3508, 7), -skew);
        EXPECT_NEAR(mocv::deskew_page_by_text_line(img, 5.0f, 1, 0, 1), skew, 0.1) << "skew " << skew;
    }
    // Speckles all over the paper, as many as a page's ink: no angle stands out, so no turn.
    cv::Mat speckled(3000, 2200, CV_8UC3, cv::Scalar(225, 228, 230));
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> x(0, speckled.cols - 1), y(0, speckled.rows - 1);
    for (int i = 0; i < 60000; ++i)
        cv::circle(speckled, {x(rng), y(rng)}, 2, cv::Scalar(40, 40, 40), cv::FILLED);
    const cv::Mat before = speckled.clone();
    EXPECT_EQ(mocv::deskew_page_by_text_line(speckled, 5.0f, 1, 0, 1), 0.0f);
    EXPECT_EQ(cv::norm(speckled, before, cv::NORM_INF), 0);
}

// The paper colour from a sampled grid is that of the area average it stands for, within a level or two,
// at every reduction: by two to four (the sampled grid instead of OpenCV's slow area path) and beyond.
TEST(PaperColour, SampledGridKeepsTheBrighterHalfsMedian) {
    for (const cv::Size size : {cv::Size(520, 707), cv::Size(900, 700), cv::Size(1865, 2476)}) {
        cv::Mat page = fixtures::latin_page(size.width, size.height, 3);
        cv::Mat noise(page.size(), CV_16SC3);
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
        cv::Mat noisy;
        cv::add(page, noise, noisy, cv::noArray(), CV_8UC3);
        const double f = 256.0 / std::max(size.width, size.height);
        cv::Mat area, grey;
        cv::resize(noisy, area, cv::Size(cvRound(size.width * f), cvRound(size.height * f)), 0, 0,
                   cv::INTER_AREA);
        cv::cvtColor(area, grey, cv::COLOR_BGR2GRAY);
        const cv::Mat brighter = grey >= mocv::detail::percentile_u8(grey, 50.0);
        cv::Mat channels[3];
        cv::split(area, channels);
        const cv::Scalar found = mocv::detail::paper_colour(noisy);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(found[c], mocv::detail::median_u8(channels[c], brighter), 2.0)
                << size << " channel " << c;
    }
}

TEST(Deskew, ExpandedCanvasHoldsTheWholePage) {
    cv::Mat img = fixtures::rotated(fixtures::latin_page(900, 1200, 5), -3.0);
    const cv::Size before = img.size();
    mocv::deskew_page_by_text_line(img, 5.0f, 0, 1, 1);
    EXPECT_GT(img.cols, before.width);
    EXPECT_GT(img.rows, before.height);
}

namespace {
struct TurnCase {
    int contentTurn; // quarter turns clockwise applied to the upright page
};
using fixtures::turn_cw;
} // namespace

class TextOrientation : public ::testing::TestWithParam<int> {};

TEST_P(TextOrientation, FindsTheTurnAndMakesThePageUpright) {
    const int k = GetParam();
    int right = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const cv::Mat upright = fixtures::latin_page(1000, 1400, seed);
        cv::Mat img = turn_cw(upright, k);
        const mocv::MOCV_Rotation r = mocv::recog_text_rotation(img, true);
        if (r == k && img.size() == upright.size() && cv::norm(img, upright, cv::NORM_INF) == 0)
            ++right;
    }
    EXPECT_EQ(right, 3) << "turn " << k;
}

INSTANTIATE_TEST_SUITE_P(Turns, TextOrientation, ::testing::Values(0, 1, 2, 3));

TEST(TextOrientation, HalfCopyGivesTheAnswerAndTurnOfTheFullReading) {
    // A page large enough to be read from its half copy.
    const cv::Mat upright = fixtures::latin_page(2000, 2800, 4);
    for (const int k : {0, 1, 2}) {
        SCOPED_TRACE("turn " + std::to_string(k));
        const cv::Mat turned = turn_cw(upright, k);
        cv::Mat plain = turned.clone(), fast = turned.clone(), half;
        cv::resize(turned(cv::Rect(0, 0, turned.cols / 2 * 2, turned.rows / 2 * 2)), half,
                   cv::Size(turned.cols / 2, turned.rows / 2), 0, 0, cv::INTER_AREA);
        const mocv::MOCV_Rotation a = mocv::recog_text_rotation(plain, true);
        const mocv::MOCV_Rotation b = mocv::recog_text_rotation(fast, true, half);
        EXPECT_EQ(a, k);
        EXPECT_EQ(b, a);
        EXPECT_EQ(cv::norm(plain, fast, cv::NORM_INF), 0);
        // The copy is what is read: a blank one of the right size shows no text.
        cv::Mat blankHalf(half.size(), CV_8UC3, cv::Scalar::all(235)), probe = turned.clone();
        EXPECT_EQ(mocv::recog_text_rotation(probe, false, blankHalf), mocv::MOCV_ROTATION_0);
        // A copy of another size is not this page's and is left aside.
        cv::Mat other = turned.clone();
        EXPECT_EQ(mocv::recog_text_rotation(other, false, cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(0))), a);
    }
}

TEST(TextOrientationUnsure, SymmetricMarksAndEmptyPagesGiveZero) {
    // Justified lines of plain blocks have no up or down: the answer must be 0 and the picture unchanged.
    cv::Mat sym(1400, 1000, CV_8UC3, cv::Scalar(230, 235, 240));
    for (int y = 140; y < 1260; y += 30)
        for (int x = 100; x < 900; x += 50)
            cv::rectangle(sym, cv::Rect(x, y, 40, 12), cv::Scalar(40, 40, 40), cv::FILLED);
    for (int k = 0; k < 4; ++k) {
        cv::Mat img = turn_cw(sym, k);
        const cv::Mat before = img.clone();
        EXPECT_EQ(mocv::recog_text_rotation(img, true), mocv::MOCV_ROTATION_0) << k;
        EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0);
    }
    cv::Mat blank(800, 600, CV_8UC3, cv::Scalar::all(235));
    EXPECT_EQ(mocv::recog_text_rotation(blank, true), mocv::MOCV_ROTATION_0);
}

TEST(TextOrientationUnsure, LinesOfSolidBarsAreLeftAsTheyAre) {
    // Lines of solid bars of any length, flush at the start and ragged at the end, as high as a
    // line of large print: no letters or characters whose shapes could tell up from down, at any turn.
    cv::Mat bars(2800, 2850, CV_8UC3, cv::Scalar(228, 234, 238));
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> word(40, 160), gap(18, 40);
    for (int y = 200; y < 2600; y += 64)
        for (int x = 240; x < 2450;) {
            const int w = word(rng);
            cv::rectangle(bars, {x, y}, {std::min(x + w, 2450), y + 26}, cv::Scalar(40, 38, 36), cv::FILLED);
            x += w + gap(rng);
        }
    for (int k = 0; k < 4; ++k) {
        cv::Mat img = turn_cw(bars, k);
        const cv::Mat before = img.clone();
        EXPECT_EQ(mocv::recog_text_rotation(img, true), mocv::MOCV_ROTATION_0) << k;
        EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0);
    }
}

TEST(TextOrientationUnsure, WithoutRotateTheImageStays) {
    cv::Mat img = turn_cw(fixtures::latin_page(1000, 1400, 2), 2);
    const cv::Mat before = img.clone();
    EXPECT_EQ(mocv::recog_text_rotation(img, false), mocv::MOCV_ROTATION_180);
    EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0);
}

TEST(BlankPage, BlankPagesWithNoiseAndShadeAreBlank) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        cv::Mat page = fixtures::doc_scene(1200, 1600, seed, 0.3).img;
        page.setTo(cv::Scalar(200 * 0.85, 226 * 0.85, 236 * 0.85)); // flat paper
        cv::Mat noise(page.size(), CV_8UC3);
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
        page += noise;
        // A soft shadow towards one side, and a dark strip of mat in the outer border.
        for (int x = 0; x < page.cols / 5; ++x)
            page.col(x) *= 0.75 + 0.25 * x / (page.cols / 5.0);
        page(cv::Rect(0, 0, 20, page.rows)) = cv::Scalar(30, 30, 30);
        EXPECT_EQ(mocv::is_blank_page(page), mocv::MOCV_PAGE_BLANK) << seed;
    }
}

TEST(BlankPage, AnyMarkMakesContent) {
    struct Mark {
        const char* name;
        void (*draw)(cv::Mat&);
    };
    const Mark marks[] = {
        {"one word",
         [](cv::Mat& m) {
             cv::putText(m, "note", {500, 700}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(60, 60, 60), 2);
         }},
        {"page number",
         [](cv::Mat& m) {
             cv::putText(m, "17", {580, 1450}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(70, 70, 70), 2);
         }},
        {"thin rule",
         [](cv::Mat& m) {
             cv::line(m, {200, 400}, {1000, 400}, cv::Scalar(90, 90, 90), 2);
         }},
        {"light figure",
         [](cv::Mat& m) {
             cv::rectangle(m, cv::Rect(300, 300, 200, 150), cv::Scalar(230, 200, 170), cv::FILLED);
         }},
        {"faint pencil",
         [](cv::Mat& m) {
             cv::line(m, {300, 900}, {700, 950}, cv::Scalar(150, 150, 150), 2);
         }},
    };
    for (const auto& mk : marks) {
        cv::Mat page(1600, 1200, CV_8UC3, cv::Scalar(225, 232, 236));
        cv::Mat noise(page.size(), CV_8UC3);
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
        page += noise;
        mk.draw(page);
        EXPECT_EQ(mocv::is_blank_page(page), mocv::MOCV_PAGE_CONTENT) << mk.name;
    }
    EXPECT_EQ(mocv::is_blank_page(fixtures::latin_page(1200, 1600, 1)), mocv::MOCV_PAGE_CONTENT);
    EXPECT_THROW(mocv::is_blank_page(cv::Mat()), mocv::MOCV_Exception);
}

// The deskew's ink rule is the quotient rule it stands for, on every grey and paper level, and at
// widths that take OpenCV's wide and its one-at-a-time division.
TEST(Deskew, TheInkRuleIsTheScaledQuotientOnEveryLevel) {
    for (int width : {256, 7}) {
        const int n = 256 * 256;
        cv::Mat grey((n + width - 1) / width, width, CV_8U, cv::Scalar(0)),
            paper(grey.size(), CV_8U, cv::Scalar(0));
        for (int k = 0; k < n; ++k) {
            grey.at<uchar>(k / width, k % width) = uchar(k % 256);
            paper.at<uchar>(k / width, k % width) = uchar(k / 256);
        }
        cv::Mat scaled;
        cv::divide(grey, paper, scaled, 255.0);
        const cv::Mat ink = scaled < 150;
        int differ = 0;
        for (int k = 0; k < n; ++k) {
            const int y = k / width, x = k % width;
            differ += mocv::detail::ink_on_paper(grey.at<uchar>(y, x), paper.at<uchar>(y, x)) !=
                      (ink.at<uchar>(y, x) != 0);
        }
        EXPECT_EQ(differ, 0) << "width " << width;
    }
    EXPECT_TRUE(mocv::detail::ink_on_paper(200, 0));
    EXPECT_TRUE(mocv::detail::ink_on_paper(117, 200));  // 149.18
    EXPECT_FALSE(mocv::detail::ink_on_paper(146, 249)); // 149.52, rounded to 150
    EXPECT_FALSE(mocv::detail::ink_on_paper(150, 255));
}

// A row's ink marks are the ink rule's on every pair of grey and paper levels, in the 16-mark and the
// portable rows, for rows of every length around the sixteen marks made at once and from any start.
TEST(Deskew, InkMarksAreTheInkRuleOnEveryPairOfLevels) {
    const int n = 256 * 256;
    std::vector<uchar> grey(size_t(n) + 40), paper(grey.size());
    for (int k = 0; k < n; ++k) {
        grey[size_t(k)] = uchar(k % 256);
        paper[size_t(k)] = uchar(k / 256);
    }
    for (int k = n; k < int(grey.size()); ++k) {
        grey[size_t(k)] = uchar(k * 37);
        paper[size_t(k)] = uchar(k * 11);
    }
    for (bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        for (int start : {0, 1, 13})
            for (int count : {n, 1, 15, 16, 17, 31, 33, 40}) {
                std::vector<uchar> marks(size_t(count) + 1, 7);
                mocv::detail::ink_marks(grey.data() + start, paper.data() + start, marks.data(), count);
                int differ = 0;
                for (int k = 0; k < count; ++k)
                    differ += marks[size_t(k)] !=
                              uchar(mocv::detail::ink_on_paper(grey[size_t(start + k)], paper[size_t(start + k)]));
                EXPECT_EQ(differ, 0) << "wide " << wide << " start " << start << " count " << count;
                EXPECT_EQ(marks[size_t(count)], 7) << "nothing past the row is written";
            }
    }
    mocv::detail::set_wide_rows_enabled(true);
}

// The whole-number 8-bit Gaussian gives cv::GaussianBlur's bytes on every picture size (a single
// pixel, one row or column, sides narrower than the kernel) and content (noise, smooth, flat, the two
// extremes side by side), for the widths the background field and others use; a view goes to OpenCV
// and still gives its bytes.
TEST(ImageUtil, TheWholeNumberGaussianIsWhatCvGaussianBlurGives) {
    cv::RNG rng(11);
    const double sigmas[] = {0.8, 1.5, 2.5, 3.5, 4.2, 5.25, 7.5, 12.0};
    const cv::Size sizes[] = {{1, 1},   {1, 40},    {57, 1},    {2, 3},    {9, 13},
                              {31, 17}, {185, 256}, {256, 189}, {333, 41}, {700, 523}};
    const bool wideBefore = mocv::detail::wide_rows_enabled();
    for (const bool wide : {true, false})
        for (const double sigma : sigmas)
            for (const cv::Size& size : sizes)
                for (int content = 0; content < 4; ++content) {
                    mocv::detail::set_wide_rows_enabled(wide);
                    cv::Mat src(size, CV_8UC1);
                    if (content == 0) {
                        rng.fill(src, cv::RNG::UNIFORM, 0, 256);
                    } else if (content == 1) {
                        rng.fill(src, cv::RNG::UNIFORM, 0, 256);
                        cv::GaussianBlur(src, src, cv::Size(0, 0), 3.0);
                    } else if (content == 2) {
                        src.setTo(rng.uniform(0, 256));
                    } else {
                        for (int y = 0; y < src.rows; ++y)
                            for (int x = 0; x < src.cols; ++x)
                                src.at<uchar>(y, x) = ((x / 3 + y / 2) % 2) ? 255 : 0;
                    }
                    cv::Mat expected, got;
                    cv::GaussianBlur(src, expected, cv::Size(0, 0), sigma);
                    mocv::detail::gaussian_blur_u8(src, got, sigma);
                    mocv::detail::set_wide_rows_enabled(wideBefore);
                    ASSERT_EQ(got.size(), expected.size());
                    ASSERT_EQ(got.type(), CV_8UC1);
                    EXPECT_EQ(cv::countNonZero(got != expected), 0)
                        << size.width << " x " << size.height << ", sigma " << sigma << ", content "
                        << content << (wide ? ", 256-bit rows" : ", plain rows");
                }
    // In place, and on a view of a larger picture.
    cv::Mat whole(120, 160, CV_8UC1);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    cv::Mat expected, inPlace = whole.clone();
    cv::GaussianBlur(whole, expected, cv::Size(0, 0), 3.5);
    mocv::detail::gaussian_blur_u8(inPlace, inPlace, 3.5);
    EXPECT_EQ(cv::countNonZero(inPlace != expected), 0);
    const cv::Mat view = whole(cv::Rect(7, 5, 100, 90));
    cv::Mat viewExpected, viewGot;
    cv::GaussianBlur(view, viewExpected, cv::Size(0, 0), 3.5);
    mocv::detail::gaussian_blur_u8(view, viewGot, 3.5);
    EXPECT_EQ(cv::countNonZero(viewGot != viewExpected), 0);
}

// The one-pass contrast of a mask is cv::mean's inside less its outside, to the last bit, on whole
// pictures and views, with empty and full masks.
TEST(ImageUtil, MeanInsideLessOutsideIsWhatCvMeanGives) {
    cv::RNG rng(7);
    for (int t = 0; t < 40; ++t) {
        const int w = rng.uniform(1, 700), h = rng.uniform(1, 500);
        cv::Mat whole(h + 4, w + 6, CV_8U), noise(whole.size(), CV_8U);
        rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        const int cut = t % 10 == 0 ? 256 : (t % 10 == 1 ? 0 : rng.uniform(0, 256));
        const cv::Mat maskWhole = noise >= cut; // 256: nothing selected, 0: everything
        const bool view = t % 2 == 0;
        const cv::Mat grey = view ? whole(cv::Rect(3, 2, w, h)) : whole;
        const cv::Mat mask = view ? maskWhole(cv::Rect(3, 2, w, h)) : maskWhole;
        const cv::Mat outside = ~mask;
        EXPECT_EQ(mocv::detail::mean_inside_less_outside(grey, mask),
                  cv::mean(grey, mask)[0] - cv::mean(grey, outside)[0])
            << w << " x " << h << ", cut " << cut << (view ? ", view" : "");
    }
}

// The percentile of a grey picture is the plain count's, level by level, over the whole picture or
// the pixels its mask marks (any non-zero value marks): on views, widths that leave a remainder after
// the four histograms, long runs of one level, masks that mark nothing or everything, and the
// extreme percentiles.
TEST(ImageUtil, PercentileIsThePlainCountsOnEveryPictureAndMask) {
    const auto plain = [](const cv::Mat& grey, double pct, const cv::Mat& mask) {
        long hist[256] = {0}, total = 0;
        for (int y = 0; y < grey.rows; ++y)
            for (int x = 0; x < grey.cols; ++x)
                if (mask.empty() || mask.at<uchar>(y, x) != 0) {
                    ++hist[grey.at<uchar>(y, x)];
                    ++total;
                }
        if (total == 0)
            return 255;
        const long want = std::clamp<long>(long(total * pct / 100.0), 0, total - 1);
        long acc = 0;
        for (int v = 0; v < 256; ++v)
            if ((acc += hist[v]) > want)
                return v;
        return 255;
    };
    cv::RNG rng(5);
    const cv::Size sizes[] = {{1, 1}, {3, 1}, {1, 7}, {5, 3}, {64, 48}, {97, 61}, {703, 13}};
    const double pcts[] = {0.0, 1.0, 50.0, 70.0, 99.0, 100.0};
    for (const cv::Size& size : sizes)
        for (int content = 0; content < 3; ++content)
            for (int masking = 0; masking < 5; ++masking) {
                cv::Mat whole(size.height + 3, size.width + 5, CV_8U), marks(whole.size(), CV_8U);
                if (content == 0)
                    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
                else if (content == 1)
                    whole.setTo(rng.uniform(0, 256)); // one level throughout
                else
                    for (int y = 0; y < whole.rows; ++y)
                        for (int x = 0; x < whole.cols; ++x)
                            whole.at<uchar>(y, x) = uchar(x < whole.cols / 2 ? 12 : 240); // two runs
                rng.fill(marks, cv::RNG::UNIFORM, 0, 256);
                cv::Mat maskWhole;
                if (masking == 1)
                    maskWhole = marks >= 128; // 0 or 255
                else if (masking == 2)
                    maskWhole = marks & 1; // 0 or 1
                else if (masking == 3)
                    maskWhole = cv::Mat::zeros(whole.size(), CV_8U); // marks nothing
                else if (masking == 4)
                    maskWhole = marks; // any value, mostly non-zero
                const bool view = (content + masking) % 2 == 0;
                const cv::Rect inner(2, 1, size.width, size.height);
                const cv::Mat grey = view ? whole(inner) : whole(cv::Rect(0, 0, size.width, size.height)).clone();
                const cv::Mat mask = maskWhole.empty()
                                         ? cv::Mat()
                                         : (view ? maskWhole(inner) : maskWhole(inner).clone());
                for (const double pct : pcts)
                    EXPECT_EQ(mocv::detail::percentile_u8(grey, pct, mask), plain(grey, pct, mask))
                        << size.width << " x " << size.height << ", content " << content << ", masking "
                        << masking << ", " << pct << " %" << (view ? ", view" : "");
            }
}

// Each column's first and last marked row and its count, row by row, are the plain branches' on
// masks of every kind: random marks of any value, empty and full rows, a single column, a column
// marked only once, widths that leave a remainder after the compiler's many-at-a-time rows.
TEST(ImageUtil, ColumnExtentsAreThePlainFirstLastAndCount) {
    cv::RNG rng(3);
    const cv::Size sizes[] = {{1, 1}, {1, 9}, {7, 1}, {13, 5}, {64, 40}, {301, 77}};
    for (const cv::Size& size : sizes)
        for (int kind = 0; kind < 5; ++kind) {
            cv::Mat mask(size, CV_8U);
            rng.fill(mask, cv::RNG::UNIFORM, 0, 256);
            if (kind == 1)
                mask = mask >= 200; // sparse 0 / 255
            else if (kind == 2)
                mask.setTo(0);
            else if (kind == 3)
                mask.setTo(1);
            else if (kind == 4) {
                mask.setTo(0);
                for (int x = 0; x < size.width; ++x)
                    mask.at<uchar>(rng.uniform(0, size.height), x) = uchar(rng.uniform(1, 256));
                mask.row(size.height / 2).setTo(0);
            }
            std::vector<int> first(size_t(size.width), -1), last(first), count(size_t(size.width), 0);
            std::vector<int> wantFirst(first), wantLast(last), wantCount(count);
            for (int y = 0; y < size.height; ++y) {
                mocv::detail::column_extents_row(mask.ptr<uchar>(y), y, size.width, first.data(), last.data(),
                                                 count.data());
                for (int x = 0; x < size.width; ++x)
                    if (mask.at<uchar>(y, x)) {
                        if (wantFirst[size_t(x)] < 0)
                            wantFirst[size_t(x)] = y;
                        wantLast[size_t(x)] = y;
                        ++wantCount[size_t(x)];
                    }
            }
            const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height) +
                                     ", kind " + std::to_string(kind);
            EXPECT_EQ(first, wantFirst) << what;
            EXPECT_EQ(last, wantLast) << what;
            EXPECT_EQ(count, wantCount) << what;
        }
}

// The ink points are every pixel the ink rule marks inside the margins, in row order and left to
// right, centred: on even paper (whose field is that level) with single dark pixels at and beside the
// rule's limit, at the margins' edges and in every position of a row's words of eight, on widths that
// leave a part of a word at a row's end.
TEST(Deskew, InkPointsAreEveryMarkedPixelInsideTheMargins) {
    cv::RNG rng(17);
    const int paper = 200;
    for (const cv::Size size : {cv::Size(40, 33), cv::Size(77, 60), cv::Size(203, 150), cv::Size(64, 250)}) {
        cv::Mat grey(size, CV_8U, cv::Scalar(paper));
        // Single pixels eight apart across and down: the paper's closing leaves the field even.
        for (int y = 1; y < size.height; y += 8)
            for (int x = rng.uniform(0, 8); x < size.width; x += 8)
                grey.at<uchar>(y, x) = uchar(rng.uniform(100, 125)); // 117 is ink on 200, 118 is not
        double scale = 0;
        const std::vector<cv::Point2f> got = mocv::detail::ink_points(grey, 1400, &scale);
        EXPECT_EQ(scale, 1.0);
        const int mx = size.width * 3 / 100, my = size.height * 3 / 100;
        std::vector<cv::Point2f> want;
        for (int y = my; y < size.height - my; ++y)
            for (int x = mx; x < size.width - mx; ++x)
                if (mocv::detail::ink_on_paper(grey.at<uchar>(y, x), paper))
                    want.emplace_back(x - size.width * 0.5f, y - size.height * 0.5f);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got, want) << size.width << " x " << size.height;
    }
}
