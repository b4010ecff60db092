// The run-based labelling of ink masks against OpenCV's: the same pieces in the same order with the
// same boxes, areas and centres, at one and at several threads, and clearing a piece clears its pixels.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <vector>

#include "InkPieces.h"

namespace {

cv::Mat RandomMask(cv::Size size, double density, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat noise(size, CV_32F);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 1);
    return noise < density;
}

cv::Mat TextMask(cv::Size size, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat m = cv::Mat::zeros(size, CV_8U);
    for (int y = 5; y + 14 < size.height; y += 22)
        for (int x = 3; x + 12 < size.width; x += 4 + rng.uniform(6, 14)) {
            const int w = rng.uniform(2, 12);
            cv::rectangle(m, cv::Rect(x, y + rng.uniform(0, 4), w, rng.uniform(3, 12)), cv::Scalar(255),
                          cv::FILLED);
            if (rng.uniform(0, 3) == 0) // a dot above, sometimes touching by a corner
                m.at<uchar>(y - 2 + rng.uniform(0, 2), x + w / 2) = 255;
        }
    return m;
}

void ExpectSameAsOpenCv(const cv::Mat& mask) {
    cv::Mat labels, stats, cents;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, cents, 8, CV_32S);
    const mocv::detail::InkPieces found = mocv::detail::ink_pieces(mask);
    ASSERT_EQ(int(found.pieces.size()), n - 1);
    for (int i = 1; i < n; ++i) {
        const mocv::detail::InkPiece& p = found.pieces[size_t(i - 1)];
        const int* s = stats.ptr<int>(i);
        ASSERT_EQ(p.left, s[cv::CC_STAT_LEFT]) << "piece " << i;
        ASSERT_EQ(p.top, s[cv::CC_STAT_TOP]) << "piece " << i;
        ASSERT_EQ(p.right - p.left + 1, s[cv::CC_STAT_WIDTH]) << "piece " << i;
        ASSERT_EQ(p.bottom - p.top + 1, s[cv::CC_STAT_HEIGHT]) << "piece " << i;
        ASSERT_EQ(p.area, s[cv::CC_STAT_AREA]) << "piece " << i;
        ASSERT_EQ(double(p.sumX) / double(p.area), cents.at<double>(i, 0)) << "piece " << i;
        ASSERT_EQ(double(p.sumY) / double(p.area), cents.at<double>(i, 1)) << "piece " << i;
    }
    // Clearing every third piece leaves exactly the other pieces' pixels.
    cv::Mat cleared = mask.clone();
    cv::Mat expected = mask.clone();
    for (int i = 1; i < n; i += 3)
        mocv::detail::clear_piece(cleared, found, found.pieces[size_t(i - 1)]);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (labels.at<int>(y, x) % 3 == 1)
                expected.at<uchar>(y, x) = 0;
    EXPECT_EQ(cv::countNonZero(cleared != expected), 0);
}

} // namespace

TEST(InkPieces, SamePiecesInTheSameOrderAsOpenCv) {
    const std::vector<std::pair<const char*, std::function<cv::Mat()>>> masks{
        {"sparse noise",
         [] {
             return RandomMask({301, 207}, 0.05, 1);
         }},
        {"dense noise (diagonal joins everywhere)",
         [] {
             return RandomMask({257, 190}, 0.45, 2);
         }},
        {"text lines",
         [] {
             return TextMask({640, 480}, 3);
         }},
        {"large text page",
         [] {
             return TextMask({1300, 1260}, 4);
         }},
        {"all set", [] { return cv::Mat(37, 53, CV_8U, cv::Scalar(255)); }},
        {"empty", [] { return cv::Mat::zeros(40, 60, CV_8U); }},
        {"one row",
         [] {
             return RandomMask({500, 1}, 0.4, 5);
         }},
        {"one column",
         [] {
             return RandomMask({1, 300}, 0.4, 6);
         }},
        {"checkerboard",
         [] {
             cv::Mat m(64, 63, CV_8U);
             for (int y = 0; y < m.rows; ++y)
                 for (int x = 0; x < m.cols; ++x)
                     m.at<uchar>(y, x) = (x + y) % 2 ? 0 : 255;
             return m;
         }},
        {"region of a larger mask",
         [] {
             static const cv::Mat big = RandomMask({400, 300}, 0.3, 7);
             return big(cv::Rect(13, 17, 301, 222));
         }},
        {"values other than 255",
         [] {
             return RandomMask({120, 90}, 0.3, 8) / 255 * 7;
         }},
    };
    const int threadsBefore = cv::getNumThreads();
    for (const int threads : {1, threadsBefore}) {
        cv::setNumThreads(threads);
        for (const auto& [name, make] : masks) {
            SCOPED_TRACE(std::string(name) + ", threads " + std::to_string(threads));
            ExpectSameAsOpenCv(make());
        }
    }
    cv::setNumThreads(threadsBefore);
}

