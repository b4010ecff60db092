// The live preview's decoder: BGR order, exact size or nothing written, refusals, padded rows, a
// result close to an accurate decode, and decodes reduced by the transform for smaller views.
#include "camera/JpegPreviewDecoder.h"
#include "camera/PlaneResizer.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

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

TEST(JpegPreviewDecoder, ReductionIsTheLargestWhosePictureCoversTheView) {
    struct Case {
        int viewWidth, viewHeight, reduction;
    } cases[] = {
        {1536, 1152, 1}, {1280, 960, 1}, {2000, 1500, 1}, // the view needs every pixel, or more
        {769, 576, 1},   {768, 577, 1},                   // one pixel more than half on either side
        {768, 576, 2},   {640, 480, 2},  {385, 200, 2},   // half covers it
        {384, 288, 4},   {200, 100, 4},  {1, 1, 4},       // a quarter covers it; nothing smaller offered
        {0, 0, 1},       {-5, 300, 1},   {300, 0, 1},     // a view of no size: full size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewWidth << " x " << c.viewHeight);
        EXPECT_EQ(camera::JpegPreviewDecoder::reductionFor(1536, 1152, c.viewWidth, c.viewHeight),
                  c.reduction);
    }
    // A reduced pixel's centre is the middle of the square of whole pixels it stands for.
    EXPECT_FLOAT_EQ(camera::JpegPreviewDecoder::toWholePixels(0, 2), 0.5f);
    EXPECT_FLOAT_EQ(camera::JpegPreviewDecoder::toWholePixels(10, 4), 41.5f);
    EXPECT_FLOAT_EQ(camera::JpegPreviewDecoder::toWholePixels(7.25f, 1), 7.25f);
    // Sides that do not divide round up, as the transform's scaled sizes do.
    EXPECT_EQ(camera::JpegPreviewDecoder::reducedSide(70, 4), 18);
    EXPECT_EQ(camera::JpegPreviewDecoder::reductionFor(70, 50, 18, 13), 4);
    EXPECT_EQ(camera::JpegPreviewDecoder::reductionFor(70, 50, 18, 14), 2);
}

TEST(JpegPreviewDecoder, ReducedDecodesMatchTheAccurateDecodeShrunkAndWriteOnlyTheirPixels) {
    struct Case {
        int width, height, reduction;
    } cases[] = {{320, 240, 1}, {320, 240, 2}, {320, 240, 4}, {70, 50, 2}, {70, 50, 4}};
    camera::JpegPreviewDecoder decoder;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at 1/" << c.reduction);
        const cv::Mat src = PageScene(c.width, c.height);
        const auto jpeg = Encode(src, 80);
        const int rw = camera::JpegPreviewDecoder::reducedSide(c.width, c.reduction);
        const int rh = camera::JpegPreviewDecoder::reducedSide(c.height, c.reduction);
        // The caller's buffer is full-sized with padded rows: only the reduced picture may change.
        const std::size_t stride = static_cast<std::size_t>(c.width) * 3 + 8;
        std::vector<std::uint8_t> out(stride * c.height, 0x5A);
        int w = 0, h = 0;
        ASSERT_EQ(decoder.decodeBgrReduced(jpeg.data(), jpeg.size(), c.reduction, out.data(), c.width,
                                           c.height, stride, w, h),
                  camera::JpegPreviewDecoder::kOk);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        std::size_t outside = 0, untouched = 0;
        for (int y = 0; y < c.height; ++y)
            for (std::size_t x = 0; x < stride; ++x)
                if (y >= rh || x >= static_cast<std::size_t>(rw) * 3) {
                    ++outside;
                    untouched += out[y * stride + x] == 0x5A;
                }
        EXPECT_EQ(untouched, outside) << "bytes outside the reduced picture written";

        const cv::Mat decoded(rh, rw, CV_8UC3, out.data(), stride);
        // Each reduced pixel stands for a square of `reduction` pixels; the encoder filled the squares
        // the last row and column cut by repeating the picture's edge.
        cv::Mat padded, expected;
        cv::copyMakeBorder(cv::imdecode(jpeg, cv::IMREAD_COLOR), padded, 0, rh * c.reduction - c.height, 0,
                           rw * c.reduction - c.width, cv::BORDER_REPLICATE);
        cv::resize(padded, expected, cv::Size(rw, rh), 0, 0, cv::INTER_AREA);
        cv::Mat diff;
        cv::absdiff(decoded, expected, diff);
        const cv::Scalar mean = cv::mean(diff);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_LT(mean[ch], 3.0) << "channel " << ch;
        // The coloured block's middle keeps its place and colour.
        const cv::Vec3b block = decoded.at<cv::Vec3b>(rh / 4, rw / 4);
        const cv::Vec3b want = expected.at<cv::Vec3b>(rh / 4, rw / 4);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(block[ch], want[ch], 12) << "channel " << ch;
        EXPECT_GT(block[0], block[2] + 40) << "not the blue block";
    }
}

