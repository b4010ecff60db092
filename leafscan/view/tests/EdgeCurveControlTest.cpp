// The edge-curve view: redraw by clicks, dragging, restoring, and the edge flatten preview and save.
#include "UiTestHarness.h"
#include "core/ImgSize.h"
#include "core/ModelTables.h"
#include "core/PageList.h"
#include "core/SharedValues.h"
#include "core/WorkFolders.h"
#include "dialogs/MsgDialog.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/ScopedTestHome.h"
#include "scan/PageOperations.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/CorrectionControls.h"

#include <common/EdgeCurveInfo.h>
#include <gtest/gtest.h>
#include <pagecraft/KpRecords.h>
#include <pagecraft/Pagecraft.h>

#include "booksim/SceneRenderer.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace uit = ui::testing;
namespace fs = std::filesystem;
using P = cv::Point2f;
using E = ImageControlEx4;

namespace {

// The panel fills (40, 40) - (760, 560) of an 800 x 600 window; the view sits 20 pixels inside it,
// at (60, 60) - (740, 540), so the pointer can leave the picture without leaving the panel.
class EdgeTestWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "EdgeTestWindow"; }
    // The two buttons are in the skin so that the enabled state can be read from them by name. The
    // dialog has to be attached before the control is added, since the panel is found through the
    // paint manager.
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="800,600"><HorizontalLayout inset="40,40,40,40" bkcolor="#FF1F2329">)"
            R"(<Container name="panel" inset="20,20,20,20"/>)"
            R"(<Button name="AucProcessPreViewBtn" float="true" pos="0,0,10,10"/>)"
            R"(<Button name="AucProcessSaveBtn" float="true" pos="10,0,20,10"/></HorizontalLayout></Window>)",
            this, &m_pm));
        control = new ImageControlEx4(this, pages);
        control->SetVisible(true);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        return 0;
    }
    PageList pages;
    ImageControlEx4* control = nullptr;
};

// Clearing the block first sets CPCnt to 0, which the loop then counts up, and leaves the unused
// slots zero. The library fills the dense points and their count from the control points.
void SetCurve(EdgeCurveBlock& b, std::initializer_list<P> points) {
    std::memset(&b, 0, sizeof b);
    for (const P& p : points)
        b.CPts[b.CPCnt++] = {p.x, p.y};
    KP_GetCurveFromCtrlPoints(b.CPts, b.CPCnt, b.Pts, &b.Cnt);
}

using EdgeInfoPtr = std::unique_ptr<EdgeCurveInfo>;

// A line is stored as x and y of the first end, then x and y of the second, so index 3 is the y of
// the second end.
void SetLine(float* line, P a, P b) {
    line[0] = a.x;
    line[1] = a.y;
    line[2] = b.x;
    line[3] = b.y;
}

// Lines and curves of a spread in picture pixels of a 680 x 480 fitted picture.
std::unique_ptr<EdgeCurveInfo> SpreadEdges() {
    auto e = std::make_unique<EdgeCurveInfo>();
    // The tests compare whole structures with memcmp, so the slots that no line or curve fills
    // need a fixed value too.
    std::memset(e.get(), 0, sizeof(EdgeCurveInfo));
    SetLine(e->Line0, {20, 20}, {20, 460});
    SetLine(e->Line1, {340, 20}, {340, 460});
    SetLine(e->Line2, {660, 20}, {660, 460});
    // These curve ends lie near the line ends but not on them: the left line starts at (20, 20)
    // and this curve at (20, 30). A dragged end therefore has nothing joined to it; the test of
    // joined corners sets curves of its own.
    SetCurve(e->LT, {{20, 30}, {180, 40}, {330, 30}});
    SetCurve(e->RT, {{350, 30}, {500, 40}, {660, 30}});
    SetCurve(e->LB, {{20, 450}, {180, 440}, {330, 450}});
    SetCurve(e->RB, {{350, 450}, {500, 440}, {660, 450}});
    return e;
}

// A file that cannot be opened reads as an empty string.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Whether the pixel shows the overlay's orange-blue colour over the grey picture.
bool Drawn(const cv::Mat& m, int x, int y) {
    // The channels are in the order blue, green, red, so this asks for strong red and little blue.
    // The plain picture at 90 in each channel fails on red. The matrix is indexed by row first,
    // hence y before x.
    const cv::Vec3b v = m.at<cv::Vec3b>(y, x);
    return v[2] > 150 && v[0] < 80;
}

struct EdgeFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    EdgeTestWindow window;
    std::vector<std::string> messages;
    void SetUp() override {
        uit::EnsureApplication();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        ASSERT_NE(window.Create(nullptr, "edges", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 800, 600), nullptr);
        uit::RunUntilIdle();
        // A message box is noted and closed with OK as soon as it is shown, so a test does not
        // wait for a user and can check afterwards which texts came up.
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            messages.push_back(box.text);
            box.Close(kMsgResultOk);
        };
        auto lock = window.pages.Hold();
        window.pages.Records().clear();
    }
    void TearDown() override {
        // The hook captures this fixture but is not a member of it, so it has to be taken out
        // before the fixture goes away. The resource path is reset for the same reason: it is set
        // on the class and would carry over to later tests.
        CMsgDialog::ShownHook() = nullptr;
        ui::CPaintManagerUI::SetResourcePath({});
        auto lock = window.pages.Hold();
        window.pages.Records().clear();
    }
    E& C() { return *window.control; }
    bool Enabled(const char* name) { return window.GetPaintManager()->FindControl(name)->IsEnabled(); }
    // A 1360 x 960 spread fitted to 680 x 480 (scale 0.5), shown one screen pixel per picture pixel.
    std::string source;
    // Brings the control to a known state and may be called again within a test to start afresh. A
    // failed ASSERT in here leaves this helper, not the test that called it.
    void Enter() {
        source = (env.root() / "spread.jpg").string();
        ASSERT_TRUE(cv::imwrite(source, cv::Mat(960, 1360, CV_8UC3, cv::Scalar(90, 90, 90))));
        C().EnterEdgeEditing(0, source, (env.root() / "page.jpg").string(), 680, 480);
        ASSERT_FLOAT_EQ(C().GetFitScale(), 0.5F);
        const auto e = SpreadEdges();
        // Whatever was detected on the plain grey picture is replaced, both as the working edges
        // and as the detected ones. Setting both makes a restore return to these known values.
        C().Edges() = *e;
        C().SetDetectedEdges(*e);
        C().DrawEdgeCurves();
        uit::Render(window);
        ASSERT_EQ(C().GetPos(), (ui::Rect{60, 60, 740, 540}));
        // The scale depends on the control's place on the screen, so it is updated after the
        // render has laid the window out.
        C().UpdateScale();
        ASSERT_FLOAT_EQ(C().GetScaleX(), 1.0F);
    }
    // Picture pixels map one to one to the screen with an offset of 60, the fraction cut off: (20,
    // 30) becomes (80, 90).
    static ui::Point Screen(P p) { return {60 + static_cast<int>(p.x), 60 + static_cast<int>(p.y)}; }
    void Click(P p) {
        uit::MouseDown(window, Screen(p));
        uit::MouseUp(window, Screen(p));
    }
    // The starting point is in picture pixels and the points on the way are in screen pixels, so
    // that a drag can be led outside the picture. The button is released at the last of them.
    void Drag(P from, const std::vector<ui::Point>& through) {
        uit::MouseMove(window, Screen(from));
        uit::MouseDown(window, Screen(from));
        ui::Point last = Screen(from);
        for (ui::Point q : through) {
            uit::MouseMove(window, q);
            last = q;
        }
        uit::MouseUp(window, last);
    }
};

} // namespace

