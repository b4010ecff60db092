// The page view's selection box: drawing it in the crop and move modes, the crop, the lift into the
// band and the fusion at the band's new place (also past the picture's edges), closing, margins, the
// frame and size text by pixels, the clipboard copy of a lift and the box following a zoom.
#include "UiTestHarness.h"
#include "ViewTestWindow.h"
#include "core/SharedValues.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/Label.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace uit = ui::testing;

namespace {

// The page view with its box controls as the main window gives them.
class BoxWindow : public ViewTestWindow {
public:
    ui::LRESULT OnCreate(ui::UINT m, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        ViewTestWindow::OnCreate(m, w, l, handled);
        band = new RubberBandControl;
        band->SetAttribute("float", "true");
        band->SetVisible(false);
        label = new ui::CLabelUI;
        label->SetAttribute("float", "true");
        view->Add(band);
        view->Add(label);
        view->SetRubberBand(band);
        view->SetSizeLabel(label);
        return 0;
    }
    RubberBandControl* band = nullptr;
    ui::CLabelUI* label = nullptr;
};

// 400 x 300: a gradient, so every place of the picture differs from every other.
cv::Mat Gradient() {
    cv::Mat m(300, 400, CV_8UC3);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 255 / 400), static_cast<uchar>(y * 255 / 300),
                          static_cast<uchar>(((x / 20 + y / 20) % 2) * 200));
    return m;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

bool AllWhite(const cv::Mat& m) {
    cv::Mat grey;
    cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY);
    double lo = 0;
    cv::minMaxLoc(grey, &lo);
    return lo == 255;
}

struct BoxSelect : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    BoxWindow window;
    cv::Mat page = Gradient();
    void SetUp() override {
        uit::EnsureApplication();
        ASSERT_NE(window.Create(nullptr, "box", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 800, 600), nullptr);
        uit::RunUntilIdle();
        const std::string path = (env.root() / "page.png").string();
        cv::imwrite(path, page);
        ASSERT_NE(window.view->SetImageFile(path), 0);
        ASSERT_TRUE(window.view->WaitForImage());
        uit::Render(window);
        // Fitted at scale 1: the picture is drawn at (200, 150) - (600, 450).
        ASSERT_EQ(window.view->GetImageRect(), (ui::Rect{200, 150, 600, 450}));
    }
    void Drag(ui::Point from, ui::Point to) {
        uit::MouseMove(window, from);
        uit::MouseDown(window, from);
        uit::MouseMove(window, {(from.x + to.x) / 2, (from.y + to.y) / 2});
        uit::MouseMove(window, to);
        uit::MouseUp(window, to);
        uit::Render(window);
    }
};

} // namespace

TEST_F(BoxSelect, CropBoxCropsOrWhitensOutside) {
    ImageControlEx& v = *window.view;
    struct Case {
        int flag;
        cv::Size size;
    };
    const Case cases[] = {{0, {100, 80}}, {1, {400, 300}}};
    for (const auto& c : cases) {
        v.ReloadImage();
        ASSERT_TRUE(v.WaitForImage());
        uit::Render(window);
        v.SetMode(2);
        Drag({250, 200}, {350, 280});
        EXPECT_TRUE(window.band->IsVisible());
        EXPECT_EQ(window.band->GetPos(), (ui::Rect{250, 200, 350, 280}));
        EXPECT_EQ(v.GetBoxInImage(), cv::Rect(50, 50, 100, 80));
        EXPECT_TRUE(v.m_bModified); // every press in the crop mode
        v.CutSelectArea(c.flag);
        const cv::Mat& shown = v.ShownPicture();
        ASSERT_EQ(shown.size(), c.size) << c.flag;
        if (c.flag == 0) {
            EXPECT_TRUE(Same(shown, page(cv::Rect(50, 50, 100, 80))));
        } else {
            EXPECT_TRUE(Same(shown(cv::Rect(50, 50, 100, 80)), page(cv::Rect(50, 50, 100, 80))));
            EXPECT_TRUE(AllWhite(shown(cv::Rect(0, 0, 400, 50))));
            EXPECT_TRUE(AllWhite(shown(cv::Rect(150, 50, 250, 250))));
        }
        EXPECT_FALSE(window.band->IsVisible());
        EXPECT_TRUE(v.m_bModified);
        EXPECT_TRUE(Same(v.SourcePicture(), page));
        v.SetMode(0);
    }
}