// A view's 32-bit pixels: the colours of the three-byte decode and an opaque fourth byte, written only
// inside the reduced picture.
TEST(JpegPreviewDecoder, DecodesIntoFourBytePixelsWithAnOpaqueFourthByte) {
    using Decoder = camera::JpegPreviewDecoder;
    camera::JpegPreviewDecoder decoder;
    const auto jpeg = Encode(PageScene(70, 50), 80);
    for (int reduction : {1, 2, 4}) {
        SCOPED_TRACE(reduction);
        const int rw = Decoder::reducedSide(70, reduction), rh = Decoder::reducedSide(50, reduction);
        const std::size_t stride = 70 * 4 + 12;
        std::vector<std::uint8_t> four(stride * 50, 0x5A);
        std::vector<std::uint8_t> three(static_cast<std::size_t>(rw) * rh * 3);
        int w = 0, h = 0;
        ASSERT_EQ(decoder.decodeReduced(jpeg.data(), jpeg.size(), reduction, Decoder::Pixels::Bgra,
                                        four.data(), 70, 50, stride, w, h),
                  Decoder::kOk);
        ASSERT_EQ(decoder.decodeBgrReduced(jpeg.data(), jpeg.size(), reduction, three.data(), 70, 50,
                                           static_cast<std::size_t>(rw) * 3, w, h),
                  Decoder::kOk);
        int differ = 0, opaque = 0, outside = 0;
        for (int y = 0; y < 50; ++y)
            for (std::size_t x = 0; x < stride; ++x) {
                const std::uint8_t v = four[y * stride + x];
                if (y >= rh || x >= static_cast<std::size_t>(rw) * 4)
                    outside += v != 0x5A;
                else if (x % 4 == 3)
                    opaque += v == 255;
                else
                    differ += v != three[(static_cast<std::size_t>(y) * rw + x / 4) * 3 + x % 4];
            }
        EXPECT_EQ(differ, 0) << "colours other than the three-byte decode's";
        EXPECT_EQ(opaque, rw * rh) << "a fourth byte that is not opaque";
        EXPECT_EQ(outside, 0) << "bytes outside the reduced picture written";
    }
    EXPECT_EQ(Decoder::bytesPerPixel(Decoder::Pixels::Bgra), 4);
    EXPECT_EQ(Decoder::bytesPerPixel(Decoder::Pixels::Bgr), 3);
}

TEST(JpegPreviewDecoder, RefusesReductionsItDoesNotOfferWithoutWriting) {
    const auto jpeg = Encode(PageScene(64, 48));
    camera::JpegPreviewDecoder decoder;
    for (int reduction : {0, 3, 8, -2}) {
        SCOPED_TRACE(reduction);
        std::vector<std::uint8_t> out(64 * 48 * 3, 0x5A);
        int w = 0, h = 0;
        EXPECT_EQ(
            decoder.decodeBgrReduced(jpeg.data(), jpeg.size(), reduction, out.data(), 64, 48, 64 * 3, w, h),
            camera::JpegPreviewDecoder::kBadReduction);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), static_cast<long>(out.size()));
    }
    // A stream of another size is refused at a reduction too.
    std::vector<std::uint8_t> out(64 * 48 * 3, 0x5A);
    int w = 0, h = 0;
    EXPECT_EQ(decoder.decodeBgrReduced(jpeg.data(), jpeg.size(), 2, out.data(), 32, 24, 64 * 3, w, h),
              camera::JpegPreviewDecoder::kWrongSize);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), static_cast<long>(out.size()));
}

