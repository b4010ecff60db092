// The effect preview windows: fitting into the picture panel, the close button's result, the repaint
// message, the hosted display control and its picture copy.
#include "common/CustomMessages.h"
#include "lists/tests/gui/WaitTestSupport.h"
#include "view/AuxPreviewWindow.h"

#include <gtest/gtest.h>

#include <QImage>

#include <opencv2/imgproc.hpp>

using namespace waittest;

TEST(EffectPreview, FittingRows) {
    struct Row {
        ui::Rect panel;
        int w, h;
        ui::Rect shown;
    };
    // Panel 0..630 x 0..400: available 600 x 400.
    const ui::Rect panel{0, 0, 630, 400};
    const Row rows[] = {
        {panel, 300, 200, {165, 100, 465, 300}}, // fits: own size, centred
        {panel, 600, 400, {15, 0, 615, 400}},    // exactly the available area
        {panel, 1200, 400, {15, 100, 615, 300}}, // twice as wide as available, as tall as the panel: half
        {panel, 600, 800, {165, 0, 465, 400}},   // twice as tall: half
        {panel, -1, -1, {315, 200, 315, 200}},   // no picture: nothing
        {panel, 0, 50, {315, 200, 315, 200}},
        {{100, 50, 730, 450}, 301, 201, {265, 150, 565, 350}}, // odd sizes halve by integer division
    };
    for (const Row& r : rows)
        EXPECT_EQ(FitPreviewPicture(r.panel, r.w, r.h), r.shown) << r.w << "x" << r.h;
}

namespace {

template <class Window> struct PreviewCase {
    static void Run(const cv::Mat& picture, const std::function<void(Window&)>& inside, unsigned expected) {
        Window w("AuxPreviewDialog.xml", nullptr);
        ASSERT_TRUE(w.Create(nullptr, "效果预览", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) != nullptr)
            << w.GetSkinError();
        w.CenterWindow();
        w.SetImage(picture);
        const unsigned result = RunModal(w, [&] { inside(w); });
        EXPECT_EQ(result, expected);
    }
};

cv::Mat Page(int w, int h) {
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(m, {0, 0}, {w / 2, h}, cv::Scalar(0, 0, 255), cv::FILLED); // left half red
    return m;
}

} // namespace

struct EffectPreviewWindow : SkinFixture {};

TEST_F(EffectPreviewWindow, ShowsTheCopyFittedAndClosesWithTwo) {
    cv::Mat picture = Page(2400, 1600);
    PreviewCase<CAuxPreviewWindow>::Run(
        picture,
        [&](CAuxPreviewWindow& w) {
            ImageControlEx3* control = w.GetControl();
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->GetClass(), "ImageControlEx3");
            EXPECT_EQ(control->GetOwner(), &w);
            EXPECT_EQ(control->GetControlFlags(), 2u);
            EXPECT_EQ(control->GetImageWidth(), 2400);
            EXPECT_EQ(control->GetImageHeight(), 1600);
            // A deep copy: the caller's picture may change.
            picture.setTo(cv::Scalar(0, 0, 0));
            EXPECT_EQ(control->GetImageMat().at<cv::Vec3b>(10, 2000), cv::Vec3b(255, 255, 255));
            ui::CControlUI* panel = uit::Find(w, "imgpanel");
            ASSERT_NE(panel, nullptr);
            const ui::Rect expected = FitPreviewPicture(panel->GetPos(), 2400, 1600);
            EXPECT_EQ(control->GetPos(), expected);
            EXPECT_LT(expected.GetWidth(), 2400);
            QImage shot = uit::Render(w);
            shot.save("/tmp/colour_effect_preview.png");
            const ui::Point left{expected.left + expected.GetWidth() / 4,
                                 expected.top + expected.GetHeight() / 2};
            const ui::Point right{expected.right - expected.GetWidth() / 4, left.y};
            EXPECT_EQ(shot.pixelColor(left.x, left.y).red(), 255);
            EXPECT_LT(shot.pixelColor(left.x, left.y).green(), 10);
            EXPECT_EQ(shot.pixelColor(right.x, right.y).green(), 255);
            // The repaint message is taken at once.
            ui::SendMessage(w.GetHWND(), WM_AUX_PREVIEW_REPAINT, 0, 0);
            EXPECT_EQ(w.m_nRepaints, 1);
            // A click on the picture reaches the window's layout, not the control.
            uit::ClickAt(w, expected.Center());
            ASSERT_TRUE(uit::Click(w, "closebtn"));
        },
        CAuxPreviewWindow::kCloseResult);
}

TEST_F(EffectPreviewWindow, EdgeWindowHostsTheEdgeViewAndAnEmptyPictureStaysUnfitted) {
    PreviewCase<CAuxPreviewWindow_Edge>::Run(
        cv::Mat(),
        [&](CAuxPreviewWindow_Edge& w) {
            ImageControlEx4* control = w.GetControl();
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->GetClass(), "ImageControlEx4");
            EXPECT_EQ(control->GetImageWidth(), -1);
            // Left at "20,0,0,0" in the panel.
            ui::CControlUI* panel = uit::Find(w, "imgpanel");
            EXPECT_EQ(control->GetPos().left, panel->GetPos().left + 20);
            EXPECT_EQ(control->GetPos().GetWidth(), 0);
            ASSERT_TRUE(uit::Click(w, "closebtn"));
        },
        CAuxPreviewWindow_Edge::kCloseResult);
    // A small picture is shown at its own size.
    PreviewCase<CAuxPreviewWindow_Edge>::Run(
        Page(200, 100),
        [&](CAuxPreviewWindow_Edge& w) {
            EXPECT_EQ(w.GetControl()->GetPos().GetWidth(), 200);
            EXPECT_EQ(w.GetControl()->GetPos().GetHeight(), 100);
            uit::Render(w).save("/tmp/colour_effect_preview_edge.png");
            ASSERT_TRUE(uit::Click(w, "closebtn"));
        },
        CAuxPreviewWindow_Edge::kCloseResult);
}