TEST(InkPieces, ProfilesOfTheKeptPiecesAreTheReductionsOfTheirMask) {
    // A mask found at an offset inside a larger picture; every other piece is dropped. The profiles
    // must equal OpenCV's sums over the picture holding only the kept pieces, float for float.
    struct Case {
        const char* name;
        cv::Mat mask;
        cv::Size picture;
        cv::Point at;
    };
    const std::vector<Case> cases{
        {"text lines", TextMask({640, 480}, 9), {700, 530}, {25, 19}},
        {"dense noise", RandomMask({257, 190}, 0.45, 10), {257, 190}, {0, 0}},
        {"large text page at the far corner", TextMask({1300, 1260}, 11), {1354, 1312}, {54, 52}},
        {"empty", cv::Mat::zeros(40, 60, CV_8U), {70, 50}, {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mocv::detail::InkPieces found = mocv::detail::ink_pieces(c.mask);
        std::vector<char> keep(found.pieces.size());
        for (size_t i = 0; i < keep.size(); ++i)
            keep[i] = i % 2 == 0;
        const mocv::detail::InkProfiles prof =
            mocv::detail::ink_profiles(found, keep, c.picture, c.at.x, c.at.y);
        cv::Mat picture = cv::Mat::zeros(c.picture, CV_8U);
        cv::Mat inner = picture(cv::Rect(c.at, c.mask.size()));
        c.mask.copyTo(inner);
        for (size_t i = 0; i < keep.size(); ++i)
            if (!keep[i])
                mocv::detail::clear_piece(inner, found, found.pieces[i]);
        cv::Mat rows, cols;
        cv::reduce(picture, rows, 1, cv::REDUCE_SUM, CV_32F);
        cv::reduce(picture, cols, 0, cv::REDUCE_SUM, CV_32F);
        ASSERT_EQ(prof.rows.size(), size_t(c.picture.height));
        ASSERT_EQ(prof.cols.size(), size_t(c.picture.width));
        EXPECT_EQ(std::vector<float>(rows.begin<float>(), rows.end<float>()), prof.rows);
        EXPECT_EQ(std::vector<float>(cols.begin<float>(), cols.end<float>()), prof.cols);
    }
}

TEST(InkPieces, DarkerThanFieldIsTheScaledComparison) {
    // Every pair of grey and field values, once as whole pictures and once as views of larger ones:
    // the one-pass test must agree with scaling the field by convertTo and comparing.
    cv::Mat grey(256, 256, CV_8U), field(256, 256, CV_8U);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            grey.at<uchar>(y, x) = uchar(x);
            field.at<uchar>(y, x) = uchar(y);
        }
    cv::Mat scaled, expected;
    field.convertTo(scaled, CV_8U, 150.0 / 255.0);
    cv::compare(grey, scaled, expected, cv::CMP_LT);
    cv::Mat mask(grey.size(), CV_8U, cv::Scalar(7));
    mocv::detail::darker_than_field(grey, field, mask);
    EXPECT_EQ(cv::countNonZero(mask != expected), 0);

    const cv::Rect part(3, 5, 201, 170);
    cv::Mat bigMask(300, 300, CV_8U, cv::Scalar(7));
    cv::Mat view = bigMask(part + cv::Point(40, 60));
    mocv::detail::darker_than_field(grey(part), field(part), view);
    EXPECT_EQ(cv::countNonZero(view != expected(part)), 0);
    // Nothing outside the view is written.
    view.setTo(7);
    EXPECT_EQ(cv::countNonZero(bigMask != 7), 0);
}
