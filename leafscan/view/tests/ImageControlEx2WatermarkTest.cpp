// The watermark previews of the preview control: the picture box sized for its picture, the drawing of
// requests 7 and 8 (the page drawing at the display scale), and a freely placed picture moved by the
// mouse and, in the editor's control, resized by the wheel.
#include "platform/sys/ScopedTestHome.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx2.h"
#include "view/WatermarkPaint.h"

#include "UiTestHarness.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

namespace uit = ui::testing;

class WatermarkPreviewWindow : public ui::WindowImplBase {
public:
    explicit WatermarkPreviewWindow(ImageControlEx2::OwnerKind kind) : m_kind(kind) {}
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "WatermarkPreviewWindow"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="1100,900"><Container name="panel" bkcolor="#FF1F2329"/></Window>)", this,
            &m_pm));
        control = new ImageControlEx2(m_kind, this);
        control->SetFloat(true);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        return 0;
    }
    ImageControlEx2* control = nullptr;

private:
    ImageControlEx2::OwnerKind m_kind;
};

// A page of 2000 x 1600 shown at half size, a picture watermark of its own size, and the template.
struct WatermarkPreviewTest : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    std::unique_ptr<WatermarkPreviewWindow> window;
    std::string page, mark;
    int changes = 0;
    void Open(ImageControlEx2::OwnerKind kind, cv::Size markSize = {400, 200}) {
        uit::EnsureApplication();
        window = std::make_unique<WatermarkPreviewWindow>(kind);
        ASSERT_NE(window->Create(nullptr, "", ui::UI_WNDSTYLE_FRAME, 0), nullptr);
        window->SetWindowPos(0, 0, 1100, 900);
        uit::RunUntilIdle();
        page = (home.root() / "page.jpg").string();
        cv::Mat picture(1600, 2000, CV_8UC3, cv::Scalar(200, 200, 200));
        cv::rectangle(picture, {100, 100, 1800, 1400}, cv::Scalar(90, 140, 60), cv::FILLED);
        cv::imwrite(page, picture);
        mark = (home.root() / "mark.png").string();
        cv::Mat m(markSize, CV_8UC3, cv::Scalar(0, 0, 230));
        cv::circle(m, {markSize.width / 2, markSize.height / 2},
                   std::min(markSize.width, markSize.height) / 3, cv::Scalar(255, 255, 255),
                   cv::FILLED); // white: the page shows through
        cv::imwrite(mark, m);
        ImageControlEx2& c = *window->control;
        c.SetImageFile(page, 1000, 800);
        static_cast<ui::CControlUI*>(&c)->SetFloatPos({0, 0, 1000, 800});
        uit::Render(*window);
        c.SetWatermarkChangedHandler([this] {
            ++changes;
            window->control->SetRenderRequest(8);
            window->control->Invalidate();
        });
    }
    void TearDown() override {
        if (window)
            window->DestroyWindow();
    }
    WatermarkTemplate PictureTemplate(int align, int transparency = 0) const {
        WatermarkTemplate tpl;
        tpl.type = 0;
        tpl.picturePath = QString::fromStdString(mark);
        tpl.pictureAlign = align;
        tpl.transparency = transparency;
        return tpl;
    }
    cv::Mat Rendered(int request) {
        window->control->SetRenderRequest(request);
        uit::Render(*window);
        return window->control->GetPreview().clone();
    }
    // The box of pixels that differ between two pictures.
    static cv::Rect Changed(const cv::Mat& a, const cv::Mat& b) {
        cv::Mat diff;
        cv::absdiff(a, b, diff);
        cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
        std::vector<cv::Point> points;
        cv::findNonZero(diff > 0, points);
        return points.empty() ? cv::Rect() : cv::boundingRect(points);
    }
};

TEST_F(WatermarkPreviewTest, ThePictureBoxFollowsThePicturesShape) {
    struct Row {
        cv::Size mark;
        int align;
        ImageControlEx2::PictureRect expected;
    };
    const Row rows[] = {
        {{400, 200}, 4, {1, 500, 250, 250, 275}}, // landscape: half the width, centred
        {{200, 400}, 4, {1, 200, 400, 400, 200}}, // portrait: half the height
        {{400, 200}, 8, {1, 500, 250, 500, 550}}, // bottom right
        {{400, 200}, 9, {1, 500, 250, 250, 275}}, // free: starts centred
    };
    for (const Row& row : rows) {
        Open(ImageControlEx2::OwnerKind::WatermarkSet, row.mark);
        ImageControlEx2& c = *window->control;
        ASSERT_EQ(c.GetPreviewWidth(), 1000);
        c.SetWatermarkTemplate(PictureTemplate(row.align));
        c.SetWatermarkImage(mark);
        EXPECT_EQ(c.m_rcPicture, row.expected) << row.mark << " align " << row.align;
        // Once placed the box stays for the same picture; a reset sizes it again.
        c.m_rcPicture.width = 123;
        c.SetWatermarkImage(mark);
        EXPECT_EQ(c.m_rcPicture.width, 123);
        c.SetWatermarkImage(mark, true);
        EXPECT_EQ(c.m_rcPicture, row.expected);
        TearDown();
        window.reset();
    }
}

