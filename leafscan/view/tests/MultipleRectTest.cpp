// The several-rectangles control over the page view: drawing, the least size, the limit and its
// renumbering, presses inside and on the outline, double clicks, the rectangles in picture pixels,
// the page view's modes, following a zoom, and the painted frames.
#include "UiTestHarness.h"
#include "ViewTestWindow.h"
#include "platform/sys/ScopedTestHome.h"
#include "view/ImageControlEx.h"
#include "view/MultipleRectControl.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

namespace uit = ui::testing;

namespace {

struct MultipleRect : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    ViewTestWindow window;
    CMultipleRectControl* rects = nullptr;
    // The 400 x 300 page is drawn at its own size here.
    const ui::Rect picture{200, 150, 600, 450};

    void SetUp() override {
        uit::EnsureApplication();
        ASSERT_NE(window.Create(nullptr, "view", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 800, 600), nullptr);
        uit::RunUntilIdle();
        const std::string path = (env.root() / "page.png").string();
        cv::imwrite(path, cv::Mat(300, 400, CV_8UC3, cv::Scalar(230, 230, 230)));
        ImageControlEx& v = *window.view;
        ASSERT_NE(v.SetImageFile(path), 0);
        ASSERT_TRUE(v.WaitForImage());
        rects = new CMultipleRectControl;
        rects->SetName("MultipleRectControl");
        rects->SetAttribute("float", "true");
        rects->SetMaxRectCount(9);
        v.Add(rects);
        v.SetMode(15);
        uit::Render(window);
        ASSERT_EQ(rects->GetPos(), picture);
    }
    void Drag(ui::Point a, ui::Point b) {
        uit::MouseMove(window, a);
        uit::MouseDown(window, a);
        uit::MouseMove(window, {(a.x + b.x) / 2, (a.y + b.y) / 2});
        uit::MouseMove(window, b);
        uit::MouseUp(window, b);
        uit::Render(window);
    }
    std::vector<std::string> Labels() const {
        std::vector<std::string> out;
        for (int i = 0; i < rects->GetRectCount(); ++i)
            out.push_back(rects->GetRect(i).GetLabel());
        return out;
    }
};

} // namespace

TEST_F(MultipleRect, ARectangleSurvivesItsReleaseOnlyWhenWiderOrHigherThanTen) {
    struct Case {
        ui::Point a, b;
        int kept;
    };
    const Case cases[] = {
        {{250, 200}, {260, 230}, 1}, // 10 x 30
        {{250, 200}, {260, 210}, 0}, // 10 x 10
        {{300, 300}, {330, 308}, 1}, // 30 x 8
        {{300, 300}, {311, 305}, 1}, // 11 x 5
        {{400, 300}, {400, 300}, 0}, // a click
        {{420, 320}, {380, 260}, 1}, // drawn towards the top left
    };
    for (const Case& c : cases) {
        rects->ClearRects();
        Drag(c.a, c.b);
        ASSERT_EQ(rects->GetRectCount(), c.kept) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
        if (c.kept == 1) {
            const ui::Rect expected{std::min(c.a.x, c.b.x), std::min(c.a.y, c.b.y), std::max(c.a.x, c.b.x),
                                    std::max(c.a.y, c.b.y)};
            EXPECT_EQ(rects->GetRect(0).GetRect(), expected);
            EXPECT_EQ(rects->GetRect(0).GetLabel(), "1");
        }
        EXPECT_EQ(rects->GetSelected(), -1);
    }
}

