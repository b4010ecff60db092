// The run-based labelling of ink masks against OpenCV's: the same pieces in the same order with the
// same boxes, areas and centres, at one and at several threads; clearing a piece clears its pixels and
// painting chosen pieces gives exactly theirs.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <tuple>
#include <vector>

#include "InkPieces.h"

namespace {

// Noise is uniform from 0 to 1 and the comparison yields 255 where it falls below density, so
// density is roughly the share of set pixels. The fixed seed gives the same mask on each call.
cv::Mat RandomMask(cv::Size size, double density, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat noise(size, CV_32F);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 1);
    return noise < density;
}

cv::Mat TextMask(cv::Size size, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat m = cv::Mat::zeros(size, CV_8U);
    // A box starts at most 3 rows below y and is at most 11 high, so its last row is y + 13 at the
    // lowest, which this bound keeps inside the mask.
    for (int y = 5; y + 14 < size.height; y += 22)
        for (int x = 3; x + 12 < size.width; x += 4 + rng.uniform(6, 14)) {
            // Widths run from 2 to 11 while the step to the next box is 10 to 17, so some
            // neighbours meet and merge into one piece.
            const int w = rng.uniform(2, 12);
            cv::rectangle(m, cv::Rect(x, y + rng.uniform(0, 4), w, rng.uniform(3, 12)), cv::Scalar(255),
                          cv::FILLED);
            // The dot's column lies within the box. In row y - 1 it joins a box whose top is y; in
            // row y - 2 it stays apart from its box.
            if (rng.uniform(0, 3) == 0) // a dot above, sometimes touching by a corner
                m.at<uchar>(y - 2 + rng.uniform(0, 2), x + w / 2) = 255;
        }
    return m;
}

// The ASSERT macros return from this helper alone, so after a failure the caller still goes on to
// its next mask.
void ExpectSameAsOpenCv(const cv::Mat& mask) {
    cv::Mat labels, stats, cents;
    // Label 0 is the background and is included in n, hence n - 1 pieces, and label i is matched
    // with piece i - 1. An empty mask gives n = 1 and no pieces.
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, cents, 8, CV_32S);
    const mocv::detail::InkPieces found = mocv::detail::ink_pieces(mask);
    ASSERT_EQ(int(found.pieces.size()), n - 1);
    for (int i = 1; i < n; ++i) {
        const mocv::detail::InkPiece& p = found.pieces[size_t(i - 1)];
        const int* s = stats.ptr<int>(i);
        ASSERT_EQ(p.left, s[cv::CC_STAT_LEFT]) << "piece " << i;
        ASSERT_EQ(p.top, s[cv::CC_STAT_TOP]) << "piece " << i;
        // right and bottom are inclusive: left 3 and right 7 make a width of 5.
        ASSERT_EQ(p.right - p.left + 1, s[cv::CC_STAT_WIDTH]) << "piece " << i;
        ASSERT_EQ(p.bottom - p.top + 1, s[cv::CC_STAT_HEIGHT]) << "piece " << i;
        ASSERT_EQ(p.area, s[cv::CC_STAT_AREA]) << "piece " << i;
        // Equality is exact because both sides should be one division of the same whole-number sum
        // by the same area; a sum that is off by one fails.
        ASSERT_EQ(double(p.sumX) / double(p.area), cents.at<double>(i, 0)) << "piece " << i;
        ASSERT_EQ(double(p.sumY) / double(p.area), cents.at<double>(i, 1)) << "piece " << i;
    }
    // Clearing every third piece leaves exactly the other pieces' pixels.
    cv::Mat cleared = mask.clone();
    // Built from OpenCV's labels rather than from the found runs, so a mistake in the runs can't
    // hide itself. Both pictures are clones because a cv::Mat copy would share the caller's
    // pixels.
    cv::Mat expected = mask.clone();
    // Labels 1, 4, 7 and so on are cleared, the same ones that label % 3 == 1 picks below;
    // background label 0 is not among them.
    for (int i = 1; i < n; i += 3)
        mocv::detail::clear_piece(cleared, found, found.pieces[size_t(i - 1)]);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (labels.at<int>(y, x) % 3 == 1)
                expected.at<uchar>(y, x) = 0;
    // Original values are compared, so surviving pixels must also keep their value, for instance 7
    // in the mask that doesn't use 255.
    EXPECT_EQ(cv::countNonZero(cleared != expected), 0);
    // Painting every other piece gives their pixels and nothing else, whatever the picture held.
    std::vector<char> keep(found.pieces.size(), 0);
    for (size_t i = 0; i < keep.size(); i += 2)
        keep[i] = 1;
    // Starting from 7 exposes any pixel that paint_pieces leaves unwritten: it has to put 0
    // outside the kept pieces as well as 255 inside them.
    cv::Mat painted(mask.size(), CV_8U, cv::Scalar(7));
    mocv::detail::paint_pieces(found, keep, painted);
    cv::Mat kept = cv::Mat::zeros(mask.size(), CV_8U);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (const int l = labels.at<int>(y, x); l > 0 && keep[size_t(l - 1)])
                kept.at<uchar>(y, x) = 255;
    EXPECT_EQ(cv::countNonZero(painted != kept), 0);
}

} // namespace

