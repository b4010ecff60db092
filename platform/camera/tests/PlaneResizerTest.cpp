// The live view's plane resizer: its taps, the shuffled path against the plain one byte for byte,
// and both against OpenCV's linear resize on noise and on a smooth scene.
#include "camera/PlaneResizer.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

using camera::PlaneResizer;

// A plane of w x h samples in rows `pad` bytes longer than w, the padding filled with 0xEE.
struct Plane {
    int w, h;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;
    Plane(int width, int height, int pad)
        : w(width), h(height), stride(static_cast<std::size_t>(width + pad)),
          bytes(stride * static_cast<std::size_t>(height), 0xEE) {}
    cv::Mat mat() { return cv::Mat(h, w, CV_8UC1, bytes.data(), stride); }
};

Plane Noise(int w, int h, int pad, unsigned seed) {
    Plane p(w, h, pad);
    cv::Mat m = p.mat();
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return p;
}

Plane Resized(PlaneResizer& r, Plane& src, int w, int h, int pad) {
    Plane out(w, h, pad);
    r.resize(src.bytes.data(), src.w, src.h, src.stride, out.bytes.data(), w, h, out.stride);
    return out;
}

TEST(PlaneResizer, TapsKeepPixelCentresAndStayInsideTheSource) {
    const struct {
        int i, src, dst, first, weight;
    } cases[] = {
        // 6 to 5: centres at 0.1, 1.3, 2.5, 3.7 and 4.9 source samples.
        {0, 6, 5, 0, 6},
        {1, 6, 5, 1, 19},
        {2, 6, 5, 2, 32},
        {3, 6, 5, 3, 45},
        {4, 6, 5, 4, 58},
        {5, 1536, 1280, 6, 6}, // the next group starts where the first did, six samples on
        // 2 to 4: the outer centres fall outside the source and take its edge samples.
        {0, 2, 4, 0, 0},
        {1, 2, 4, 0, 16},
        {2, 2, 4, 0, 48},
        {3, 2, 4, 0, 64},
        // Halving: each centre between two samples.
        {0, 8, 4, 0, 32},
        {3, 8, 4, 6, 32},
        // The same size: each sample itself, the last as the second of the last pair.
        {0, 5, 5, 0, 0},
        {4, 5, 5, 3, 64},
        // A source of one sample.
        {2, 1, 7, 0, 0},
    };
    for (const auto& c : cases) {
        int first = -1, weight = -1;
        PlaneResizer::tap(c.i, c.src, c.dst, first, weight);
        EXPECT_EQ(first, c.first) << c.i << " of " << c.src << " to " << c.dst;
        EXPECT_EQ(weight, c.weight) << c.i << " of " << c.src << " to " << c.dst;
    }
}

// Sizes the live view meets (a 1536 x 1152 stream and its 4:2:0 chroma to 1280 x 960 and other
// views, larger ones too) and awkward ones: odd sides, fewer than eight columns, a source of one
// sample, ratios beyond one load a block, the same size.
const struct Case {
    int sw, sh, dw, dh;
} kCases[] = {{1536, 1152, 1280, 960}, {768, 576, 640, 480}, {1536, 1152, 1000, 750}, {1536, 1152, 1920, 1440},
              {1535, 1151, 1279, 959}, {768, 576, 767, 575},  {17, 9, 9, 5},           {1, 1, 5, 3},
              {3, 1, 2, 7},            {100, 40, 53, 21},     {300, 200, 100, 50},     {64, 64, 64, 64},
              {1536, 1152, 820, 615},  {23, 19, 7, 31}};

TEST(PlaneResizer, TheShuffledPathGivesThePlainPathsBytes) {
    if (!PlaneResizer::shuffleSupported())
        GTEST_SKIP() << "no SSSE3 here";
    unsigned seed = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        Plane src = Noise(c.sw, c.sh, 13, seed++);
        PlaneResizer fast, plain;
        plain.setPlainOnly(true);
        const Plane a = Resized(fast, src, c.dw, c.dh, 5);
        const Plane b = Resized(plain, src, c.dw, c.dh, 5);
        ASSERT_EQ(a.bytes, b.bytes); // padding included: neither writes past a row
        // The kept column table serves a second plane of the same width.
        Plane other = Noise(c.sw, c.sh, 13, seed++);
        const Plane a2 = Resized(fast, other, c.dw, c.dh, 5);
        plain.setPlainOnly(true);
        const Plane b2 = Resized(plain, other, c.dw, c.dh, 5);
        ASSERT_EQ(a2.bytes, b2.bytes);
    }
}

TEST(PlaneResizer, IsOpenCvsLinearResizeWithinItsPositionSteps) {
    unsigned seed = 100;
    for (bool plainOnly : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh
                                            << (plainOnly ? ", plain" : ""));
            PlaneResizer r;
            r.setPlainOnly(plainOnly);
            // Noise: every sample differs from its neighbours, so a tap of the wrong sample or a
            // shift of the centres shows in most output samples.
            Plane noise = Noise(c.sw, c.sh, 3, seed++);
            Plane got = Resized(r, noise, c.dw, c.dh, 0);
            cv::Mat expected;
            cv::resize(noise.mat(), expected, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_LINEAR);
            cv::Mat diff;
            cv::absdiff(got.mat(), expected, diff);
            EXPECT_LT(cv::mean(diff)[0], 1.0);
            EXPECT_LE(cv::norm(diff, cv::NORM_INF), 5); // 1/64-sample positions on a full-range step
            // A smooth scene is within a level.
            Plane smooth(c.sw, c.sh, 3);
            for (int y = 0; y < c.sh; ++y)
                for (int x = 0; x < c.sw; ++x)
                    smooth.bytes[static_cast<std::size_t>(y) * smooth.stride + x] =
                        static_cast<std::uint8_t>(20 + 200 * x / c.sw + 30 * y / c.sh);
            Plane soft = Resized(r, smooth, c.dw, c.dh, 0);
            cv::resize(smooth.mat(), expected, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_LINEAR);
            EXPECT_LE(cv::norm(soft.mat(), expected, cv::NORM_INF), 1);
        }
    }
}

} // namespace
