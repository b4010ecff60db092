// The batch writers' JPEG path gives the pixels and the bytes OpenCV's codec gives, for every kind of
// page it takes, and leaves the rest to OpenCV.
#include "pagefile/PageCodec.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include <turbojpeg.h>

namespace {

// Text-like strokes on paper with a little noise: every DCT block has something to code.
cv::Mat Page(int w, int h, int channels, unsigned seed) {
    // The strokes sit on a grid of 9 by 11 pixels, which does not line up with the 8 x 8 blocks of
    // a JPEG, so edges fall at different places within the blocks. A page too small for a stroke,
    // under 15 rows high for instance, is paper and noise alone.
    cv::Mat page(h, w, CV_8UC3, cv::Scalar(235, 240, 245));
    std::mt19937 random(seed);
    for (int y = 8; y + 6 < h; y += 11)
        for (int x = 4; x + 8 < w; x += 9)
            if (random() % 3 != 0)
                cv::rectangle(page, {x, y}, {x + 2 + static_cast<int>(random() % 5), y + 6},
                              cv::Scalar(random() % 90, random() % 90, random() % 160), cv::FILLED);
    cv::Mat noise(h, w, CV_8UC3);
    // The noise runs from 0 to 11, as the upper bound is excluded. It comes from OpenCV's own
    // generator, so the seed fixes the strokes but not the noise. The comparisons do not depend on
    // it, because both codecs get the same picture.
    cv::randu(noise, 0, 12);
    // The subtraction stops at 0 instead of wrapping round, so dark strokes stay dark: 5 - 11
    // gives 0, not 250.
    page -= noise;
    if (channels == 1)
        cv::cvtColor(page, page, cv::COLOR_BGR2GRAY);
    return page;
}

std::vector<unsigned char> OpenCvBytes(const cv::Mat& picture, int quality) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, quality}));
    return bytes;
}

// Size and type are compared first because cv::norm needs them to match, and two empty pictures
// count as the same without calling it. The pixels have to be equal exactly, with no tolerance.
bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

} // namespace

TEST(PageCodec, TheBytesAndPixelsOfOpenCvsCodec) {
    // The view cut from this page below has rows of 250 * 3 = 750 bytes that start 301 * 3 = 903
    // bytes apart. An encoder that took the rows as packed would slant the picture.
    const cv::Mat big = Page(301, 217, 3, 7);
    struct Case {
        const char* label;
        cv::Mat picture;
        int quality;
    };
    const Case cases[] = {
        {"colour, odd size, q95", Page(123, 77, 3, 1), 95},
        {"colour q90", Page(160, 96, 3, 2), 90},
        {"colour q50", Page(64, 64, 3, 3), 50},
        {"colour q100", Page(40, 30, 3, 4), 100},
        {"grey q95", Page(99, 131, 1, 5), 95},
        {"grey q70", Page(48, 17, 1, 6), 70},
        {"a view into a larger page", big(cv::Rect(13, 9, 250, 170)), 95},
        {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 255, 255)), 95},
        {"four channels (through OpenCV)", cv::Mat(20, 30, CV_8UC4, cv::Scalar(10, 200, 30, 255)), 95},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> ours;
        ASSERT_TRUE(pagefile::EncodePageJpeg(c.picture, c.quality, ours)) << c.label;
        const std::vector<unsigned char> theirs = OpenCvBytes(c.picture, c.quality);
        // Equal bytes are a stricter test than equal pixels: tables, colour subsampling and header
        // have to agree with OpenCV's too.
        EXPECT_EQ(ours, theirs) << c.label;
        const cv::Mat decoded = pagefile::DecodePageJpeg(theirs);
        EXPECT_TRUE(Same(decoded, cv::imdecode(theirs, cv::IMREAD_UNCHANGED))) << c.label;
        // JPEG keeps no alpha here, so the picture with four channels comes back with three.
        EXPECT_EQ(decoded.channels(), c.picture.channels() == 1 ? 1 : 3) << c.label;
    }
    std::vector<unsigned char> none;
    EXPECT_FALSE(pagefile::EncodePageJpeg(cv::Mat(), 95, none));
    EXPECT_TRUE(none.empty());
}

TEST(PageCodec, PagesTheDirectPathDoesNotTakeDecodeAsOpenCvDecodesThem) {
    const std::vector<unsigned char> page = OpenCvBytes(Page(96, 64, 3, 9), 90);
    // CMYK, as some imported files are.
    std::vector<unsigned char> cmyk;
    {
        // Four bytes per pixel, 64 * 4 = 256 to a row. The null output pointer lets TurboJPEG
        // allocate the result, which has to go back through tjFree once it has been copied.
        std::vector<unsigned char> pixels(64 * 48 * 4, 40);
        tjhandle encoder = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long length = 0;
        ASSERT_EQ(
            tjCompress2(encoder, pixels.data(), 64, 64 * 4, 48, TJPF_CMYK, &jpeg, &length, TJSAMP_444, 90, 0),
            0);
        cmyk.assign(jpeg, jpeg + length);
        tjFree(jpeg);
        tjDestroy(encoder);
    }
    const struct {
        const char* label;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"CMYK", cmyk},
        {"cut short",
         std::vector<unsigned char>(page.begin(), page.begin() + static_cast<long>(page.size() / 2))},
        {"only the header", std::vector<unsigned char>(page.begin(), page.begin() + 200)},
        {"not a picture", std::vector<unsigned char>(100, 0x5a)},
    };
    for (const auto& c : cases) {
        cv::Mat expected;
        // If OpenCV throws, the expected picture stays empty, so DecodePageJpeg has to return an
        // empty picture for such input and not let an exception out.
        try {
            expected = cv::imdecode(c.bytes, cv::IMREAD_UNCHANGED);
        } catch (const cv::Exception&) {
        }
        EXPECT_TRUE(Same(pagefile::DecodePageJpeg(c.bytes), expected)) << c.label;
    }
    // After a refused picture the thread's decoder still reads the next one.
    EXPECT_TRUE(Same(pagefile::DecodePageJpeg(page), cv::imdecode(page, cv::IMREAD_UNCHANGED)));
}
