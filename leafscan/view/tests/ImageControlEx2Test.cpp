// The batch preview control: reduced decodes that still measure the page, the display scale with a
// margin, and render requests served once with their notice.
#include "view/ImageControlEx2.h"
#include "batch/CutRect.h"
#include "common/CustomMessages.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"

#include "UiTestHarness.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

namespace {

namespace uit = ui::testing;

class PreviewTestWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "PreviewTestWindow"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="600,500"><Container name="panel" bkcolor="#FF1F2329"/></Window>)", this, &m_pm));
        control = new ImageControlEx2(ImageControlEx2::OwnerKind::Generic, this);
        control->SetFloat(true);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        return 0;
    }
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        if (msg == WM_PREVIEW_RENDERED) {
            ++rendered;
            EXPECT_EQ(w, reinterpret_cast<ui::WPARAM>(control));
            handled = true;
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
    ImageControlEx2* control = nullptr;
    int rendered = 0;
};

struct ImageControlEx2Fixture : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    PreviewTestWindow window;
    std::string page;
    void SetUp() override {
        uit::EnsureApplication();
        ASSERT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_FRAME, 0), nullptr);
        window.SetWindowPos(0, 0, 600, 500);
        uit::RunUntilIdle();
        page = (home.root() / "page.jpg").string();
        cv::Mat picture(1000, 2000, CV_8UC3, cv::Scalar(40, 120, 200));
        cv::imwrite(page, picture);
    }
    void TearDown() override { window.DestroyWindow(); }
};

TEST_F(ImageControlEx2Fixture, AReducedDecodeStillMeasuresThePage) {
    window.control->SetImageFile(page, 400, 300);
    EXPECT_EQ(window.control->GetSrcSize(), cv::Size(2000, 1000));
    EXPECT_EQ(window.control->GetSrcWidth(), 2000);
    EXPECT_EQ(window.control->GetReduction(), 4.0) << "a quarter still covers the 400 x 200 shown";
    EXPECT_FLOAT_EQ(window.control->GetScale(), 0.2f);
    EXPECT_EQ(window.control->GetImageSize(), cv::Size(400, 200));
    // So a frame on it converts exactly as on a full decode.
    const ui::Rect reference{0, 0, 400, 200};
    const ui::Rect frame{40, 20, 360, 180};
    const cv::Mat full = cv::imread(page);
    EXPECT_EQ(batch::FrameToSourceRect(frame, reference, window.control->GetSrcSize().width,
                                       window.control->GetSrcSize().height),
              batch::FrameToSourceRect(frame, reference, full.cols, full.rows));
    EXPECT_EQ(batch::FrameToSourceRect(frame, reference, 2000, 1000), (ui::Rect{200, 100, 1800, 900}));
}

TEST_F(ImageControlEx2Fixture, TheMarginComesOffTheBox) {
    window.control->SetFrameMargin(20);
    window.control->SetImageFile(page, 400, 300);
    EXPECT_FLOAT_EQ(window.control->GetScale(), 0.18f);
}

TEST_F(ImageControlEx2Fixture, AMissingFileEmptiesThePictures) {
    window.control->SetImageFile(page, 400, 300);
    window.control->SetImageFile((home.root() / "missing.jpg").string(), 400, 300);
    EXPECT_EQ(window.control->GetSrcWidth(), -1);
    EXPECT_EQ(window.control->GetImageSize(), cv::Size());
}

TEST_F(ImageControlEx2Fixture, RequestsAreServedOnceAndOnlyInTheirRange) {
    window.control->SetImageFile(page, 400, 300);
    static_cast<ui::CControlUI*>(window.control)->SetFloatPos({0, 0, 400, 200});
    window.control->SetNotifyWnd(window.GetHWND(), WM_PREVIEW_RENDERED);
    window.control->SetRenderRequest(3);
    uit::Render(window);
    uit::RunUntilIdle();
    EXPECT_EQ(window.control->GetRenderRequest(), 3);
    EXPECT_EQ(window.rendered, 0);
    window.control->SetRenderRequest(9);
    uit::Render(window);
    uit::RunUntilIdle();
    EXPECT_EQ(window.control->GetRenderRequest(), 39);
    EXPECT_EQ(window.rendered, 1);
    uit::Render(window);
    uit::RunUntilIdle();
    EXPECT_EQ(window.rendered, 1) << "a served request repeats no work and sends nothing";
}

} // namespace