TEST_F(MultipleRect, TheTenthRectangleDropsTheFirstAndTheOthersAreNumberedAgain) {
    for (int i = 0; i < 10; ++i)
        Drag({210 + 30 * i, 160}, {230 + 30 * i, 200});
    ASSERT_EQ(rects->GetRectCount(), 9);
    EXPECT_EQ(Labels(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    // The first one drawn is gone; the second is now number 1 and the newest number 9.
    EXPECT_EQ(rects->GetRect(0).GetRect().left, 240);
    EXPECT_EQ(rects->GetRect(8).GetRect().left, 480);
}

TEST_F(MultipleRect, APressInsideStartsANewRectangleAndOneOnTheOutlineMovesOrSizesIt) {
    Drag({250, 200}, {400, 350});
    ASSERT_EQ(rects->GetRectCount(), 1);
    struct Case {
        const char* what;
        ui::Point a, b;
        int count;
        ui::Rect first;
    };
    const Case cases[] = {
        // Inside, away from the outline: a second rectangle, the first untouched.
        {"inside", {300, 250}, {350, 300}, 2, {250, 200, 400, 350}},
        // On the top outline between the corner marks and the side handle: the rectangle moves.
        {"outline", {300, 200}, {320, 210}, 2, {270, 210, 420, 360}},
        // On the right side's handle: the right side follows.
        {"side", {420, 285}, {450, 285}, 2, {270, 210, 450, 360}},
        // On the bottom-left corner mark: that corner follows.
        {"corner", {270, 360}, {260, 380}, 2, {260, 210, 450, 380}},
    };
    for (const Case& c : cases) {
        Drag(c.a, c.b);
        ASSERT_EQ(rects->GetRectCount(), c.count) << c.what;
        EXPECT_EQ(rects->GetRect(0).GetRect(), c.first) << c.what;
    }
    EXPECT_EQ(rects->GetRect(1).GetRect(), (ui::Rect{300, 250, 350, 300}));
}

TEST_F(MultipleRect, DoubleClickRemovesTheRectangleHitOrAllOnEmptySpace) {
    Drag({210, 160}, {260, 220});
    Drag({300, 160}, {350, 220});
    Drag({400, 160}, {450, 220});
    ASSERT_EQ(rects->GetRectCount(), 3);
    // On the middle rectangle's outline: it goes and the last becomes number 2.
    uit::DoubleClick(window, {325, 160});
    uit::MouseUp(window, {325, 160});
    ASSERT_EQ(rects->GetRectCount(), 2);
    EXPECT_EQ(Labels(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(rects->GetRect(1).GetRect().left, 400);
    // On empty space: all go.
    uit::DoubleClick(window, {500, 400});
    uit::MouseUp(window, {500, 400});
    EXPECT_EQ(rects->GetRectCount(), 0);
}

TEST_F(MultipleRect, RectanglesInPicturePixelsAreRelativeToThePictureAndDividedByTheScale) {
    Drag({250, 200}, {400, 350});
    Drag({500, 400}, {590, 440});
    struct Case {
        float scale;
        std::vector<ui::Rect> expected;
    };
    const Case cases[] = {
        {0.0F, {}},
        {0.0000005F, {}},
        {1.0F, {{50, 50, 200, 200}, {300, 250, 390, 290}}},
        {0.5F, {{100, 100, 400, 400}, {600, 500, 780, 580}}},
        {3.0F, {{16, 16, 66, 66}, {100, 83, 130, 96}}},
        {-1.0F, {{-50, -50, -200, -200}, {-300, -250, -390, -290}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rects->GetImageRects(c.scale), c.expected) << c.scale;
}

TEST_F(MultipleRect, OnlyTheRectangleModeGivesThePointerToTheRectanglesAndTheViewIgnoresIt) {
    ImageControlEx& v = *window.view;
    struct Case {
        int mode;
        bool active;
    };
    // 0 lets the pointer through; 3 (and others) leave the state as it was; 15 takes it.
    const Case cases[] = {{0, false}, {3, false}, {15, true}, {3, true}, {1, true}, {0, false}};
    for (const Case& c : cases) {
        v.SetMode(c.mode);
        EXPECT_EQ(rects->IsActive(), c.active) << c.mode;
    }
    // Inactive in view mode: a drag pans the page and draws nothing.
    const ui::Rect before = v.CurrentImageRect();
    Drag({300, 300}, {340, 320});
    EXPECT_EQ(rects->GetRectCount(), 0);
    EXPECT_EQ(v.CurrentImageRect(), before.Offset(40, 20));
    // Several rectangles: the same drag draws and the page stays where it is.
    v.SetMode(15);
    const ui::Rect shown = v.CurrentImageRect();
    Drag({300, 300}, {340, 320});
    EXPECT_EQ(rects->GetRectCount(), 1);
    EXPECT_EQ(v.CurrentImageRect(), shown);
    EXPECT_EQ(rects->GetPos(), shown);
}

TEST_F(MultipleRect, RectanglesFollowAZoomOfThePage) {
    Drag({250, 200}, {400, 350});
    const std::vector<ui::Rect> before = rects->GetImageRects(1.0F);
    window.view->ZoomAt(2.0, {400, 300});
    uit::Render(window);
    const ui::Rect drawn = window.view->GetImageRect();
    ASSERT_EQ(rects->GetPos(), drawn);
    const float scale = static_cast<float>(drawn.GetWidth()) / 400.0F;
    const std::vector<ui::Rect> after = rects->GetImageRects(scale);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NEAR(after[0].left, before[0].left, 1);
    EXPECT_NEAR(after[0].top, before[0].top, 1);
    EXPECT_NEAR(after[0].right, before[0].right, 1);
    EXPECT_NEAR(after[0].bottom, before[0].bottom, 1);
}

TEST_F(MultipleRect, WithoutALimitAboveOneEachPressDrawsTheOneRectangleAnew) {
    rects->SetMaxRectCount(1);
    Drag({250, 200}, {300, 260});
    Drag({400, 300}, {480, 380});
    ASSERT_EQ(rects->GetRectCount(), 1);
    EXPECT_EQ(rects->GetRect(0).GetRect(), (ui::Rect{400, 300, 480, 380}));
}

TEST_F(MultipleRect, ADisabledControlDrawsNothingAndAnswersNoCursorFlag) {
    EXPECT_EQ(rects->GetControlFlags(), ui::UIFLAG_SETCURSOR);
    rects->SetEnabled(false);
    EXPECT_EQ(rects->GetControlFlags(), 0u);
    Drag({250, 200}, {400, 350});
    EXPECT_EQ(rects->GetRectCount(), 0);
}

TEST_F(MultipleRect, FramesAndNumbersArePaintedOverThePage) {
    Drag({250, 200}, {400, 350});
    const QImage shot = uit::Render(window);
    auto orange = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 120 && qGreen(c) < 200 && qBlue(c) < 80; };
    // The number's square at the top-left corner, the right side's handle, the bottom-right corner mark,
    // and the page inside.
    EXPECT_TRUE(orange(shot.pixel(267, 217)));
    EXPECT_TRUE(orange(shot.pixel(400, 275)));
    EXPECT_TRUE(orange(shot.pixel(390, 350)));
    EXPECT_FALSE(orange(shot.pixel(330, 300)));
}