using EdgeCurveControl = EdgeFixture;

TEST_F(EdgeCurveControl, RedrawByClicksFitsFromTheSecondAndStopsAtFifteen) {
    Enter();
    C().SelectItem(E::kTopLeft);
    // Deleting a curve empties it and leaves it waiting for clicks. Both buttons go off until the
    // new curve has enough points.
    C().DeleteSelectedItem();
    EXPECT_EQ(C().GetRedrawItem(), E::kTopLeft);
    EXPECT_EQ(C().Edges().LT.CPCnt, 0);
    EXPECT_EQ(C().Edges().LT.Cnt, 0);
    EXPECT_FALSE(Enabled("AucProcessPreViewBtn"));
    EXPECT_FALSE(Enabled("AucProcessSaveBtn"));
    for (int k = 1; k <= 16; ++k) {
        // The points advance by 20 and alternate between y 66 and 60: the first is (40, 66), the
        // second (60, 60). The sixteenth click comes after the redraw has ended at fifteen and
        // must add nothing.
        const P p(20.0F + 20.0F * static_cast<float>(k), 60.0F + static_cast<float>(k % 2) * 6.0F);
        Click(p);
        const EdgeCurveBlock& b = C().Edges().LT;
        EXPECT_EQ(b.CPCnt, std::min(k, 15)) << k;
        EXPECT_EQ(b.Cnt > 0, k >= 2) << k;
        // The thresholds differ: a curve exists and the edges count as modified from the second
        // point, while the buttons come back with the third.
        EXPECT_EQ(C().IsModified(), k >= 2 ? 1 : 0) << k;
        EXPECT_EQ(Enabled("AucProcessPreViewBtn"), k >= 3) << k;
        EXPECT_EQ(Enabled("AucProcessSaveBtn"), k >= 3) << k;
        EXPECT_EQ(C().GetRedrawItem(), k >= 15 ? 0 : E::kTopLeft) << k;
        // (45, 66) is five pixels right of the first point, on its circle. (50, 63) is half way
        // between the first and second points, so it is coloured once a curve joins them.
        if (k == 1) {
            // Only the control point's circle, no curve yet.
            EXPECT_TRUE(Drawn(C().GetDisplayMat(), 45, 66));
            EXPECT_FALSE(Drawn(C().GetDisplayMat(), 50, 63));
        }
        if (k == 2)
            EXPECT_TRUE(Drawn(C().GetDisplayMat(), 50, 63) || Drawn(C().GetDisplayMat(), 50, 62));
    }
    // The other items are as they were.
    EXPECT_EQ(C().Edges().RT.CPCnt, 3);
    EXPECT_FLOAT_EQ(C().Edges().Line1[0], 340);
}

TEST_F(EdgeCurveControl, DragsClampToThePictureAndMoveWholeLines) {
    struct Row {
        const char* name;
        int item;
        P grab;
        std::vector<ui::Point> through; // screen points
        P first, second;                // expected: line ends, or the control point and (0, 0)
        int controlIndex;               // curve rows: the dragged control point
    };
    // Screen points become picture points by taking off 60: (755, 45) is (695, -15) and is clamped
    // to (680, 0). For the fold, grabbed at (340, 240) and released at (320, 270), the move is
    // (-20, 30): the ends go to (320, 50) and (320, 490), and the second is cut to 480.
    const Row rows[] = {
        {"curve point beyond the right and top",
         E::kTopRight,
         {500, 40},
         {{700, 50}, {755, 45}},
         {680, 0},
         {},
         1},
        {"curve point to the left and bottom",
         E::kBottomLeft,
         {20, 450},
         {{50, 540}, {45, 545}},
         {0, 480},
         {},
         0},
        {"line end", E::kLeftLine, {20, 460}, {{100, 400}, {90, 300}}, {20, 20}, {30, 240}, -1},
        // The middle of the fold moved 30 px down: each end is clamped on its own.
        {"whole line at the bottom",
         E::kMiddleLine,
         {340, 240},
         {{400, 300}, {380, 330}},
         {320, 50},
         {320, 480},
         -1},
        {"whole line at the right",
         E::kRightLine,
         {660, 200},
         {{700, 260}, {755, 290}},
         {680, 50},
         {680, 480},
         -1},
    };
    for (const Row& row : rows) {
        // Entering again gives each row the unchanged edges and a cleared modified flag.
        Enter();
        C().SelectItem(row.item);
        Drag(row.grab, row.through);
        EXPECT_EQ(C().IsModified(), 1) << row.name;
        EXPECT_EQ(C().GetDragItem(), 0) << row.name;
        EXPECT_EQ(C().GetDragIndex(), -1) << row.name;
        EdgeCurveInfo& e = C().Edges();
        if (row.controlIndex >= 0) {
            const EdgeCurveBlock& b = *E::BlockOf(e, row.item);
            EXPECT_FLOAT_EQ(b.CPts[row.controlIndex].x, row.first.x) << row.name;
            EXPECT_FLOAT_EQ(b.CPts[row.controlIndex].y, row.first.y) << row.name;
            // The curve follows the moved point.
            bool reaches = false;
            // The dense curve has no point known to correspond to the control point, so the check
            // looks for one that comes within two pixels of it.
            for (int i = 0; i < b.Cnt; ++i)
                reaches |= std::abs(b.Pts[i].x - row.first.x) < 2 && std::abs(b.Pts[i].y - row.first.y) < 2;
            EXPECT_TRUE(reaches) << row.name;
        } else {
            const float* line = E::LineOf(e, row.item);
            EXPECT_FLOAT_EQ(line[0], row.first.x) << row.name;
            EXPECT_FLOAT_EQ(line[1], row.first.y) << row.name;
            EXPECT_FLOAT_EQ(line[2], row.second.x) << row.name;
            EXPECT_FLOAT_EQ(line[3], row.second.y) << row.name;
        }
    }
    // A move outside the panel ends the drag; later moves change nothing.
    Enter();
    C().SelectItem(E::kTopLeft);
    uit::MouseMove(window, Screen({180, 40}));
    uit::MouseDown(window, Screen({180, 40}));
    uit::MouseMove(window, Screen({200, 60}));
    EXPECT_EQ(C().GetDragIndex(), 1);
    // x = 20 is left of the panel, which starts at 40. The control point stays at 200, where the
    // last move inside put it, and the later move to 250 finds no drag to continue.
    uit::MouseMove(window, {20, 100});
    EXPECT_EQ(C().GetDragItem(), 0);
    uit::MouseMove(window, Screen({250, 90}));
    uit::MouseUp(window, Screen({250, 90}));
    EXPECT_FLOAT_EQ(C().Edges().LT.CPts[1].x, 200);
}