TEST_F(BoxSelect, CropClickWithoutDragSelectsTheWholePicture) {
    ImageControlEx& v = *window.view;
    v.SetMode(2);
    uit::MouseDown(window, {300, 300});
    uit::MouseUp(window, {300, 300});
    uit::Render(window);
    EXPECT_TRUE(window.band->IsVisible());
    EXPECT_EQ(window.band->GetPos(), (ui::Rect{200, 150, 600, 450}));
    // Margins: -30 or 30 move the left side 30 inside the picture.
    v.MoveSelectEdge(3, -30);
    EXPECT_EQ(window.band->GetPos().left, 230);
    v.MoveSelectEdge(2, 40);
    EXPECT_EQ(window.band->GetPos().bottom, 410);
}

TEST_F(BoxSelect, LiftMovesThePartAndAPressOutsideFusesIt) {
    ImageControlEx& v = *window.view;
    v.SetMode(1);
    Drag({250, 200}, {350, 300});
    ASSERT_TRUE(v.HasLiftedPart());
    EXPECT_EQ(g_nLastBoxLiftResult, 1);
    EXPECT_TRUE(Same(v.GetLiftedPart(), page(cv::Rect(50, 50, 100, 100))));
    EXPECT_TRUE(window.band->HasPicture());
    // The hole: the box less 3 pixels along its right and bottom edges.
    EXPECT_TRUE(AllWhite(v.ShownPicture()(cv::Rect(50, 50, 97, 97))));
    EXPECT_TRUE(Same(v.ShownPicture()(cv::Rect(147, 50, 3, 100)), page(cv::Rect(147, 50, 3, 100))));
    EXPECT_TRUE(v.m_bModified);
    // The band carries the part 100 right and 50 down.
    Drag({300, 250}, {400, 300});
    EXPECT_EQ(window.band->GetPos(), (ui::Rect{350, 250, 450, 350}));
    // A press outside the band fuses the part there.
    uit::MouseDown(window, {220, 430});
    uit::MouseUp(window, {220, 430});
    EXPECT_FALSE(v.HasLiftedPart());
    EXPECT_FALSE(window.band->IsVisible());
    EXPECT_TRUE(Same(v.ShownPicture()(cv::Rect(150, 100, 100, 100)), page(cv::Rect(50, 50, 100, 100))));
    EXPECT_TRUE(AllWhite(v.ShownPicture()(cv::Rect(50, 50, 97, 50))));
}

TEST_F(BoxSelect, PartsDraggedPastAnyEdgeAreSqueezedIntoThePicture) {
    ImageControlEx& v = *window.view;
    struct Case {
        const char* where;
        ui::Rect band;   // where the band is put after the lift
        cv::Rect target; // where the part lands in picture pixels
    };
    const Case cases[] = {{"left", {150, 200, 250, 300}, {0, 50, 50, 100}},
                          {"above", {300, 100, 400, 200}, {100, 0, 100, 50}},
                          {"right", {550, 200, 650, 300}, {350, 50, 50, 100}},
                          {"bottom", {300, 400, 400, 500}, {100, 250, 100, 50}}};
    for (const auto& c : cases) {
        v.ReloadImage();
        ASSERT_TRUE(v.WaitForImage());
        uit::Render(window);
        v.SetMode(1);
        Drag({250, 200}, {350, 300});
        ASSERT_TRUE(v.HasLiftedPart()) << c.where;
        window.band->SetPos(c.band);
        ASSERT_TRUE(v.FuseSelection()) << c.where;
        cv::Mat expected;
        cv::resize(page(cv::Rect(50, 50, 100, 100)), expected, c.target.size(), 0, 0, cv::INTER_LINEAR);
        EXPECT_TRUE(Same(v.ShownPicture()(c.target), expected)) << c.where;
        v.CloseSelectBox();
        v.SetMode(0);
    }
}

TEST_F(BoxSelect, ClosingAfterALiftFusesItAndKeepsTheEditMarked) {
    ImageControlEx& v = *window.view;
    v.SetMode(1);
    Drag({250, 200}, {350, 300});
    ASSERT_TRUE(v.HasLiftedPart());
    v.CloseSelectBox();
    EXPECT_FALSE(v.HasLiftedPart());
    EXPECT_TRUE(Same(v.ShownPicture(), page)); // fused back where it came from: no hole
    EXPECT_TRUE(v.m_bModified);
    // Without a lift the box closes unmodified.
    v.SetMode(2);
    Drag({250, 200}, {350, 300});
    v.CloseSelectBox();
    EXPECT_FALSE(v.m_bModified);
}