TEST(InkPieces, SamePiecesInTheSameOrderAsOpenCv) {
    // Masks are held as builders, so each thread setting gets its own call.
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
        {"joined only diagonally",
         [] {
             cv::Mat m = cv::Mat::zeros(6, 6, CV_8U);
             for (int i = 0; i < 6; ++i)
                 m.at<uchar>(i, i) = 1;
             // None of this pixel's neighbours is on the diagonal, so the mask holds two pieces:
             // the six diagonal pixels and this one.
             m.at<uchar>(0, 5) = 255; // touches (1, 4) only by a corner
             return m;
         }},
        {"two arms joined by a bar at the bottom",
         [] {
             cv::Mat m = cv::Mat::zeros(8, 10, CV_8U);
             m.colRange(1, 3).setTo(255);
             m.colRange(7, 9).setTo(255);
             // The arms look separate for seven rows and meet only here, so labels given earlier
             // have to be merged and the result still listed by its first pixel.
             m.row(7).setTo(255);
             m.at<uchar>(0, 4) = 255; // lone specks, one at the edge
             // Column 9 adjoins the right arm's columns 7 and 8, so this pixel widens that piece's
             // box; only the speck at column 4 stands alone.
             m.at<uchar>(3, 9) = 255;
             return m;
         }},
        {"runs two rows apart",
         [] {
             cv::Mat m = cv::Mat::zeros(4, 8, CV_8U);
             m(cv::Rect(0, 0, 3, 1)).setTo(255);
             m(cv::Rect(4, 2, 4, 1)).setTo(255);
             // The second piece becomes columns 3 to 7, rows 2 to 3, area 5. Row 1 is empty, so
             // the run in row 0 must stay a piece of its own.
             m(cv::Rect(3, 3, 1, 1)).setTo(255); // joins the second only, by a corner
             return m;
         }},
        {"dense page-like blobs",
         [] {
             return RandomMask({83, 61}, 0.9, 9);
         }},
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
             // Each run is a single pixel and all joins are diagonal, so the whole board is one
             // piece.
             cv::Mat m(64, 63, CV_8U);
             for (int y = 0; y < m.rows; ++y)
                 for (int x = 0; x < m.cols; ++x)
                     m.at<uchar>(y, x) = (x + y) % 2 ? 0 : 255;
             return m;
         }},
        {"region of a larger mask",
         [] {
             // The view keeps the 400-pixel row stride of its parent, so reading its 301 columns
             // as contiguous memory would pick up pixels outside it.
             static const cv::Mat big = RandomMask({400, 300}, 0.3, 7);
             return big(cv::Rect(13, 17, 301, 222));
         }},
        {"values other than 255",
         [] {
             // Set pixels become 7, which checks that ink means nonzero and not 255.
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
    // The thread count is a process-wide setting, so it is put back for the tests that follow.
    cv::setNumThreads(threadsBefore);
}

TEST(InkPieces, ProfilesOfTheListedPiecesAreTheReductionsOfTheirMask) {
    // A mask found at an offset inside a larger picture; every other piece is left out, and the
    // profiles are taken over the whole picture or over the box of the listed pieces. They must equal
    // OpenCV's sums over that box of the picture holding only the listed pieces, float for float.
    struct Case {
        const char* name;
        cv::Mat mask;
        cv::Size picture;
        // Position of the mask's top-left corner in the picture; offset plus mask size must fit
        // within the picture, as in 54 + 1300 = 1354.
        cv::Point at;
        bool tightBox;
    };
    const std::vector<Case> cases{
        {"text lines", TextMask({640, 480}, 9), {700, 530}, {25, 19}, false},
        {"text lines, their box", TextMask({640, 480}, 9), {700, 530}, {25, 19}, true},
        {"dense noise", RandomMask({257, 190}, 0.45, 10), {257, 190}, {0, 0}, false},
        {"large text page at the far corner", TextMask({1300, 1260}, 11), {1354, 1312}, {54, 52}, true},
        {"empty", cv::Mat::zeros(40, 60, CV_8U), {70, 50}, {5, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mocv::detail::InkPieces found = mocv::detail::ink_pieces(c.mask);
        std::vector<int> listed;
        cv::Rect box;
        for (int i = 0; i < int(found.pieces.size()); i += 2) {
            listed.push_back(i);
            const mocv::detail::InkPiece& p = found.pieces[size_t(i)];
            // Piece boxes are in mask coordinates; adding the offset moves them into the
            // picture's.
            const cv::Rect r(p.left + c.at.x, p.top + c.at.y, p.right - p.left + 1, p.bottom - p.top + 1);
            box = box.area() ? box | r : r;
        }
        // With no listed pieces there is no box to take, so the whole picture is used.
        if (!c.tightBox || box.area() == 0)
            box = cv::Rect({0, 0}, c.picture);
        const mocv::detail::InkProfiles prof = mocv::detail::ink_profiles(found, listed, box, c.at.x, c.at.y);
        cv::Mat picture = cv::Mat::zeros(c.picture, CV_8U);
        // A view, not a copy: the size and type match, so copyTo writes straight into picture, and
        // clear_piece can work in mask coordinates.
        cv::Mat inner = picture(cv::Rect(c.at, c.mask.size()));
        c.mask.copyTo(inner);
        for (size_t i = 1; i < found.pieces.size(); i += 2)
            mocv::detail::clear_piece(inner, found, found.pieces[i]);
        cv::Mat rows, cols;
        // Dimension 1 collapses each row to one sum, dimension 0 each column. A row with 4 listed
        // pixels gives 1020. The largest possible sum, 1354 * 255 = 345270, is still exact in a
        // float, which is why the profiles can be compared for equality.
        cv::reduce(picture(box), rows, 1, cv::REDUCE_SUM, CV_32F);
        cv::reduce(picture(box), cols, 0, cv::REDUCE_SUM, CV_32F);
        ASSERT_EQ(prof.rows.size(), size_t(box.height));
        ASSERT_EQ(prof.cols.size(), size_t(box.width));
        EXPECT_EQ(std::vector<float>(rows.begin<float>(), rows.end<float>()), prof.rows);
        EXPECT_EQ(std::vector<float>(cols.begin<float>(), cols.end<float>()), prof.cols);
    }
}

TEST(InkPieces, DarkPiecesAreThePiecesOfTheScaledComparison) {
    // Every pair of grey and field values, then a text page under an uneven field, each as a whole
    // picture and as views of larger ones: the pieces of the one-pass test must be those of scaling
    // the field by convertTo and comparing, run for run.
    cv::Mat grey(256, 256, CV_8U), field(256, 256, CV_8U);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Grey follows the column and field the row, so each of the 65536 pairs occurs once.
            grey.at<uchar>(y, x) = uchar(x);
            field.at<uchar>(y, x) = uchar(y);
        }
    cv::Mat page(1300, 1263, CV_8U), light(page.size(), CV_8U);
    const cv::Mat text = TextMask(page.size(), 12);
    cv::RNG rng(13);
    for (int y = 0; y < page.rows; ++y)
        for (int x = 0; x < page.cols; ++x) {
            // The field climbs from 150 at the left to 249 at the right, so the scaled threshold
            // climbs from 88 to 146. Paper, at most 11 below the field, stays above it, while ink
            // of 20 to 139 is only partly below it at the left.
            light.at<uchar>(y, x) = uchar(150 + 100 * x / page.cols);
            const int paper = light.at<uchar>(y, x) - rng.uniform(0, 12);
            page.at<uchar>(y, x) = uchar(text.at<uchar>(y, x) ? rng.uniform(20, 140) : paper);
        }
    const std::vector<std::tuple<const char*, cv::Mat, cv::Mat>> cases{
        {"all pairs", grey, field},
        {"all pairs, a view", grey(cv::Rect(3, 5, 201, 170)), field(cv::Rect(3, 5, 201, 170))},
        {"text page", page, light},
        {"text page, a view", page(cv::Rect(50, 52, 1163, 1196)), light(cv::Rect(50, 52, 1163, 1196))},
    };
    for (const auto& [name, g, f] : cases) {
        SCOPED_TRACE(name);
        cv::Mat scaled, mask;
        // convertTo rounds to whole values, and that decides edge cases: field 150 scales to 88.24
        // and becomes 88, so grey 88 is not ink although it is below the unrounded product.
        f.convertTo(scaled, CV_8U, 150.0 / 255.0);
        cv::compare(g, scaled, mask, cv::CMP_LT);
        const mocv::detail::InkPieces want = mocv::detail::ink_pieces(mask);
        const mocv::detail::InkPieces got = mocv::detail::dark_ink_pieces(g, f);
        // Guards against a pass in which both results are merely empty.
        ASSERT_GT(want.pieces.size(), 0u);
        ASSERT_EQ(got.runs.size(), want.runs.size());
        for (size_t i = 0; i < want.runs.size(); ++i) {
            // Runs are compared by position in the list, so their order must agree too, not just
            // the pixels covered.
            ASSERT_EQ(got.runs[i].y, want.runs[i].y) << "run " << i;
            ASSERT_EQ(got.runs[i].x0, want.runs[i].x0) << "run " << i;
            ASSERT_EQ(got.runs[i].x1, want.runs[i].x1) << "run " << i;
        }
        ASSERT_EQ(got.pieces.size(), want.pieces.size());
        for (size_t i = 0; i < want.pieces.size(); ++i) {
            const mocv::detail::InkPiece &a = got.pieces[i], &b = want.pieces[i];
            // firstRun is included here, a field the comparison with OpenCV never reads.
            ASSERT_EQ(std::tie(a.left, a.top, a.right, a.bottom, a.area, a.sumX, a.sumY, a.firstRun),
                      std::tie(b.left, b.top, b.right, b.bottom, b.area, b.sumX, b.sumY, b.firstRun))
                << "piece " << i;
        }
    }
}