// A detected edge is a dense curve with a sharp tip that its few control points cannot describe: a drag
// bends the curve between the dragged point's neighbours and keeps the detected shape elsewhere.
TEST_F(EdgeCurveControl, DraggedPointBendsTheCurveBetweenItsNeighbours) {
    Enter();
    EdgeCurveBlock& b = C().Edges().LT;
    std::memset(&b, 0, sizeof b);
    // One dense point per pixel column from 20 to 340, 321 in all. The height stays at 40 up to x
    // = 300 and then climbs 0.4 a pixel to 56 at x = 340, which is the sharp tip.
    for (int x = 20; x <= 340; ++x)
        b.Pts[b.Cnt++] = {static_cast<float>(x), 40.0F + 0.1F * static_cast<float>(std::max(0, x - 300)) * 4};
    // With one point per column starting at 20, the point for column x is at index x - 20, so the
    // control points lie exactly on the curve.
    for (int x : {20, 100, 180, 260, 340})
        b.CPts[b.CPCnt++] = b.Pts[x - 20];
    C().SetDetectedEdges(C().Edges());
    // b refers to the control's live edges, so the state before the drag has to be copied.
    const auto before = std::make_unique<EdgeCurveBlock>(b);
    C().SelectItem(E::kTopLeft);
    Drag({180, 40}, {Screen({180, 70}), Screen({180, 80})});
    ASSERT_FLOAT_EQ(b.CPts[2].y, 80);
    ASSERT_EQ(b.Cnt, before->Cnt);
    for (int i = 0; i < b.Cnt; ++i) {
        const float x = before->Pts[i].x;
        // The share of the move falls off in a straight line from the dragged point at 180 to its
        // neighbours at 100 and 260. At x = 140 it is (140 - 100) / 80 = 0.5, so a drag of 40
        // lifts the y there from 40 to 60.
        const float share = x <= 100 || x >= 260 ? 0.0F : x <= 180 ? (x - 100) / 80 : (260 - x) / 80;
        EXPECT_NEAR(b.Pts[i].y, before->Pts[i].y + 40 * share, 1e-3) << x;
        EXPECT_FLOAT_EQ(b.Pts[i].x, x);
    }
    // The tip at the right end is as detected; the first point follows the first control point fully.
    EXPECT_FLOAT_EQ(b.Pts[b.Cnt - 1].y, before->Pts[b.Cnt - 1].y);
    // The first control point has a neighbour on one side only. Index 40 is column 60, half way
    // from 20 to 100, so it takes half of the move of 10. The earlier drag had left this stretch
    // at 40.
    Drag({20, 40}, {Screen({20, 50})});
    EXPECT_FLOAT_EQ(b.Pts[0].y, 50);
    EXPECT_NEAR(b.Pts[40].y, 45, 1e-3); // half way to the next control point
    // Control points out of x order: the curve is fitted anew through them.
    std::swap(b.CPts[1], b.CPts[3]);
    // Copied after the swap, so the comparison below shows what the drag did to the dense points.
    const auto unordered = std::make_unique<EdgeCurveBlock>(b);
    Drag({340, 56}, {Screen({340, 30})});
    EXPECT_GT(b.Cnt, 1);
    // Not a bend: the curve left of the dragged point's neighbour changed too.
    EXPECT_NE(std::memcmp(b.Pts, unordered->Pts, 200 * sizeof(KP_Point2f)), 0);
    EXPECT_NE(std::memcmp(b.Pts, before->Pts, sizeof b.Pts), 0);
    EXPECT_FLOAT_EQ(b.CPts[4].y, 30);
}

// A point taken beside its centre moves by the pointer's way, not onto the pointer.
TEST_F(EdgeCurveControl, APointTakenBesideItsCentreKeepsItsOffset) {
    Enter();
    C().Edges().RT.CPts[1] = {500.25F, 40.5F};
    C().SelectItem(E::kTopRight);
    // The press is at (503, 42) and the release at (504, 62), a move of (1, 20). Added to (500.25,
    // 40.5) it gives (501.25, 60.5), so the fraction survives.
    Drag({503, 42}, {Screen({503, 52}), Screen({504, 62})});
    EXPECT_FLOAT_EQ(C().Edges().RT.CPts[1].x, 501.25F);
    EXPECT_FLOAT_EQ(C().Edges().RT.CPts[1].y, 60.5F);
    // Still clamped to the picture.
    C().SelectItem(E::kLeftLine);
    // The end at (20, 460) moves by (18, 38) to (38, 498), and its y is cut to the picture height
    // of 480.
    Drag({22, 457}, {Screen({40, 495})});
    EXPECT_FLOAT_EQ(C().Edges().Line0[2], 38);
    EXPECT_FLOAT_EQ(C().Edges().Line0[3], 480);
}

// The detection joins the curves' ends to the lines: a corner dragged keeps them joined.
TEST_F(EdgeCurveControl, ADraggedCornerKeepsTheLinesAndTheOtherCurveJoined) {
    Enter();
    EdgeInfoPtr e = SpreadEdges();
    // Here the curves start and end exactly on the upper ends of the lines: (340, 20) is shared by
    // this curve, the fold and the right curve, and (20, 20) by this curve and the left line.
    SetCurve(e->LT, {{20, 20}, {180, 40}, {340, 20}});
    SetCurve(e->RT, {{340, 20}, {500, 40}, {660, 20}});
    C().Edges() = *e;
    C().SelectItem(E::kTopLeft);
    // One drag has to move three things to (342, 28): the end of the selected curve, the upper end
    // of the fold and the start of the right curve.
    Drag({340, 20}, {Screen({341, 25}), Screen({342, 28})});
    EXPECT_FLOAT_EQ(C().Edges().LT.CPts[2].y, 28);
    EXPECT_FLOAT_EQ(C().Edges().Line1[0], 342);
    EXPECT_FLOAT_EQ(C().Edges().Line1[1], 28);
    EXPECT_FLOAT_EQ(C().Edges().Line1[3], 460); // the fold's other end stays
    EXPECT_FLOAT_EQ(C().Edges().RT.CPts[0].x, 342);
    EXPECT_FLOAT_EQ(C().Edges().RT.CPts[0].y, 28);
    // The right curve's dense points have to follow as well, not just its control point.
    EXPECT_NEAR(C().Edges().RT.Pts[0].y, 28, 1e-3);
    EXPECT_FLOAT_EQ(C().Edges().RT.CPts[2].y, 20);
    Drag({20, 20}, {Screen({20, 26})});
    EXPECT_FLOAT_EQ(C().Edges().Line0[1], 26);
    EXPECT_FLOAT_EQ(C().Edges().Line0[3], 460);
    // A point inside a curve, or an end away from every line, moves alone.
    Drag({180, 40}, {Screen({180, 45})});
    C().SelectItem(E::kBottomLeft);
    // This end is ten pixels from the fold's lower end at (340, 460), both across and down, and so
    // is not joined to it. The fold and the right curve's start at (350, 450) stay where they are.
    Drag({330, 450}, {Screen({330, 455})});
    EXPECT_FLOAT_EQ(C().Edges().LB.CPts[2].y, 455);
    EXPECT_FLOAT_EQ(C().Edges().Line1[3], 460);
    EXPECT_FLOAT_EQ(C().Edges().RB.CPts[0].y, 450);
}

