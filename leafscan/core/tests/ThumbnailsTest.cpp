// Thumbnail sizes and the second decoder, the files the second decoder may see, and the framed
// painting's geometry and pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QPainter>

#include <turbojpeg.h>

#include "UiTestHarness.h"
#include "core/Thumbnails.h"
#include "pagefile/ExifThumbnail.h"
#include "pagefile/QuomExif.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;

namespace {

struct ThumbnailsFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    void SetUp() override { ui::testing::EnsureApplication(); }
    std::string Path(const std::string& name) { return (env.root() / name).string(); }
};

cv::Vec3b At(const cv::Mat& m, int x, int y) {
    return m.at<cv::Vec3b>(y, x);
}

} // namespace

TEST_F(ThumbnailsFixture, LibraryThumbnailSizes) {
    struct Case {
        int w, h, tw, th;
    };
    const Case cases[] = {{1000, 2000, 52, 105}, {2000, 1000, 75, 37}, {60, 80, 60, 80}, {75, 105, 75, 105},
                          {3000, 10, 75, 1},     {100, 100, 75, 75},   {90, 100, 75, 83}};
    for (const auto& c : cases) {
        const std::string src = Path("src.png"), dst = Path("dst.jpg");
        ASSERT_TRUE(cv::imwrite(src, cv::Mat(c.h, c.w, CV_8UC3, cv::Scalar(10, 200, 30))));
        EXPECT_EQ(CreateSmallPic_Preview2(src, dst), cv::Size(c.tw, c.th)) << c.w << "x" << c.h;
        cv::Mat written = cv::imread(dst);
        EXPECT_EQ(written.size(), cv::Size(c.tw, c.th));
    }
}

TEST_F(ThumbnailsFixture, SecondDecoderAndRefusals) {
    // An XPM picture under a .png name: the library cannot read it, Qt's reader can.
    const std::string xpm = Path("odd.png");
    std::ofstream(xpm)
        << "/* XPM */\nstatic char *x[] = {\"4 2 1 1\", \"a c #FF0000\", \"aaaa\", \"aaaa\"};\n";
    const std::string dst = Path("odd_thumb.jpg");
    EXPECT_EQ(CreateSmallPic_Preview2(xpm, dst), cv::Size(4, 2));
    cv::Mat written = cv::imread(dst);
    ASSERT_EQ(written.size(), cv::Size(4, 2));
    EXPECT_GT(written.at<cv::Vec3b>(0, 0)[2], 200); // red, and a JPEG although the name says .jpg anyway

    // Unreadable by both, of a kind the reader may not see, or missing: nothing is written.
    std::ofstream(Path("junk.jpg")) << "not a picture";
    std::ofstream(Path("junk.txt")) << "not a picture";
    for (const char* name : {"junk.jpg", "junk.txt", "missing.png"}) {
        EXPECT_EQ(CreateSmallPic_Preview2(Path(name), Path("none.jpg")), cv::Size(0, 0)) << name;
        EXPECT_FALSE(fs::exists(Path("none.jpg"))) << name;
    }
    EXPECT_EQ(CreateSmallPic_Preview2("", dst), cv::Size(0, 0));
    EXPECT_EQ(CreateSmallPic_Preview2(xpm, ""), cv::Size(0, 0));
}

TEST_F(ThumbnailsFixture, ThumbnailableKindsAndSizes) {
    const std::string big = Path("big.JPG"), limit = Path("limit.tif");
    std::ofstream(big).flush();
    std::ofstream(limit).flush();
    fs::resize_file(big, kThumbnailableMaxBytes + 1);
    fs::resize_file(limit, kThumbnailableMaxBytes);
    EXPECT_FALSE(IsThumbnailableImage(big));
    EXPECT_TRUE(IsThumbnailableImage(limit));
    EXPECT_TRUE(IsThumbnailableImage(Path("absent.Jpeg")));
    for (const char* name : {"a.gif", "a.webp", "a", "", "a.jpg.txt"})
        EXPECT_FALSE(IsThumbnailableImage(*name ? Path(name) : std::string())) << name;
    // The big file is refused before anything tries to decode it.
    EXPECT_EQ(CreateSmallPic_Preview2(big, Path("big_thumb.jpg")), cv::Size(0, 0));
}

