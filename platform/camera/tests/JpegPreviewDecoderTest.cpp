// The live preview's decoder: BGR order, exact size or nothing written, refusals, padded rows, and a
// result close to an accurate decode.
#include "camera/JpegPreviewDecoder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

std::vector<std::uint8_t> Encode(const cv::Mat& m, int quality = 90) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", m, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    return bytes;
}

// A page-like scene: a lit gradient, a coloured block and lines of text.
cv::Mat PageScene(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<std::uint8_t>(150 + x * 80 / w),
                                              static_cast<std::uint8_t>(160 + y * 60 / h), 190);
    cv::rectangle(m, cv::Rect(w / 8, h / 8, w / 4, h / 4), cv::Scalar(200, 40, 90), cv::FILLED);
    for (int line = 0; line < 6; ++line)
        cv::putText(m, "Leafscan page text 0123", cv::Point(w / 3, h / 3 + line * 22),
                    cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(20, 20, 20), 1, cv::LINE_AA);
    return m;
}

TEST(JpegPreviewDecoder, DecodesInBlueGreenRedOrderIntoPaddedRows) {
    cv::Mat src(48, 64, CV_8UC3, cv::Scalar(210, 90, 30)); // OpenCV order: blue 210, red 30
    const auto jpeg = Encode(src);
    const std::size_t stride = 64 * 3 + 16;
    std::vector<std::uint8_t> out(stride * 48, 0x5A);
    camera::JpegPreviewDecoder decoder;
    int w = 0, h = 0;
    ASSERT_EQ(decoder.decodeBgr(jpeg.data(), jpeg.size(), out.data(), 64, 48, stride, w, h),
              camera::JpegPreviewDecoder::kOk);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    for (int y : {0, 47}) {
        const std::uint8_t* row = out.data() + y * stride;
        EXPECT_NEAR(row[30 * 3 + 0], 210, 3);
        EXPECT_NEAR(row[30 * 3 + 1], 90, 3);
        EXPECT_NEAR(row[30 * 3 + 2], 30, 3);
        for (std::size_t pad = 64 * 3; pad < stride; ++pad)
            EXPECT_EQ(row[pad], 0x5A) << "row padding written at " << pad;
    }
    // The same decoder serves the next frame.
    cv::Mat second(48, 64, CV_8UC3, cv::Scalar(20, 220, 120));
    const auto jpeg2 = Encode(second);
    ASSERT_EQ(decoder.decodeBgr(jpeg2.data(), jpeg2.size(), out.data(), 64, 48, stride, w, h),
              camera::JpegPreviewDecoder::kOk);
    EXPECT_NEAR(out[10 * 3 + 1], 220, 3);
}

TEST(JpegPreviewDecoder, RefusesWithoutWritingAnything) {
    const auto wrongSize = Encode(cv::Mat(40, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
    const auto grey = Encode(cv::Mat(48, 64, CV_8UC1, cv::Scalar(128)));
    auto truncatedHeader = Encode(cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
    truncatedHeader.resize(12);
    const std::vector<std::uint8_t> garbage(500, 0x33);
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* bytes;
        int code;
        int width, height; // reported size, 0 when the header is unreadable
    } cases[] = {
        {"another size", &wrongSize, camera::JpegPreviewDecoder::kWrongSize, 64, 40},
        {"grey", &grey, camera::JpegPreviewDecoder::kNotColour, 64, 48},
        {"cut in its header", &truncatedHeader, camera::JpegPreviewDecoder::kBadStream, 0, 0},
        {"not a JPEG", &garbage, camera::JpegPreviewDecoder::kBadStream, 0, 0},
    };
    camera::JpegPreviewDecoder decoder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> out(64 * 48 * 3, 0x5A);
        int w = 0, h = 0;
        EXPECT_EQ(decoder.decodeBgr(c.bytes->data(), c.bytes->size(), out.data(), 64, 48, 64 * 3, w, h),
                  c.code);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), static_cast<long>(out.size()));
    }
    int w = 0, h = 0;
    std::vector<std::uint8_t> out(16);
    EXPECT_EQ(decoder.decodeBgr(nullptr, 10, out.data(), 1, 1, 3, w, h),
              camera::JpegPreviewDecoder::kBadStream);
    EXPECT_EQ(decoder.decodeBgr(garbage.data(), 0, out.data(), 1, 1, 3, w, h),
              camera::JpegPreviewDecoder::kBadStream);
}

TEST(JpegPreviewDecoder, StaysCloseToAnAccurateDecode) {
    const cv::Mat src = PageScene(320, 240);
    const auto jpeg = Encode(src, 80);
    const cv::Mat accurate = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    cv::Mat fast(240, 320, CV_8UC3);
    camera::JpegPreviewDecoder decoder;
    int w = 0, h = 0;
    ASSERT_EQ(decoder.decodeBgr(jpeg.data(), jpeg.size(), fast.data, 320, 240, fast.step, w, h),
              camera::JpegPreviewDecoder::kOk);
    cv::Mat diff;
    cv::absdiff(fast, accurate, diff);
    const cv::Scalar mean = cv::mean(diff);
    for (int c = 0; c < 3; ++c)
        EXPECT_LT(mean[c], 2.0) << "channel " << c;
    // Plain upsampling shows only along sharp colour edges: few samples differ visibly.
    const cv::Mat visible = diff.reshape(1) > 24;
    EXPECT_LT(cv::countNonZero(visible), static_cast<int>(visible.total() / 100));
}

} // namespace
