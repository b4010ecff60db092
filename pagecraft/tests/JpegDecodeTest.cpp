// The fast JPEG path: same pixels as the general decoder, and EXIF-turned files left to it.
#include "JpegDecode.h"
#include "ImageIo.h"
#include "TestSupport.h"

#include <pagecraft/Pagecraft.h>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace pagecraft;

namespace {

// A JPEG with an EXIF block whose first directory holds only the orientation tag.
std::vector<unsigned char> WithOrientation(const std::vector<unsigned char>& jpeg, int orientation,
                                           bool little) {
    // The TIFF header: byte order mark, the number 42 and the offset 8 of the first directory, the
    // last two in the chosen order. The directory therefore starts right behind these eight bytes.
    std::vector<unsigned char> tiff = little ? std::vector<unsigned char>{'I', 'I', 42, 0, 8, 0, 0, 0}
                                             : std::vector<unsigned char>{'M', 'M', 0, 42, 0, 0, 0, 8};
    // Appends a 16-bit value in the byte order of the header, so the directory below is written
    // once for both variants.
    auto put16 = [&](unsigned v) {
        if (little) {
            tiff.push_back(v & 0xFF);
            tiff.push_back(v >> 8);
        } else {
            tiff.push_back(v >> 8);
            tiff.push_back(v & 0xFF);
        }
    };
    put16(1);      // one entry
    put16(0x0112); // orientation
    put16(3);      // SHORT
    put16(1);
    put16(0); // count is 32-bit: high or low half first by byte order
    put16(static_cast<unsigned>(orientation));
    put16(0);
    tiff.insert(tiff.end(), {0, 0, 0, 0}); // no next directory
    if (!little) {                         // big-endian count and value sit in the other halves
        // Offset 8 + 2 skips the header and the entry count, so + 4 is the entry's 32-bit count
        // and + 8 its value field. The count was written as 00 01 00 00 and becomes 00 00 00 01.
        // For orientation 6 the value field ends as 00 06 00 00, because a SHORT sits at the front
        // of its four bytes.
        tiff[8 + 2 + 4] = 0;
        tiff[8 + 2 + 5] = 0;
        tiff[8 + 2 + 6] = 0;
        tiff[8 + 2 + 7] = 1;
        tiff[8 + 2 + 8] = 0;
        tiff[8 + 2 + 9] = static_cast<unsigned char>(orientation);
        tiff[8 + 2 + 10] = 0;
        tiff[8 + 2 + 11] = 0;
    }
    // The APP1 marker, two bytes kept free for the length, and the Exif identifier with its two
    // zero bytes.
    std::vector<unsigned char> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // A segment's length counts its own two bytes but not the marker. Here that is 2 + 2 + 6 + 26
    // = 36 bytes in all, less 2, so 34. It is stored high byte first even when the TIFF block is
    // little-endian.
    const size_t length = app1.size() - 2;
    app1[2] = static_cast<unsigned char>(length >> 8);
    app1[3] = static_cast<unsigned char>(length & 0xFF);
    // Start of image, the new segment, then the rest of the file.
    std::vector<unsigned char> out(jpeg.size() + app1.size());
    // The first two bytes are the start-of-image marker, which has to stay in front. The input
    // must therefore be at least two bytes long.
    auto at = std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());
    at = std::copy(app1.begin(), app1.end(), at);
    std::copy(jpeg.begin() + 2, jpeg.end(), at);
    return out;
}

} // namespace

TEST(PagecraftJpeg, SamePixelsAsTheGeneralDecoder) {
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", test::GradientImage(123, 77), jpeg, {cv::IMWRITE_JPEG_QUALITY, 85}));
    cv::Mat fast;
    ASSERT_TRUE(DecodeJpegFast(jpeg.data(), jpeg.size(), fast));
    const cv::Mat general = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    ASSERT_EQ(fast.size(), general.size());
    // A mean below half a grey level leaves room for small rounding differences between the two
    // decoders, but not for swapped channels or shifted rows.
    EXPECT_LT(test::MeanAbsDiff(fast, general), 0.5);
    // Grey JPEG files come out in three channels as well.
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(20, 30, CV_8UC1, cv::Scalar(90)), jpeg));
    // Decodes into the matrix that still holds the colour picture, so the output must also take on
    // the new size.
    ASSERT_TRUE(DecodeJpegFast(jpeg.data(), jpeg.size(), fast));
    EXPECT_EQ(fast.type(), CV_8UC3);
    EXPECT_NEAR(fast.at<cv::Vec3b>(5, 5)[1], 90, 2);
}