// The stream's own planes: their sizes follow the subsampling, and made into pixels they give the
// direct decode's pixels. The refusals of the direct decode hold for them too.
TEST(JpegPreviewDecoder, PlanesMadeIntoPixelsGiveTheDirectDecode) {
    using Decoder = camera::JpegPreviewDecoder;
    Decoder decoder;
    const struct { int width, height; } cases[] = {{320, 240}, {70, 50}, {71, 49}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const auto jpeg = Encode(PageScene(c.width, c.height), 80); // 4:2:0
        Decoder::Planes planes;
        int w = 0, h = 0;
        ASSERT_EQ(decoder.decodePlanes(jpeg.data(), jpeg.size(), c.width, c.height, planes, w, h),
                  Decoder::kOk);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(planes.lumaWidth, c.width);
        EXPECT_EQ(planes.lumaHeight, c.height);
        EXPECT_EQ(planes.width[1], (c.width + 1) / 2);
        EXPECT_EQ(planes.height[2], (c.height + 1) / 2);
        cv::Mat fromPlanes(c.height, c.width, CV_8UC4), direct(c.height, c.width, CV_8UC4);
        ASSERT_EQ(decoder.pixelsFromPlanes(planes, Decoder::Pixels::Bgra, fromPlanes.data, fromPlanes.step),
                  Decoder::kOk);
        ASSERT_EQ(decoder.decodeReduced(jpeg.data(), jpeg.size(), 1, Decoder::Pixels::Bgra, direct.data,
                                        c.width, c.height, direct.step, w, h),
                  Decoder::kOk);
        EXPECT_LE(cv::norm(fromPlanes, direct, cv::NORM_INF), 2);
    }
    const auto jpeg = Encode(PageScene(64, 48));
    const auto grey = Encode(cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)));
    Decoder::Planes planes;
    int w = 0, h = 0;
    EXPECT_EQ(decoder.decodePlanes(jpeg.data(), jpeg.size(), 32, 24, planes, w, h), Decoder::kWrongSize);
    EXPECT_EQ(decoder.decodePlanes(grey.data(), grey.size(), 64, 48, planes, w, h), Decoder::kNotColour);
    EXPECT_EQ(decoder.decodePlanes(jpeg.data(), 20, 64, 48, planes, w, h), Decoder::kBadStream);
    // Planes never filled make no pixels.
    std::vector<std::uint8_t> out(64 * 48 * 4, 0x5A);
    EXPECT_EQ(decoder.pixelsFromPlanes(Decoder::Planes{}, Decoder::Pixels::Bgra, out.data(), 64 * 4),
              Decoder::kBadStream);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), static_cast<long>(out.size()));
}

