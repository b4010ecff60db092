// The crop frame of the preview control under the mouse: the parts a point grabs in both modes, the
// resize limits, a frame drawn on the picture, the end of a drag told to the owner, the handles, and
// the cut lines the control hands to the view around it.
#include "common/CustomMessages.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx2.h"
#include "view/RubberBandControl.h"
#include "view/VerLayoutUIProCut.h"

#include "UiTestHarness.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <tuple>

#include <QColor>
#include <QImage>

namespace {

namespace uit = ui::testing;

// The panel sits in a crop view, as in the crop windows' skins.
constexpr const char* kCropViewSkin =
    R"(<Window size="600,400"><VerLayoutUIProCut name="view" bkcolor="#FF1F2329">)"
    R"(<HorizontalLayout name="panel"/></VerLayoutUIProCut></Window>)";

class FrameTestWindow : public ui::WindowImplBase {
public:
    // The window keeps the skin pointer without copying the text, so the string has to outlive the
    // window; the literals used in this file do. A null skin gives the plain container panel.
    explicit FrameTestWindow(const char* skin = nullptr)
        : m_skin(skin != nullptr
                     ? skin
                     : R"(<Window size="600,400"><Container name="panel" bkcolor="#FF1F2329"/></Window>)") {}
    std::string GetSkinFile() override { return ""; }
    // The builder asks here for tags it is given by the skin; the crop view's class is made for
    // its own name, and other names get nullptr.
    ui::CControlUI* CreateControl(const std::string& cls) override {
        return cls == "VerLayoutUIProCut" ? new DuiLib::CVerLayoutUIProCut : nullptr;
    }
    std::string GetWindowClassName() const override { return "FrameTestWindow"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(m_skin, this, &m_pm));
        control = new ImageControlEx2(ImageControlEx2::OwnerKind::ProCut, this);
        control->SetFloat(true);
        // The dialog must be attached before this line, since the panel is looked up by name in
        // the paint manager. Both skins name their container "panel" for that reason.
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        band = new RubberBandControl;
        band->SetFloat(true);
        band->SetAttribute("bordersize", "1");
        band->SetAttribute("bordercolor", "#FF808080");
        // The band reports to this window, where HandleCustomMessage counts the ends of drags.
        // Without it dragEnds would stay 0 in the tests that drag.
        band->SetNotifyWnd(GetHWND(), WM_RUBBERBAND_CHANGED);
        control->Add(band);
        control->SetCropBand(band);
        control->m_bFrameEditing = 1;
        return 0;
    }
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        // Band messages with another code are marked handled as well but leave the counter alone,
        // so dragEnds holds finished drags and not the changes on the way.
        if (msg == WM_RUBBERBAND_CHANGED) {
            if (l == RubberBandControl::kCodeDragEnd)
                ++dragEnds;
            handled = true;
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
    ImageControlEx2* control = nullptr;
    RubberBandControl* band = nullptr;
    int dragEnds = 0;

private:
    const char* m_skin;
};

// The control shows a 2000 x 1000 page at 0.2 on (50, 50, 450, 250); the frame starts at
// (100, 80, 300, 180).
struct CropFrame : ::testing::Test {
    explicit CropFrame(const char* skin = nullptr) : window(skin) {}
    leafscan::testing::ScopedTestHome home;
    FrameTestWindow window;
    static constexpr ui::Rect kControl{50, 50, 450, 250};
    static constexpr ui::Rect kFrame{100, 80, 300, 180};
    // The order matters: the window is sized and the page loaded, a render lays the controls out,
    // and only then are the control and the band put on their fixed rectangles, so that the layout
    // does not move them afterwards. The counter is zeroed last, after pending events have run, so
    // that a test counts its own drags.
    void SetUp() override {
        uit::EnsureApplication();
        ASSERT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_FRAME, 0), nullptr);
        window.SetWindowPos(0, 0, 600, 400);
        uit::RunUntilIdle();
        const std::string page = (home.root() / "page.jpg").string();
        cv::imwrite(page, cv::Mat(1000, 2000, CV_8UC3, cv::Scalar(220, 220, 220)));
        window.control->SetImageFile(page, 400, 200);
        static_cast<ui::CControlUI*>(window.control)->SetFloatPos(kControl);
        window.GetPaintManagerUI().NeedUpdate();
        uit::Render(window);
        window.control->SetPos(kControl);
        window.band->SetPos(kFrame);
        uit::RunUntilIdle();
        window.dragEnds = 0;
    }
    void TearDown() override { window.DestroyWindow(); }
    // The pointer goes through the midpoint before the end, so the control sees two moves with the
    // button down. Pending events are run before returning, so positions and counters can be
    // checked at once.
    void Drag(ui::Point from, ui::Point to) {
        uit::MouseMove(window, from);
        uit::MouseDown(window, from);
        uit::MouseMove(window, {(from.x + to.x) / 2, (from.y + to.y) / 2});
        uit::MouseMove(window, to);
        uit::MouseUp(window, to);
        uit::RunUntilIdle();
    }
};