TEST(PagecraftJpeg, OrientationTagIsReadInBothByteOrders) {
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", test::GradientImage(40, 20), jpeg));
    // A file without an orientation tag reads as 1, the value for upright.
    EXPECT_EQ(JpegExifOrientation(jpeg.data(), jpeg.size()), 1);
    for (bool little : {true, false}) {
        const auto turned = WithOrientation(jpeg, 6, little);
        EXPECT_EQ(JpegExifOrientation(turned.data(), turned.size()), 6) << little;
        const auto upright = WithOrientation(jpeg, 1, little);
        EXPECT_EQ(JpegExifOrientation(upright.data(), upright.size()), 1) << little;
    }
    // Malformed blocks read as upright and never past the bytes (the sanitizers watch).
    auto cut = WithOrientation(jpeg, 6, true);
    // The TIFF block starts at byte 12 (2 for the start marker, 10 for the segment head). Cutting
    // at 24 leaves its header, the entry count and the tag number, while the segment length still
    // promises 34 bytes and the value would sit at byte 30.
    cut.resize(24);
    EXPECT_EQ(JpegExifOrientation(cut.data(), cut.size()), 1);
}

TEST(PagecraftJpeg, TurnedFilesAndOtherFormatsTakeTheGeneralPath) {
    test::TempDir dir;
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", test::GradientImage(40, 20), jpeg));
    const auto turned = WithOrientation(jpeg, 6, true);
    cv::Mat out;
    // The fast decoder refuses a turned file instead of returning it unturned, and ReadImage below
    // then has to get it by the other path.
    EXPECT_FALSE(DecodeJpegFast(turned.data(), turned.size(), out));
    test::WriteBytes(dir.file("turned.jpg"), turned);
    ASSERT_EQ(ReadImage(dir.file("turned.jpg"), out, "test", 1), KP_OK);
    // cv::Size is width by height: the stored 40 by 20 picture becomes 20 by 40 after the quarter
    // turn that orientation 6 asks for.
    EXPECT_EQ(out.size(), cv::Size(20, 40)) << "read like the general decoder: turned by the tag";
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", test::GradientImage(4, 4), png));
    EXPECT_FALSE(DecodeJpegFast(png.data(), png.size(), out));
}

TEST(PagecraftJpeg, FastEncoderWritesWhatTheGeneralEncoderWrites) {
    // Odd sizes exercise the partial blocks of 4:2:0; grey pages stay one-channel files.
    struct Case {
        cv::Mat image;
        int quality;
    };
    cv::Mat grey;
    cv::cvtColor(test::GradientImage(61, 45), grey, cv::COLOR_BGR2GRAY);
    // With 4:2:0 the encoder works in 16 by 16 blocks: 123 = 7 * 16 + 11 and 77 = 4 * 16 + 13
    // leave partial blocks on both sides, while 16 by 16 fills exactly one. Qualities 0 and 100
    // are the ends of the accepted range.
    const Case cases[] = {{test::GradientImage(123, 77), 70},
                          {test::GradientImage(16, 16), 100},
                          {test::GradientImage(33, 9), 0},
                          {grey, 85}};
    for (const Case& c : cases) {
        JpegBytes fast;
        ASSERT_TRUE(EncodeJpegFast(c.image, c.quality, fast));
        std::vector<unsigned char> general;
        ASSERT_TRUE(cv::imencode(".jpg", c.image, general, {cv::IMWRITE_JPEG_QUALITY, c.quality}));
        const std::vector<unsigned char> fastBytes(fast.data.get(), fast.data.get() + fast.size);
        // IMREAD_UNCHANGED keeps a one-channel file at one channel. A colour read would widen it
        // to three and break the type check for the grey case.
        const cv::Mat a = cv::imdecode(fastBytes, cv::IMREAD_UNCHANGED);
        const cv::Mat b = cv::imdecode(general, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(a.size(), c.image.size());
        ASSERT_EQ(a.type(), c.image.type()) << c.quality;
        // The same encoder settings give the same pixels (the headers may differ).
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << c.image.size() << " q" << c.quality;
    }
    JpegBytes none;
    EXPECT_FALSE(EncodeJpegFast(cv::Mat(), 70, none));
    EXPECT_FALSE(EncodeJpegFast(cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(9)), 70, none));
    EXPECT_FALSE(EncodeJpegFast(cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(9)), 70, none));
    // One above the highest accepted quality: it is refused, not clamped to 100.
    EXPECT_FALSE(EncodeJpegFast(test::GradientImage(8, 8), 101, none));
    // The same record went through all four refusals, so none of them may have left a buffer in
    // it.
    EXPECT_EQ(none.data, nullptr);
}

