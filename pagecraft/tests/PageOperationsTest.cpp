// The single page operations: raw rotation and colour buffers, file-to-file steps, pen removal,
// blank-page test, and what each writes after a failure.
#include "ExportFixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace pagecraft::test;

namespace {

// Lets a unique_ptr own a buffer from the library, so that it is released even when a failed
// ASSERT leaves the test early.
struct BufferDeleter {
    void operator()(unsigned char* p) const { KP_ReleaseOutPutBuffer(p); }
};
using Buffer = std::unique_ptr<unsigned char, BufferDeleter>;

// Builds the raw layout the FromData calls take: R, G, B bytes, with each row padded to a multiple
// of 4. The input must be CV_8UC3, because the pixels are read as Vec3b.
std::vector<unsigned char> RgbBuffer(const cv::Mat& bgr) {
    // Rounds the row up to whole 32-bit words. Width 5 has 120 bits: (120 + 31) / 32 = 4 words, so
    // 16 bytes for 15 bytes of pixels.
    const size_t stride = ((bgr.cols * 24 + 31) / 32) * 4;
    // The padding bytes are zeroed and stay so. The mode 0 test compares whole buffers, padding
    // included.
    std::vector<unsigned char> data(stride * bgr.rows, 0);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            data[y * stride + x * 3 + 0] = p[2];
            data[y * stride + x * 3 + 1] = p[1];
            data[y * stride + x * 3 + 2] = p[0];
        }
    return data;
}

// Draws a light page with dark lines of text, scaled to its size. At 600 x 800 the baselines run
// from y = 100 in steps of 44 up to 672, which is 14 lines, and start at x = 60. The height must
// be at least 18: below that the step height / 18 is 0 and the loop would not advance.
cv::Mat TextPage(int width, int height) {
    cv::Mat page(height, width, CV_8UC3, cv::Scalar(236, 238, 240));
    for (int y = height / 8; y < height * 7 / 8; y += height / 18)
        cv::putText(page, "The quick brown fox jumps", {width / 10, y}, cv::FONT_HERSHEY_SIMPLEX,
                    width / 700.0, cv::Scalar(25, 25, 25), std::max(1, width / 400), cv::LINE_AA);
    return page;
}

} // namespace

class PagecraftOperations : public ExportTest {};

TEST_F(PagecraftOperations, RotateFromDataQuarterTurnIsExactAndPadded) {
    // 4 x 2 colour picture, pixel (x, y) = (x, y, 9) in R, G, B.
    cv::Mat bgr(2, 4, CV_8UC3);
    // Each pixel carries its own coordinates, so a misplaced pixel shows where it came from. The
    // Vec3b is in B, G, R order, hence 9, y, x.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(9, static_cast<uchar>(y), static_cast<uchar>(x));
    auto data = RgbBuffer(bgr);
    unsigned char* raw = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(KP_RotatePageFromData(data.data(), 4, 2, 3, 90.0f, &raw, &w, &h), 0);
    Buffer out(raw);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 4);
    // Quarter turn clockwise: output (x', y') = input (y', 1 - x'); stride 8 for width 2.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x) {
            // Output (0, 0) must hold input (0, 1), so its bytes are 0, 1, 9. A row has 6 bytes of
            // pixels and is padded to 8.
            const unsigned char* p = out.get() + y * 8 + x * 3;
            EXPECT_EQ(p[0], y) << x << "," << y;
            EXPECT_EQ(p[1], 1 - x) << x << "," << y;
            EXPECT_EQ(p[2], 9);
        }
    // Bytes 6 and 7 are the padding of the first row and must be zero, not leftover memory.
    EXPECT_EQ(out.get()[6], 0);
    EXPECT_EQ(out.get()[7], 0);
}