TEST_F(WatermarkPreviewTest, TheWidthRatioAndTheGrid) {
    Open(ImageControlEx2::OwnerKind::WatermarkSet);
    EXPECT_EQ(window->control->GetScaledWidthRatio(6), 125);
    EXPECT_EQ(window->control->GetScaledWidthRatio(0), 0);
    EXPECT_EQ(ImageControlEx2::PlaceWatermark(1000, 800, 500, 250, 7, 9, 0), cv::Point(0, 0));
    EXPECT_EQ(ImageControlEx2::PlaceWatermark(1000, 800, 500, 250, 7, 9, 5), cv::Point(500, 275));
    EXPECT_EQ(ImageControlEx2::PlaceWatermark(1000, 800, 500, 250, 7, 9, 9), cv::Point(7, 9));
}

TEST_F(WatermarkPreviewTest, RequestsDrawThePageDrawingOnTheShownPicture) {
    Open(ImageControlEx2::OwnerKind::Watermark);
    ImageControlEx2& c = *window->control;
    const cv::Mat plain = Rendered(9);
    ASSERT_EQ(plain.size(), cv::Size(1000, 800));
    c.SetWatermarkTemplate(PictureTemplate(4));
    c.SetWatermarkImage(mark);
    const cv::Mat drawn = Rendered(7);
    EXPECT_EQ(c.GetRenderRequest(), 37);
    // Only the box changed, and not its white (keyed) middle.
    const cv::Rect changed = Changed(plain, drawn);
    EXPECT_EQ(changed, cv::Rect(250, 275, 500, 250));
    EXPECT_EQ(drawn.at<cv::Vec3b>(400, 500), plain.at<cv::Vec3b>(400, 500));
    // The same as the page drawing applied to the shown picture.
    cv::Mat expected = plain.clone();
    std::string reason;
    ASSERT_TRUE(watermark::DrawWatermark(expected, PictureTemplate(4), {250, 275, 500, 250}, cv::imread(mark),
                                         c.GetScale(), reason));
    EXPECT_EQ(cv::norm(expected, drawn, cv::NORM_INF), 0.0);
    // Transparency 100 leaves the page; a text template draws at the display scale.
    c.SetWatermarkTemplate(PictureTemplate(4, 100));
    EXPECT_EQ(Changed(plain, Rendered(8)), cv::Rect());
    WatermarkTemplate text;
    text.type = 1;
    text.text = "SAMPLE";
    text.size = 200;
    text.alignHor = 1;
    text.alignVer = 1;
    text.transparency = 0;
    c.SetWatermarkTemplate(text);
    const cv::Mat textDrawn = Rendered(8);
    const cv::Rect textBox = Changed(plain, textDrawn);
    EXPECT_GT(textBox.height, 60); // 200 page pixels at 0.5
    EXPECT_LT(textBox.height, 140);
    cv::Mat textExpected = plain.clone();
    ASSERT_TRUE(watermark::DrawWatermark(textExpected, text, {}, {}, c.GetScale(), reason));
    EXPECT_EQ(cv::norm(textExpected, textDrawn, cv::NORM_INF), 0.0);
    // Another kind leaves the preview as it was.
    text.type = 3;
    c.SetWatermarkTemplate(text);
    EXPECT_EQ(cv::norm(textDrawn, Rendered(8), cv::NORM_INF), 0.0);
}