TEST_F(BoxSelect, FrameAndSizeTextByPixels) {
    ImageControlEx& v = *window.view;
    v.SetMode(2);
    struct Case {
        ui::Rect box;
        const char* text;
    };
    const Case cases[] = {
        {{250, 200, 350, 300}, "100 x 100"}, {{250, 200, 255, 300}, "5 x 100"}, {{250, 200, 254, 300}, ""}};
    for (const auto& c : cases) {
        window.band->SetVisible(true);
        window.band->SetPos(c.box);
        const QImage shot = uit::Render(window);
        EXPECT_EQ(window.label->GetText(), c.text) << c.text;
        if (std::string(c.text) == "100 x 100") {
            // The frame just outside the band: white under orange dashes; inside, the picture.
            int framed = 0;
            for (int y = 205; y < 295; ++y) {
                const QRgb p = shot.pixel(c.box.left - 1, y) & 0xFFFFFF;
                framed += p == 0xFFFFFFu || p == 0xFFA302u ? 1 : 0;
            }
            EXPECT_GT(framed, 80);
            int orange = 0;
            for (int y = 205; y < 295; ++y)
                orange += (shot.pixel(c.box.left - 1, y) & 0xFFFFFF) == 0xFFA302u ? 1 : 0;
            EXPECT_GT(orange, 20);
            const cv::Vec3b inside = page.at<cv::Vec3b>(100, 100);
            EXPECT_EQ(shot.pixel(300, 250) & 0xFFFFFF,
                      static_cast<QRgb>(inside[2] << 16 | inside[1] << 8 | inside[0]));
        }
    }
}

TEST_F(BoxSelect, TheOwnersButtonsComeWithTheBoxBesideIt) {
    ImageControlEx& v = *window.view;
    auto* buttons = new ui::CContainerUI;
    buttons->SetAttribute("float", "true");
    buttons->SetFixedWidth(90);
    buttons->SetFixedHeight(35);
    buttons->SetVisible(false);
    auto* confirm = new ui::CControlUI;
    auto* cancel = new ui::CControlUI;
    buttons->Add(confirm);
    buttons->Add(cancel);
    v.Add(buttons);
    v.SetBoxButtons(confirm, cancel, buttons);
    v.SetMode(2);
    // The view is 800 x 600; the buttons end 6 pixels right of the box, 8 below it, or inside its
    // bottom when there is no room below, and never leave the view on the left.
    struct Case {
        ui::Rect box;
        bool shown;
        ui::Rect at;
    };
    const Case cases[] = {{{250, 200, 350, 280}, true, {266, 288, 356, 323}},
                          {{250, 400, 350, 590}, true, {266, 549, 356, 584}},
                          {{10, 200, 50, 280}, true, {0, 288, 90, 323}},
                          {{250, 200, 254, 280}, false, {}}};
    for (const Case& c : cases) {
        window.band->SetVisible(true);
        window.band->SetPos(c.box);
        uit::Render(window);
        EXPECT_EQ(buttons->IsVisible(), c.shown) << c.box.left << "," << c.box.top;
        if (c.shown) {
            EXPECT_EQ(buttons->GetPos(), c.at) << c.box.left << "," << c.box.top;
            EXPECT_TRUE(confirm->IsVisible() && cancel->IsVisible()) << c.box.left << "," << c.box.top;
        }
    }
    // Drawn with the mouse, then closed: they come and go with the box.
    v.CloseSelectBox();
    EXPECT_FALSE(buttons->IsVisible());
    Drag({250, 200}, {350, 280});
    EXPECT_TRUE(buttons->IsVisible());
    EXPECT_TRUE(confirm->IsVisible() && cancel->IsVisible());
    v.CloseSelectBox();
    EXPECT_FALSE(buttons->IsVisible());
}

TEST_F(BoxSelect, CopyOfALiftFollowsTheBandsSize) {
    ImageControlEx& v = *window.view;
    v.SetMode(1);
    EXPECT_EQ(v.CopySelectionToClipboard(), 0); // no band shown
    Drag({250, 200}, {350, 300});
    ASSERT_TRUE(v.HasLiftedPart());
    window.band->SetPos({250, 200, 450, 300});
    ASSERT_EQ(v.CopySelectionToClipboard(), 1);
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.width(), 200);
    EXPECT_EQ(copied.height(), 100);
}

TEST_F(BoxSelect, TheBoxFollowsAZoom) {
    ImageControlEx& v = *window.view;
    v.SetMode(2);
    Drag({250, 200}, {350, 300});
    v.ZoomAt(2.0, {400, 300});
    uit::Render(window);
    const ui::Rect r = v.GetImageRect();
    EXPECT_EQ(r.GetWidth(), 800);
    EXPECT_EQ(window.band->GetPos(), (ui::Rect{r.left + 100, r.top + 100, r.left + 300, r.top + 300}));
    EXPECT_EQ(v.GetBoxInImage(), cv::Rect(50, 50, 100, 100));
}