TEST_F(EdgeCurveControl, NothingSelectedAndDisplayOnlyChangeNothing) {
    Enter();
    const auto before = std::make_unique<EdgeCurveInfo>(C().Edges());
    // No item: clicks and drags over points and lines change nothing.
    Drag({180, 40}, {Screen({200, 80})});
    Click({100, 100});
    Drag({340, 240}, {Screen({380, 250})});
    EXPECT_EQ(std::memcmp(before.get(), &C().Edges(), sizeof(EdgeCurveInfo)), 0);
    EXPECT_EQ(C().IsModified(), 0);
    // A selected curve without a pending redraw: a click beside its points adds nothing.
    C().SelectItem(E::kTopLeft);
    Click({100, 200});
    EXPECT_EQ(std::memcmp(before.get(), &C().Edges(), sizeof(EdgeCurveInfo)), 0);
    // Display only: the same drag is the container's.
    C().ResetEditState();
    EXPECT_EQ(C().GetEditMode(), 0);
    // Leaving the editing state drops the picture but not the edges, which the comparison after
    // the next drag relies on.
    EXPECT_TRUE(C().GetDisplayMat().empty());
    C().SetImageMat(cv::Mat(480, 680, CV_8UC3, cv::Scalar(9, 9, 9)));
    Drag({180, 40}, {Screen({200, 80})});
    EXPECT_EQ(std::memcmp(before.get(), &C().Edges(), sizeof(EdgeCurveInfo)), 0);
    EXPECT_EQ(C().GetImageWidth(), 680);
}

TEST_F(EdgeCurveControl, ClearAndRestoreByItem) {
    Enter();
    struct Row {
        int bit;
        bool clears;
    };
    // 3 is not an item: nothing is cleared and no redraw is pending.
    const Row rows[] = {{3, false}, {0, false}, {128, false}, {E::kRightLine, true}, {E::kBottomRight, true}};
    for (const Row& row : rows) {
        const auto before = std::make_unique<EdgeCurveInfo>(C().Edges());
        C().ClearEdge(row.bit);
        EXPECT_EQ(C().GetRedrawItem(), row.clears ? row.bit : 0) << row.bit;
        EXPECT_EQ(std::memcmp(before.get(), &C().Edges(), sizeof(EdgeCurveInfo)) != 0, row.clears) << row.bit;
        // Puts the cleared item back, so the next row starts from complete edges.
        C().RestoreDetectedEdges(0);
    }
    // A line with only its first end drawn has no body to grab and is restored when another item is
    // chosen.
    C().SelectItem(E::kLeftLine);
    C().ClearEdge(E::kLeftLine);
    // The first click after clearing sets the first end. The second end still holds zeros, which
    // means not drawn yet and not a point at the corner of the picture.
    Click({100, 30});
    EXPECT_FLOAT_EQ(C().Edges().Line0[0], 100);
    EXPECT_FLOAT_EQ(C().Edges().Line0[2], 0);
    EXPECT_EQ(C().GetRedrawItem(), E::kLeftLine);
    // On the straight line through the first end and (0, 0): a second end, not a body drag.
    Click({200, 60});
    EXPECT_FLOAT_EQ(C().Edges().Line0[2], 200);
    EXPECT_FLOAT_EQ(C().Edges().Line0[3], 60);
    EXPECT_EQ(C().GetRedrawItem(), 0);
    EXPECT_TRUE(Enabled("AucProcessSaveBtn"));
    C().ClearEdge(E::kLeftLine);
    Click({100, 30});
    // Choosing another item gives up the half-drawn line: the redraw ends and the detected line
    // from (20, 20) to (20, 460) comes back.
    C().SelectItem(E::kTopLeft);
    EXPECT_EQ(C().GetRedrawItem(), 0);
    EXPECT_FLOAT_EQ(C().Edges().Line0[0], 20);
    EXPECT_FLOAT_EQ(C().Edges().Line0[3], 460);
    // A curve left with one point is restored; one with two points keeps them.
    C().DeleteSelectedItem();
    Click({50, 50});
    C().SelectItem(E::kTopRight);
    EXPECT_EQ(C().Edges().LT.CPCnt, 3);
    C().SelectItem(E::kTopLeft);
    C().DeleteSelectedItem();
    Click({50, 50});
    // Two points are enough for a curve to be kept when the selection changes, though the preview
    // and the save ask for more.
    Click({150, 60});
    C().SelectItem(E::kTopRight);
    EXPECT_EQ(C().Edges().LT.CPCnt, 2);
    // Everything back: the flag too.
    EXPECT_EQ(C().IsModified(), 1);
    C().RestoreDetectedEdges(0);
    EXPECT_EQ(C().IsModified(), 0);
    EXPECT_EQ(C().Edges().LT.CPCnt, 3);
    // Delete does nothing for a line.
    C().SelectItem(E::kMiddleLine);
    C().DeleteSelectedItem();
    EXPECT_EQ(C().GetRedrawItem(), 0);
    EXPECT_FLOAT_EQ(C().Edges().Line1[0], 340);
}

TEST_F(EdgeCurveControl, CountsBeyondTheArraysStayInside) {
    Enter();
    auto e = SpreadEdges();
    // Counts past the arrays and below zero are given to both the working and the detected edges,
    // so that drawing, selecting and dragging all meet them.
    e->LT.Cnt = 100000;
    e->LT.CPCnt = 1000;
    e->RB.Cnt = -5;
    e->RB.CPCnt = -1;
    C().Edges() = *e;
    C().SetDetectedEdges(*e);
    C().SelectItem(E::kTopLeft);
    C().DrawEdgeCurves();
    Drag({180, 40}, {Screen({190, 50})});
    C().SelectItem(E::kBottomRight);
    Drag({500, 440}, {Screen({190, 50})});
    // The negative count is left as it was: the drag neither repairs it nor adds a point.
    EXPECT_EQ(C().Edges().RB.CPCnt, -1);
    // Redrawing a curve past its 40 slots stops at the array.
    C().SelectItem(E::kTopLeft);
    C().ClearEdge(E::kTopLeft);
    // Set after ClearEdge, so a redraw is pending while the slots are already full. The click then
    // finds no room, and the redraw ends instead of waiting for further points.
    C().Edges().LT.CPCnt = 40;
    Click({30, 100});
    EXPECT_EQ(C().Edges().LT.CPCnt, 40);
    EXPECT_EQ(C().GetRedrawItem(), 0);
    EXPECT_LE(C().Edges().LT.Cnt, KP_EDGE_CURVE_POINTS);
    EXPECT_GE(C().Edges().LT.Cnt, 0);
}