TEST_F(ThumbnailsFixture, SaveBitmapTakesThePictureOver) {
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    EXPECT_EQ(SaveBitmapToFile(image, Path("b.png")), cv::Size(30, 20));
    EXPECT_TRUE(image.isNull());
    std::ifstream in(Path("b.png"), std::ios::binary);
    unsigned char head[3] = {};
    in.read(reinterpret_cast<char*>(head), 3);
    EXPECT_EQ(head[0], 0xFF); // JPEG whatever the name
    EXPECT_EQ(head[1], 0xD8);
    QImage none;
    EXPECT_EQ(SaveBitmapToFile(none, Path("c.jpg")), cv::Size(0, 0));
    EXPECT_FALSE(IsValidBitmap(none));
    const int first = NextThumbnailTaskId();
    EXPECT_EQ(NextThumbnailTaskId(), first + 1);
}

TEST(FramedPainting, Geometry) {
    EXPECT_EQ(FitPictureRect({0, 0, 400, 300}, 1, 5), (ui::Rect{8, 6, 392, 294}));
    EXPECT_EQ(FitPictureRect({10, 20, 22, 40}, 1, 5), (ui::Rect{}));
    EXPECT_EQ(MakeFitFrame(384, 288, 1, 0, 5, 0).size(), cv::Size(396, 300));
}