TEST_F(WatermarkPreviewTest, AFreePictureIsDraggedInsideThePicture) {
    for (const auto kind :
         {ImageControlEx2::OwnerKind::WatermarkSet, ImageControlEx2::OwnerKind::Watermark}) {
        changes = 0;
        Open(kind);
        ImageControlEx2& c = *window->control;
        c.SetWatermarkTemplate(PictureTemplate(9));
        c.SetWatermarkImage(mark);
        ASSERT_EQ(c.m_rcPicture, (ImageControlEx2::PictureRect{1, 500, 250, 250, 275}));
        uit::MouseMove(*window, {300, 300});
        uit::MouseDown(*window, {300, 300});
        uit::MouseMove(*window, {400, 350});
        uit::MouseUp(*window, {400, 350});
        uit::RunUntilIdle();
        EXPECT_EQ(c.m_rcPicture, (ImageControlEx2::PictureRect{1, 500, 250, 350, 325}));
        // Far past the edge: kept inside the shown picture.
        uit::MouseDown(*window, {400, 350});
        uit::MouseMove(*window, {1090, 890});
        uit::MouseUp(*window, {1090, 890});
        EXPECT_EQ(c.m_rcPicture, (ImageControlEx2::PictureRect{1, 500, 250, 500, 550}));
        const cv::Rect changed = Changed(Rendered(9), Rendered(7));
        EXPECT_EQ(changed, cv::Rect(500, 550, 500, 250)) << "the preview draws the moved box";
        EXPECT_EQ(changes > 0, kind == ImageControlEx2::OwnerKind::WatermarkSet) << "only the editor is told";
        // A press outside the box, or a grid alignment, moves nothing.
        uit::MouseDown(*window, {100, 100});
        uit::MouseMove(*window, {200, 200});
        uit::MouseUp(*window, {200, 200});
        c.SetWatermarkTemplate(PictureTemplate(4));
        uit::MouseDown(*window, {700, 650});
        uit::MouseMove(*window, {600, 600});
        uit::MouseUp(*window, {600, 600});
        EXPECT_EQ(c.m_rcPicture, (ImageControlEx2::PictureRect{1, 500, 250, 500, 550}));
        TearDown();
        window.reset();
    }
}

TEST_F(WatermarkPreviewTest, TheEditorsWheelGrowsAndShrinksAFreePicture) {
    Open(ImageControlEx2::OwnerKind::WatermarkSet);
    ImageControlEx2& c = *window->control;
    c.SetWatermarkTemplate(PictureTemplate(9));
    c.SetWatermarkImage(mark);
    c.m_rcPicture = {1, 200, 100, 100, 100};
    uit::Wheel(*window, {500, 400}, 120); // forward: grow
    EXPECT_EQ(c.m_rcPicture, (ImageControlEx2::PictureRect{1, 220, 110, 100, 100}));
    EXPECT_EQ(changes, 1);
    for (int i = 0; i < 40; ++i)
        uit::Wheel(*window, {500, 400}, 120);
    // Grown only while the grown box still ends inside the picture.
    const ImageControlEx2::PictureRect grown = c.m_rcPicture;
    EXPECT_LE(grown.left + grown.width, 1000);
    EXPECT_FALSE(1000 > (grown.width + grown.left) * 1.1 && 800 > (grown.height + grown.top) * 1.1);
    EXPECT_GT(grown.width, 600);
    uit::Wheel(*window, {500, 400}, -120); // back: shrink
    EXPECT_EQ(c.m_rcPicture.width, static_cast<int>(grown.width * 0.9));
    for (int i = 0; i < 60; ++i)
        uit::Wheel(*window, {500, 400}, -120);
    // Stops once either side is at most a twentieth of the picture.
    EXPECT_TRUE(c.m_rcPicture.width <= 50 || c.m_rcPicture.height <= 40);
    EXPECT_GT(c.m_rcPicture.width, 40);
    const ImageControlEx2::PictureRect small = c.m_rcPicture;
    uit::Wheel(*window, {500, 400}, -120);
    EXPECT_EQ(c.m_rcPicture, small);
    // At a grid alignment the wheel does nothing.
    c.SetWatermarkTemplate(PictureTemplate(4));
    uit::Wheel(*window, {500, 400}, 120);
    EXPECT_EQ(c.m_rcPicture, small);
}

TEST_F(WatermarkPreviewTest, TheBatchWindowsWheelLeavesTheBox) {
    Open(ImageControlEx2::OwnerKind::Watermark);
    ImageControlEx2& c = *window->control;
    c.SetWatermarkTemplate(PictureTemplate(9));
    c.SetWatermarkImage(mark);
    const ImageControlEx2::PictureRect before = c.m_rcPicture;
    uit::Wheel(*window, {500, 400}, 120);
    uit::Wheel(*window, {500, 400}, -120);
    EXPECT_EQ(c.m_rcPicture, before);
    // A box that does not fit this picture takes the window's fractions.
    c.m_rcPicture = {1, 900, 700, 300, 300};
    c.SetPlacementFractions(0.1F, 0.2F, 0.5F, 0.25F);
    EXPECT_EQ(c.WatermarkBoxOnPicture(), cv::Rect(100, 160, 500, 200));
}

} // namespace