TEST_F(EdgeCurveControl, DetectionOnARenderedSpreadIsScaledToTheFit) {
    booksim::ensureGuiApplication();
    booksim::SceneOptions o;
    o.seed = 7;
    // This capture is taller in proportion than the 680 x 480 frame, so the height decides the
    // scale: 480 / 1020 is about 0.47, less than 680 / 1360 = 0.5.
    o.captureSize = cv::Size(1360, 1020);
    o.curvature = 1.0;
    o.figures = false;
    const booksim::RenderedScene scene = booksim::renderScene(o);
    const std::string path = (env.root() / "scene.jpg").string();
    ASSERT_TRUE(cv::imwrite(path, scene.capture));
    auto full = std::make_unique<EdgeCurveInfo>();
    std::memset(full.get(), 0, sizeof(EdgeCurveInfo));
    // The library is run directly on the same file to give the reference in source pixels. The
    // control's edges have to be these values times the fit scale.
    ASSERT_EQ(KP_DetectEdge4UnfoldPage(path.c_str(), full.get()), 0);
    C().EnterEdgeEditing(0, path, path, 680, 480);
    const float s = C().GetFitScale();
    EXPECT_FLOAT_EQ(s, std::min(680.0F / 1360, 480.0F / 1020));
    EXPECT_EQ(C().GetBaseMat().cols, static_cast<int>(1360 * s));
    for (int bit : {E::kTopLeft, E::kTopRight, E::kBottomLeft, E::kBottomRight}) {
        const EdgeCurveBlock& shown = *E::BlockOf(C().Edges(), bit);
        const EdgeCurveBlock& lib = *E::BlockOf(*full, bit);
        // The checks below read the second control point and the last dense point, so the loop
        // stops the test if the detection found too few.
        ASSERT_GE(shown.CPCnt, 3) << bit;
        EXPECT_EQ(shown.CPCnt, lib.CPCnt);
        EXPECT_FLOAT_EQ(shown.CPts[1].x, lib.CPts[1].x * s);
        EXPECT_FLOAT_EQ(shown.Pts[shown.Cnt - 1].y, lib.Pts[lib.Cnt - 1].y * s);
    }
    EXPECT_FLOAT_EQ(C().Edges().Line1[3], full->Line1[3] * s);
    // Right after entering, the working edges are an exact copy of the detected ones.
    EXPECT_EQ(std::memcmp(&C().Edges(), &C().DetectedEdges(), sizeof(EdgeCurveInfo)), 0);
    const QImage shot = uit::Render(window);
    if (const char* dir = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromStdString(std::string(dir) + "/edge_control.png"));
    // A missing file leaves no pictures.
    C().DetectEdgeCurves((env.root() / "missing.jpg").string());
    EXPECT_TRUE(C().GetBaseMat().empty());
    EXPECT_EQ(C().GetImageWidth(), -1);
}

namespace {

// A pair of page records over one spread; the flatten stand-in returns a 400 x 200 picture whose left
// 240 columns are blue and the rest red.
struct ManualEdgeFlattenFixture : EdgeFixture {
    std::string bases[2], targets[2];
    // The edges passed to each flatten call are copied here, so a test can check both how often
    // the library was asked and with what coordinates.
    std::vector<std::unique_ptr<EdgeCurveInfo>> calls;
    std::vector<KpProcessOptions> options;
    cv::Mat flatResult;
    int flatCode = 0;
    int splitColumn = 240;
    // Read when the fixture is built, before a test changes the globals, so that TearDown can put
    // them back.
    const int series = g_nSeries, model = g_nCurrentModel;
    void SetUp() override {
        EdgeFixture::SetUp();
        manualBefore = g_WorkFolders.manual;
        // The folder is named here but not created. ExpectNoWorkFiles later asks for it to exist
        // and be empty, so the save has to make it and then clear it.
        g_WorkFolders.manual = (env.root() / "manual").string();
        fs::create_directories(env.root() / "pages");
        flatResult = cv::Mat(200, 400, CV_8UC3, cv::Scalar(0, 0, 220));
        // Colours are in the order blue, green, red. The fold is put at column 240 and not in the
        // middle, so the halves differ in width as well as in colour: 240 against 160.
        flatResult(cv::Rect(0, 0, 240, 200)).setTo(cv::Scalar(220, 0, 0));
        Enter();
        std::vector<ImageItemInfo> pages;
        for (int i = 0; i < 2; ++i) {
            bases[i] = (env.root() / "pages" / ("base" + std::to_string(i) + ".jpg")).string();
            targets[i] = (env.root() / "pages" / ("page" + std::to_string(i) + ".jpg")).string();
            cv::imwrite(bases[i], cv::Mat(50, 60, CV_8UC3, cv::Scalar(1, 2, 3)));
            cv::imwrite(targets[i], cv::Mat(50, 60, CV_8UC3, cv::Scalar(4, 5, 6)));
            QuomScanExifInfo exif{};
            exif.ScanType = 1;
            exif.PageFlag_LR = i == 0 ? "L" : "R";
            // The block goes into the page files but not into the base files. A side text read
            // from a base after a save was therefore written by that save.
            EXPECT_TRUE(WriteQuomScanExifInfo(targets[i], exif));
            ImageItemInfo page;
            page.nScanStyle = 1;
            page.csSrc = source;
            page.csBase = bases[i];
            page.csDst = targets[i];
            page.nPagePairIndex = 5;
            page.bRight = i;
            page.nPageOrder = 1;
            page.bEdgeDewarp = 1;
            page.nWidth = 60;
            page.nHeight = 50;
            // A mode other than 0, so a test can tell whether a flatten was given the page's own
            // mode or had its colour handling turned off.
            page.options.ColorMode = 4;
            pages.push_back(page);
        }
        {
            // The braces give the lock back before the test goes on to call the control, which
            // works on the same records.
            auto lock = window.pages.Hold();
            window.pages.Records() = pages;
        }
        E::UnfoldByEdgeHook() = [this](const std::string& src, const std::string& second,
                                       const std::string& destination, const KpProcessOptions& o,
                                       const EdgeCurveInfo& edges, int& split) {
            EXPECT_EQ(src, source);
            calls.push_back(std::make_unique<EdgeCurveInfo>(edges));
            options.push_back(o);
            EXPECT_TRUE(second.empty()); // one flattened picture is enough
            // An empty result with code 0 plays a flatten that reports success but leaves no
            // picture to read. The split is set in either case.
            if (flatCode == 0 && !flatResult.empty())
                cv::imwrite(destination, flatResult);
            split = splitColumn;
            return flatCode;
        };
    }
    void TearDown() override {
        E::UnfoldByEdgeHook() = nullptr;
        g_WorkFolders.manual = manualBefore;
        g_nSeries = series;
        g_nCurrentModel = model;
        EdgeFixture::TearDown();
    }
    void Select(int index) {
        C().SetPageIndex(index);
        // The page index may lie past the two files, as in the row for an index outside the list.
        // The limit keeps the array access valid while the control still gets the outside index.
        C().SetTargetFile(targets[std::min(index, 1)]);
    }
    std::string Side(const std::string& path) {
        QuomScanExifInfo exif{};
        EXPECT_TRUE(ReadQuomScanExifInfo(path, exif)) << path;
        return exif.PageFlag_LR;
    }
    static char Half(const cv::Mat& picture) {
        if (picture.empty())
            return '?';
        const cv::Scalar m = cv::mean(picture);
        // The mean tells one half from a mix: the whole spread is 60 percent blue, which gives 220
        // * 0.6 = 132 for blue and 88 for red, so neither test passes and the answer is '?'.
        return m[0] > 150 && m[2] < 60 ? 'B' : m[2] > 150 && m[0] < 60 ? 'R' : '?';
    }
    static char HalfOf(const std::string& path) { return Half(cv::imread(path, cv::IMREAD_COLOR)); }
    std::vector<std::string> Snapshot() {
        return {Bytes(bases[0]), Bytes(targets[0]), Bytes(bases[1]), Bytes(targets[1])};
    }
    void ExpectOnlyPageFiles() {
        for (const auto& entry : fs::directory_iterator(env.root() / "pages")) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 asks whether the name starts with the text, so a working file
            // under another prefix is noticed.
            EXPECT_TRUE(name.rfind("base", 0) == 0 || name.rfind("page", 0) == 0) << name;
        }
    }
    void ExpectNoWorkFiles() {
        // ASSERT stops here if the folder is missing, since is_empty would throw on a path that
        // does not exist.
        ASSERT_TRUE(fs::is_directory(g_WorkFolders.manual));
        EXPECT_TRUE(fs::is_empty(g_WorkFolders.manual)) << g_WorkFolders.manual;
    }
    std::string manualBefore;
};

} // namespace