TEST_F(PagecraftOperations, RotateFromDataGeneralAngleAndRefusedTypes) {
    const std::vector<unsigned char> grey(40 * 20, 200);
    unsigned char* raw = nullptr;
    int w = 0, h = 0;
    // Just off a quarter turn, so the picture cannot be turned by moving whole pixels. The
    // bounding box is about 20.07 x 40.03, and the tolerance of 3 leaves room for rounding.
    ASSERT_EQ(KP_RotatePageFromData(grey.data(), 40, 20, 1, 89.9f, &raw, &w, &h), 0);
    Buffer out(raw);
    EXPECT_NEAR(w, 20, 3);
    EXPECT_NEAR(h, 40, 3);
    // The sizes and the pointer get values that are plainly not a result, so the resets to 0 and
    // null can be seen. The pointer is never followed, and the first buffer already belongs to
    // out.
    w = h = 5;
    raw = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(KP_RotatePageFromData(grey.data(), 40, 20, 2, 90.0f, &raw, &w, &h), KP_ERR_PIXEL_TYPE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(KP_RotatePageFromData(nullptr, 40, 20, 1, 90.0f, &raw, &w, &h), KP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(PagecraftOperations, ColorConvertFromDataModesZeroAndBlackAndWhite) {
    // Width 5 is chosen because its rows need a padding byte: 16 bytes each, 48 for the three
    // rows. The comparison below therefore covers the padding the library writes as well.
    const cv::Mat bgr = GradientImage(5, 3);
    auto data = RgbBuffer(bgr);
    KpProcessOptions options = KpDefaultProcessOptions();
    options.ColorMode = 0;
    unsigned char* raw = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(KP_ColorConvertFromData(data.data(), 5, 3, &raw, &w, &h, &options), 0);
    Buffer same(raw);
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 3);
    EXPECT_EQ(std::memcmp(same.get(), data.data(), data.size()), 0)
        << "mode 0 hands the input back in R, G, B";

    const cv::Mat page = TextPage(200, 120);
    auto pageData = RgbBuffer(page);
    for (int mode : {4, 5}) {
        options.ColorMode = mode;
        ASSERT_EQ(KP_ColorConvertFromData(pageData.data(), 200, 120, &raw, &w, &h, &options), 0) << mode;
        // Takes over this pass's buffer and releases it before the next mode writes raw again.
        Buffer grey(raw);
        ASSERT_EQ(w, 200);
        ASSERT_EQ(h, 120);
        // One byte per pixel, rows of 200 bytes (already a multiple of 4): paper stays light, ink dark.
        EXPECT_GT(grey.get()[5 * 200 + 2], 180) << mode;
    }
}

TEST_F(PagecraftOperations, ColorConvertByTypeWritesWithTheOptionsQuality) {
    const std::string source = Fixture("page.png", TextPage(400, 300));
    KpProcessOptions options = KpDefaultProcessOptions();
    // Mode 0 leaves the colours alone, so the two files differ in JPEG quality only and the
    // smaller one must be the one written at 10.
    options.ColorMode = 0;
    options.JpegQuality = 10;
    ASSERT_EQ(KP_ColorConvertByType(source.c_str(), dir.file("low.jpg").c_str(), &options), 0);
    options.JpegQuality = 95;
    ASSERT_EQ(KP_ColorConvertByType(source.c_str(), dir.file("high.jpg").c_str(), &options), 0);
    EXPECT_LT(ReadBytes(dir.file("low.jpg")).size(), ReadBytes(dir.file("high.jpg")).size());
    EXPECT_EQ(Read(dir.file("high.jpg")).size(), cv::Size(400, 300));
    // Mode 4 gives a grey page file.
    options.ColorMode = 4;
    ASSERT_EQ(KP_ColorConvertByType(source.c_str(), dir.file("grey.png").c_str(), &options), 0);
    EXPECT_EQ(Read(dir.file("grey.png")).channels(), 1);
}

TEST_F(PagecraftOperations, UnreadableSourceFailsAndWritesNothing) {
    // Starts as a JPEG does but stops after seven bytes: the file exists and can be opened, yet it
    // cannot be decoded. It must give the same code as a file that is not there.
    WriteBytes(dir.file("broken.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    KpProcessOptions options = KpDefaultProcessOptions();
    // The record holds no points. KP_Remove_Pen must still report the unreadable source, so the
    // page has to be read even when there is nothing to remove.
    KpPenStrokes strokes{};
    for (const char* name : {"missing.jpg", "broken.jpg"}) {
        const std::string src = dir.file(name);
        const std::string out = dir.file("out.jpg");
        EXPECT_EQ(KP_ColorConvertByType(src.c_str(), out.c_str(), &options), KP_ERR_READ_FAILED) << name;
        EXPECT_EQ(KP_ColorConvert(Wide(src).c_str(), Wide(out).c_str(), &options), KP_ERR_READ_FAILED)
            << name;
        EXPECT_EQ(KP_Hole_Fill(src.c_str(), out.c_str(), 10, 300), KP_ERR_READ_FAILED) << name;
        EXPECT_EQ(KP_Handwritten_Erase(src.c_str(), out.c_str(), 0), KP_ERR_READ_FAILED) << name;
        EXPECT_EQ(KP_Page_Straighten(src.c_str(), out.c_str()), KP_ERR_READ_FAILED) << name;
        EXPECT_EQ(KP_Remove_Pen(src.c_str(), out.c_str(), &strokes, 3), KP_ERR_READ_FAILED) << name;
        EXPECT_EQ(KP_DetectBlankPage(nullptr, src.c_str()), KP_ERR_READ_FAILED) << name;
        EXPECT_FALSE(std::filesystem::exists(out)) << name;
    }
}

TEST_F(PagecraftOperations, FailedEncodeFailsAndLeavesNoFile) {
    const std::string source = Fixture("page.png", TextPage(120, 80));
    KpProcessOptions options = KpDefaultProcessOptions();
    options.ColorMode = 0;
    KpPenStrokes strokes{};
    // The whole folder listing is compared afterwards, so a partial output or a leftover temporary
    // file would be noticed under whatever name it had.
    const auto before = dir.entries();
    EXPECT_EQ(KP_ColorConvertByType(source.c_str(), dir.file("out.xyz").c_str(), &options),
              KP_ERR_WRITE_FAILED);
    // A narrow path without an extension is refused, whereas the wide-path KP_ColorConvert falls
    // back to JPEG for one.
    EXPECT_EQ(KP_Remove_Pen(source.c_str(), dir.file("noext").c_str(), &strokes, 3), KP_ERR_WRITE_FAILED);
    EXPECT_EQ(KP_ColorConvertByType(source.c_str(), dir.file("no/folder.jpg").c_str(), &options),
              KP_ERR_WRITE_FAILED);
    EXPECT_EQ(dir.entries(), before);
}

TEST_F(PagecraftOperations, WidePathsChooseTheFormatCaseInsensitively) {
    // The escapes are the two UTF-8 bytes of an accented letter, so the wide conversion has a
    // character outside ASCII to carry. The i that follows ends the hex escape; a digit or a
    // letter from a to f would be read as part of it.
    const std::string source = Fixture("s\xC3\xA9ite.png", TextPage(120, 80));
    KpProcessOptions options = KpDefaultProcessOptions();
    options.ColorMode = 0;
    ASSERT_EQ(KP_ColorConvert(Wide(source).c_str(), Wide(dir.file("out.PNG")).c_str(), &options), 0);
    const auto bytes = ReadBytes(dir.file("out.PNG"));
    ASSERT_GE(bytes.size(), 4u);
    // The second byte of a PNG signature is the letter P, so the upper-case extension was
    // recognised. PNG is lossless, which is why the pixels below must match exactly.
    EXPECT_EQ(bytes[1], 'P');
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("out.PNG")), Read(source)), 0.0);
    ASSERT_EQ(KP_ColorConvert(Wide(source).c_str(), Wide(dir.file("plain")).c_str(), &options), 0);
    EXPECT_EQ(ReadBytes(dir.file("plain"))[0], 0xFF) << "no extension gives JPEG data";
}

TEST_F(PagecraftOperations, RemovePenRefillsTheStrokeAndClipsTheCount) {
    cv::Mat page(120, 200, CV_8UC3, cv::Scalar(230, 232, 235));
    const std::string clean = Fixture("clean.png", page);
    cv::line(page, {30, 60}, {170, 60}, cv::Scalar(180, 40, 20), 3);
    const std::string inked = Fixture("inked.png", page);
    // make_unique zeroes the record, so Count starts at 0. The first call relies on that, and so
    // does the Count++ that fills the points.
    auto strokes = std::make_unique<KpPenStrokes>();
    // Count 0 writes the page unchanged.
    ASSERT_EQ(KP_Remove_Pen(inked.c_str(), dir.file("same.png").c_str(), strokes.get(), 3), 0);
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("same.png")), page), 0.0);
    // The points follow the drawn line at every second pixel from x = 30 to 170, 71 points in all.
    for (int x = 30; x <= 170; x += 2)
        strokes->Points[strokes->Count++] = {static_cast<float>(x), 60.0f};
    ASSERT_EQ(KP_Remove_Pen(inked.c_str(), dir.file("clean-out.png").c_str(), strokes.get(), 3), 0);
    EXPECT_LT(MeanAbsDiff(Read(dir.file("clean-out.png")), Read(clean)), 1.0);
    // A count past the record's slots is clipped to them (the sanitizers catch any read past the record).
    for (uint32_t i = strokes->Count; i < KP_MAX_PEN_POINTS; ++i)
        strokes->Points[i] = {-100.0f, -100.0f};
    strokes->Count = 50000;
    ASSERT_EQ(KP_Remove_Pen(inked.c_str(), dir.file("clipped.png").c_str(), strokes.get(), 3), 0);
    EXPECT_LT(MeanAbsDiff(Read(dir.file("clipped.png")), Read(clean)), 1.0);
    // A failed inpainting writes the unchanged source.
    EXPECT_EQ(KP_Remove_Pen(inked.c_str(), dir.file("failed.png").c_str(), strokes.get(), 0), -1);
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("failed.png")), page), 0.0);
}