TEST(PagecraftJpeg, StreamedEncoderHandsOutTheFastEncodersBytesInWholePieces) {
    // Odd sizes, a picture inside a wider one (rows apart), grey, the quality's ends, pieces of one
    // byte to more than the file.
    cv::Mat grey;
    cv::cvtColor(test::GradientImage(61, 45), grey, cv::COLOR_BGR2GRAY);
    const cv::Mat wide = test::GradientImage(300, 90);
    cv::Mat noise(97, 131, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    struct Case {
        const char* name;
        cv::Mat image;
        int quality;
        size_t piece;
    };
    // The second case is a view into the wide picture: a row uses 201 * 3 = 603 bytes, but the
    // next one starts 300 * 3 = 900 bytes further on. An encoder that ignored the step would pick
    // up pixels from outside the view.
    const Case cases[] = {
        {"odd size", test::GradientImage(123, 77), 70, 4096},
        {"inside a wider picture", wide(cv::Rect(17, 5, 201, 71)), 85, 1000},
        {"grey", grey, 85, 333},
        {"quality 0, one-byte pieces", test::GradientImage(33, 9), 0, 1},
        {"quality 100", test::GradientImage(16, 16), 100, 64 * 1024},
        {"noise", noise, 95, 7},
        {"one pixel", test::GradientImage(1, 1), 50, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegBytes fast;
        ASSERT_TRUE(EncodeJpegFast(c.image, c.quality, fast));
        std::vector<size_t> sizes;
        std::vector<unsigned char> streamed;
        ASSERT_EQ(EncodeJpegStreamed(c.image, c.quality, c.piece,
                                     [&](const unsigned char* data, size_t size) {
                                         sizes.push_back(size);
                                         // The piece is copied during the call, so the test
                                         // doesn't depend on the pointer staying valid afterwards.
                                         streamed.insert(streamed.end(), data, data + size);
                                         return true;
                                     }),
                  StreamedJpeg::Written);
        EXPECT_EQ(streamed, std::vector<unsigned char>(fast.data.get(), fast.data.get() + fast.size));
        ASSERT_FALSE(sizes.empty());
        // Pieces before the last must be full. A file of 1000 bytes in pieces of 333 would arrive
        // as 333, 333, 333 and 1. Writing i + 1 < size() avoids subtracting from an unsigned
        // count.
        for (size_t i = 0; i + 1 < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], c.piece) << "piece " << i;
        // The last piece may be short but not empty, so a file that ends exactly on a piece
        // boundary gets no extra call with zero bytes.
        EXPECT_GE(sizes.back(), 1u);
        EXPECT_LE(sizes.back(), c.piece);
    }
}

TEST(PagecraftJpeg, StreamedEncoderStopsAtARefusedPieceAndTakesOnlyWhatTheFastEncoderTakes) {
    const cv::Mat image = test::GradientImage(200, 150);
    int calls = 0;
    EXPECT_EQ(EncodeJpegStreamed(image, 90, 256,
                                 [&](const unsigned char*, size_t) {
                                     ++calls;
                                     // Accepts two pieces and refuses the third.
                                     return calls < 3;
                                 }),
              StreamedJpeg::WriteFailed);
    EXPECT_EQ(calls, 3); // nothing after the refused piece
    calls = 0;
    EXPECT_EQ(EncodeJpegStreamed(image, 90, 256,
                                 [&](const unsigned char*, size_t) -> bool {
                                     // An exception from the callback must not leave the encoder:
                                     // it counts as a refused piece, and no further call follows.
                                     if (++calls == 2)
                                         throw std::runtime_error("no room");
                                     return true;
                                 }),
              StreamedJpeg::WriteFailed);
    EXPECT_EQ(calls, 2);
    // A single piece that is the last one is refused as well.
    EXPECT_EQ(
        EncodeJpegStreamed(image, 90, size_t{1} << 20, [](const unsigned char*, size_t) { return false; }),
        StreamedJpeg::WriteFailed);

    const cv::Mat refused[] = {cv::Mat(), cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(9)),
                               cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(9))};
    for (const cv::Mat& m : refused) {
        // JpegFastTakes has to agree with the encoder, so a caller can ask beforehand whether a
        // picture will be taken.
        EXPECT_FALSE(JpegFastTakes(m, 70));
        EXPECT_EQ(EncodeJpegStreamed(m, 70, 64, [&](const unsigned char*, size_t) { return ++calls > 0; }),
                  StreamedJpeg::NotTaken);
    }
    EXPECT_EQ(EncodeJpegStreamed(image, 101, 64, [&](const unsigned char*, size_t) { return ++calls > 0; }),
              StreamedJpeg::NotTaken);
    // Still 2 from the throwing case. The callbacks above would have raised it, so a picture that
    // isn't taken never reaches the callback and nothing is half written.
    EXPECT_EQ(calls, 2);
}