TEST_F(CropFrame, APointGrabsTheNearestPartOfTheFrame) {
    struct Row {
        const char* what;
        bool edgeOnly;
        std::uint16_t mask;
        ui::Point pt;
        int code;
    };
    // The mask bits are 1 top, 2 bottom, 4 left and 8 right. In frame mode a point 8 pixels left
    // of the left edge at mid-height misses while 2 pixels hits, yet a corner still takes a point
    // 8 away. In edge-only mode the same 8 pixels hit, and a line counts along its whole length:
    // (303, 60) lies above the frame and still takes the right line.
    const Row rows[] = {
        {"8 left of and 5 above the top-left corner", false, 15, {92, 75}, ImageControlEx2::kHitTopLeft},
        {"top-right corner", false, 15, {305, 84}, ImageControlEx2::kHitTopRight},
        {"bottom-right corner", false, 15, {300, 180}, ImageControlEx2::kHitBottomRight},
        {"bottom-left corner", false, 15, {96, 186}, ImageControlEx2::kHitBottomLeft},
        {"8 left of the left edge at mid-height: outside the growth", false, 15, {92, 130}, 0},
        {"2 left of the left edge", false, 15, {98, 130}, ImageControlEx2::kHitLeft},
        {"just inside the right edge", false, 15, {295, 130}, ImageControlEx2::kHitRight},
        {"top edge", false, 15, {200, 82}, ImageControlEx2::kHitTop},
        {"bottom edge", false, 15, {200, 182}, ImageControlEx2::kHitBottom},
        {"inside", false, 15, {200, 130}, ImageControlEx2::kHitInside},
        {"far outside", false, 15, {400, 230}, 0},
        {"edge only: 8 left of the left edge far below the frame",
         true,
         4,
         {92, 240},
         ImageControlEx2::kHitLeft},
        {"edge only, left line only: the right edge is no line", true, 4, {300, 130}, 0},
        {"edge only, right line only", true, 8, {303, 60}, ImageControlEx2::kHitRight},
        {"edge only, right line only: the left edge is no line", true, 8, {100, 130}, 0},
        {"edge only: no inside", true, 15, {200, 130}, 0},
        {"edge only, top and bottom lines", true, 3, {420, 178}, ImageControlEx2::kHitBottom},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Mode and mask are set for each row because the control and band are shared by all of
        // them.
        window.band->SetEdgeOnly(row.edgeOnly ? 1 : 0);
        window.control->SetCutLineMask(row.mask);
        EXPECT_EQ(window.control->HitTestFrame(row.pt.x, row.pt.y), row.code);
    }
    window.control->m_bInteractive = 0;
    EXPECT_EQ(window.control->HitTestFrame(200, 130), 0) << "a running batch leaves the frame alone";
}