TEST_F(PagecraftOperations, RemovePenInMemoryCleansThePictureInPlaceAsTheFileFormDoes) {
    cv::Mat page(120, 200, CV_8UC3, cv::Scalar(230, 232, 235));
    const cv::Mat clean = page.clone();
    cv::line(page, {30, 60}, {170, 60}, cv::Scalar(180, 40, 20), 3);
    const std::string inked = Fixture("inked.png", page);
    auto strokes = std::make_unique<KpPenStrokes>();
    for (int x = 30; x <= 170; x += 2)
        strokes->Points[strokes->Count++] = {static_cast<float>(x), 60.0f};
    ASSERT_EQ(KP_Remove_Pen(inked.c_str(), dir.file("file-form.png").c_str(), strokes.get(), 3), 0);
    cv::Mat picture = page.clone();
    // Remembers where the pixels are. If the call gave the picture a new buffer, other Mats
    // sharing the old one would not see the cleaned page.
    const uchar* pixels = picture.data;
    ASSERT_EQ(KP_Remove_Pen_Mat(picture, strokes.get(), 3), 0);
    EXPECT_EQ(picture.data, pixels) << "cleaned in place";
    EXPECT_LT(MeanAbsDiff(picture, clean), 1.0);
    // The file form goes through lossless PNG on both sides, so the two forms must agree to the
    // last bit.
    EXPECT_EQ(MeanAbsDiff(picture, Read(dir.file("file-form.png"))), 0.0);
    // A failed removal, no record or another kind of picture leave the picture as it was.
    cv::Mat untouched = page.clone();
    EXPECT_EQ(KP_Remove_Pen_Mat(untouched, strokes.get(), 0), -1);
    EXPECT_EQ(KP_Remove_Pen_Mat(untouched, nullptr, 3), KP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(MeanAbsDiff(untouched, page), 0.0);
    cv::Mat grey(120, 200, CV_8UC1, cv::Scalar(200));
    EXPECT_EQ(KP_Remove_Pen_Mat(grey, strokes.get(), 3), KP_ERR_BAD_ARGUMENT);
    // The comparison gives 255 wherever a pixel is no longer 200, so a count of 0 means that not
    // one was changed.
    EXPECT_EQ(cv::countNonZero(grey != 200), 0);
    cv::Mat empty;
    EXPECT_EQ(KP_Remove_Pen_Mat(empty, strokes.get(), 3), KP_ERR_BAD_ARGUMENT);
}

TEST_F(PagecraftOperations, BlankPageFromDataRefusesOtherPixelTypes) {
    // Two bytes for each pixel, so the buffer is large enough for the type asked for and only the
    // type can be the reason for the refusal.
    const std::vector<unsigned char> data(16 * 16 * 2, 255);
    EXPECT_EQ(KP_DetectBlankPageFromData(data.data(), 16, 16, 2), KP_ERR_PIXEL_TYPE);
    // 0 and 1 are the verdicts blank and not blank, so an error has to be negative to be told from
    // them.
    EXPECT_LT(KP_DetectBlankPageFromData(nullptr, 16, 16, 1), 0);
}

TEST_F(PagecraftOperations, UprightByTextLeavesAnUprightPageAndNeverFails) {
    cv::Mat page = TextPage(600, 800);
    const cv::Mat before = page.clone();
    EXPECT_EQ(KP_RotatePageByTextOrientation(page), 0);
    EXPECT_EQ(MeanAbsDiff(page, before), 0.0);
    cv::Mat empty;
    // An empty picture is no error either: the call returns 0 and there is nothing to turn.
    EXPECT_EQ(KP_RotatePageByTextOrientation(empty), 0);
}

TEST_F(PagecraftOperations, ParallelColourConversionsAllSucceed) {
    const std::string source = Fixture("page.png", TextPage(300, 200));
    // The starting value is not a code the test expects, so a thread that never stored its result
    // would show. Each thread writes its own element and the vector does not grow, so no lock is
    // needed.
    std::vector<int> results(8, -12345);
    {
        // The inner block is the join: the jthread destructors wait for the threads at its end,
        // before the results are read. The index t is captured by value because the loop goes on
        // changing it.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                KpProcessOptions o = KpDefaultProcessOptions();
                // Eight threads share seven modes: t = 0 and t = 7 both run mode 1, at levels 1
                // and 3, so one filter also runs beside itself.
                o.ColorMode = 1 + t % 7;
                o.ColorLevel = 1 + t % 5;
                results[t] = KP_ColorConvertByType(source.c_str(),
                                                   dir.file("out" + std::to_string(t) + ".png").c_str(), &o);
            });
    }
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(results[t], 0) << t;
        EXPECT_EQ(Read(dir.file("out" + std::to_string(t) + ".png")).size(), cv::Size(300, 200)) << t;
    }
}