using ManualEdgeFlatten = ManualEdgeFlattenFixture;

TEST_F(ManualEdgeFlatten, PairGetsItsHalvesAndSideTextsByPageOrder) {
    struct Row {
        int order, current;
        char currentHalf;
        const char* currentSide;
        char partnerHalf;
        const char* partnerSide;
        int colorMode;
    };
    // The page order decides which half a record gets, and the record itself decides its side
    // text. With order 2, record 1 gets the blue left half and still carries "R", while record 0
    // gets the red half and carries "L".
    const Row rows[] = {{1, 0, 'B', "L", 'R', "R", 0},
                        {1, 1, 'R', "R", 'B', "L", 0},
                        {2, 1, 'B', "R", 'R', "L", 0},
                        {2, 0, 'R', "L", 'B', "R", GRAY}};
    for (const Row& row : rows) {
        const std::string name =
            "order " + std::to_string(row.order) + " record " + std::to_string(row.current);
        {
            auto lock = window.pages.Hold();
            for (ImageItemInfo& p : window.pages.Records())
                p.nPageOrder = row.order;
        }
        // The colour mode for the page file comes from the block already in it, not from the
        // record's options, so it is written into the file before the save.
        QuomScanExifInfo exif{};
        exif.ScanType = 1;
        exif.ColorMode = row.colorMode;
        ASSERT_TRUE(WriteQuomScanExifInfo(targets[row.current], exif));
        Select(row.current);
        calls.clear();
        options.clear();
        const ManualCorrectionResult r = C().SaveEdgeImage();
        ASSERT_EQ(r.status, 1) << name << r.message;
        // The result only says that the mode should end; FinishManualSave acts on it. The loop can
        // therefore save again from the same edges.
        EXPECT_TRUE(r.endsMode) << name;
        ASSERT_EQ(calls.size(), 1u) << name;
        // Source pixels for the library (the view shows the spread at half size), no colour there.
        EXPECT_FLOAT_EQ(calls[0]->Line1[0], 680) << name;
        // Fitted coordinates are divided by the scale of 0.5 on the way to the library: 460
        // becomes 920 here, and the control point at 500 becomes 1000.
        EXPECT_FLOAT_EQ(calls[0]->Line2[3], 920) << name;
        EXPECT_FLOAT_EQ(calls[0]->RT.CPts[1].x, 1000) << name;
        EXPECT_NEAR(calls[0]->LB.Pts[0].y, 900, 0.01) << name;
        // The records ask for mode 4, yet the flatten of a save gets 0, so that the base can keep
        // its colour while the page file is converted afterwards.
        EXPECT_EQ(options[0].ColorMode, 0) << name;
        const int partner = 1 - row.current;
        const cv::Mat current = cv::imread(targets[row.current], cv::IMREAD_COLOR);
        const cv::Vec3b px = current.at<cv::Vec3b>(100, 50);
        // A grey file read as colour has three equal channels, which is how the converted page is
        // recognised.
        EXPECT_EQ(px[0] == px[1] && px[1] == px[2], row.colorMode != 0) << name << px;
        if (row.colorMode == 0)
            EXPECT_EQ(Half(current), row.currentHalf) << name;
        EXPECT_EQ(HalfOf(bases[row.current]), row.currentHalf) << name; // the base keeps its colour
        EXPECT_EQ(HalfOf(bases[partner]), row.partnerHalf) << name;
        EXPECT_EQ(Side(targets[row.current]), row.currentSide) << name;
        EXPECT_EQ(Side(bases[row.current]), row.currentSide) << name;
        EXPECT_EQ(Side(targets[partner]), row.partnerSide) << name;
        EXPECT_EQ(window.pages.Records()[row.current].nWidth, row.currentHalf == 'B' ? 240 : 160) << name;
        EXPECT_EQ(window.pages.Records()[partner].nWidth, row.partnerHalf == 'B' ? 240 : 160) << name;
        EXPECT_EQ(window.pages.Records()[partner].nHeight, 200) << name;
    }
    ExpectOnlyPageFiles();
    ExpectNoWorkFiles();
}