TEST_F(BoxSelect, TheBoxStaysOnThePictureWhenTheViewChangesSize) {
    ImageControlEx& v = *window.view;
    v.SetMode(2);
    Drag({250, 200}, {350, 300});
    ASSERT_EQ(v.GetBoxInImage(), cv::Rect(50, 50, 100, 100));
    // The view becomes smaller: the picture is fitted and placed anew, the box follows it.
    window.SetWindowPos(0, 0, 500, 300);
    uit::RunUntilIdle();
    uit::Render(window);
    const ui::Rect r = v.GetImageRect();
    EXPECT_LT(r.GetWidth(), 400);
    const cv::Rect box = v.GetBoxInImage();
    EXPECT_NEAR(box.x, 50, 2);
    EXPECT_NEAR(box.y, 50, 2);
    EXPECT_NEAR(box.width, 100, 2);
}

TEST_F(BoxSelect, CornerMarkersSitOnTheBoxCornersAndNeedASideOf34) {
    ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_SOURCE_DIR) + "/skin/Language_Other");
    ImageControlEx& v = *window.view;
    v.CreateCornerButtons();
    ui::CContainerUI* frame = v.GetCornerFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->IsVisible());
    v.SetMode(2);
    struct Case {
        ui::Rect box;
        bool shown;
    };
    const Case cases[] = {{{250, 200, 350, 300}, true},  {{250, 200, 284, 300}, true},
                          {{250, 200, 283, 300}, false}, {{250, 200, 350, 233}, false},
                          {{250, 200, 254, 300}, false}, {{300, 250, 500, 420}, true}};
    for (const Case& c : cases) {
        window.band->SetVisible(true);
        window.band->SetPos(c.box);
        QImage shot = uit::Render(window);
        ASSERT_EQ(frame->IsVisible(), c.shown) << c.box.right << "," << c.box.bottom;
        if (!c.shown)
            continue;
        const ui::Rect& b = c.box;
        EXPECT_EQ(frame->GetPos(), (ui::Rect{b.left - 5, b.top - 4, b.right + 6, b.bottom + 6}));
        // Each marker hugs its corner of the box: the markers are 23 x 23, inside the frame.
        const ui::Rect expected[4] = {{b.left - 5, b.top - 4, b.left + 18, b.top + 19},
                                      {b.right - 19, b.top - 4, b.right + 4, b.top + 19},
                                      {b.left - 5, b.bottom - 19, b.left + 18, b.bottom + 4},
                                      {b.right - 19, b.bottom - 19, b.right + 4, b.bottom + 4}};
        const char* names[4] = {"LefTop_Pic", "RightTop_Pic", "LefBottom_Pic", "RightBottom_Pic"};
        for (int i = 0; i < 4; ++i) {
            ui::CControlUI* marker = frame->FindSubControl(names[i]);
            ASSERT_NE(marker, nullptr) << names[i];
            EXPECT_EQ(marker->GetPos(), expected[i]) << names[i] << " box " << b.right;
        }
        // The markers' orange is painted at the four corners, just outside the band.
        shot = uit::Render(window);
        auto orange = [&](int x, int y) {
            const QRgb p = shot.pixel(x, y);
            return qRed(p) > 200 && qGreen(p) > 130 && qGreen(p) < 190 && qBlue(p) < 60;
        };
        EXPECT_TRUE(orange(b.left - 1, b.top + 12));
        EXPECT_TRUE(orange(b.right + 1, b.top + 12));
        EXPECT_TRUE(orange(b.left + 12, b.bottom + 1));
        EXPECT_TRUE(orange(b.right - 12, b.bottom + 1));
    }
    // The box closes: the markers go with it. Removing them drops the frame from the view.
    v.CloseSelectBox();
    EXPECT_FALSE(frame->IsVisible());
    const int children = v.GetCount();
    v.RemoveCornerButtons();
    EXPECT_EQ(v.GetCornerFrame(), nullptr);
    EXPECT_EQ(v.GetCount(), children - 1);
    ui::CPaintManagerUI::SetResourcePath({});
}

TEST_F(BoxSelect, ThePressOnACornerUnderItsMarkerStillSizesTheBand) {
    ImageControlEx& v = *window.view;
    v.CreateCornerButtons();
    v.SetMode(2);
    Drag({250, 200}, {400, 350});
    ASSERT_TRUE(v.GetCornerFrame()->IsVisible());
    // The bottom-right corner lies under its marker; the band, not the marker, takes the drag.
    Drag({397, 347}, {447, 377});
    EXPECT_EQ(window.band->GetPos(), (ui::Rect{250, 200, 447, 377}));
}