TEST_F(PagecraftOperations, HolesAreFilledAndThePageKeptElsewhere) {
    cv::Mat page = TextPage(600, 800);
    const cv::Mat clean = page.clone();
    // Each disc covers about x = 17 to 53, left of the text that starts at x = 60, so filling a
    // hole need not touch any print.
    for (int y : {150, 400, 650})
        cv::circle(page, {35, y}, 18, cv::Scalar(30, 30, 30), cv::FILLED, cv::LINE_AA);
    const std::string source = Fixture("holes.png", page);
    ASSERT_EQ(KP_Hole_Fill(source.c_str(), dir.file("filled.png").c_str(), 10, 300), 0);
    const cv::Mat filled = Read(dir.file("filled.png"));
    ASSERT_EQ(filled.size(), page.size());
    // The sampled square lies wholly inside the old disc. Its mean was 30 with the hole and must
    // now be near the paper's 236.
    for (int y : {150, 400, 650})
        EXPECT_GT(cv::mean(filled(cv::Rect(25, y - 10, 20, 20)))[0], 200) << y;
    EXPECT_LT(MeanAbsDiff(filled.colRange(100, 600), clean.colRange(100, 600)), 0.5);
}

TEST_F(PagecraftOperations, ColouredHandwritingIsErasedAndPrintKept) {
    cv::Mat page = TextPage(600, 800);
    const cv::Mat printed = page.clone();
    cv::line(page, {80, 300}, {500, 330}, cv::Scalar(200, 60, 20), 4, cv::LINE_AA); // blue pen
    const std::string source = Fixture("pen.png", page);
    ASSERT_EQ(KP_Handwritten_Erase(source.c_str(), dir.file("erased.png").c_str(), 0), 0);
    const cv::Mat erased = Read(dir.file("erased.png"));
    ASSERT_EQ(erased.size(), page.size());
    // OpenCV evaluates the absolute value of a difference as absdiff, so pen pixels darker than
    // the paper are not cut off at 0. In green, paper 238 against pen 60 gives 178.
    cv::Mat ink = (cv::abs(page - printed) > 30);
    cv::Mat inkMask;
    // The comparison has three channels. The grey value is above 0 as soon as one of them is set,
    // which makes a mask with one entry for each pixel.
    cv::cvtColor(ink, inkMask, cv::COLOR_BGR2GRAY);
    // Where the pen was the page is back to (nearly) what was printed.
    EXPECT_LT(cv::mean(cv::abs(erased - printed), inkMask > 0)[0], 40);
    // The pen stays below row 300, so the rows above 250 hold print only and must come through
    // almost unchanged.
    EXPECT_LT(MeanAbsDiff(erased.rowRange(0, 250), printed.rowRange(0, 250)), 2.0)
        << "print elsewhere is kept";
}