TEST_F(ManualEdgeFlatten, SingleSideSinglePageAndAPartnerOfAnotherPair) {
    g_nSeries = 1;
    g_nCurrentModel = 1;
    // The output widths in the rows are taken relative to this capture width, so the scale is
    // known whatever the table holds: the full width gives 1 and half of it gives 0.5.
    const CImgSize capture = GetModelCaptureSize(g_nSeries, g_nCurrentModel, 1);
    ASSERT_GT(capture.width, 0);
    struct Row {
        const char* name;
        std::uint32_t pair, partnerPair;
        int oneSide, outputWidth, split;
        cv::Size current;
        char half;   // of the current page file, '?' for the whole spread
        int seamPos; // expected mid-line x of the current record, -1 unchanged
        bool partnerWritten;
    };
    // A record without a pair or a single side keeps the whole spread and gets a seam position;
    // the others get one half and no seam. With the scale 0.5 and no fold reported, the middle of
    // 400 is 200, which scales to 100. In the scaled pair the left 240 x 200 becomes 120 x 100.
    const Row rows[] = {
        {"single side 1 in a pair", 5, 5, 1, 0, 240, {240, 200}, 'B', -1, false},
        {"single side 2", 0, 0, 2, 0, 240, {160, 200}, 'R', -1, false},
        {"partner of another pair", 5, 6, 0, 0, 240, {240, 200}, 'B', -1, false},
        {"single page", 0, 0, 0, 0, 240, {400, 200}, '?', 240, false},
        {"output width is the capture width", 0, 0, 0, capture.width, 240, {400, 200}, '?', 240, false},
        {"single page scaled, fold 0", 0, 0, 0, capture.width / 2, 0, {200, 100}, '?', 100, false},
        {"pair scaled", 5, 5, 0, capture.width / 2, 240, {120, 100}, 'B', -1, true},
    };
    for (const Row& row : rows) {
        // Read again for each row, because the last row does write the partner and the comparison
        // is with the state just before the save.
        const std::string partnerBefore = Bytes(targets[1]);
        {
            auto lock = window.pages.Hold();
            window.pages.Records()[0].nPagePairIndex = row.pair;
            window.pages.Records()[1].nPagePairIndex = row.partnerPair;
            window.pages.Records()[0].nOneSidePage = row.oneSide;
            window.pages.Records()[0].nResolutionWidth = row.outputWidth;
            // Reset to -1 so that a row which must not set the seam cannot pass on a value left by
            // an earlier one.
            window.pages.Records()[0].nSeamPos = -1;
        }
        splitColumn = row.split;
        Select(0);
        const ManualCorrectionResult r = C().SaveEdgeImage();
        ASSERT_EQ(r.status, 1) << row.name;
        const cv::Mat page = cv::imread(targets[0], cv::IMREAD_COLOR);
        EXPECT_EQ(page.size(), row.current) << row.name;
        EXPECT_EQ(cv::imread(bases[0], cv::IMREAD_COLOR).size(), row.current) << row.name;
        if (row.half != '?')
            EXPECT_EQ(Half(page), row.half) << row.name;
        EXPECT_EQ(window.pages.Records()[0].nWidth, row.current.width) << row.name;
        EXPECT_EQ(window.pages.Records()[0].nHeight, row.current.height) << row.name;
        EXPECT_EQ(window.pages.Records()[0].nSeamPos, row.seamPos) << row.name;
        EXPECT_EQ(Bytes(targets[1]) != partnerBefore, row.partnerWritten) << row.name;
    }
    ExpectOnlyPageFiles();
}

TEST_F(ManualEdgeFlatten, FailuresLeaveEveryPageFileAndTheRecords) {
    struct Row {
        const char* name;
        int code;
        bool emptyResult;
        int order;
        bool partnerFolderGone;
        int split;
        int fewPointsCurve; // an item left with two control points
        int pageIndex;
        bool endsMode;
    };
    // The split of 400 equals the picture's width, which would leave nothing for the right half.
    // It is the one failure here that also ends the mode.
    const Row rows[] = {
        {"flatten fails", 4, false, 1, false, 240, 0, 0, false},
        {"flattened picture unreadable", 0, true, 1, false, 240, 0, 0, false},
        {"unknown page order", 0, false, 3, false, 240, 0, 0, false},
        {"partner base not writable", 0, false, 1, true, 240, 0, 0, false},
        {"a curve with two points", 0, false, 1, false, 240, E::kBottomRight, 0, false},
        {"page index outside the list", 0, false, 1, false, 240, 0, 2, false},
        {"split outside the picture", 0, false, 1, false, 400, 0, 0, true},
    };
    for (const Row& row : rows) {
        const std::vector<std::string> before = Snapshot();
        flatCode = row.code;
        flatResult = row.emptyResult ? cv::Mat() : cv::Mat(200, 400, CV_8UC3, cv::Scalar(0, 0, 220));
        splitColumn = row.split;
        {
            auto lock = window.pages.Hold();
            for (ImageItemInfo& p : window.pages.Records())
                p.nPageOrder = row.order;
            // The partner's base is sent to a folder that does not exist. The current record's
            // files can be written, yet they must stay as they were too.
            window.pages.Records()[1].csBase =
                row.partnerFolderGone ? (env.root() / "gone" / "b.jpg").string() : bases[1];
        }
        C().RestoreDetectedEdges(0);
        // Set after the restore, which would otherwise bring back the detected count of three.
        if (row.fewPointsCurve != 0)
            E::BlockOf(C().Edges(), row.fewPointsCurve)->CPCnt = 2;
        calls.clear();
        Select(row.pageIndex);
        const ManualCorrectionResult r = C().SaveEdgeImage();
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_EQ(r.endsMode, row.endsMode) << row.name;
        EXPECT_EQ(r.message, E::EdgeFailedText()) << row.name;
        EXPECT_EQ(Snapshot(), before) << row.name;
        EXPECT_EQ(window.pages.Records()[0].nWidth, 60) << row.name;
        EXPECT_EQ(window.pages.Records()[1].nWidth, 60) << row.name;
        // Too few control points and an index outside the list are found before the library is
        // called. The other failures need its answer, so there the call is made once.
        EXPECT_EQ(calls.size(), row.fewPointsCurve != 0 || row.pageIndex != 0 ? 0u : 1u) << row.name;
        EXPECT_EQ(C().GetEditMode(), 1) << row.name;
    }
    ExpectOnlyPageFiles();
    ExpectNoWorkFiles();
    // A failure that keeps the mode shows its message; the split failure shows it and leaves.
    int exits = 0;
    C().SetExitHandler([&exits] { ++exits; });
    messages.clear();
    // The results are made by hand, so the handling of the message and the mode is checked apart
    // from a save. Only the second one calls the exit handler, but both show the text.
    C().FinishManualSave({0, E::EdgeFailedText(), false});
    EXPECT_EQ(C().GetEditMode(), 1);
    EXPECT_EQ(exits, 0);
    C().FinishManualSave({0, E::EdgeFailedText(), true});
    EXPECT_EQ(C().GetEditMode(), 0);
    EXPECT_TRUE(C().GetDisplayMat().empty());
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(messages, (std::vector<std::string>(2, E::EdgeFailedText())));
}

