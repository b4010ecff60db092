// The three-channel box test of the finger search gives cv::inRange's bytes, in the 16-pixel and the
// portable rows, on values at and beside each bound.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "FlattenModel.h"
#include "ImageUtil.h"

namespace {

struct Box {
    cv::Vec3b lo, hi;
};

} // namespace

TEST(ChannelBox, IsInRangeOnEveryBoundAndWidth) {
    const Box boxes[] = {
        {{30, 138, 77}, {255, 180, 127}}, // skin in YCrCb
        {{0, 60, 40}, {180, 255, 255}},   // coloured in HSV
        {{0, 0, 0}, {255, 255, 255}},     // everything
        {{9, 9, 9}, {9, 9, 9}},           // one value
        {{200, 0, 0}, {100, 255, 255}},   // nothing: a bound above the other
    };
    cv::RNG rng(23);
    cv::Mat whole(9, 140, CV_8UC3);
    for (bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        for (const Box& box : boxes)
            for (int width : {1, 15, 16, 17, 31, 33, 48, 100}) {
                // Values at, just inside and just outside each bound, and random ones; in a view with
                // a stride of its own for the odd widths.
                rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
                for (int y = 0; y < whole.rows; ++y)
                    for (int x = 0; x < whole.cols; ++x)
                        for (int c = 0; c < 3; ++c) {
                            const int pick = rng.uniform(0, 8);
                            const int v = pick == 0   ? box.lo[c] - 1
                                          : pick == 1 ? box.lo[c]
                                          : pick == 2 ? box.hi[c]
                                          : pick == 3 ? box.hi[c] + 1
                                          : pick == 4 ? (box.lo[c] + box.hi[c]) / 2
                                                      : -1;
                            if (v >= 0 && v <= 255)
                                whole.at<cv::Vec3b>(y, x)[c] = uchar(v);
                        }
                const cv::Mat pixels = whole(cv::Rect(width % 2, 1, width, whole.rows - 2));
                cv::Mat mask, expected;
                const bool any = mocv::detail::in_channel_box(pixels, box.lo, box.hi, mask);
                cv::inRange(pixels, cv::Scalar(box.lo[0], box.lo[1], box.lo[2]),
                            cv::Scalar(box.hi[0], box.hi[1], box.hi[2]), expected);
                ASSERT_EQ(mask.size(), pixels.size());
                ASSERT_EQ(mask.type(), CV_8UC1);
                EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0) << "wide " << wide << " width " << width;
                EXPECT_EQ(any, cv::countNonZero(expected) > 0) << "wide " << wide << " width " << width;
            }
    }
    mocv::detail::set_wide_rows_enabled(true);
}

// A single pixel inside, at each place of a row: found, in its place, by either row.
TEST(ChannelBox, ALonePixelInsideIsFoundWhereItIs) {
    const cv::Vec3b lo(30, 138, 77), hi(255, 180, 127);
    for (bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        for (int x = 0; x < 37; ++x) {
            cv::Mat pixels(2, 37, CV_8UC3, cv::Scalar(29, 138, 77)), mask;
            EXPECT_FALSE(mocv::detail::in_channel_box(pixels, lo, hi, mask));
            EXPECT_EQ(cv::countNonZero(mask), 0);
            pixels.at<cv::Vec3b>(1, x) = cv::Vec3b(30, 180, 127);
            EXPECT_TRUE(mocv::detail::in_channel_box(pixels, lo, hi, mask)) << x;
            EXPECT_EQ(cv::countNonZero(mask), 1);
            EXPECT_EQ(mask.at<uchar>(1, x), 255) << x;
        }
    }
    mocv::detail::set_wide_rows_enabled(true);
}

// The box test on the YCrCb picture the conversion would make gives the bytes of cv::cvtColor and
// cv::inRange, in the 8-pixel and the portable rows: on every one of the 2^24 colours for the skin box
// and for boxes whose bounds reach the ends of a byte (where the conversion's clamping decides), and on
// narrow boxes and odd widths in a view with a stride of its own.
TEST(ChannelBox, YccBoxIsTheBoxOfTheConvertedPicture) {
    const Box boxes[] = {
        {{30, 138, 77}, {255, 180, 127}}, // skin
        {{0, 0, 0}, {255, 255, 255}},     // everything
        {{0, 0, 0}, {40, 10, 250}},       // from the lowest byte up
        {{0, 250, 0}, {255, 255, 255}},   // Cr up to the highest, which pure red reaches only clamped
        {{0, 0, 250}, {255, 255, 255}},   // Cb likewise, for pure blue
        {{128, 128, 128}, {128, 128, 128}}, // one value
    };
    // Every colour once: B in the low byte, G in the next, R in the third; 4096 pixels a row.
    cv::Mat all(4096, 4096, CV_8UC3);
    for (int i = 0; i < (1 << 24); ++i) {
        uchar* p = all.data + 3 * size_t(i);
        p[0] = uchar(i);
        p[1] = uchar(i >> 8);
        p[2] = uchar(i >> 16);
    }
    cv::Mat ycc;
    cv::cvtColor(all, ycc, cv::COLOR_BGR2YCrCb);
    cv::RNG rng(31);
    cv::Mat whole(9, 140, CV_8UC3);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    cv::Mat wholeYcc;
    cv::cvtColor(whole, wholeYcc, cv::COLOR_BGR2YCrCb);
    for (bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        for (const Box& box : boxes) {
            const cv::Scalar lo(box.lo[0], box.lo[1], box.lo[2]), hi(box.hi[0], box.hi[1], box.hi[2]);
            if (&box - boxes < 5) {
                cv::Mat mask, expected;
                const bool any = mocv::detail::ycc_in_box(all, box.lo, box.hi, mask);
                cv::inRange(ycc, lo, hi, expected);
                ASSERT_EQ(mask.size(), all.size());
                EXPECT_EQ(cv::countNonZero(mask != expected), 0) << "wide " << wide << " box " << (&box - boxes);
                EXPECT_EQ(any, cv::countNonZero(expected) > 0);
            }
            for (int width : {1, 9, 10, 11, 17, 33, 100}) {
                const cv::Rect part(width % 2, 1, width, whole.rows - 2);
                cv::Mat mask, expected;
                const bool any = mocv::detail::ycc_in_box(whole(part), box.lo, box.hi, mask);
                cv::inRange(wholeYcc(part), lo, hi, expected);
                EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0) << "wide " << wide << " width " << width;
                EXPECT_EQ(any, cv::countNonZero(expected) > 0) << "wide " << wide << " width " << width;
            }
        }
    }
    mocv::detail::set_wide_rows_enabled(true);
}