TEST_F(PagecraftOperations, StraighteningTurnsASkewedPageBack) {
    const cv::Mat upright = TextPage(800, 1000);
    cv::Mat skewed;
    // A turn of 2.5 degrees about the centre moves a point 200 pixels to the side by about 9
    // pixels up or down, enough to take the text lines out of register with the upright page.
    const cv::Mat turn = cv::getRotationMatrix2D({400, 500}, 2.5, 1.0);
    // The corners uncovered by the turn are filled with the paper colour, so no dark wedges appear
    // that were not on the page.
    cv::warpAffine(upright, skewed, turn, upright.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(236, 238, 240));
    const std::string source = Fixture("skewed.png", skewed);
    ASSERT_EQ(KP_Page_Straighten(source.c_str(), dir.file("straight.png").c_str()), 0);
    const cv::Mat straight = Read(dir.file("straight.png"));
    ASSERT_EQ(straight.size(), skewed.size());
    // Only the middle is compared, because the turn pushes some of the page's edge out of the
    // picture and straightening cannot bring it back.
    const cv::Rect middle(200, 250, 400, 500);
    EXPECT_LT(MeanAbsDiff(straight(middle), upright(middle)),
              MeanAbsDiff(skewed(middle), upright(middle)) / 2);
    // In memory, one picture as source and destination.
    cv::Mat image = skewed.clone();
    // Source and destination are the same Mat, so the step must not overwrite pixels it still has
    // to read.
    ASSERT_EQ(KP_Page_Straighten_Mat(image, image, 5.0f), 0);
    EXPECT_LT(MeanAbsDiff(image(middle), upright(middle)), MeanAbsDiff(skewed(middle), upright(middle)) / 2);
}