TEST_F(ManualEdgeFlatten, PreviewShowsThisRecordsHalfAndChangesNothing) {
    struct Row {
        int order, current, split;
        char half;
    };
    // The last row reports no fold. Half of 400 is 200, and since that half still holds some blue,
    // its width is checked and not its colour.
    const Row rows[] = {
        {1, 0, 240, 'B'}, {1, 1, 240, 'R'}, {2, 1, 240, 'B'}, {2, 0, 240, 'R'}, {1, 0, 0, 'R'}};
    const std::vector<std::string> before = Snapshot();
    for (const Row& row : rows) {
        {
            auto lock = window.pages.Hold();
            for (ImageItemInfo& p : window.pages.Records())
                p.nPageOrder = row.order;
        }
        splitColumn = row.split;
        Select(row.current);
        options.clear();
        ASSERT_EQ(C().PreviewEdgeImage(), 1) << row.order << row.current;
        // The preview is flattened with the page's own colour mode.
        EXPECT_EQ(options.at(0).ColorMode, 4);
        if (row.split == 0) {
            // No fold from the library: the spread is split at its middle.
            EXPECT_EQ(C().GetPreviewMat().cols, 200);
        } else {
            EXPECT_EQ(Half(C().GetPreviewMat()), row.half) << row.order << row.current;
            EXPECT_EQ(C().GetPreviewMat().cols, row.half == 'B' ? 240 : 160);
        }
    }
    // An unknown page order keeps the previous preview.
    {
        auto lock = window.pages.Hold();
        window.pages.Records()[0].nPageOrder = 0;
    }
    Select(0);
    splitColumn = 240;
    // Holding this Mat keeps the pixel buffer alive, so an equal data pointer below means the same
    // picture and not a new one that happens to get the freed address.
    const cv::Mat previous = C().GetPreviewMat();
    ASSERT_EQ(C().PreviewEdgeImage(), 1);
    EXPECT_EQ(C().GetPreviewMat().data, previous.data);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(C().GetEditMode(), 1);
    ExpectNoWorkFiles();
    // A failed flatten: 0, and on the UI thread the detected edges come back.
    C().SelectItem(E::kTopLeft);
    Drag({180, 40}, {Screen({200, 90})});
    ASSERT_EQ(C().IsModified(), 1);
    flatCode = 2;
    EXPECT_EQ(C().PreviewEdgeImage(), 0);
    // The failed preview itself leaves the dragged point at 90. FinishPreview is what brings the
    // detected edges back, so the two steps are checked apart.
    EXPECT_FLOAT_EQ(C().Edges().LT.CPts[1].y, 90);
    C().FinishPreview(0);
    EXPECT_FLOAT_EQ(C().Edges().LT.CPts[1].y, 40);
    EXPECT_EQ(C().IsModified(), 0);
    // Too few control points: 0, the edges stay.
    flatCode = 0;
    C().DeleteSelectedItem();
    Click({50, 50});
    Click({150, 60});
    // Also 0, but the flatten was not tried: with two points on the curve, FinishPreview keeps the
    // edges so that the user can go on drawing.
    EXPECT_EQ(C().PreviewEdgeImage(), 0);
    C().FinishPreview(0);
    EXPECT_EQ(C().Edges().LT.CPCnt, 2);
}

// The whole save with a file-size limit that makes the second page file fail: nothing replaced.
TEST_F(ManualEdgeFlatten, FailedSaveKeepsPageFiles) {
    // Noise compresses badly, so each encoded half is far larger than the limit set below.
    flatResult = cv::Mat(1200, 1600, CV_8UC3);
    cv::randu(flatResult, 0, 255);
    const std::vector<std::string> before = Snapshot();
    Select(0);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the file-size limit raises this signal, which ends the process by default.
    // Ignored, it lets the write fail with an error that the save can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The limit comes after the flatten has written its work files, so the page-file writes meet it.
    E::UnfoldByEdgeHook() = [this](const std::string&, const std::string& second,
                                   const std::string& destination, const KpProcessOptions&,
                                   const EdgeCurveInfo&, int& split) {
        EXPECT_TRUE(second.empty());
        cv::imwrite(destination, flatResult);
        split = 800;
        struct rlimit small {};
        // 200 * 1024 bytes as the soft limit. The hard limit stays unlimited, so the old soft
        // limit can be set again after the save.
        small.rlim_cur = 200 * 1024;
        small.rlim_max = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &small);
        return 0;
    };
    const ManualCorrectionResult r = C().SaveEdgeImage();
    // The limit holds for the whole process, so it and the signal handler are put back before the
    // checks and before later tests write files.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.endsMode);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(window.pages.Records()[0].nWidth, 60);
    ExpectOnlyPageFiles();
    messages.clear();
    C().FinishManualSave(r);
    EXPECT_EQ(C().GetEditMode(), 1);
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ManualEdgeFlatten, RealFlattenOfABookSpread) {
    E::UnfoldByEdgeHook() = nullptr;
    booksim::ensureGuiApplication();
    booksim::SceneOptions o;
    o.seed = 11;
    o.captureSize = cv::Size(1360, 960); // fitted at half size, like the view
    o.curvature = 1.0;
    o.figures = false;
    const booksim::RenderedScene scene = booksim::renderScene(o);
    // Replaces the grey picture that Enter wrote under the same path. The records already name
    // this path as their source, so they need no change.
    ASSERT_TRUE(cv::imwrite(source, scene.capture));
    C().EnterEdgeEditing(0, source, targets[0], 680, 480);
    ASSERT_GE(C().Edges().LT.CPCnt, 3);
    // A small correction of one point, then the save.
    C().SelectItem(E::kTopLeft);
    const EdgeCurveBlock& lt = C().Edges().LT;
    // Copied as a value, because lt refers to the live edges and changes during the drag.
    const P grab(lt.CPts[1].x, lt.CPts[1].y);
    uit::Render(window);
    // Both screen points lose the same fraction, so the pointer moves down by one pixel and the
    // point moves by that distance, not onto the pointer.
    Drag(grab, {Screen({grab.x, grab.y + 1})});
    ASSERT_EQ(C().IsModified(), 1);
    ASSERT_EQ(C().PreviewEdgeImage(), 1);
    const cv::Mat preview = C().GetPreviewMat();
    ASSERT_FALSE(preview.empty());
    const ManualCorrectionResult r = C().SaveEdgeImage();
    ASSERT_EQ(r.status, 1) << r.message;
    const cv::Mat left = cv::imread(targets[0], cv::IMREAD_COLOR);
    const cv::Mat right = cv::imread(targets[1], cv::IMREAD_COLOR);
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());
    // The preview and the saved page come from the same edges, so they have to agree in size.
    EXPECT_EQ(preview.size(), left.size());
    // Two pages of roughly half the spread each, light paper in the middle of each.
    EXPECT_GT(left.cols, 1360 / 6);
    // With integer division the lower bound for each page is 226 pixels, and the bound for both
    // together is 2040. They are loose because the library decides the exact size.
    EXPECT_GT(right.cols, 1360 / 6);
    EXPECT_LT(left.cols + right.cols, 1360 * 3 / 2);
    for (const cv::Mat* page : {&left, &right})
        EXPECT_GT(
            cv::mean((*page)(cv::Rect(page->cols / 4, page->rows / 4, page->cols / 2, page->rows / 2)))[1],
            120);
    EXPECT_EQ(Side(targets[0]), "L");
    EXPECT_EQ(Side(targets[1]), "R");
    EXPECT_EQ(window.pages.Records()[1].nWidth, right.cols);
    ExpectNoWorkFiles();
    if (const char* dir = std::getenv("LEAFSCAN_SHOT_DIR")) {
        cv::imwrite(std::string(dir) + "/edge_flatten_left.png", left);
        cv::imwrite(std::string(dir) + "/edge_flatten_right.png", right);
    }
}
