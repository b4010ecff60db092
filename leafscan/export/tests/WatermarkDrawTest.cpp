#include "export/WatermarkDraw.h"

#include "batch/tests/BatchTestPages.h"
#include "core/PictureOps.h"
#include "pagefile/ScanInfoExif.h"
#include "pagefile/StagedWrite.h"

#include <QGuiApplication>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using namespace watermark;

namespace {

QGuiApplication& guiApp() {
    static int argc = 1;
    static char name[] = "watermark-draw-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

WatermarkTemplate TextTemplate(const char* text, int format, int hor, int ver, int size = 0) {
    WatermarkTemplate t;
    t.type = 1;
    t.text = QString::fromUtf8(text);
    t.font = "DejaVu Sans";
    t.size = size;
    t.colour = 0x0000FF; // red
    t.alignHor = hor;
    t.alignVer = ver;
    t.format = format;
    t.transparency = 0;
    return t;
}

// The bounding box of the pixels that differ.
cv::Rect ChangedBox(const cv::Mat& a, const cv::Mat& b, int tolerance = 0) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat grey;
    cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
    cv::Mat mask = grey > tolerance;
    std::vector<cv::Point> points;
    cv::findNonZero(mask, points);
    return points.empty() ? cv::Rect() : cv::boundingRect(points);
}

class WatermarkDraw : public testing::Test {
protected:
    void SetUp() override {
        guiApp();
        dir_ = fs::temp_directory_path() / ("wm-draw-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        pagefile::StagedWriteFailHook() = nullptr;
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

} // namespace

TEST_F(WatermarkDraw, TextSizesAndPositions) {
    EXPECT_EQ(WeightedLength(QString::fromUtf8("ab\xe6\xb1\x89\xe5\xad\x97")), 6);
    EXPECT_EQ(PageTextSize(0, 2480, 6), 620);
    EXPECT_EQ(6 * PageTextSize(0, 2480, 6) / 2, 1860);
    EXPECT_EQ(PageTextSize(-4, 2480, 6), 1);
    EXPECT_EQ(PageTextSize(55, 2480, 6), 55);
    EXPECT_EQ(ScaledTextSize(200, 0.25), 50);
    EXPECT_EQ(ScaledTextSize(77, 1.0), 77);
    EXPECT_EQ(ScaledTextSize(1, 0.01), 1);

    struct Case {
        int hor, ver;
        cv::Point expected;
    };
    // Page 2000 x 3000, size 100, tw 400.
    const Case cases[] = {
        {2, 2, {1500, 2825}}, {0, 0, {50, 2}},     {1, 1, {800, 1450}}, {0, 2, {50, 2825}},
        {2, 0, {1500, 2}},    {1, 2, {800, 2825}}, {3, 1, {800, 1450}}, {0, 7, {800, 1450}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HorizontalTextPosition(2000, 3000, 400, 100, c.hor, c.ver), c.expected) << c.hor << c.ver;

    // The diagonal table: centre and one corner worked by hand (W 2000, H 3000, D 3605, tw 400, th 100).
    EXPECT_EQ(DiagonalTextPosition(2000, 3000, 3605, 400, 100, 1, 1), cv::Point(1602, 1752));
    EXPECT_EQ(DiagonalTextPosition(2000, 3000, 3605, 400, 100, 0, 2), cv::Point(70, 2071));
    EXPECT_EQ(DiagonalTextPosition(2000, 3000, 3605, 400, 100, 5, 0), cv::Point(1602, 1752));
}

TEST_F(WatermarkDraw, PicturePlacementAndBoxes) {
    struct Case {
        int align;
        cv::Point expected;
    };
    const Case cases[] = {{0, {0, 0}},       {1, {500, 0}},    {2, {1000, 0}}, {3, {0, 750}},
                          {4, {500, 750}},   {5, {1000, 750}}, {6, {0, 1500}}, {7, {500, 1500}},
                          {8, {1000, 1500}}, {9, {33, 44}}};
    for (const Case& c : cases)
        EXPECT_EQ(PicturePosition(2000, 3000, 1000, 1500, c.align, 33, 44), c.expected) << c.align;

    PageItem item;
    item.rectLeft = 100;
    item.rectTop = 110;
    item.rectWidth = 200;
    item.rectHeight = 100;
    item.previewScale = 0.4F;
    item.fractionX = 0.1F;
    item.fractionY = 0.2F;
    item.fractionWidth = 0.5F;
    item.fractionHeight = 0.25F;
    EXPECT_EQ(PagePictureBox(item, 1000, 1000), cv::Rect(250, 275, 500, 250));
    // Past a smaller page: the placement fractions.
    EXPECT_EQ(PagePictureBox(item, 600, 1000), cv::Rect(60, 200, 300, 250));
    item.rectWidth = 80;
    item.rectHeight = 160;
    EXPECT_EQ(PagePictureBox(item, 1000, 1000), cv::Rect(250, 275, 200, 400));
}

TEST_F(WatermarkDraw, PictureKeyingBlendAndClamp) {
    cv::Mat mark(10, 20, CV_8UC3, cv::Scalar(255, 255, 255));
    mark(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(239, 239, 239)); // light grey stays part of the mark
    mark(cv::Rect(10, 0, 5, 10)).setTo(cv::Scalar(0, 0, 0));
    WatermarkTemplate t;
    t.type = 0;
    t.pictureAlign = 9;
    t.transparency = 0;
    const cv::Mat page(50, 60, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::Mat drawn = page.clone();
    std::string reason;
    ASSERT_TRUE(DrawWatermark(drawn, t, cv::Rect(5, 6, 20, 10), mark, 1.0, reason));
    EXPECT_EQ(drawn.at<cv::Vec3b>(6, 5), cv::Vec3b(239, 239, 239));
    EXPECT_EQ(drawn.at<cv::Vec3b>(6, 16), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(drawn.at<cv::Vec3b>(6, 22), cv::Vec3b(100, 100, 100)); // pure white keyed out
    EXPECT_EQ(drawn.at<cv::Vec3b>(20, 5), cv::Vec3b(100, 100, 100));
    // Transparency 60: 60 % page.
    t.transparency = 60;
    drawn = page.clone();
    ASSERT_TRUE(DrawWatermark(drawn, t, cv::Rect(5, 6, 20, 10), mark, 1.0, reason));
    EXPECT_EQ(drawn.at<cv::Vec3b>(6, 16), cv::Vec3b(60, 60, 60));
    // Transparency 100 leaves every pixel.
    t.transparency = 100;
    drawn = page.clone();
    ASSERT_TRUE(DrawWatermark(drawn, t, cv::Rect(5, 6, 20, 10), mark, 1.0, reason));
    EXPECT_EQ(cv::norm(drawn, page, cv::NORM_INF), 0.0);
    // A box past the page is clamped; one wholly outside draws nothing.
    t.transparency = 0;
    drawn = page.clone();
    ASSERT_TRUE(DrawWatermark(drawn, t, cv::Rect(50, 45, 20, 10), mark, 1.0, reason));
    EXPECT_EQ(drawn.at<cv::Vec3b>(45, 50), cv::Vec3b(239, 239, 239));
    drawn = page.clone();
    EXPECT_FALSE(DrawWatermark(drawn, t, cv::Rect(70, 60, 20, 10), mark, 1.0, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(cv::norm(drawn, page, cv::NORM_INF), 0.0);
    EXPECT_FALSE(DrawWatermark(drawn, t, cv::Rect(0, 0, 0, 10), mark, 1.0, reason));
}

TEST_F(WatermarkDraw, TextDrawsOnlyNearItsPlace) {
    const cv::Mat page(400, 300, CV_8UC3, cv::Scalar(200, 200, 200));
    // Horizontal, top left, size 40.
    cv::Mat drawn = page.clone();
    std::string reason;
    ASSERT_TRUE(DrawWatermark(drawn, TextTemplate("AB", 0, 0, 0, 40), {}, {}, 1.0, reason));
    const cv::Rect box = ChangedBox(page, drawn);
    ASSERT_FALSE(box.empty());
    EXPECT_GE(box.x, 7);
    EXPECT_LE(box.y + box.height, 1 + 60);
    // Diagonal, centred: the changed pixels rise from lower left to upper right around the centre.
    drawn = page.clone();
    ASSERT_TRUE(DrawWatermark(drawn, TextTemplate("ABCD", 45, 1, 1), {}, {}, 1.0, reason));
    const cv::Rect diag = ChangedBox(page, drawn);
    ASSERT_FALSE(diag.empty());
    EXPECT_TRUE(diag.contains(cv::Point(150, 200)));
    // Rising text leaves the upper-left and lower-right corners of its box untouched.
    EXPECT_EQ(drawn.at<cv::Vec3b>(diag.y + 3, diag.x + 3), cv::Vec3b(200, 200, 200));
    EXPECT_EQ(drawn.at<cv::Vec3b>(diag.br().y - 4, diag.br().x - 4), cv::Vec3b(200, 200, 200));
    EXPECT_GT(diag.height, 150); // tilted, not level
    // Pixels far from the text are exactly the page's.
    EXPECT_EQ(drawn.at<cv::Vec3b>(2, 2), cv::Vec3b(200, 200, 200));
    EXPECT_EQ(drawn.at<cv::Vec3b>(397, 297), cv::Vec3b(200, 200, 200));
    // Transparency 100 draws nothing; blank text is refused.
    auto clear = TextTemplate("AB", 45, 1, 1);
    clear.transparency = 100;
    drawn = page.clone();
    ASSERT_TRUE(DrawWatermark(drawn, clear, {}, {}, 1.0, reason));
    EXPECT_EQ(cv::norm(drawn, page, cv::NORM_INF), 0.0);
    EXPECT_FALSE(DrawWatermark(drawn, TextTemplate("   ", 0, 1, 1), {}, {}, 1.0, reason));
}

TEST_F(WatermarkDraw, PreviewAgreesWithThePage) {
    cv::Mat page(800, 600, CV_8UC3, cv::Scalar(230, 230, 230));
    cv::Mat mark(40, 80, CV_8UC3, cv::Scalar(20, 40, 200));
    std::vector<WatermarkTemplate> kinds;
    for (int hor = 0; hor < 3; ++hor)
        for (int ver = 0; ver < 3; ++ver) {
            kinds.push_back(TextTemplate("Ab", 0, hor, ver, 80));
            kinds.push_back(TextTemplate("Ab", 45, hor, ver, 80));
        }
    WatermarkTemplate pic;
    pic.type = 0;
    pic.pictureAlign = 8;
    kinds.push_back(pic);
    for (const WatermarkTemplate& t : kinds) {
        cv::Mat full = page.clone();
        std::string reason;
        ASSERT_TRUE(DrawWatermark(full, t, cv::Rect(0, 0, 160, 80), mark, 1.0, reason));
        // Scale 1: the same function on a same-size picture gives the same pixels.
        cv::Mat same = page.clone();
        ASSERT_TRUE(DrawWatermark(same, t, cv::Rect(0, 0, 160, 80), mark, 1.0, reason));
        EXPECT_EQ(cv::norm(full, same, cv::NORM_INF), 0.0);
        // Scale 0.25: the preview's changed box agrees with the downscaled page's within a pixel.
        cv::Mat small, pageSmall;
        cv::resize(page, small, {}, 0.25, 0.25, cv::INTER_AREA);
        cv::resize(full, pageSmall, {}, 0.25, 0.25, cv::INTER_AREA);
        cv::Mat preview = small.clone();
        ASSERT_TRUE(DrawWatermark(preview, t, cv::Rect(0, 0, 40, 20), mark, 0.25, reason));
        const cv::Rect a = ChangedBox(small, preview, 20), b = ChangedBox(small, pageSmall, 20);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        EXPECT_NEAR(a.x, b.x, 2) << t.format << t.alignHor << t.alignVer;
        EXPECT_NEAR(a.y, b.y, 2) << t.format << t.alignHor << t.alignVer;
        EXPECT_NEAR(a.br().x, b.br().x, 2) << t.format << t.alignHor << t.alignVer;
        EXPECT_NEAR(a.br().y, b.br().y, 2) << t.format << t.alignHor << t.alignVer;
    }
}

TEST_F(WatermarkDraw, PageIsRewrittenWithItsBlockOrLeftAlone) {
    const fs::path path = dir_ / "p1.jpg";
    batchtest::MakePage(path, 300, 400, true, 400);
    PageItem item;
    item.path = path.string();

    // Blank text: skipped, file untouched.
    const std::string before = batchtest::Bytes(path);
    auto outcome = BatchWaterMarkCallBack(item, TextTemplate("  ", 0, 1, 1));
    EXPECT_EQ(outcome.status, pagefile::PageStatus::Unchanged);
    EXPECT_EQ(batchtest::Bytes(path), before);

    // A failed write: Failed, file untouched.
    pagefile::StagedWriteFailHook() = [](const std::string&) { return true; };
    outcome = BatchWaterMarkCallBack(item, TextTemplate("AB", 45, 1, 1));
    EXPECT_EQ(outcome.status, pagefile::PageStatus::Failed);
    EXPECT_EQ(batchtest::Bytes(path), before);
    pagefile::StagedWriteFailHook() = nullptr;

    outcome = BatchWaterMarkCallBack(item, TextTemplate("AB", 45, 1, 1));
    ASSERT_EQ(outcome.status, pagefile::PageStatus::Done) << outcome.reason;
    EXPECT_NE(batchtest::Bytes(path), before);
    QuomScanExifInfo info;
    ASSERT_TRUE(ReadQuomScanExifInfo(path.string(), info));
    EXPECT_EQ(info.RealDpi, 400);
    EXPECT_EQ(info.ScanType, 2);

    // A missing watermark picture or page: Failed.
    WatermarkTemplate pic;
    pic.type = 0;
    pic.picturePath = QString::fromStdString((dir_ / "none.png").string());
    EXPECT_EQ(BatchWaterMarkCallBack(item, pic).status, pagefile::PageStatus::Failed);
    item.path = (dir_ / "none.jpg").string();
    EXPECT_EQ(BatchWaterMarkCallBack(item, TextTemplate("AB", 0, 1, 1)).status, pagefile::PageStatus::Failed);
}

TEST(WatermarkEndToEnd, PreviewAndPage) {
    guiApp();
    // The same diagonal template on a page and on a preview of the page's size (display scale 1).
    cv::Mat page(700, 500, CV_8UC3);
    for (int y = 0; y < page.rows; ++y)
        for (int x = 0; x < page.cols; ++x)
            page.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(200 + x % 50), static_cast<uchar>(210 + y % 40), 230);
    auto tpl = TextTemplate("SAMPLE \xe6\xa0\xb7\xe6\x9c\xac", 45, 1, 1);
    tpl.transparency = 60;
    cv::Mat onPage = page.clone(), onPreview = page.clone();
    std::string reason;
    ASSERT_TRUE(DrawWatermark(onPage, tpl, {}, {}, 1.0, reason));
    ASSERT_TRUE(DrawWatermark(onPreview, tpl, {}, {}, 1.0, reason));
    EXPECT_EQ(cv::norm(onPage, onPreview, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(onPage, page, cv::NORM_INF), 0.0);
    if (const char* out = std::getenv("LEAFSCAN_E2E_OUT")) {
        fs::create_directories(out);
        ASSERT_TRUE(cv::imwrite((fs::path(out) / "watermark-page.png").string(), onPage));
        ASSERT_TRUE(cv::imwrite((fs::path(out) / "watermark-preview.png").string(), onPreview));
    }
}

namespace {

// The text drawn the plain way, over the whole page: level text straight onto the page; turned text
// onto a D x D canvas, the whole canvas turned into a page-sized layer and that layer blended over
// every pixel of the page.
cv::Mat WholePageText(const cv::Mat& page, const WatermarkTemplate& t) {
    cv::Mat out = page.clone();
    const QString text = t.text.trimmed();
    const int W = page.cols, H = page.rows, n = WeightedLength(text);
    const int size = ScaledTextSize(PageTextSize(t.size, W, n), 1.0);
    const int tw = n * size / 2, th = size;
    const double opacity = (100 - t.transparency) / 100.0;
    const cv::Scalar colour((t.colour >> 16) & 0xFF, (t.colour >> 8) & 0xFF, t.colour & 0xFF);
    const QByteArray utf8 = text.toUtf8(), face = t.font.toUtf8();
    if (t.format <= 0) {
        const cv::Point at = HorizontalTextPosition(W, H, tw, th, t.alignHor, t.alignVer);
        PutTextToMat(out, utf8.constData(), at.x, at.y, colour, size, face.constData(), false, false,
                     static_cast<float>(opacity));
        return out;
    }
    const int D = static_cast<int>(std::sqrt(double(W) * W + double(H) * H));
    cv::Mat layer(D, D, CV_8UC1, cv::Scalar(0));
    const cv::Point at = DiagonalTextPosition(W, H, D, tw, th, t.alignHor, t.alignVer);
    PutTextToMat(layer, utf8.constData(), at.x, at.y, cv::Scalar(255), size, face.constData(), false, false,
                 1.0F);
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(float(D / 2), float(D / 2)), t.format, 1.0);
    m.at<double>(0, 2) -= (D - W) / 2;
    m.at<double>(1, 2) -= (D - H) / 2;
    cv::Mat cut;
    cv::warpAffine(layer, cut, m, page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double a = cut.at<uchar>(y, x) / 255.0 * opacity;
            auto& px = out.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c)
                px[c] = cv::saturate_cast<uchar>(static_cast<int>(px[c] + a * (colour[c] - px[c])));
        }
    return out;
}

} // namespace

// The text is rendered once per batch and turned only where it lies: the pages come out as the
// whole-page drawing makes them (level text exactly; turned text within the rounding of the turn).
TEST_F(WatermarkDraw, TextMatchesTheWholePageDrawing) {
    cv::Mat page(240, 360, CV_8UC3);
    cv::randu(page, cv::Scalar(0, 0, 0), cv::Scalar(256, 256, 256));
    cv::GaussianBlur(page, page, cv::Size(5, 5), 0);
    struct Case {
        const char* text;
        int format, hor, ver, size, transparency;
    } const cases[] = {
        {"AB 样本", 0, 1, 1, 0, 0}, {"CONFIDENTIAL", 0, 2, 2, 50, 40}, {"Wide text", 0, 0, 0, 300, 10},
        {"ABCD", 45, 1, 1, 0, 0},   {"SAMPLE 样本", 45, 0, 2, 0, 60},  {"Draft", 30, 2, 0, 0, 20},
        {"Out", 45, 3, 3, 400, 0}, // off the grid and larger than the page: cut at its edges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " format " << c.format << " align " << c.hor << c.ver);
        auto t = TextTemplate(c.text, c.format, c.hor, c.ver, c.size);
        t.colour = 0x2080F0;
        t.transparency = c.transparency;
        const cv::Mat expected = WholePageText(page, t);
        ASSERT_GT(cv::norm(expected, page, cv::NORM_L1), 0.0); // the case draws something
        for (int round = 0; round < 2; ++round) {              // the second page reuses the rendered text
            cv::Mat drawn = page.clone();
            std::string reason;
            ASSERT_TRUE(DrawWatermark(drawn, t, {}, {}, 1.0, reason));
            if (c.format <= 0) {
                EXPECT_EQ(cv::norm(drawn, expected, cv::NORM_INF), 0.0);
                continue;
            }
            // The turn places the text to 1/32 pixel: a place rounded the other way moves a steep edge
            // of the coverage by up to 255/32 steps, on a few pixels only.
            EXPECT_LE(cv::norm(drawn, expected, cv::NORM_INF), 10.0);
            EXPECT_LT(cv::norm(drawn, expected, cv::NORM_L1) / static_cast<double>(drawn.total() * 3), 0.05);
            cv::Mat diff;
            cv::absdiff(drawn, expected, diff);
            EXPECT_LT(cv::countNonZero(diff.reshape(1)), static_cast<int>(diff.total()) / 100);
        }
    }
}