// One pixel worked out of the planes is exactly the pixel the whole picture's conversion makes, at
// every subsampling a camera may send and at sizes that leave a part of a chroma block.
TEST(JpegPreviewDecoder, APixelOfThePlanesIsThePixelOfTheirPicture) {
    using Decoder = camera::JpegPreviewDecoder;
    Decoder decoder;
    const struct {
        int subsampling; // in TurboJPEG's numbering
        const char* name;
        int width, height;
    } cases[] = {{TJSAMP_420, "4:2:0", 71, 49},
                 {TJSAMP_422, "4:2:2", 70, 51},
                 {TJSAMP_444, "4:4:4", 33, 20},
                 {TJSAMP_440, "4:4:0", 40, 37},
                 {TJSAMP_411, "4:1:1", 66, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Saturated colours as well, so that the conversion's clamping is crossed.
        cv::Mat scene = PageScene(c.width, c.height);
        cv::rectangle(scene, cv::Rect(0, 0, c.width / 3, c.height / 2), cv::Scalar(255, 0, 10), cv::FILLED);
        cv::rectangle(scene, cv::Rect(c.width / 2, c.height / 2, c.width / 3, c.height / 3),
                      cv::Scalar(0, 255, 250), cv::FILLED);
        std::vector<std::uint8_t> jpeg;
        {
            tjhandle tj = tjInitCompress();
            ASSERT_NE(tj, nullptr);
            unsigned char* bytes = nullptr;
            unsigned long length = 0;
            const int rc = tjCompress2(tj, scene.data, scene.cols, static_cast<int>(scene.step), scene.rows,
                                       TJPF_BGR, &bytes, &length, c.subsampling, 85, 0);
            if (rc == 0)
                jpeg.assign(bytes, bytes + length);
            tjFree(bytes);
            tjDestroy(tj);
            ASSERT_EQ(rc, 0);
        }
        Decoder::Planes planes;
        int w = 0, h = 0;
        ASSERT_EQ(decoder.decodePlanes(jpeg.data(), jpeg.size(), c.width, c.height, planes, w, h),
                  Decoder::kOk);
        cv::Mat picture(c.height, c.width, CV_8UC4);
        ASSERT_EQ(decoder.pixelsFromPlanes(planes, Decoder::Pixels::Bgra, picture.data, picture.step),
                  Decoder::kOk);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                std::uint8_t bgr[3];
                planes.pixel(x, y, bgr);
                const cv::Vec4b want = picture.at<cv::Vec4b>(y, x);
                if (bgr[0] != want[0] || bgr[1] != want[1] || bgr[2] != want[2]) {
                    if (++wrong <= 3)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << int(bgr[0]) << " "
                                      << int(bgr[1]) << " " << int(bgr[2]) << " instead of " << want;
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Our conversion of planes into 32-bit pixels, wide and plain, gives the library's bytes: on noise at
// every subsampling it converts itself, at sizes that leave a part of a chroma block and a part of 32
// pixels, into rows longer than the picture whose padding stays as it was; and on every pair of
// chroma samples with luminance at both ends and between. A subsampling it leaves to the library
// (4:1:1) comes out the same on every path.
TEST(JpegPreviewDecoder, OurConversionOfPlanesGivesTheLibrarysBytes) {
    using Decoder = camera::JpegPreviewDecoder;
    struct Case {
        int subsampling;
        int width, height;
        bool everyChromaPair; // chroma x and y are the two chroma samples
    };
    const Case cases[] = {{TJSAMP_420, 1536, 1152, false}, {TJSAMP_420, 1279, 961, false}, {TJSAMP_420, 33, 3, false},
                          {TJSAMP_420, 31, 1, false},      {TJSAMP_422, 1280, 960, false}, {TJSAMP_422, 97, 7, false},
                          {TJSAMP_444, 65, 5, false},      {TJSAMP_440, 95, 9, false},     {TJSAMP_411, 70, 6, false},
                          {TJSAMP_444, 256, 256, true},    {TJSAMP_420, 512, 512, true}};
    cv::RNG rng(51);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.subsampling);
        Decoder::Planes planes;
        planes.shape(c.width, c.height, c.subsampling);
        for (int i = 0; i < 3; ++i) {
            cv::Mat plane(planes.height[i], planes.width[i], CV_8UC1, planes.data(i));
            rng.fill(plane, cv::RNG::UNIFORM, 0, 256);
            if (c.everyChromaPair && i > 0)
                for (int y = 0; y < plane.rows; ++y)
                    for (int x = 0; x < plane.cols; ++x)
                        plane.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(i == 1 ? x : y);
            if (c.everyChromaPair && i == 0)
                for (int y = 0; y < plane.rows; ++y)
                    for (int x = 0; x < plane.cols; x += 5)
                        plane.at<std::uint8_t>(y, x) = (x / 5) % 2 == 0 ? 0 : 255;
        }
        const std::size_t stride = static_cast<std::size_t>(c.width) * 4 + 12;
        const auto convert = [&](Decoder::Conversion conversion) {
            Decoder decoder;
            decoder.setConversion(conversion);
            std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(c.height), 0x5A);
            EXPECT_EQ(decoder.pixelsFromPlanes(planes, Decoder::Pixels::Bgra, out.data(), stride), Decoder::kOk);
            return out;
        };
        const auto library = convert(Decoder::Conversion::Library);
        for (int y = 0; y < c.height; ++y)
            for (std::size_t x = static_cast<std::size_t>(c.width) * 4; x < stride; ++x)
                ASSERT_EQ(library[static_cast<std::size_t>(y) * stride + x], 0x5A) << "the library wrote the padding";
        for (const auto conversion : {Decoder::Conversion::Own, Decoder::Conversion::OwnPlain}) {
            SCOPED_TRACE(conversion == Decoder::Conversion::Own ? "fastest" : "plain");
            const auto own = convert(conversion);
            std::size_t wrong = 0, first = own.size();
            for (std::size_t i = 0; i < own.size(); ++i)
                if (own[i] != library[i] && wrong++ == 0)
                    first = i;
            EXPECT_EQ(wrong, 0u) << "first at row " << first / stride << ", byte " << first % stride;
        }
    }
}

// Planes resized to a view and converted a few rows at a time give the bytes of the planes resized
// whole and then converted, on every path and subsampling, for views smaller and larger than the frame.
TEST(JpegPreviewDecoder, PlanesResizedRowByRowIntoPixelsGiveTheirResizeConverted) {
    using Decoder = camera::JpegPreviewDecoder;
    struct Case {
        int subsampling;
        int width, height, viewWidth, viewHeight;
    };
    const Case cases[] = {{TJSAMP_420, 1536, 1152, 1280, 960}, {TJSAMP_420, 1279, 961, 800, 600},
                          {TJSAMP_420, 300, 200, 642, 430},    {TJSAMP_422, 1536, 1152, 1280, 959},
                          {TJSAMP_444, 401, 301, 333, 250},    {TJSAMP_440, 160, 120, 97, 64},
                          {TJSAMP_411, 700, 500, 516, 387}};
    cv::RNG rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " to " << c.viewWidth << " x "
                                        << c.viewHeight << " at " << c.subsampling);
        ASSERT_TRUE(Decoder::Planes::holdWholeChroma(c.viewWidth, c.viewHeight, c.subsampling));
        Decoder::Planes planes;
        planes.shape(c.width, c.height, c.subsampling);
        for (int i = 0; i < 3; ++i) {
            cv::Mat plane(planes.height[i], planes.width[i], CV_8UC1, planes.data(i));
            cv::Mat smooth(plane.size(), CV_8UC1);
            rng.fill(plane, cv::RNG::UNIFORM, 0, 256);
            cv::GaussianBlur(plane, smooth, {0, 0}, 1.5);
            smooth(cv::Rect(0, 0, plane.cols / 2, plane.rows)).copyTo(plane(cv::Rect(0, 0, plane.cols / 2, plane.rows)));
        }
        // The reference: each plane resized whole, as a view's planes, then converted by the library.
        Decoder::Planes view;
        view.shape(c.viewWidth, c.viewHeight, c.subsampling);
        for (int i = 0; i < 3; ++i) {
            camera::PlaneResizer resizer;
            resizer.resize(planes.data(i), i == 0 ? planes.lumaWidth : planes.width[i],
                           i == 0 ? planes.lumaHeight : planes.height[i], static_cast<std::size_t>(planes.width[i]),
                           view.data(i), view.width[i], view.height[i], static_cast<std::size_t>(view.width[i]));
        }
        const std::size_t stride = static_cast<std::size_t>(c.viewWidth) * 4 + 8;
        std::vector<std::uint8_t> want(stride * static_cast<std::size_t>(c.viewHeight), 0x33);
        {
            Decoder library;
            library.setConversion(Decoder::Conversion::Library);
            ASSERT_EQ(library.pixelsFromPlanes(view, Decoder::Pixels::Bgra, want.data(), stride), Decoder::kOk);
        }
        for (const auto conversion : {Decoder::Conversion::Own, Decoder::Conversion::OwnPlain, Decoder::Conversion::Library}) {
            SCOPED_TRACE(static_cast<int>(conversion));
            Decoder decoder;
            decoder.setConversion(conversion);
            camera::PlaneResizer resizers[3];
            std::vector<std::uint8_t> got(want.size(), 0x33);
            for (int round = 0; round < 2; ++round) { // the second with the resizers' tables kept
                ASSERT_EQ(decoder.pixelsFromResizedPlanes(planes, resizers, c.viewWidth, c.viewHeight, got.data(), stride),
                          Decoder::kOk);
                std::size_t wrong = 0, first = got.size();
                for (std::size_t i = 0; i < got.size(); ++i)
                    if (got[i] != want[i] && wrong++ == 0)
                        first = i;
                EXPECT_EQ(wrong, 0u) << "first at row " << first / stride << ", byte " << first % stride;
            }
        }
    }
    // A view that does not hold whole chroma samples is refused, with nothing written.
    Decoder decoder;
    camera::PlaneResizer resizers[3];
    Decoder::Planes planes;
    planes.shape(64, 48, TJSAMP_420);
    std::vector<std::uint8_t> out(33 * 4 * 20, 0x5A);
    EXPECT_EQ(decoder.pixelsFromResizedPlanes(planes, resizers, 33, 20, out.data(), 33 * 4), Decoder::kBadStream);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), static_cast<long>(out.size()));
}