TEST_F(PagecraftOperations, BlankPagesAreToldFromPagesWithContent) {
    const cv::Mat blank(800, 600, CV_8UC3, cv::Scalar(236, 238, 240));
    const cv::Mat text = TextPage(600, 800);
    EXPECT_EQ(KP_DetectBlankPage(nullptr, Fixture("blank.png", blank).c_str()), 0);
    EXPECT_EQ(KP_DetectBlankPage(nullptr, Fixture("text.png", text).c_str()), 1);
    const auto colour = RgbBuffer(text);
    EXPECT_EQ(KP_DetectBlankPageFromData(colour.data(), 600, 800, 3), 1);
    cv::Mat grey;
    cv::cvtColor(blank, grey, cv::COLOR_BGR2GRAY);
    // The Mat's memory can be passed as it is: cvtColor made it without gaps, and a grey row of
    // 600 bytes is already a multiple of 4.
    EXPECT_EQ(KP_DetectBlankPageFromData(grey.data, 600, 800, 1), 0);
}

TEST_F(PagecraftOperations, FailedInPlaceEditLeavesTheFileByteForByte) {
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", TextPage(300, 200), jpeg, {cv::IMWRITE_JPEG_QUALITY, 90}));
    const std::string page = dir.file("page.jpg");
    WriteBytes(page, jpeg);
    KpPenStrokes strokes{};
    // With a separate destination a failed removal writes the unchanged page. Here that would
    // encode the JPEG again and alter its bytes, so the file must not be written at all.
    EXPECT_EQ(KP_Remove_Pen(page.c_str(), page.c_str(), &strokes, 0), -1);
    EXPECT_EQ(ReadBytes(page), jpeg);
    const KpProcessOptions options = KpDefaultProcessOptions();
    // The rectangle starts at x = 500 on a page 300 wide, so nothing of it is left on the page.
    const KpRect outside{500, 0, 600, 10};
    EXPECT_EQ(KP_CutImageByRect_W(Wide(page).c_str(), nullptr, Wide(page).c_str(), &outside, &options),
              KP_ERR_EMPTY_RECT);
    EXPECT_EQ(ReadBytes(page), jpeg);
    // A successful in-place edit replaces it.
    ASSERT_EQ(KP_Remove_Pen(page.c_str(), page.c_str(), &strokes, 3), 0);
    // The strokes are empty, yet success still saves the page, and encoding it again gives other
    // bytes.
    EXPECT_NE(ReadBytes(page), jpeg);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"logs", "page.jpg"}));
}