TEST_F(CropFrame, AResizeStaysInsideTheControlLessTheMargin) {
    window.control->SetFrameMargin(5);
    struct Row {
        int code;
        ui::Point pt;
        ui::Rect expected;
    };
    // With a margin of 5 the control's (50, 50, 450, 250) leaves 55 to 445 across and 55 to 245
    // down, so a right edge pulled to 1000 stops at 445. Side codes use one coordinate of the
    // point; the 0 given for the other has no effect. The inside code returns the frame as it is.
    const Row rows[] = {
        {ImageControlEx2::kHitRight, {1000, 0}, {100, 80, 445, 180}},
        {ImageControlEx2::kHitLeft, {20, 0}, {55, 80, 300, 180}},
        {ImageControlEx2::kHitTop, {0, 60}, {100, 60, 300, 180}},
        {ImageControlEx2::kHitBottom, {0, 400}, {100, 80, 300, 245}},
        {ImageControlEx2::kHitTopLeft, {120, 90}, {120, 90, 300, 180}},
        {ImageControlEx2::kHitBottomRight, {320, 200}, {100, 80, 320, 200}},
        {ImageControlEx2::kHitBottomLeft, {90, 200}, {90, 80, 300, 200}},
        {ImageControlEx2::kHitTopRight, {310, 70}, {100, 70, 310, 180}},
        // Past the opposite edge the rectangle turns over (the caller normalises it).
        {ImageControlEx2::kHitLeft, {350, 0}, {350, 80, 300, 180}},
        {ImageControlEx2::kHitInside, {10, 10}, {100, 80, 300, 180}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // ResizeFrame gives back the new rectangle without moving the band: the rows all start
        // from (100, 80, 300, 180) although the band is not reset between them.
        EXPECT_EQ(window.control->ResizeFrame(row.code, row.pt.x, row.pt.y), row.expected);
    }
}

TEST_F(CropFrame, DraggingAnEdgeFromOutsideTheFrameResizesItAndTellsTheOwnerOnce) {
    // The press is 3 pixels outside the edge, and the edge still ends on the pointer's x of 70,
    // not at 73. The pointer's change in y has no effect on a side edge.
    Drag({97, 130}, {70, 140});
    EXPECT_EQ(window.band->GetPos(), (ui::Rect{70, 80, 300, 180}));
    EXPECT_EQ(window.dragEnds, 1);
    // Beyond the picture the edge stops at its edge.
    Drag({67, 130}, {10, 130});
    EXPECT_EQ(window.band->GetPos(), (ui::Rect{50, 80, 300, 180}));
    EXPECT_EQ(window.dragEnds, 2);
}

TEST_F(CropFrame, InEdgeOnlyModeOnlyTheMaskedLineMovesFromAnywhereAcrossTheView) {
    window.band->SetEdgeOnly(1);
    window.control->SetCutLineMask(4);
    // The mask 4 leaves the left line alone movable. This drag therefore neither moves the band
    // nor counts as a finished drag, which is why dragEnds is 1 and not 2 after the next one.
    Drag({305, 240}, {350, 240});
    EXPECT_EQ(window.band->GetPos(), kFrame) << "the right edge is no cut line here, and no frame is drawn";
    Drag({95, 240}, {150, 230});
    EXPECT_EQ(window.band->GetPos(), (ui::Rect{150, 80, 300, 180}));
    EXPECT_EQ(window.dragEnds, 1);
}

TEST_F(CropFrame, AFrameIsDrawnFromThePressToThePointerAtLeast100PixelsEachWay) {
    struct Row {
        const char* what;
        ui::Point from, to;
        ui::Rect expected;
    };
    window.band->SetPos({60, 200, 80, 220});
    // The press point is where the frame starts and 100 is the least size each way. In the first
    // row 320 to 360 is only 40 wide, so the left side becomes 360 - 100 = 260. In the second, 120
    // - 100 = 20 would lie left of the control's 50, so the frame keeps 100 and runs to 200
    // instead.
    const Row rows[] = {
        {"40 wide with room on the left ends at the moving corner",
         {320, 100},
         {360, 220},
         {260, 100, 360, 220}},
        {"no room on the left grows to the right", {100, 60}, {120, 240}, {100, 60, 200, 240}},
        {"dragged up and left", {400, 240}, {200, 120}, {200, 120, 400, 240}},
        {"clamped to the picture", {300, 100}, {590, 390}, {300, 100, 450, 250}},
        {"a small pull near the bottom-right corner", {440, 240}, {445, 245}, {345, 145, 445, 245}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The band is parked as a small square at the lower left before each row, so that the
        // press lands on free picture and starts a new frame instead of grabbing the old one.
        window.band->SetPos({60, 200, 80, 220});
        window.dragEnds = 0;
        Drag(row.from, row.to);
        EXPECT_EQ(window.band->GetPos(), row.expected);
        EXPECT_EQ(window.dragEnds, 1);
    }
    // A press without a move draws nothing and tells nothing.
    window.band->SetPos(kFrame);
    window.dragEnds = 0;
    uit::MouseDown(window, {400, 230});
    uit::MouseUp(window, {400, 230});
    uit::RunUntilIdle();
    EXPECT_EQ(window.band->GetPos(), kFrame);
    EXPECT_EQ(window.dragEnds, 0);
    // Nothing while a batch runs.
    window.control->m_bInteractive = 0;
    Drag({320, 100}, {420, 220});
    EXPECT_EQ(window.band->GetPos(), kFrame);
}

TEST_F(CropFrame, RequestSixPlacesTheBandInsideTheMarginLessTheDrawnInsets) {
    window.control->SetFrameMargin(4);
    window.control->SetRenderRequest(6);
    uit::Render(window);
    // The control's rectangle less the margin of 4 on each side: 50 + 4 = 54 and 450 - 4 = 446
    // across, 54 and 246 down.
    EXPECT_EQ(window.band->GetPos(), (ui::Rect{54, 54, 446, 246})) << "all insets 0";
    EXPECT_EQ(window.control->GetBandOffset(), ui::Rect{});
    window.band->SetPos({60, 200, 80, 220});
    Drag({120, 80}, {300, 200});
    EXPECT_EQ(window.band->GetPos(), (ui::Rect{120, 80, 300, 200}));
    // Each inset is how far the drawn frame's side lies inside the placed rectangle, negated: 54 -
    // 120 = -66, 54 - 80 = -26, 300 - 446 = -146 and 200 - 246 = -46.
    EXPECT_EQ(window.control->GetBandOffset(), (ui::Rect{-66, -26, -146, -46}));
    // Moving the band by SetPos leaves the stored insets alone, so the next request puts it back
    // at 54 + 66 = 120 on the left and 446 - 146 = 300 on the right.
    window.band->SetPos({60, 60, 90, 90});
    window.control->SetRenderRequest(6);
    uit::Render(window);
    EXPECT_EQ(window.band->GetPos(), (ui::Rect{120, 80, 300, 200})) << "placed again from the insets";
}

TEST_F(CropFrame, HandlesAreDrawnForTheirFlagsOnly) {
    EXPECT_TRUE(window.control->HandleRects().empty());
    QImage shot = uit::Render(window);
    EXPECT_NE(shot.pixelColor(101, 81).red(), 0xFF);
    window.control->SetHandleFlags(0x10 | 0x80 | 4);
    // The handles sit on the frame (100, 80, 300, 180): six pixels square at the top-left and
    // bottom-right corners, five at the middle of the left side, where y is 130.
    const std::vector<ui::Rect> expected{{98, 78, 104, 84}, {98, 127, 103, 132}, {296, 176, 302, 182}};
    std::vector<ui::Rect> rects = window.control->HandleRects();
    // The order in which HandleRects lists them is not part of the check. Two rectangles share the
    // left value 98, so the top decides between them.
    std::sort(rects.begin(), rects.end(), [](const ui::Rect& a, const ui::Rect& b) {
        return std::tie(a.left, a.top) < std::tie(b.left, b.top);
    });
    EXPECT_EQ(rects, expected);
    shot = uit::Render(window);
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromUtf8(out) + "/CropFrame.png");
    // The pixel lies on the left border of the top-left handle, two pixels outside the frame, so
    // the band's own grey border cannot be what is seen.
    const QColor orange = shot.pixelColor(98, 81);
    EXPECT_EQ(orange.red(), 0xFF);
    EXPECT_GT(orange.green(), 0x80);
    EXPECT_LT(orange.blue(), 0x40);
}

} // namespace