// OpenCV's allocator behind a counter, to see which pixels went through a caller's allocator.
class CountingAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        cv::UMatData* u = cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
        // OpenCV releases a buffer through the allocator recorded in it. Without this line the
        // release would go to the standard allocator and deallocations would stay at zero.
        u->currAllocator = this;
        ++allocations;
        return u;
    }
    // Works on a record that already exists, so it is passed on without being counted.
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return cv::Mat::getStdAllocator()->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override {
        // Hands the record back to the standard allocator before that one frees it. Nothing may
        // touch u after the last call.
        u->currAllocator = cv::Mat::getStdAllocator();
        ++deallocations;
        cv::Mat::getStdAllocator()->deallocate(u);
    }
    // Mutable because the MatAllocator methods are const. They are plain integers, so the counts
    // hold for use from one thread.
    mutable int allocations = 0, deallocations = 0;
};

TEST(PagecraftJpeg, DecodedPixelsComeFromTheGivenAllocator) {
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", test::GradientImage(40, 20), jpeg));
    // Must outlive the matrices filled through it, since their buffers point back to it. The inner
    // block ends those matrices first.
    CountingAllocator counting;
    {
        cv::Mat out;
        ASSERT_TRUE(DecodeJpegFast(jpeg.data(), jpeg.size(), out, &counting));
        // Exactly one allocation: the pixels go straight into the caller's buffer, with no second
        // matrix taken from this allocator.
        EXPECT_EQ(counting.allocations, 1);
        cv::Mat plain;
        ASSERT_TRUE(DecodeJpegFast(jpeg.data(), jpeg.size(), plain));
        // The call without an allocator leaves the counter alone, so the earlier one isn't
        // remembered between calls.
        EXPECT_EQ(counting.allocations, 1);
        EXPECT_EQ(cv::norm(out, plain, cv::NORM_INF), 0);
        // A failed decode hands its buffer back.
        std::vector<unsigned char> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
        cv::Mat none;
        EXPECT_FALSE(DecodeJpegFast(cut.data(), cut.size(), none, &counting));
        EXPECT_TRUE(none.empty());
    }
    // Compared with allocations instead of a fixed number, so it holds whether or not the failed
    // decode got as far as taking a buffer. It must come after the block, when out has given its
    // pixels back.
    EXPECT_EQ(counting.deallocations, counting.allocations);
}
