// Raw pixel buffers: padded rows, channel order, zero padding, refused sizes.
#include "RawBuffer.h"
#include "TestSupport.h"

#include <pagecraft/Pagecraft.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

using namespace pagecraft;

// Checks the conversion between caller-supplied raw pixel buffers and cv::Mat in both directions.
// Rows in a raw buffer are padded to a multiple of four bytes, so the tests compute byte positions
// from the stride, not from the width. A width of 5 is used throughout the pixel tests because it
// forces padding in both colour and grey. Output buffers are handed to the caller, who releases
// them with std::free.
TEST(PagecraftRawBuffer, StrideIsPaddedToFourBytes) {
    struct Case {
        int width, channels;
        size_t stride;
    };
    // Five colour pixels take 15 bytes and are padded to 16, seven take 21 and become 24, and a
    // width of 4 needs no padding. Zero width and an unsupported channel count of 2 both give 0.
    const Case cases[] = {{5, 3, 16}, {5, 1, 8},  {4, 1, 4}, {4, 3, 12}, {1, 3, 4},
                          {1, 1, 4},  {7, 3, 24}, {0, 3, 0}, {5, 2, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(RawStride(c.width, c.channels), c.stride) << c.width << "x" << c.channels;
}

TEST(PagecraftRawBuffer, ColourInSwapsRedAndBlueOnACopy) {
    const int w = 5, h = 3;
    std::vector<unsigned char> data(RawStride(w, 3) * h, 0xEE); // padding bytes must be ignored
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = data.data() + y * RawStride(w, 3) + x * 3;
            p[0] = static_cast<unsigned char>(10 * x); // R
            p[1] = static_cast<unsigned char>(20 * y); // G
            p[2] = 200;                                // B
        }
    // Kept to show that swapping the channels does not write into the caller's buffer.
    const auto original = data;
    cv::Mat image;
    ASSERT_EQ(Data2Mat_RGB_8UC3(data.data(), w, h, true, image), KP_OK);
    EXPECT_EQ(data, original);
    ASSERT_EQ(image.size(), cv::Size(w, h));
    // Column 4 of row 2 was written as R 40, G 40, B 200.
    EXPECT_EQ(image.at<cv::Vec3b>(2, 4), cv::Vec3b(200, 40, 40)); // B, G, R
    cv::Mat same;
    ASSERT_EQ(Data2Mat_RGB_8UC3(data.data(), w, h, false, same), KP_OK);
    EXPECT_EQ(same.at<cv::Vec3b>(2, 4), cv::Vec3b(40, 40, 200));
}

TEST(PagecraftRawBuffer, OutBuffersArePaddedWithZerosAndRoundTrip) {
    const int w = 5, h = 4;
    cv::Mat image = test::GradientImage(w, h);
    unsigned char* out = nullptr;
    ASSERT_EQ(Mat2Data_RGB_8UC3(image, true, &out, "test"), KP_OK);
    const size_t stride = RawStride(w, 3);
    for (int y = 0; y < h; ++y) {
        // A row holds 15 pixel bytes in a stride of 16, so this checks byte 15 alone.
        for (size_t pad = w * 3; pad < stride; ++pad)
            EXPECT_EQ(out[y * stride + pad], 0) << "row " << y;
        const cv::Vec3b bgr = image.at<cv::Vec3b>(y, 2);
        // Pixel 2 starts at byte 6, and with the swap on, red comes first and blue sits at byte 8.
        EXPECT_EQ(out[y * stride + 6], bgr[2]);
        EXPECT_EQ(out[y * stride + 8], bgr[0]);
    }
    cv::Mat back;
    ASSERT_EQ(Data2Mat_RGB_8UC3(out, w, h, true, back), KP_OK);
    EXPECT_EQ(test::MeanAbsDiff(back, image), 0.0);
    std::free(out);

    cv::Mat grey(h, w, CV_8UC1, cv::Scalar(99));
    ASSERT_EQ(Mat2Data_GRAY_8UC1(grey, &out, "test"), KP_OK);
    for (int y = 0; y < h; ++y) {
        // Five grey pixels are padded to a stride of 8: byte 4 is the last pixel, 5 to 7 are
        // padding.
        EXPECT_EQ(out[y * 8 + 4], 99);
        for (int pad = 5; pad < 8; ++pad)
            EXPECT_EQ(out[y * 8 + pad], 0);
    }
    std::free(out);
}

TEST(PagecraftRawBuffer, ImpossibleSizesAndNullBuffersAreRefused) {
    // One byte stands behind the claimed sizes, so a refusal has to come before any pixel is read.
    // INT_MAX x 2 and 70000 x 70000 (4,900,000,000 pixels) also exceed the int range when
    // multiplied out.
    unsigned char byte = 0;
    cv::Mat image;
    EXPECT_EQ(Data2Mat_RGB_8UC3(nullptr, 4, 4, true, image), KP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Data2Mat_RGB_8UC3(&byte, 0, 4, true, image), KP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Data2Mat_RGB_8UC3(&byte, 4, -1, true, image), KP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Data2Mat_RGB_8UC3(&byte, INT_MAX, 2, true, image), KP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Data2Mat_GRAY_8UC1(&byte, 70000, 70000, image), KP_ERR_BAD_ARGUMENT);
    unsigned char* out = nullptr;
    EXPECT_EQ(Mat2Data_RGB_8UC3(cv::Mat(), true, &out, "test"), KP_ERR_BAD_ARGUMENT);
    // A refused conversion leaves the pointer null, so there is nothing to release.
    EXPECT_EQ(out, nullptr);
}