namespace {

// Runs the same set-up with the skin that puts the panel inside the crop view, since the plain
// container skin has no view to hand lines to.
struct CropCutLines : CropFrame {
    CropCutLines() : CropFrame(kCropViewSkin) {}
    DuiLib::CVerLayoutUIProCut* View() { return uit::FindAs<DuiLib::CVerLayoutUIProCut>(window, "view"); }
    // Black and white pixels on a column of the view below the control, where only a cut line
    // can put them.
    std::pair<int, int> DashesBelowControlAt(const QImage& shot, int x) {
        int black = 0, white = 0;
        // Starts five pixels below the control, at y = 255, and covers 140 rows. The view's
        // background has a lightness of (41 + 31) / 2 = 36, so it counts as neither black nor
        // white.
        for (int y = kControl.bottom + 5; y < 395; ++y) {
            const QColor c = shot.pixelColor(x, y);
            black += c.lightness() < 10;
            white += c.lightness() > 245;
        }
        return {black, white};
    }
};

// The view (0, 0, 600, 400) around the control gets the frame's masked edges as lines across it:
// top, bottom, left, right in that order, the rest of the four empty; mask 0 none.
TEST_F(CropCutLines, TheControlHandsTheMaskedEdgesToTheView) {
    ASSERT_NE(View(), nullptr);
    const ui::Rect none{};
    const ui::Rect top{0, 80, 600, 80}, bottom{0, 180, 600, 180}, left{100, 0, 100, 400},
        right{300, 0, 300, 400};
    struct Row {
        std::uint16_t mask;
        std::vector<ui::Rect> lines;
    };
    // The lines are packed to the front: mask 1 | 8 gives top and right in the first two places
    // and two empty rectangles after them. Mask 0 gives an empty list, not four empty rectangles.
    const Row rows[] = {
        {15, {top, bottom, left, right}},
        {4, {left, none, none, none}},
        {8, {right, none, none, none}},
        {1 | 8, {top, right, none, none}},
        {0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mask);
        window.control->SetCutLineMask(row.mask);
        const QImage shot = uit::Render(window);
        EXPECT_EQ(View()->GetCutLines(), row.lines);
        // Column 100 is where the left line runs, so dashes may appear there just for the masks
        // that hold bit 4. Both colours have to show in more than 20 of the 140 rows.
        const auto [black, white] = DashesBelowControlAt(shot, 100);
        const bool leftLine = (row.mask & 4) != 0;
        EXPECT_EQ(black > 20 && white > 20, leftLine) << black << " black, " << white << " white";
        if (row.mask == 4 && std::getenv("LEAFSCAN_SHOT_DIR"))
            shot.save(QString::fromUtf8(std::getenv("LEAFSCAN_SHOT_DIR")) + "/CropCutLines.png");
    }
}

// The lines follow the frame: they move with a drag, go while the frame is hidden or a run has
// the control inert, and come back with it.
TEST_F(CropCutLines, TheLinesFollowTheFrameAndGoWithIt) {
    window.control->SetCutLineMask(4);
    uit::Render(window);
    ASSERT_EQ(View()->GetCutLines().at(0), (ui::Rect{100, 0, 100, 400}));
    Drag({97, 130}, {70, 140});
    uit::Render(window);
    EXPECT_EQ(View()->GetCutLines().at(0), (ui::Rect{70, 0, 70, 400}));
    window.band->SetVisible(false);
    uit::Render(window);
    EXPECT_TRUE(View()->GetCutLines().empty());
    // The frame is shown again before the control is made inert, so the missing lines can be put
    // down to m_bInteractive and not to the hidden band.
    window.band->SetVisible(true);
    window.control->m_bInteractive = 0;
    uit::Render(window);
    EXPECT_TRUE(View()->GetCutLines().empty());
    window.control->m_bInteractive = 1;
    // m_bInteractive is set as a plain member, so the repaint that hands the lines over again is
    // asked for here.
    window.control->Invalidate();
    uit::Render(window);
    EXPECT_EQ(View()->GetCutLines().size(), 4u);
}

} // namespace
