// The page view's first body: a page read on the view's own thread at the view's size, fitted into
// the control without being blown up, and a view that hides for a file it cannot read.
#include "view/ImageControlEx.h"
#include "UiTestHarness.h"
#include "ViewTestWindow.h"
#include "core/SharedValues.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <fstream>

namespace uit = ui::testing;

namespace {

struct ImageControlExTest : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    ViewTestWindow window;
    void SetUp() override {
        uit::EnsureApplication();
        ASSERT_NE(window.Create(nullptr, "view", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 800, 600), nullptr);
        uit::RunUntilIdle();
    }
    std::string Write(const std::string& name, int w, int h) {
        const std::string path = (env.root() / name).string();
        cv::imwrite(path, cv::Mat(h, w, CV_8UC3, cv::Scalar(200, 210, 220)));
        return path;
    }
};

} // namespace

TEST_F(ImageControlExTest, LargePageIsReadAtTheViewsSizeAndFitted) {
    const std::string page = Write("large.jpg", 2480, 3508);
    ASSERT_EQ(window.view->SetImageFile(page), 3);
    // The header gives the size at once; the picture follows.
    EXPECT_EQ(window.view->GetImageWidth(), 2480);
    EXPECT_EQ(window.view->GetImageHeight(), 3508);
    EXPECT_EQ(window.view->GetImageFile(), page);
    EXPECT_TRUE(window.view->IsVisible());
    ASSERT_TRUE(uit::RunUntil([this] { return window.view->HasImage(); }));
    uit::Render(window);
    const ui::Rect r = window.view->GetImageRect();
    // Fitted with the page's aspect inside the margins of the 800 x 600 view.
    EXPECT_EQ(r.GetHeight(), 600 - 32);
    EXPECT_NEAR(1.0 * r.GetWidth() / r.GetHeight(), 2480.0 / 3508.0, 0.01);
    EXPECT_NEAR(r.Center().x, 400, 1);
}

TEST_F(ImageControlExTest, SmallPageIsNotBlownUp) {
    ASSERT_EQ(window.view->SetImageFile(Write("small.png", 200, 100)), 3);
    ASSERT_TRUE(uit::RunUntil([this] { return window.view->HasImage(); }));
    uit::Render(window);
    EXPECT_EQ(window.view->GetImageRect(), (ui::Rect{300, 250, 500, 350}));
}

TEST_F(ImageControlExTest, UnreadableFileHidesTheView) {
    const std::string text = (env.root() / "notes.jpg").string();
    std::ofstream(text) << "not a picture";
    for (const std::string& path : {text, (env.root() / "missing.jpg").string(), std::string()}) {
        ASSERT_EQ(window.view->SetImageFile(Write("ok.jpg", 40, 40)), 3);
        EXPECT_EQ(window.view->SetImageFile(path), 0) << path;
        EXPECT_FALSE(window.view->IsVisible()) << path;
        EXPECT_EQ(window.view->GetImageWidth(), -1) << path;
        EXPECT_TRUE(window.view->GetImageFile().empty()) << path;
        uit::RunUntilIdle();
        EXPECT_FALSE(window.view->HasImage()) << path;
    }
}

TEST_F(ImageControlExTest, OnlyTheNewestPageIsShown) {
    const std::string first = Write("first.jpg", 1000, 1400);
    const std::string second = Write("second.jpg", 300, 200);
    ASSERT_EQ(window.view->SetImageFile(first), 3);
    ASSERT_EQ(window.view->SetImageFile(second), 3);
    ASSERT_TRUE(uit::RunUntil([this] { return window.view->HasImage(); }));
    uit::RunUntilIdle();
    uit::Render(window);
    EXPECT_EQ(window.view->GetImageFile(), second);
    EXPECT_EQ(window.view->GetImageRect().GetWidth(), 300);
    // Modes keep the one before.
    window.view->SetMode(1);
    window.view->SetMode(15);
    EXPECT_EQ(window.view->GetMode(), 15);
    EXPECT_EQ(window.view->GetPreviousMode(), 1);
    window.view->ClearImage();
    EXPECT_FALSE(window.view->HasImage());
    EXPECT_EQ(window.view->GetImageWidth(), -1);
}

TEST_F(ImageControlExTest, NoPictureWhileAWaitDialogIsOpen) {
    ASSERT_EQ(window.view->SetImageFile(Write("page.png", 200, 100)), 3);
    ASSERT_TRUE(uit::RunUntil([this] { return window.view->HasImage(); }));
    // The page's grey in the middle of the view, or the panel's dark surface without it.
    const auto centre = [this] { return uit::Render(window).pixel(400, 300) & 0xFFFFFF; };
    EXPECT_EQ(centre(), 0xDCD2C8u);
    ++g_bWaitDialogOpen;
    ++g_bWaitDialogOpen;
    EXPECT_EQ(centre(), 0x1F2329u);
    --g_bWaitDialogOpen;
    // The count, not a flag: one dialog still open keeps the page away.
    EXPECT_EQ(centre(), 0x1F2329u);
    --g_bWaitDialogOpen;
    EXPECT_EQ(centre(), 0xDCD2C8u);
}