// A size holds whole chroma samples exactly when the planes shaped for it need no padding: the size
// test works it out without shaping, for every subsampling and for sizes one short of a block.
TEST(JpegPreviewDecoder, ASizeHoldsWholeChromaExactlyWhenItsPlanesNeedNoPadding) {
    using Decoder = camera::JpegPreviewDecoder;
    const struct {
        int subsampling;
        int width, height;
        bool whole;
    } cases[] = {{TJSAMP_420, 1280, 960, true}, {TJSAMP_420, 1279, 960, false}, {TJSAMP_420, 1280, 959, false},
                 {TJSAMP_422, 1280, 959, true}, {TJSAMP_422, 1279, 960, false}, {TJSAMP_444, 1279, 959, true},
                 {TJSAMP_440, 1279, 960, true}, {TJSAMP_440, 1280, 959, false}, {TJSAMP_411, 1282, 960, false},
                 {TJSAMP_411, 1284, 961, true}, {TJSAMP_420, 0, 960, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.subsampling);
        EXPECT_EQ(Decoder::Planes::holdWholeChroma(c.width, c.height, c.subsampling), c.whole);
        if (c.width <= 0)
            continue;
        Decoder::Planes planes;
        planes.shape(c.width, c.height, c.subsampling);
        EXPECT_EQ(planes.width[0] == c.width && planes.height[0] == c.height, c.whole);
    }
}

} // namespace