TEST(FramedPainting, FramePixels) {
    // Black shadow 5 rings wide: each ring outward is 48 lighter; border in the accent colour.
    const cv::Mat f = MakeFitFrame(20, 10, 1, 0xFF2F6FEB, 5, 0xFF000000);
    ASSERT_EQ(f.size(), cv::Size(32, 22));
    for (int i = 0; i < 5; ++i) {
        const uchar v = static_cast<uchar>(48 * i);
        EXPECT_EQ(At(f, 15, 4 - i), cv::Vec3b(v, v, v)) << "top ring " << i;
        EXPECT_EQ(At(f, 27 + i, 10), cv::Vec3b(v, v, v)) << "right ring " << i;
    }
    EXPECT_EQ(At(f, 5, 5), cv::Vec3b(0xEB, 0x6F, 0x2F));
    EXPECT_EQ(At(f, 26, 16), cv::Vec3b(0xEB, 0x6F, 0x2F));
    EXPECT_EQ(At(f, 10, 10), cv::Vec3b(240, 240, 240));
    // The quarter circle rounds the corner: ring 4 about (4, 4) sets (0, 4) and (4, 0) but not (0, 0).
    EXPECT_EQ(At(f, 0, 4), cv::Vec3b(192, 192, 192));
    EXPECT_EQ(At(f, 4, 0), cv::Vec3b(192, 192, 192));
    EXPECT_EQ(At(f, 0, 0), cv::Vec3b(240, 240, 240));

    // The second form: white frame, and the opacity blends the shadow with white.
    const cv::Mat e = MakeFitFrameEx2(20, 10, 0, 0, 4, 0xFF000000, 0.5f);
    EXPECT_EQ(At(e, 12, 3), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(At(e, 0, 0), cv::Vec3b(255, 255, 255));
    const cv::Mat full = MakeFitFrameEx2(20, 10, 0, 0, 4, 0xFF000000, 7.0f);
    EXPECT_EQ(At(full, 12, 3), cv::Vec3b(0, 0, 0));
}

TEST(FramedPainting, PaintsThePictureCentredInItsFrame) {
    ui::testing::EnsureApplication();
    QImage canvas(400, 300, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    const cv::Mat red(30, 40, CV_8UC3, cv::Scalar(0, 0, 255));
    ui::Rect rect{0, 0, 400, 300};
    {
        QPainter p(&canvas);
        PaintImageFitToControl(&p, red, rect, 1, 0xFF2F6FEB, 5, 0xFF000000, 1.0f);
    }
    EXPECT_EQ(rect, (ui::Rect{8, 6, 392, 294}));
    EXPECT_EQ(canvas.pixel(200, 150) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(canvas.pixel(7, 150) & 0xFFFFFF, 0x2F6FEBu); // the border just outside the picture
    EXPECT_EQ(canvas.pixel(6, 150) & 0xFFFFFF, 0x000000u); // the innermost shadow ring
    EXPECT_EQ(canvas.pixel(2, 150) & 0xFFFFFF, 0xC0C0C0u); // the outermost, at the frame's edge
    // Without border and shadow the picture fills the rectangle.
    ui::Rect whole{0, 0, 400, 300};
    {
        QPainter p(&canvas);
        PaintImageFitToControl(&p, cv::Mat(2, 2, CV_8UC3, cv::Scalar(255, 0, 0)), whole, 0, 0, 0, 0, 1.0f);
    }
    EXPECT_EQ(whole, (ui::Rect{0, 0, 400, 300}));
    EXPECT_EQ(canvas.pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
    // A one-channel picture with a width that is not a multiple of 4.
    QImage grey(101, 10, QImage::Format_RGB32);
    {
        QPainter p(&grey);
        cv::Mat g(10, 101, CV_8UC1, cv::Scalar(77));
        ui::Rect r{0, 0, 101, 10};
        DrawMatToDC(&p, g, &r);
    }
    EXPECT_EQ(grey.pixel(100, 9) & 0xFFFFFF, 0x4D4D4Du);
}

TEST_F(ThumbnailsFixture, JpegPagesAreDecodedAtTheSmallestScaleThatCoversTheThumbnail) {
    struct Case {
        int w, h, boxW, boxH; // page and box
        int tw, th, num, denom;
    };
    const Case cases[] = {
        {4000, 3000, 106, 106, 106, 79, 1, 8}, // the scanning window's strip
        {2480, 3508, 106, 106, 74, 106, 1, 8},
        {1654, 2339, 75, 105, 74, 105, 1, 8}, // an A4 page at 200 dpi in the page list
        {600, 800, 75, 105, 75, 100, 1, 8},   // 1/8 gives exactly the thumbnail
        {300, 400, 75, 105, 75, 100, 1, 4},   // 1/8 would be too small
        {70, 90, 75, 105, 70, 90, 1, 1},      // never enlarged
    };
    for (const auto& c : cases) {
        cv::Mat page(c.h, c.w, CV_8UC3, cv::Scalar(40, 90, 200));
        cv::rectangle(page, {0, 0, c.w / 2, c.h}, cv::Scalar(250, 250, 250), cv::FILLED);
        const std::string src = Path("page.jpg"), dst = Path("thumb.jpg");
        ASSERT_TRUE(cv::imwrite(src, page));
        const ThumbnailMade made = MakeThumbnail(src, dst, {c.boxW, c.boxH});
        EXPECT_FALSE(made.byReader) << c.w << "x" << c.h;
        EXPECT_EQ(made.size, cv::Size(c.tw, c.th)) << c.w << "x" << c.h;
        EXPECT_EQ(made.scaleNum * c.denom, c.num * made.scaleDenom)
            << c.w << "x" << c.h << " at " << made.scaleNum << "/" << made.scaleDenom;
        const cv::Mat written = cv::imread(dst);
        ASSERT_EQ(written.size(), cv::Size(c.tw, c.th));
        // The picture is the page's: light on the left, the page's colour on the right.
        EXPECT_GT(written.at<cv::Vec3b>(c.th / 2, 1)[1], 220);
        EXPECT_NEAR(written.at<cv::Vec3b>(c.th / 2, c.tw - 2)[2], 200, 12);
    }
}

TEST_F(ThumbnailsFixture, JpegsTheDecoderRefusesGoToTheReader) {
    // A CMYK JPEG (as print workflows write them) made with the encoder itself.
    const int w = 640, h = 480;
    std::vector<unsigned char> cmyk(static_cast<size_t>(w) * h * 4, 0);
    for (size_t i = 0; i < cmyk.size(); i += 4)
        cmyk[i + 1] = 200; // much magenta: a red-ish page
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long length = 0;
    ASSERT_EQ(tjCompress2(encoder, cmyk.data(), w, w * 4, h, TJPF_CMYK, &jpeg, &length, TJSAMP_444, 90, 0),
              0);
    tjDestroy(encoder);
    {
        std::ofstream out(Path("cmyk.jpg"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(length));
    }
    tjFree(jpeg);
    const ThumbnailMade made = MakeThumbnail(Path("cmyk.jpg"), Path("cmyk_thumb.jpg"), {106, 106});
    EXPECT_TRUE(made.byReader);
    EXPECT_EQ(made.size, cv::Size(106, 79));
    ASSERT_EQ(cv::imread(Path("cmyk_thumb.jpg")).size(), cv::Size(106, 79));

    // A JPEG cut off after its first bytes: neither decoder makes anything of it, nothing is written.
    cv::Mat page(300, 200, CV_8UC3, cv::Scalar(1, 2, 3));
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", page, bytes));
    {
        std::ofstream out(Path("cut.jpg"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), 40);
    }
    const ThumbnailMade none = MakeThumbnail(Path("cut.jpg"), Path("cut_thumb.jpg"), {75, 105});
    EXPECT_FALSE(none.Written());
    EXPECT_FALSE(fs::exists(Path("cut_thumb.jpg")));
}

namespace {

std::vector<unsigned char> JpegOf(const cv::Mat& picture, int quality = 80) {
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    return bytes;
}

// A blue page with the given thumbnail (red when it is a picture) embedded by the EXIF editor.
void WritePageWithThumbnail(const std::string& path, cv::Size page, const std::vector<unsigned char>& thumb) {
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(page, CV_8UC3, cv::Scalar(220, 40, 20))));
    QuomExif exif;
    ASSERT_EQ(exif.Open(path), 0);
    ASSERT_EQ(exif.AddTag(kTagModel, "2"), 0);
    ASSERT_EQ(exif.SetThumbnail(thumb.data(), thumb.size()), 0);
    ASSERT_EQ(exif.WriteTag(), 0);
}

std::vector<unsigned char> RedThumbnail(int w, int h) {
    return JpegOf(cv::Mat(h, w, CV_8UC3, cv::Scalar(20, 20, 230)));
}

} // namespace

TEST_F(ThumbnailsFixture, AnEmbeddedThumbnailOfThePageIsUsed) {
    struct Case {
        int w, h, thumbW, thumbH, boxW, boxH, tw, th;
    };
    const Case cases[] = {
        {1654, 2339, 113, 160, 75, 105, 74, 105},  // a page as Leafscan writes it, in the page list
        {1654, 2339, 113, 160, 106, 106, 74, 106}, // and in the scanning window's strip
        {4000, 3000, 160, 120, 106, 106, 106, 79}, // a camera's 4:3 thumbnail of a 4:3 picture
        {600, 800, 75, 100, 75, 105, 75, 100},     // exactly the fitted size
    };
    for (const auto& c : cases) {
        const std::string src = Path("page.jpg"), dst = Path("thumb.jpg");
        WritePageWithThumbnail(src, {c.w, c.h}, RedThumbnail(c.thumbW, c.thumbH));
        const ThumbnailMade made = MakeThumbnail(src, dst, {c.boxW, c.boxH});
        EXPECT_TRUE(made.fromExif) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
        EXPECT_FALSE(made.byReader);
        EXPECT_EQ(made.size, cv::Size(c.tw, c.th)) << c.w << "x" << c.h;
        const cv::Mat written = cv::imread(dst);
        ASSERT_EQ(written.size(), cv::Size(c.tw, c.th));
        EXPECT_GT(written.at<cv::Vec3b>(c.th / 2, c.tw / 2)[2], 200)
            << "the thumbnail's red, not the page's blue";
    }
}

TEST_F(ThumbnailsFixture, ThumbnailsThatDoNotStandForThePageAreIgnored) {
    std::vector<unsigned char> corrupt = RedThumbnail(113, 160);
    for (std::size_t i = 200; i < corrupt.size(); ++i)
        corrupt[i] = static_cast<unsigned char>(i * 7); // a valid header, then garbage
    std::vector<unsigned char> notJpeg(3000, 0x5A);
    const struct {
        const char* what;
        std::vector<unsigned char> thumb;
    } cases[] = {
        {"letterboxed 4:3", RedThumbnail(160, 120)},
        {"2 % off the aspect", RedThumbnail(116, 160)},
        {"too small for the box", RedThumbnail(40, 57)},
        {"damaged", corrupt},
        {"not a JPEG", notJpeg},
    };
    for (const auto& c : cases) {
        const std::string src = Path("page.jpg"), dst = Path("thumb.jpg");
        fs::remove(dst);
        WritePageWithThumbnail(src, {1654, 2339}, c.thumb);
        const ThumbnailMade made = MakeThumbnail(src, dst, {75, 105});
        EXPECT_FALSE(made.fromExif) << c.what;
        EXPECT_EQ(made.scaleNum * 8, made.scaleDenom) << c.what << ": decoded at 1/8";
        EXPECT_EQ(made.size, cv::Size(74, 105)) << c.what;
        const cv::Mat written = cv::imread(dst);
        ASSERT_EQ(written.size(), cv::Size(74, 105)) << c.what;
        EXPECT_GT(written.at<cv::Vec3b>(52, 37)[0], 200) << c.what << ": the page's blue";
    }
}

TEST_F(ThumbnailsFixture, TruncatedPagesGiveNothing) {
    // A page as Leafscan writes it: scan information and a thumbnail of its own picture.
    const std::string whole = Path("whole.jpg");
    ASSERT_TRUE(cv::imwrite(whole, cv::Mat(800, 600, CV_8UC3, cv::Scalar(90, 90, 90))));
    QuomScanExifInfo info;
    info.ScanType = 2;
    ASSERT_TRUE(WriteQuomScanExifInfo(whole, info));
    std::vector<unsigned char> bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    JpegHead head;
    ASSERT_EQ(ReadJpegHead(bytes.data(), bytes.size(), head), JpegHeadResult::Complete);
    ASSERT_NE(head.thumbnail, nullptr);
    const std::size_t thumbAt = static_cast<std::size_t>(head.thumbnail - bytes.data());
    const std::size_t cuts[] = {
        1, 3, 12, thumbAt - 4, thumbAt + head.thumbnailSize / 2, thumbAt + head.thumbnailSize + 2};
    for (std::size_t cut : cuts) {
        const std::string src = Path("cut.jpg"), dst = Path("cut_thumb.jpg");
        {
            std::ofstream out(src, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(cut));
        }
        const ThumbnailMade made = MakeThumbnail(src, dst, {75, 105});
        EXPECT_FALSE(made.Written()) << "cut after " << cut << " bytes";
        EXPECT_FALSE(fs::exists(dst)) << "cut after " << cut << " bytes";
    }
    // Whole, it gives its thumbnail from the embedded one.
    const ThumbnailMade made = MakeThumbnail(whole, Path("whole_thumb.jpg"), {75, 105});
    EXPECT_TRUE(made.fromExif);
    EXPECT_EQ(made.size, cv::Size(75, 100));
}
