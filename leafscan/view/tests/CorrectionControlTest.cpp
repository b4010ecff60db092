// The laser-line and crop-border view: pointer handling by event tables, the overlays by pixels, and
// the checks, defaults and stored lines against page records.
#include "UiTestHarness.h"
#include "core/ImgSize.h"
#include "core/ModelTables.h"
#include "core/PageList.h"
#include "core/SharedValues.h"
#include "dialogs/MsgDialog.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/ScopedTestHome.h"
#include "scan/PageOperations.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/CorrectionControls.h"

#include <gtest/gtest.h>
#include <pagecraft/KpRecords.h>
#include <pagecraft/Pagecraft.h>

#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace uit = ui::testing;
namespace fs = std::filesystem;
using P = cv::Point2f;

namespace {

// The view fills a panel at (40, 40) - (760, 560) of an 800 x 600 window.
class CorrectionTestWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "CorrectionTestWindow"; }
    // Builds the view inside the "panel" container as soon as the window exists. The control is
    // constructed on this window's own PageList, so a record a test writes through window.pages is
    // the record the control reads and updates.
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="800,600"><HorizontalLayout inset="40,40,40,40" bkcolor="#FF1F2329"><Container name="panel"/></HorizontalLayout></Window>)",
            this, &m_pm));
        control = new ImageControlEx3(this, pages);
        control->SetVisible(true);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        return 0;
    }
    // Declared ahead of the control pointer because OnCreate hands it to the control's
    // constructor. Tests change the records while holding the lock that Hold() returns.
    PageList pages;
    ImageControlEx3* control = nullptr;
};

// Common base for the tests in this document. The member order matters: env is constructed before
// the window and destroyed after it, so the temporary home outlives everything that works in it.
struct CorrectionFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    CorrectionTestWindow window;
    std::vector<std::string> messages;
    void SetUp() override {
        // The application object has to exist before a window is created, and the resource path
        // has to be set before the view builds itself, so both come ahead of Create.
        uit::EnsureApplication();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        ASSERT_NE(window.Create(nullptr, "correction", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 800, 600), nullptr);
        uit::RunUntilIdle();
        // Message boxes would wait for a user. The hook notes the text and closes the box with OK
        // at once, so a test can compare the exact list of messages shown. It captures this
        // fixture, which is why TearDown clears it.
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            messages.push_back(box.text);
            box.Close(kMsgResultOk);
        };
        auto lock = window.pages.Hold();
        // Each test starts with an empty record list and g_bNoLaser at 0. Both are put back in
        // TearDown as well, because the flag is a global that would carry over into the next test.
        window.pages.Records().clear();
        g_bNoLaser = 0;
    }
    void TearDown() override {
        CMsgDialog::ShownHook() = nullptr;
        ui::CPaintManagerUI::SetResourcePath({});
        auto lock = window.pages.Hold();
        window.pages.Records().clear();
        g_bNoLaser = 0;
    }
    std::string WritePicture(const std::string& name, int width, int height,
                             cv::Scalar colour = {90, 90, 90}) {
        // Writes a picture of one flat colour into the temporary home. The default grey 90 is the
        // ground value that the overlay tests compare against wherever nothing should be drawn.
        const std::string path = (env.root() / name).string();
        cv::imwrite(path, cv::Mat(height, width, CV_8UC3, colour));
        return path;
    }
    ImageControlEx3& C() { return *window.control; }
    // Laser-line mode over a 360 x 260 line picture: two screen pixels per picture pixel.
    void EnterLaser() {
        // The mode is set first, then the edit state, then the picture, and only then the seam and
        // the drawing. With a 360 x 260 picture in the 720 x 520 panel, a picture point p lies on
        // screen at 40 + 2 * p, so (180, 252) is at (400, 544).
        C().SetEditMode(1);
        C().InitEditState();
        C().LoadImageFile(WritePicture("lines.png", 360, 260));
        C().SetSeam({180, 0}, {180, 252});
        C().DrawLaserLines();
        uit::Render(window);
        // Every literal screen coordinate in the laser tests assumes this position. If the layout
        // moved, this assertion would stop the helper here, ahead of a long list of confusing
        // hover and drag failures.
        ASSERT_EQ(C().GetPos(), (ui::Rect{40, 40, 760, 560}));
    }
    // Border mode over a 1440 x 1040 capture fitted to 720 x 520 (scale 0.5).
    void EnterBorder(const P (&corners)[4]) {
        // The view size goes in before the picture because the fit scale is derived from both: 720
        // / 1440 = 0.5. Without it the 0.5 asserted below would not be assured.
        C().SetEditMode(2);
        C().InitEditState();
        C().SetViewSize(720, 520);
        C().LoadImageFile(WritePicture("capture.png", 1440, 1040));
        ASSERT_FLOAT_EQ(C().GetFitScale(), 0.5F);
        // The corners are passed in view pixels and doubled here, since SetBorderCorners takes
        // capture pixels. GetBorderPoint then answers in view pixels again: (100, 100) goes in as
        // (200, 200) and reads back as (100, 100).
        C().SetBorderCorners(corners[0].x * 2, corners[0].y * 2, corners[1].x * 2, corners[1].y * 2,
                             corners[2].x * 2, corners[2].y * 2, corners[3].x * 2, corners[3].y * 2);
        C().DrawBorderPoints();
        uit::Render(window);
    }
};

// Returns a copy, so a comparison works on the points as they were at the call and is not affected
// by later edits of the view's own vector.
std::vector<P> Line(const ImageControlEx3& c, int i) {
    return c.LaserLine(i);
}

// Keeps a rendering for a look by eye when LEAFSCAN_SHOT_DIR names a folder.
void SaveShot(const QImage& shot, const char* name) {
    if (const char* dir = std::getenv("LEAFSCAN_SHOT_DIR"))
        shot.save(QString::fromStdString(std::string(dir) + "/" + name));
}

} // namespace

using LaserLineControl = CorrectionFixture;
using CorrectionOverlay = CorrectionFixture;
using CorrectionChecks = CorrectionFixture;

TEST_F(LaserLineControl, SeamEndsClampInsideThePicture) {
    EnterLaser();
    C().SetSelectedLine(0);
    C().SetLineTool(1);
    // Top end at picture (180, 0): screen (400, 40).
    uit::MouseMove(window, {400, 44});
    EXPECT_EQ(C().GetSeamState(), 1);
    uit::MouseDown(window, {400, 44});
    EXPECT_EQ(C().GetSeamState(), 3);
    struct Row {
        int screenX;
        float pictureX;
    };
    // Picture x is (screen x - 40) / 2, kept 8 pixels off both sides of the 360 wide picture. 45
    // gives 2.5 and is raised to 8; 759 gives 359.5 and is lowered to 360 - 8 = 352; 300 gives 130
    // and is taken as it is.
    for (const Row& r : {Row{45, 8}, Row{759, 352}, Row{300, 130}}) {
        uit::MouseMove(window, {r.screenX, 200});
        EXPECT_EQ(C().GetSeamTop(), P(r.pictureX, 0)) << r.screenX;
    }
    EXPECT_EQ(C().IsModified(), 1);
    uit::MouseUp(window, {300, 200});
    // Releasing the button goes back from dragging (3) to hovering (1), not to 0, even though the
    // pointer is now at y 200, far from the end at y 0. The next move decides the hover anew.
    EXPECT_EQ(C().GetSeamState(), 1);
    // Bottom end at picture (180, 252): screen (400, 544). Moving straight there from the top end's
    // hover picks the bottom end.
    uit::MouseMove(window, {400, 540});
    EXPECT_EQ(C().GetSeamState(), 2);
    uit::MouseDown(window, {400, 540});
    EXPECT_EQ(C().GetSeamState(), 4);
    uit::MouseMove(window, {600, 300});
    // Screen x 600 gives (600 - 40) / 2 = 280. The top end keeps the 130 from the first drag, so
    // dragging one end must not shift the other.
    EXPECT_EQ(C().GetSeamBottom(), P(280, 252));
    EXPECT_EQ(C().GetSeamTop(), P(130, 0));
    uit::MouseUp(window, {600, 300});
    EXPECT_EQ(C().GetSeamState(), 2);
    uit::MouseMove(window, {100, 300});
    EXPECT_EQ(C().GetSeamState(), 0);
    // The seam in the picture: from the top end to the bottom end.
    const cv::Mat& shown = C().GetShownMat();
    // OpenCV indexes by row and then column and stores blue, green, red, so this is x 130, y 0 in
    // orange. Row 244 in the next check is 8 rows above the bottom end at (280, 252).
    EXPECT_EQ(shown.at<cv::Vec3b>(0, 130), cv::Vec3b(0, 164, 255));
    EXPECT_EQ(shown.at<cv::Vec3b>(244, 280), cv::Vec3b(0, 164, 255));
}

// Hit testing runs through the points in order and stops at the first one in reach, not at the
// nearest. At screen x 245 point 0 is 5 pixels away and point 1 only 3, yet point 0 lights up. At
// 251 point 0 is 11 away and out of reach, so point 1 gets its turn.
TEST_F(LaserLineControl, FirstNearPointLightsUpAndIsDragged) {
    EnterLaser();
    C().LaserLine(0) = {{100, 100}, {104, 100}, {150, 100}, {200, 100}};
    // Selected line numbers are one higher than the LaserLine index, because 0 stands for the
    // seam. Selecting 1 therefore edits LaserLine(0), while GetDraggedLine reports the plain index
    // 0.
    C().SetSelectedLine(1);
    C().SetLineTool(1);
    // Screen (240, 240) and (248, 240): between them only the first one within 8 pixels lights up.
    uit::MouseMove(window, {245, 240});
    EXPECT_EQ(C().GetPointState(0, 0), 1);
    EXPECT_EQ(C().GetPointState(0, 1), 0);
    uit::MouseMove(window, {251, 240});
    EXPECT_EQ(C().GetPointState(0, 0), 0);
    EXPECT_EQ(C().GetPointState(0, 1), 1);
    uit::MouseDown(window, {251, 240});
    EXPECT_EQ(C().GetDraggedLine(), 0);
    EXPECT_EQ(C().GetDraggedPoint(), 1);
    uit::MouseMove(window, {300, 300});
    // Unlike a seam end, a line point follows the pointer in both directions: screen (300, 300)
    // becomes picture (130, 130).
    EXPECT_EQ(Line(C(), 0)[1], P(130, 130));
    EXPECT_EQ(C().IsModified(), 1);
    // Moves within 26 pixels of the panel's sides move nothing.
    uit::MouseMove(window, {50, 300});
    // The first move is 10 pixels from the left side at x 40 and this one 10 pixels from the
    // bottom at y 560. Both are ignored completely; the point is not clamped to the border as a
    // seam end would be.
    uit::MouseMove(window, {300, 550});
    EXPECT_EQ(Line(C(), 0)[1], P(130, 130));
    // Past its neighbour: the redraw sorts the line, and the dragged index then names the neighbour.
    uit::MouseMove(window, {380, 240});
    EXPECT_EQ(Line(C(), 0), (std::vector<P>{{100, 100}, {150, 100}, {170, 100}, {200, 100}}));
    uit::MouseMove(window, {390, 240});
    // Index 1 still counts as dragged after the sort, but it now holds (150, 100). The move to
    // screen 390 sets that point to (175, 100), and sorting puts (170, 100) back in front of it.
    EXPECT_EQ(Line(C(), 0), (std::vector<P>{{100, 100}, {170, 100}, {175, 100}, {200, 100}}));
    // A release outside the parent does not end the drag; one inside does.
    uit::SendEvent(window.control, ui::UIEVENT_BUTTONUP, {10, 10});
    EXPECT_EQ(C().GetDraggedPoint(), 1);
    uit::MouseUp(window, {390, 240});
    EXPECT_EQ(C().GetDraggedPoint(), -1);
    // The hover stays with the dragged index after the release. Index 1 holds (170, 100), at
    // screen x 380, which is 10 pixels from the pointer and so beyond the usual reach of 8.
    EXPECT_EQ(C().GetPointState(0, 1), 1);
}

// Tool 2 redraws a line by clicks: each press adds a point to the selected line, here LaserLine(2)
// through selection 3. Points are kept in rising x order, equal points are both kept, and a line
// holds at most ten.
TEST_F(LaserLineControl, RedrawInsertsInXOrderAndRefusesTheEleventh) {
    EnterLaser();
    C().SetSelectedLine(3);
    C().SetLineTool(2);
    // Tool 2, sub-mode 11 and an emptied line form the starting state for the clicks below. The
    // sub-mode after a reset is 10, as the reset test checks.
    C().SetSubMode(11);
    C().ClearSelectedLine();
    // Screen x to picture x: (x - 40) / 2, truncated.
    for (int x : {301, 201, 401, 201}) {
        // 301 gives 130.5 and is cut to 130; 201 gives 80 and 401 gives 180. Clicking 201 a second
        // time adds a second (80, 130), so four clicks make four points.
        uit::MouseDown(window, {x, 301});
        uit::MouseUp(window, {x, 301});
    }
    EXPECT_EQ(Line(C(), 2), (std::vector<P>{{80, 130}, {80, 130}, {130, 130}, {180, 130}}));
    // A click left of all points goes first.
    uit::MouseDown(window, {101, 101});
    uit::MouseUp(window, {101, 101});
    EXPECT_EQ(Line(C(), 2).front(), P(30, 30));
    // Dots of the clicked points are on the shown picture.
    EXPECT_EQ(C().GetShownMat().at<cv::Vec3b>(30, 30), cv::Vec3b(0, 164, 255));
    // Five points are already there, so these five at x 230 to 270 fill the line to exactly ten,
    // and none of them may raise a message.
    for (int i = 0; i < 5; ++i) {
        uit::MouseDown(window, {500 + 20 * i, 300});
        uit::MouseUp(window, {500 + 20 * i, 300});
    }
    EXPECT_EQ(Line(C(), 2).size(), 10u);
    EXPECT_TRUE(messages.empty());
    // The eleventh point is refused with a message and the line keeps its size. The check looks
    // only for the limit "10" in the text, so the rest of the wording is free to change.
    uit::MouseDown(window, {700, 300});
    uit::MouseUp(window, {700, 300});
    EXPECT_EQ(Line(C(), 2).size(), 10u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("10"), std::string::npos);
    // The other lines are untouched and the redraw tool never drags.
    EXPECT_TRUE(Line(C(), 0).empty());
    EXPECT_EQ(C().GetDraggedPoint(), -1);
}

// Border points 0 to 3 are the corners and 4 to 7 the edge middles, with 4 between corners 0 and
// 1. The border state is the point's index plus 1 while hovering and plus 11 while dragging: 1 and
// 11 for corner 0, 12 for corner 1.
TEST_F(LaserLineControl, CornerDraggedPastAnotherResortsTheBorder) {
    const P corners[4] = {{100, 100}, {600, 100}, {600, 400}, {100, 400}};
    EnterBorder(corners);
    EXPECT_EQ(C().GetBorderPoint(4), P(350, 100));
    // Corner 0 at screen (140, 140).
    uit::MouseMove(window, {142, 141});
    EXPECT_EQ(C().GetBorderState(), 1);
    uit::MouseDown(window, {142, 141});
    EXPECT_EQ(C().GetBorderState(), 11);
    // The dragged point trails the pointer by one event.
    uit::MouseMove(window, {200, 200});
    // The press was at screen (142, 141), which is view (102, 101). The move to (200, 200) applies
    // that earlier position and only remembers its own, which the following move then applies as
    // (160, 160).
    EXPECT_EQ(C().GetBorderPoint(0), P(102, 101));
    uit::MouseMove(window, {700, 150});
    EXPECT_EQ(C().GetBorderPoint(0), P(160, 160));
    uit::MouseMove(window, {710, 150});
    // (660, 110) now lies right of (600, 100): it becomes corner 1 and keeps being dragged.
    EXPECT_EQ(C().GetBorderState(), 12);
    EXPECT_EQ(C().GetBorderPoint(0), P(600, 100));
    EXPECT_EQ(C().GetBorderPoint(1), P(660, 110));
    // The middle of the top edge is worked out again after the corners have changed places: (600 +
    // 660) / 2 = 630 and (100 + 110) / 2 = 105.
    EXPECT_EQ(C().GetBorderPoint(4), P(630, 105));
    uit::MouseMove(window, {757, 150});
    EXPECT_EQ(C().GetBorderPoint(1), P(670, 110));
    EXPECT_EQ(C().IsModified(), 1);
    // Within 3 pixels of the side the pointer is not taken up: the next move repeats the last point.
    uit::MouseMove(window, {300, 558});
    // This move still applies the one before it, 757 - 40 = 717, while its own y of 558 lies 2
    // pixels from the bottom at 560 and is dropped. That is why the next move again yields (717,
    // 110).
    EXPECT_EQ(C().GetBorderPoint(1), P(717, 110));
    uit::MouseMove(window, {300, 300});
    EXPECT_EQ(C().GetBorderPoint(1), P(717, 110));
    uit::MouseUp(window, {300, 300});
    // State 2 is hovering over corner 1, the index the drag ended on. The release also commits the
    // border, and the committed points are what a later edge drag measures its neighbours against.
    EXPECT_EQ(C().GetBorderState(), 2);
    EXPECT_EQ(C().GetCommittedBorderPoint(1), C().GetBorderPoint(1));
}

// Dragging an edge middle moves both of its corners, each along the line to its other neighbour,
// so the two adjoining sides keep their direction. The opposite corners stay where they are.
TEST_F(LaserLineControl, EdgeMiddleSlidesAlongCommittedNeighbours) {
    struct Row {
        const char* name;
        P corners[4];
        P a, b;
    };
    // Edge 0 dragged 20 pixels down. A trapezoid: its corners slide along the slanted sides. A
    // neighbour edge without vertical extent: that corner moves straight.
    const Row rows[] = {
        {"trapezoid", {{200, 100}, {500, 100}, {600, 400}, {100, 400}}, {193, 120}, {507, 120}},
        {"flat neighbour", {{200, 100}, {500, 100}, {600, 400}, {150, 100}}, {200, 120}, {507, 120}},
    };
    for (const Row& r : rows) {
        EnterBorder(r.corners);
        const P middle = C().GetBorderPoint(4);
        const ui::Point at{40 + static_cast<int>(middle.x), 40 + static_cast<int>(middle.y)};
        uit::MouseMove(window, at);
        // State 5 is hovering over point 4. It is asserted, because if the handle were missed the
        // moves below would drag nothing and the later comparisons would say little about the
        // cause.
        ASSERT_EQ(C().GetBorderState(), 5) << r.name;
        uit::MouseDown(window, at);
        // Two moves are needed, because a drag applies the position of the previous event. This
        // one applies the press position, a shift of 0, and the one after it applies the 20 pixels
        // asked for here.
        uit::MouseMove(window, {at.x, at.y + 20});
        uit::MouseMove(window, {at.x, at.y + 30});
        EXPECT_EQ(C().GetBorderPoint(0), r.a) << r.name;
        EXPECT_EQ(C().GetBorderPoint(1), r.b) << r.name;
        EXPECT_EQ(C().GetBorderPoint(2), r.corners[2]) << r.name;
        EXPECT_EQ(C().GetBorderPoint(4), (r.a + r.b) * 0.5F) << r.name;
        uit::MouseUp(window, {at.x, at.y + 30});
        // Each row enters border mode from the beginning, so the state of the finished drag is
        // cleared first.
        C().ResetEditState();
    }
    // An edge that would leave the picture is moved back.
    const P high[4] = {{200, 5}, {500, 5}, {600, 400}, {100, 400}};
    EnterBorder(high);
    uit::MouseMove(window, {390, 45});
    uit::MouseDown(window, {390, 45});
    uit::MouseMove(window, {390, 41});
    uit::MouseMove(window, {390, 300});
    EXPECT_EQ(C().GetBorderPoint(0), P(200, 5));
    EXPECT_EQ(C().GetBorderPoint(1), P(500, 5));
}

// A reset drops everything tied to the session: mode, lines, both pictures and the sub-mode. A
// view that kept old lines would carry them over to the next page that is edited.
TEST_F(LaserLineControl, ResetLeavesTheModeWithoutPictures) {
    EnterLaser();
    C().LaserLine(1) = {{1, 2}, {3, 4}, {5, 6}};
    C().ResetEditState();
    EXPECT_EQ(C().GetEditMode(), 0);
    EXPECT_TRUE(Line(C(), 1).empty());
    EXPECT_TRUE(C().GetShownMat().empty());
    EXPECT_TRUE(C().GetSourceMat().empty());
    EXPECT_EQ(C().GetSubMode(), 10);
    // A missing file leaves no picture; moves then do nothing.
    C().SetEditMode(1);
    C().LoadImageFile((env.root() / "none.png").string());
    EXPECT_TRUE(C().GetSourceMat().empty());
    uit::MouseMove(window, {300, 300});
    EXPECT_TRUE(C().GetShownMat().empty());
}

// The line is walked in steps as long as the dot radius, with a dot on every third step and none
// on the far end. Radius 4 over 80 pixels gives 20 steps with dots at steps 0, 3 up to 18, that is
// y 10, 22 up to 82.
TEST_F(CorrectionOverlay, DottedSeamAndItsHandles) {
    cv::Mat m(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    ImageControlEx3::DrawDottedLine(m, {50, 10}, {50, 90}, {255, 255, 255}, 4);
    // Dots of radius 4 every 12 pixels from the top, none at the end.
    for (int y : {10, 22, 34, 46, 58, 70, 82})
        EXPECT_EQ(m.at<cv::Vec3b>(y, 50), cv::Vec3b(255, 255, 255)) << y;
    // Rows 16 and 28 lie in the gaps, since a dot at 10 reaches 14 and the next begins at 18. Row
    // 88 is beyond the last dot, which ends at 86, and row 90 is the undotted end.
    for (int y : {16, 28, 88, 90})
        EXPECT_EQ(m.at<cv::Vec3b>(y, 50), cv::Vec3b(0, 0, 0)) << y;
    struct Row {
        P from, to;
        int dots;
    };
    // Shorter than a step: no dot; under four steps: one dot at the start; upwards, leftwards, slanted:
    // one dot every three steps.
    const Row rows[] = {{{10, 10}, {10, 11.5F}, 0},
                        {{10, 10}, {10, 17}, 1},
                        {{60, 80}, {60, 20}, 10},
                        {{90, 50}, {30, 50}, 10},
                        {{10, 10}, {80, 80}, 17}};
    for (const Row& r : rows) {
        cv::Mat p(100, 100, CV_8UC1, cv::Scalar(0));
        ImageControlEx3::DrawDottedLine(p, r.from, r.to, cv::Scalar(255), 2);
        cv::Mat labels;
        // One is taken off because connectedComponents counts the background as a label.
        // Neighbourhood 8 also joins dots that touch at a corner, so the count is right only if
        // the dots are really apart.
        const int components = cv::connectedComponents(p, labels, 8) - 1;
        EXPECT_EQ(components, r.dots) << r.from << r.to;
        if (r.dots > 0)
            EXPECT_EQ(p.at<uchar>(static_cast<int>(r.from.y), static_cast<int>(r.from.x)), 255);
    }
    // The seam in the view: grey, or orange with two handles while it is being moved.
    EnterLaser();
    const cv::Mat& shown = C().GetShownMat();
    EXPECT_EQ(shown.at<cv::Vec3b>(0, 180), cv::Vec3b(152, 152, 152));
    // The plain seam ends without a dot, so the bottom end shows the ground. Once the seam is
    // being moved, the same pixel turns orange from the handle drawn there.
    EXPECT_EQ(shown.at<cv::Vec3b>(252, 180), cv::Vec3b(90, 90, 90));
    C().SetSelectedLine(0);
    C().SetLineTool(1);
    C().DrawLaserLines();
    EXPECT_EQ(C().GetShownMat().at<cv::Vec3b>(0, 180), cv::Vec3b(0, 164, 255));
    EXPECT_EQ(C().GetShownMat().at<cv::Vec3b>(252, 180), cv::Vec3b(0, 164, 255));
    // x 187, y 8 is 7 pixels beside the seam and about 10.6 from the top end at (180, 0). Orange
    // there shows the handle itself and not just a dot of the line.
    EXPECT_EQ(C().GetShownMat().at<cv::Vec3b>(8, 187), cv::Vec3b(0, 164, 255));
    // The source picture stays clean.
    EXPECT_EQ(C().GetSourceMat().at<cv::Vec3b>(0, 180), cv::Vec3b(90, 90, 90));
}

// One picture holds every case at once: a normal line, one with too few points, one on the top
// rows and the selected one. A line needs four points to be drawn here, although the later check
// already accepts three.
TEST_F(CorrectionOverlay, DashedLinesAndTheirCircles) {
    EnterLaser();
    // A seam of zero length has no dots, so nothing of it can cover the pixels examined below.
    C().SetSeam({0, 0}, {0, 0});
    C().LaserLine(0) = {{20, 50}, {40, 50}, {60, 50}, {80, 50}};
    C().LaserLine(1) = {{20, 100}, {40, 100}, {60, 100}};                // three points: not drawn
    C().LaserLine(2) = {{80, 1}, {20, 1}, {40, 1}, {60, 1}};             // on the top rows: skipped
    C().LaserLine(3) = {{200, 150}, {240, 150}, {260, 150}, {300, 150}}; // selected
    C().SetSelectedLine(4);
    const cv::Vec3b red(0, 0, 255), orange(0, 164, 255), ground(90, 90, 90);
    struct Row {
        int tool;
        cv::Vec3b onCircle;
    };
    // The same pixels are checked with the move tool and the redraw tool. Only the pixel on the
    // circle may differ between the two, so onCircle is the one value that varies by row.
    for (const Row& r : {Row{1, orange}, Row{2, ground}}) {
        C().SetLineTool(r.tool);
        C().DrawLaserLines();
        const cv::Mat& m = C().GetShownMat();
        // Six of every ten curve points, three pixels high.
        for (int y : {49, 50, 51}) {
            // The line starts at x 20, so the dash covers x 20 to 25 and the gap 26 to 29, and the
            // next dash starts at 30. x 22 and 30 are therefore red and x 27 is ground.
            EXPECT_EQ(m.at<cv::Vec3b>(y, 22), red) << y;
            EXPECT_EQ(m.at<cv::Vec3b>(y, 27), ground) << y;
            EXPECT_EQ(m.at<cv::Vec3b>(y, 30), red) << y;
        }
        // Row 52 is one past the three pixel height of the line. The two checks after it are on
        // the line with three points and on the line along y 1, neither of which is drawn.
        EXPECT_EQ(m.at<cv::Vec3b>(52, 22), ground);
        EXPECT_EQ(m.at<cv::Vec3b>(100, 22), ground);
        EXPECT_EQ(m.at<cv::Vec3b>(1, 22), ground);
        EXPECT_EQ(m.at<cv::Vec3b>(150, 222), orange);
        // Circles only with the move tool.
        EXPECT_EQ(m.at<cv::Vec3b>(156, 200), r.onCircle) << r.tool;
        EXPECT_EQ(m.at<cv::Vec3b>(50, 14), ground);
    }
    C().SetSeam({180, 0}, {185, 252});
    C().DrawLaserLines();
    SaveShot(uit::Render(window), "correction_laser.png");
    // The redraw sorted the line given out of order.
    EXPECT_EQ(Line(C(), 2).front(), P(20, 1));
}

TEST_F(CorrectionOverlay, BorderEdgesAndHandles) {
    const P corners[4] = {{100, 100}, {600, 100}, {600, 400}, {100, 400}};
    EnterBorder(corners);
    const cv::Mat& m = C().GetShownMat();
    // The shown picture has the size of the view, 720 x 520, and not of the 1440 x 1040 capture.
    // The handle positions below are therefore view pixels.
    ASSERT_EQ(m.size(), cv::Size(720, 520));
    const cv::Vec3b green(0, 255, 0), orange(0, 164, 255), ground(90, 90, 90);
    EXPECT_EQ(m.at<cv::Vec3b>(104, 100), green);  // corner handle, radius 5
    EXPECT_EQ(m.at<cv::Vec3b>(100, 354), orange); // edge middle handle
    // The edges are anti-aliased lines: green dominates on them.
    for (cv::Point p : {cv::Point(200, 100), cv::Point(600, 300), cv::Point(100, 200), cv::Point(300, 400)}) {
        const cv::Vec3b c = m.at<cv::Vec3b>(p);
        EXPECT_TRUE(c[1] > 200 && c[0] < 60 && c[2] < 60) << p << " " << c;
    }
    EXPECT_EQ(m.at<cv::Vec3b>(250, 300), ground);
    // (107, 107) lies on the diagonal inside the corner, about 9.9 pixels from it, and so outside
    // a handle of radius 5 and off both edges.
    EXPECT_EQ(m.at<cv::Vec3b>(107, 107), ground);
    // The view paints what it shows.
    const QImage shot = uit::Render(window);
    SaveShot(shot, "correction_border.png");
    // The window shot is addressed by x and then y and includes the panel offset of 40, so the
    // picture pixel at row 104, column 100 is at (140, 144). QColor is red, green, blue, which
    // turns the (0, 164, 255) of the matrix into (255, 164, 0).
    EXPECT_EQ(shot.pixelColor(40 + 100, 40 + 104), QColor(0, 255, 0));
    EXPECT_EQ(shot.pixelColor(40 + 354, 40 + 100), QColor(255, 164, 0));
    EXPECT_EQ(shot.pixelColor(40 + 300, 40 + 250), QColor(90, 90, 90));
}

namespace {
// A record with nothing but its scan style set. The tests use style 1 for pages edited by laser
// lines and style 2 for pages edited by their border.
ImageItemInfo Page(int style = 1) {
    ImageItemInfo page;
    page.nScanStyle = style;
    return page;
}
} // namespace

TEST_F(CorrectionChecks, LineCountsGiveTheirMessages) {
    EnterLaser();
    {
        auto lock = window.pages.Hold();
        window.pages.Records() = {Page()};
    }
    C().SetPageIndex(0);
    const std::vector<P> three = {{10, 10}, {20, 10}, {30, 10}};
    struct Row {
        int line;
        std::size_t points;
        const char* message; // null: passes
    };
    const Row rows[] = {{0, 0, "左侧激光线必须是3条。"},
                        {2, 2, "描点失败，每条激光线至少需要3个描点！"},
                        {1, 11, "描点失败，每条激光线最多允许10个描点！"},
                        {3, 0, "右侧激光线必须是3条。"},
                        {5, 1, "描点失败，每条激光线至少需要3个描点！"},
                        {4, 10, nullptr},
                        {0, 3, nullptr}};
    for (const Row& r : rows) {
        // All six lines are valid again before each row changes one of them, so the result depends
        // on that line alone.
        for (int i = 0; i < 6; ++i)
            C().LaserLine(i) = three;
        C().LaserLine(r.line) = std::vector<P>(r.points, P(5, 5));
        messages.clear();
        // The check returns 1 for pass and 0 for refusal, and a refusal shows exactly one message.
        EXPECT_EQ(C().CheckLaserLines(), r.message ? 0 : 1) << r.line << " " << r.points;
        if (r.message) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], r.message);
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
    // A failing left line stops the check before the right ones.
    C().LaserLine(1).clear();
    C().LaserLine(4).clear();
    messages.clear();
    EXPECT_EQ(C().CheckLaserLines(), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{"左侧激光线必须是3条。"}));
    // Edge-only scanners and pages flattened by edges skip the lines.
    g_bNoLaser = 1;
    EXPECT_EQ(C().CheckLaserLines(), 1);
    EXPECT_EQ(C().CheckBeforeProcess(1), 1);
    g_bNoLaser = 0;
    // The flag on the record has the same effect as the global one, but for this page only. The
    // message count stays at the 1 left from the failure above.
    window.pages.Records()[0].bEdgeDewarp = 1;
    EXPECT_EQ(C().CheckLaserLines(), 1);
    EXPECT_EQ(messages.size(), 1u);
}

// The seam may lean sideways by up to half its height, measured in whole pixels. Over a height of
// 100 a shift of 50 or 50.9 passes, while 51.9 and 52 are refused. Without any height only a shift
// of 0 passes, so the level 20 pixel seam fails.
TEST_F(CorrectionChecks, SeamSlantAndTargetFile) {
    EnterLaser();
    {
        auto lock = window.pages.Hold();
        window.pages.Records() = {Page()};
    }
    C().SetPageIndex(0);
    struct Row {
        P top, bottom;
        int result;
    };
    const Row rows[] = {{{100, 0}, {100, 200}, 1},    {{100, 0}, {150, 100}, 1}, {{100, 0}, {150.9F, 100}, 1},
                        {{100, 0}, {151.9F, 100}, 0}, {{100, 0}, {152, 100}, 0}, {{100, 50}, {100, 50}, 1},
                        {{100, 50}, {120, 50}, 0}};
    for (const Row& r : rows) {
        C().SetSeam(r.top, r.bottom);
        messages.clear();
        EXPECT_EQ(C().CheckBeforeProcess(0), r.result) << r.top << r.bottom;
        EXPECT_EQ(messages.size(), r.result ? 0u : 1u);
        if (!r.result)
            EXPECT_EQ(messages[0], "处理出错，请调整中缝线、激光线再重试！");
    }
    C().SetSeam({100, 0}, {100, 200});
    C().SetTargetFile((env.root() / "gone.jpg").string());
    messages.clear();
    // The argument 1 adds the test that the target file exists; with 0 a path to an absent file
    // passes. The single message expected below therefore comes from the second call.
    EXPECT_EQ(C().CheckBeforeProcess(0), 1);
    EXPECT_EQ(C().CheckBeforeProcess(1), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{"目标文件不存在。"}));
    C().SetTargetFile(WritePicture("target.jpg", 10, 10));
    EXPECT_EQ(C().CheckBeforeProcess(1), 1);
    // A page index past the list is refused without a message.
    C().SetPageIndex(3);
    EXPECT_EQ(C().CheckBeforeProcess(0), 0);
    EXPECT_EQ(messages.size(), 1u);
}

// The view holds points in pixels of the line picture, while records hold them in capture pixels.
// Storing multiplies by CaptureToLineRatio, here 720 / 360 = 2 and 520 / 260 = 2, and writes the
// result to both pages of the pair.
TEST_F(CorrectionChecks, StoredLinesAreCapturePixelsInBothPagesOfAPair) {
    EnterLaser();
    // The capture is twice the line picture: 720 x 520.
    const std::string capture = WritePicture("capture.jpg", 720, 520);
    ImageItemInfo left = Page(), right = Page(), other = Page();
    left.csSrc = right.csSrc = capture;
    left.nPagePairIndex = right.nPagePairIndex = 7;
    right.bRight = 1;
    // The third page has the same capture file but pair 8. It shows that partners are found by
    // their pair index and not by a shared source picture.
    other.nPagePairIndex = 8;
    other.csSrc = capture;
    {
        auto lock = window.pages.Hold();
        window.pages.Records() = {left, right, other};
    }
    EXPECT_EQ(C().CaptureToLineRatio(), P(0, 0) + P(1, 1)); // without a page: 1
    C().SetPageIndex(0);
    EXPECT_EQ(C().CaptureToLineRatio(), P(2, 2));
    C().SetSeam({180, 0}, {182, 252});
    for (int i = 0; i < 6; ++i)
        C().LaserLine(i) = {{10.0F + static_cast<float>(i), 20}, {100, 21}, {200, 22.5F}};
    C().StoreLaserLines();
    for (int index : {0, 1}) {
        const LaserLineInfo& info = window.pages.Records()[index].laserInfo;
        // Seam holds x and y of the top end, then x and y of the bottom end: 180 * 2 = 360 comes
        // first and 252 * 2 = 504 last.
        EXPECT_FLOAT_EQ(info.Seam[0], 360);
        EXPECT_FLOAT_EQ(info.Seam[3], 504);
        EXPECT_EQ(info.Lines[5].Count, 3);
        EXPECT_FLOAT_EQ(info.Lines[5].Points[0][0], 30);
        EXPECT_FLOAT_EQ(info.Lines[5].Points[2][1], 45);
    }
    EXPECT_EQ(window.pages.Records()[2].laserInfo.Lines[0].Count, 0); // another pair's page is untouched
    // A single laser page stores only into its own record.
    {
        auto lock = window.pages.Hold();
        // A pair index of 0 means the page has no partner. Record 1 keeps index 7 and has its
        // lines emptied, so anything written to it would show.
        window.pages.Records()[0].nPagePairIndex = 0;
        window.pages.Records()[1].laserInfo = LaserLineInfo{};
    }
    C().StoreLaserLines();
    EXPECT_EQ(window.pages.Records()[1].laserInfo.Lines[0].Count, 0);
}

// Default corners come from a search on the capture. If that fails, the corners already in the
// record are used, so a page keeps its last border. They are capture pixels and are halved for the
// view: (900, 700) becomes (450, 350).
TEST_F(CorrectionChecks, DefaultCornersAndAFailedSearch) {
    ImageItemInfo page = Page(2);
    page.csSrc = (env.root() / "missing.jpg").string();
    page.csBaseImport = "imported.jpg";
    KpPageCorners stored{};
    stored.Points[0] = {100, 100};
    stored.Points[1] = {900, 100};
    stored.Points[2] = {900, 700};
    stored.Points[3] = {100, 700};
    // segPoints is a plain block of memory in the record with the layout of KpPageCorners, so
    // corners are copied in and out with memcpy and can be compared byte by byte.
    std::memcpy(page.segPoints, &stored, sizeof(stored));
    {
        auto lock = window.pages.Hold();
        window.pages.Records() = {page};
    }
    const P none[4] = {};
    EnterBorder(none);
    C().SetPageIndex(0);
    // The search fails on a missing capture: the stored corners stay and are used.
    C().AddDefaultBorderPoints();
    EXPECT_EQ(std::memcmp(window.pages.Records()[0].segPoints, &stored, sizeof(stored)), 0);
    EXPECT_EQ(C().GetBorderPoint(0), P(50, 50));
    EXPECT_EQ(C().GetBorderPoint(2), P(450, 350));
    // Point 5 is the middle of the edge between corners 1 and 2: (450, 50) and (450, 350) give
    // (450, 200). It shows that the middles are set together with the corners.
    EXPECT_EQ(C().GetBorderPoint(5), P(450, 200));
    EXPECT_EQ(C().GetCommittedBorderPoint(1), P(450, 50));
    // A page index past the list leaves the border.
    C().SetPageIndex(4);
    // The border is put to zero first, so that corners taken from some record by mistake would be
    // seen in the check below.
    C().SetBorderCorners(0, 0, 0, 0, 0, 0, 0, 0);
    C().AddDefaultBorderPoints();
    EXPECT_EQ(C().GetBorderPoint(2), P(0, 0));
}

// Both files named by the record are absent, so the extraction has nothing to read. The user's
// line with three points and the seam set by EnterLaser must survive, since results may replace
// the lines only when the extraction succeeds.
TEST_F(CorrectionChecks, AFailedExtractionLeavesTheLines) {
    EnterLaser();
    ImageItemInfo page = Page();
    page.csSrc = (env.root() / "missing.jpg").string();
    page.csLines = (env.root() / "missing-lines.jpg").string();
    {
        auto lock = window.pages.Hold();
        window.pages.Records() = {page};
    }
    C().SetPageIndex(0);
    C().LaserLine(0) = {{1, 1}, {2, 2}, {3, 3}};
    C().AddDefaultLaserLine();
    EXPECT_EQ(Line(C(), 0).size(), 3u);
    EXPECT_EQ(C().GetSeamTop(), P(180, 0));
}

namespace {

// Reads a whole file unaltered for comparing before and after. A file that cannot be opened gives
// an empty string and no error.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One border page on disk with a 60 x 50 base and target, and a hook in place of the library's
// cut. Tests steer the cut through cutCode and cutResult and read from cuts which corners it was
// called with.
struct ManualBorderCutFixture : CorrectionFixture {
    std::string source, base, target;
    std::vector<KpPageCorners> cuts;
    // The result is 400 x 300 while the files on disk are 60 x 50, so the size alone tells whether
    // a file was replaced.
    cv::Mat cutResult = cv::Mat(300, 400, CV_8UC3, cv::Scalar(40, 120, 200));
    int cutCode = 0;
    void SetUp() override {
        CorrectionFixture::SetUp();
        fs::create_directories(env.root() / "pages");
        source = WritePicture("capture.png", 1440, 1040);
        base = (env.root() / "pages" / "base.jpg").string();
        target = (env.root() / "pages" / "page.jpg").string();
        cv::imwrite(base, cv::Mat(50, 60, CV_8UC3, cv::Scalar(1, 2, 3)));
        cv::imwrite(target, cv::Mat(50, 60, CV_8UC3, cv::Scalar(4, 5, 6)));
        QuomScanExifInfo exif{};
        exif.ScanType = 2;
        // Only the target receives a scan block at the start. The base file gets one when a save
        // writes it.
        ASSERT_TRUE(WriteQuomScanExifInfo(target, exif));
        ImageItemInfo page = Page(2);
        page.csSrc = source;
        page.csBase = base;
        page.csDst = target;
        KpPageCorners stored{};
        // (7, 7) is a marker. If a save fails, the record must still hold it; after a good save it
        // is replaced by the corners of the view.
        stored.Points[1] = {7, 7};
        std::memcpy(page.segPoints, &stored, sizeof(stored));
        {
            auto lock = window.pages.Hold();
            window.pages.Records() = {page};
        }
        // The hook checks its input, records the corners and writes the work file only for code 0
        // with a picture to write. An empty cutResult with code 0 therefore plays a cut that
        // reports success but leaves no file.
        ImageControlEx3::CutByPointsHook() = [this](const std::string& src, const std::string& work,
                                                    const KpPageCorners& corners,
                                                    const KpProcessOptions& options) {
            EXPECT_EQ(src, source);
            EXPECT_EQ(options.ExW, -1);
            EXPECT_EQ(options.ExH, -1);
            cuts.push_back(corners);
            if (cutCode == 0 && !cutResult.empty())
                cv::imwrite(work, cutResult);
            return cutCode;
        };
        C().SetEditMode(2);
        C().InitEditState();
        C().SetPageIndex(0);
        C().SetViewSize(720, 520);
        C().LoadImageFile(source);
        C().SetTargetFile(target);
        // These are capture pixels. At the fit scale of 0.5 the view holds them as (100, 100) to
        // (600, 400), and the save has to turn them back into these numbers.
        C().SetBorderCorners(200, 200, 1200, 200, 1200, 800, 200, 800);
        C().DrawBorderPoints();
    }
    // The model globals are read when the fixture is constructed, before a test body can change
    // them, and are written back in TearDown.
    const int series = g_nSeries, model = g_nCurrentModel;
    void TearDown() override {
        // The hook captures this fixture and is cleared before the fixture goes away. The base
        // TearDown runs last because it undoes what was set up first.
        ImageControlEx3::CutByPointsHook() = nullptr;
        g_nSeries = series;
        g_nCurrentModel = model;
        CorrectionFixture::TearDown();
    }
};

} // namespace

using ManualBorderCut = ManualBorderCutFixture;

// As long as nothing was modified there is no reason to cut again and compress the page once more.
// The preview shows the 60 x 50 base file, and the save reports success, asks to end the mode and
// never calls the cut.
TEST_F(ManualBorderCut, AnUnchangedBorderSavesNothingAndEndsTheMode) {
    const std::string before = Bytes(target);
    EXPECT_EQ(C().PreViewCutBorder(), 1);
    EXPECT_EQ(C().GetPreviewMat().size(), cv::Size(60, 50)); // the current base file
    const ManualCorrectionResult r = C().SaveCutBorder();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.endsMode);
    EXPECT_TRUE(cuts.empty());
    EXPECT_EQ(Bytes(target), before);
    int exits = 0;
    // The save only returns a result; FinishManualSave acts on it. With endsMode set it leaves the
    // mode and calls the exit handler once.
    C().SetExitHandler([&exits] { ++exits; });
    C().FinishManualSave(r);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(C().GetEditMode(), 0);
}

TEST_F(ManualBorderCut, SaveWritesBothFilesKeepsTheScanBlockAndTheCorners) {
    struct Row {
        int colorMode;
        bool grey; // the target re-converted
    };
    for (const Row& row : {Row{0, false}, Row{GRAY, true}}) {
        // The colour mode in the target's scan block decides whether the new target is converted.
        // It is written anew for each row, because the row before has replaced the file.
        QuomScanExifInfo exif{};
        exif.ScanType = 2;
        exif.ColorMode = row.colorMode;
        ASSERT_TRUE(WriteQuomScanExifInfo(target, exif));
        // Without the modified mark the save would return before cutting, as the test above shows,
        // and cuts would stay empty.
        C().SetModified(1);
        cuts.clear();
        const ManualCorrectionResult r = C().SaveCutBorder();
        ASSERT_EQ(r.status, 1) << row.colorMode;
        EXPECT_TRUE(r.endsMode);
        ASSERT_EQ(cuts.size(), 1u);
        // Border pixels back in capture pixels.
        EXPECT_FLOAT_EQ(cuts[0].Points[0].x, 200);
        EXPECT_FLOAT_EQ(cuts[0].Points[2].y, 800);
        // Both files must have the size of the cut, 400 x 300, where they were 60 x 50 before.
        const cv::Mat written = cv::imread(target, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(written.size(), cv::Size(400, 300));
        const cv::Mat baseWritten = cv::imread(base, cv::IMREAD_COLOR);
        ASSERT_EQ(baseWritten.size(), cv::Size(400, 300));
        EXPECT_NEAR(baseWritten.at<cv::Vec3b>(150, 200)[2], 200, 4); // the base is never converted
        // Reading with IMREAD_COLOR gives three channels even for a grey file, so the pixel access
        // is valid in both rows. A converted page then has three equal channels, and the colour
        // (40, 120, 200) has not.
        const cv::Mat colour = cv::imread(target, cv::IMREAD_COLOR);
        const cv::Vec3b px = colour.at<cv::Vec3b>(150, 200);
        EXPECT_EQ(px[0] == px[1] && px[1] == px[2], row.grey) << px;
        QuomScanExifInfo read{};
        // Encoding the picture anew does not carry the scan block over by itself, so the save has
        // to read it beforehand and write it back.
        EXPECT_TRUE(ReadQuomScanExifInfo(target, read));
        EXPECT_EQ(read.ScanType, 2);
        EXPECT_EQ(read.ColorMode, row.colorMode);
        EXPECT_TRUE(ReadQuomScanExifInfo(base, read));
        EXPECT_EQ(window.pages.Records()[0].nWidth, 400);
        KpPageCorners stored{};
        std::memcpy(&stored, window.pages.Records()[0].segPoints, sizeof(stored));
        // The marker (7, 7) has given way to the corners used for the cut, in capture pixels, so
        // the next edit starts from them.
        EXPECT_FLOAT_EQ(stored.Points[1].x, 1200);
        EXPECT_FLOAT_EQ(stored.Points[3].y, 800);
    }
    // No temporary or work file is left behind.
    for (const auto& entry : fs::directory_iterator(env.root() / "pages"))
        EXPECT_TRUE(entry.path().filename() == "base.jpg" || entry.path().filename() == "page.jpg")
            << entry.path();
}

// Whatever step fails, the page has to stay as it was: both files byte for byte and the corners in
// the record. The three rows fail at the cut, at reading its work file and at writing the base.
TEST_F(ManualBorderCut, FailuresLeaveThePageFilesAndTheRecord) {
    const std::string baseBefore = Bytes(base), targetBefore = Bytes(target);
    struct Row {
        const char* name;
        int code;
        bool emptyResult;
        bool unwritableBase;
    };
    const Row rows[] = {{"cut fails", 3, false, false},
                        {"work file unreadable", 0, true, false},
                        {"base folder missing", 0, false, true}};
    for (const Row& row : rows) {
        cutCode = row.code;
        cutResult = row.emptyResult ? cv::Mat() : cv::Mat(300, 400, CV_8UC3, cv::Scalar(40, 120, 200));
        {
            auto lock = window.pages.Hold();
            // The folder "gone" is not created, so writing the base fails after a good cut. The
            // target must not have been replaced by then, or the two files would show different
            // cuts.
            window.pages.Records()[0].csBase =
                row.unwritableBase ? (env.root() / "gone" / "base.jpg").string() : base;
        }
        C().SetModified(1);
        const ManualCorrectionResult r = C().SaveCutBorder();
        EXPECT_EQ(r.status, 0) << row.name;
        // The mode stays open after a failure, so the user keeps the border and can try again.
        EXPECT_FALSE(r.endsMode) << row.name;
        EXPECT_FALSE(r.message.empty()) << row.name;
        EXPECT_EQ(Bytes(base), baseBefore) << row.name;
        EXPECT_EQ(Bytes(target), targetBefore) << row.name;
        KpPageCorners stored{};
        std::memcpy(&stored, window.pages.Records()[0].segPoints, sizeof(stored));
        EXPECT_FLOAT_EQ(stored.Points[1].x, 7) << row.name;
        // The preview is tested only in the rows where the cut itself yields no picture.
        if (!row.unwritableBase)
            EXPECT_EQ(C().PreViewCutBorder(), 0) << row.name;
    }
    // The failure keeps the mode and shows its message on the UI thread.
    messages.clear();
    C().FinishManualSave({0, "处理出错，请重试！", false});
    EXPECT_EQ(C().GetEditMode(), 2);
    EXPECT_EQ(messages, (std::vector<std::string>{"处理出错，请重试！"}));
    for (const auto& entry : fs::directory_iterator(env.root() / "pages"))
        EXPECT_TRUE(entry.path().filename() == "base.jpg" || entry.path().filename() == "page.jpg")
            << entry.path();
}

// The preview is scaled by the page's output width over the capture width of the model. 0 and the
// full width leave the 400 x 300 cut as it is, and half the width gives 200 x 150.
TEST_F(ManualBorderCut, PreviewShowsTheCutScaledToTheOutputWidth) {
    g_nSeries = 1;
    g_nCurrentModel = 1;
    const CImgSize capture = GetModelCaptureSize(g_nSeries, g_nCurrentModel, 1);
    // The rows divide this width by two. If the model had no size, the last row would have output
    // width 0 and expect the wrong picture.
    ASSERT_GT(capture.width, 0);
    struct Row {
        int outputWidth;
        cv::Size size;
    };
    const Row rows[] = {{0, {400, 300}}, {capture.width, {400, 300}}, {capture.width / 2, {200, 150}}};
    for (const Row& row : rows) {
        {
            auto lock = window.pages.Hold();
            window.pages.Records()[0].nResolutionWidth = row.outputWidth;
        }
        C().SetModified(1);
        ASSERT_EQ(C().PreViewCutBorder(), 1) << row.outputWidth;
        EXPECT_EQ(C().GetPreviewMat().size(), row.size) << row.outputWidth;
    }
    cutCode = 2;
    EXPECT_EQ(C().PreViewCutBorder(), 0);
    EXPECT_EQ(C().GetPreviewMat().size(), (cv::Size{200, 150})); // the last preview stays
}

// Runs the library's own cut on a light rectangle of 1000 x 600 on dark ground, with the corners
// placed on its edges. The tolerance of 30 pixels allows for the cut choosing its exact output
// size.
TEST_F(ManualBorderCut, RealCutAlongTheCorners) {
    ImageControlEx3::CutByPointsHook() = nullptr;
    cv::Mat capture(1040, 1440, CV_8UC3, cv::Scalar(30, 30, 30));
    cv::rectangle(capture, {200, 200}, {1200, 800}, cv::Scalar(235, 235, 235), cv::FILLED);
    cv::imwrite(source, capture);
    // The capture on disk has just been replaced, so the view loads it again before the corners
    // are set.
    C().LoadImageFile(source);
    C().SetBorderCorners(200, 200, 1200, 200, 1200, 800, 200, 800);
    C().SetModified(1);
    const ManualCorrectionResult r = C().SaveCutBorder();
    ASSERT_EQ(r.status, 1);
    const cv::Mat page = cv::imread(target, cv::IMREAD_COLOR);
    ASSERT_FALSE(page.empty());
    EXPECT_NEAR(page.cols, 1000, 30);
    EXPECT_NEAR(page.rows, 600, 30);
    // With light 235 and dark 30, a mean above 180 needs roughly three quarters of the page to be
    // light. A cut that missed the rectangle by much would fall below that.
    EXPECT_GT(cv::mean(page)[1], 180); // the light page, not the dark ground
}

// Takes the library's lines through the view and back on a rendered book. The seed is fixed, so
// the same scene is drawn each time, and the expected values come from calling the extraction
// directly on the same two files.
TEST_F(CorrectionChecks, DefaultLinesFromTheLibraryOnABookSpread) {
    booksim::ensureGuiApplication();
    booksim::SceneOptions o;
    o.seed = 31;
    o.captureSize = cv::Size(1152, 864);
    o.curvature = 1.0;
    o.figures = false;
    const booksim::RenderedScene scene = booksim::renderScene(o);
    const std::string capture = (env.root() / "spread.jpg").string();
    const std::string lines = (env.root() / "spread_lines.png").string();
    ASSERT_TRUE(cv::imwrite(capture, scene.capture));
    ASSERT_TRUE(cv::imwrite(lines, scene.laser));
    const std::string calibration = (env.root() / "config.data").string();
    {
        const std::vector<unsigned char> bytes = booksim::makeLaserCalibration(scene.device);
        std::ofstream out(calibration, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The extraction depends on this calibration, so it is loaded first and for the same 1152 x
    // 864 size as the capture.
    ASSERT_EQ(mocv_load_laser_config(calibration.c_str(), 1152, 864), 0);
    ImageItemInfo page = Page();
    page.csSrc = capture;
    page.csLines = lines;
    {
        auto lock = window.pages.Hold();
        window.pages.Records() = {page};
    }
    C().SetEditMode(1);
    C().InitEditState();
    C().SetPageIndex(0);
    C().LoadImageFile(lines);
    C().AddDefaultLaserLine();
    LaserLineInfo expected{};
    ASSERT_EQ(mocv_extract_laser_info(capture.c_str(), lines.c_str(), &expected, false), 0);
    // The line picture is larger than the capture: the view works in its pixels.
    const int cols = C().GetSourceMat().cols;
    EXPECT_EQ(cols, scene.laser.cols);
    // The ratio is below 1 here, the reverse of the other tests, which shows that the conversion
    // works in both directions.
    EXPECT_EQ(C().CaptureToLineRatio(),
              P(static_cast<float>(scene.capture.cols) / static_cast<float>(cols),
                static_cast<float>(scene.capture.rows) / static_cast<float>(scene.laser.rows)));
    // The seam of an open book is expected in the middle third of the picture. The comparison is
    // in line picture pixels, the unit the view uses.
    EXPECT_GT(C().GetSeamTop().x, cols / 3);
    EXPECT_LT(C().GetSeamTop().x, cols * 2 / 3);
    for (int i = 0; i < 6; ++i) {
        // The counts are asserted, because the loop at the end compares the points one by one up
        // to the expected count.
        ASSERT_EQ(static_cast<int>(Line(C(), i).size()), expected.Lines[i].Count) << i;
        EXPECT_GE(Line(C(), i).size(), 3u);
    }
    EXPECT_EQ(C().CheckLaserLines(), 1);
    EXPECT_EQ(C().CheckBeforeProcess(0), 1);
    EXPECT_TRUE(messages.empty());
    // Stored back, the record is what the library gave.
    C().StoreLaserLines();
    const LaserLineInfo& stored = window.pages.Records()[0].laserInfo;
    // The values were divided by the ratio when loaded and multiplied by it when stored, so they
    // may differ by float rounding but not by more than 0.001.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(stored.Seam[k], expected.Seam[k], 1e-3) << k;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < expected.Lines[i].Count; ++j)
            EXPECT_NEAR(stored.Lines[i].Points[j][1], expected.Lines[i].Points[j][1], 1e-3) << i << " " << j;
    C().DrawLaserLines();
    SaveShot(uit::Render(window), "correction_spread.png");
}

namespace {

// A spread of two pages (records 0 left, 1 right, pair 5) with base and page files; the flatten
// stand-in returns a 400 x 200 spread whose left 240 columns are blue and the rest red, split at 240.
struct ManualLaserFlattenFixture : CorrectionFixture {
    std::string source, lines;
    std::string bases[2], targets[2];
    std::vector<LaserLineInfo> calls;
    cv::Mat flatResult;
    int flatCode = 0;
    int splitColumn = 240;
    const int series = g_nSeries, model = g_nCurrentModel;
    void SetUp() override {
        CorrectionFixture::SetUp();
        fs::create_directories(env.root() / "pages");
        // The capture is 720 x 520 and the line picture 360 x 260, so points double on their way
        // to the library.
        source = (env.root() / "spread.jpg").string();
        ASSERT_TRUE(cv::imwrite(source, cv::Mat(520, 720, CV_8UC3, cv::Scalar(90, 90, 90))));
        lines = WritePicture("lines.png", 360, 260);
        flatResult = cv::Mat(200, 400, CV_8UC3, cv::Scalar(0, 0, 220));
        // The halves are of unequal width, 240 and 160, so both colour and width tell which one a
        // page received.
        flatResult(cv::Rect(0, 0, 240, 200)).setTo(cv::Scalar(220, 0, 0));
        std::vector<ImageItemInfo> pages;
        for (int i = 0; i < 2; ++i) {
            bases[i] = (env.root() / "pages" / ("base" + std::to_string(i) + ".jpg")).string();
            targets[i] = (env.root() / "pages" / ("page" + std::to_string(i) + ".jpg")).string();
            cv::imwrite(bases[i], cv::Mat(50, 60, CV_8UC3, cv::Scalar(1, 2, 3)));
            cv::imwrite(targets[i], cv::Mat(50, 60, CV_8UC3, cv::Scalar(4, 5, 6)));
            QuomScanExifInfo exif{};
            exif.ScanType = 1;
            exif.PageFlag_LR = i == 0 ? "L" : "R";
            EXPECT_TRUE(WriteQuomScanExifInfo(targets[i], exif));
            ImageItemInfo page = Page(1);
            page.csSrc = source;
            page.csLines = lines;
            page.csBase = bases[i];
            page.csDst = targets[i];
            page.nPagePairIndex = 5;
            page.bRight = i;
            page.nPageOrder = 1;
            page.nWidth = 60;
            page.nHeight = 50;
            pages.push_back(page);
        }
        {
            auto lock = window.pages.Hold();
            window.pages.Records() = pages;
        }
        // The hook copies the lines as they arrive, before it writes SplitColumn into the same
        // structure. In that way calls holds what the view sent, while the view sees the split as
        // the library's answer.
        ImageControlEx3::DewarpByLaserHook() = [this](const std::string& src, const std::string& line,
                                                      cv::Mat& picture, LaserLineInfo& info,
                                                      const KpProcessOptions&) {
            EXPECT_EQ(src, source);
            EXPECT_EQ(line, lines);
            calls.push_back(info);
            if (flatCode == 0 && !flatResult.empty())
                picture = flatResult.clone();
            info.SplitColumn = splitColumn;
            return flatCode;
        };
        C().SetEditMode(1);
        C().InitEditState();
        C().LoadImageFile(lines);
        Select(0);
        C().SetSeam({180, 0}, {180, 252});
        for (int i = 0; i < 6; ++i)
            C().LaserLine(i) = {{10.0F + 30 * i, 40}, {20.0F + 30 * i, 50}, {25.0F + 30 * i, 60}};
    }
    // The page index and the target file belong together. Changing only one would flatten one
    // record and write the file of the other.
    void Select(int index) {
        C().SetPageIndex(index);
        C().SetTargetFile(targets[index]);
    }
    void TearDown() override {
        ImageControlEx3::DewarpByLaserHook() = nullptr;
        g_nSeries = series;
        g_nCurrentModel = model;
        CorrectionFixture::TearDown();
    }
    std::string Side(const std::string& path) {
        QuomScanExifInfo exif{};
        EXPECT_TRUE(ReadQuomScanExifInfo(path, exif)) << path;
        return exif.PageFlag_LR;
    }
    // 'B' for the blue (left) half, 'R' for the red one, '?' otherwise.
    static char Half(const cv::Mat& picture) {
        if (picture.empty())
            return '?';
        // The limits leave room for JPEG losses. The whole spread averages 220 * 0.6 = 132 in blue
        // and 220 * 0.4 = 88 in red, meets neither condition and gives '?'.
        const cv::Scalar m = cv::mean(picture);
        return m[0] > 150 && m[2] < 60 ? 'B' : m[2] > 150 && m[0] < 60 ? 'R' : '?';
    }
    static char HalfOf(const std::string& path) { return Half(cv::imread(path, cv::IMREAD_COLOR)); }
    // The array order is fixed: base 0, page 0, base 1, page 1. Callers have to fill it in the
    // same order.
    void ExpectUntouched(const std::string (&before)[4], const char* name) {
        EXPECT_EQ(Bytes(bases[0]), before[0]) << name;
        EXPECT_EQ(Bytes(targets[0]), before[1]) << name;
        EXPECT_EQ(Bytes(bases[1]), before[2]) << name;
        EXPECT_EQ(Bytes(targets[1]), before[3]) << name;
    }
    void ExpectOnlyPageFiles() {
        for (const auto& entry : fs::directory_iterator(env.root() / "pages")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.rfind("base", 0) == 0 || name.rfind("page", 0) == 0) << name;
        }
    }
};

} // namespace

using ManualLaserFlatten = ManualLaserFlattenFixture;

// The page order decides which half a record gets, while the side text stays with the record.
// Order 1 gives the left half to record 0 and order 2 gives it to record 1. Record 0 is marked "L"
// in all four rows, even when it holds the right half.
TEST_F(ManualLaserFlatten, PairGetsItsHalvesAndSideTextsByPageOrder) {
    struct Row {
        int order, current;
        char currentHalf;
        const char* currentSide;
        char partnerHalf;
        const char* partnerSide;
        int colorMode;
    };
    const Row rows[] = {{1, 0, 'B', "L", 'R', "R", 0},
                        {1, 1, 'R', "R", 'B', "L", 0},
                        {2, 1, 'B', "R", 'R', "L", 0},
                        {2, 0, 'R', "L", 'B', "R", GRAY}};
    for (const Row& row : rows) {
        const std::string name =
            "order " + std::to_string(row.order) + " record " + std::to_string(row.current);
        {
            auto lock = window.pages.Hold();
            for (ImageItemInfo& p : window.pages.Records()) {
                p.nPageOrder = row.order;
                // The stored lines of both records are cleared for each row, so the 360 found at
                // the end must come from this save and not from the one before.
                p.laserInfo = {};
            }
        }
        QuomScanExifInfo exif{};
        exif.ScanType = 1;
        exif.ColorMode = row.colorMode;
        // This block is written without a side text, so the "L" or "R" read back from the current
        // page must have been set by the save.
        ASSERT_TRUE(WriteQuomScanExifInfo(targets[row.current], exif));
        Select(row.current);
        calls.clear();
        const ManualCorrectionResult r = C().SaveLaserLineImage();
        ASSERT_EQ(r.status, 1) << name;
        EXPECT_TRUE(r.endsMode) << name;
        ASSERT_EQ(calls.size(), 1u) << name;
        // The library gets capture pixels: the capture is twice the line picture.
        EXPECT_FLOAT_EQ(calls[0].Seam[0], 360) << name;
        EXPECT_FLOAT_EQ(calls[0].Seam[3], 504) << name;
        EXPECT_EQ(calls[0].Lines[5].Count, 3) << name;
        EXPECT_FLOAT_EQ(calls[0].Lines[5].Points[2][0], 350) << name;
        const int partner = 1 - row.current;
        const cv::Mat current = cv::imread(targets[row.current], cv::IMREAD_COLOR);
        // Column 50 lies inside both halves, the 160 wide one as well as the 240 wide one, so one
        // position serves every row.
        const cv::Vec3b px = current.at<cv::Vec3b>(100, 50);
        EXPECT_EQ(px[0] == px[1] && px[1] == px[2], row.colorMode != 0) << name << px;
        if (row.colorMode == 0)
            EXPECT_EQ(Half(current), row.currentHalf) << name;
        EXPECT_EQ(HalfOf(bases[row.current]), row.currentHalf) << name; // the base keeps its colour
        EXPECT_EQ(HalfOf(bases[partner]), row.partnerHalf) << name;
        EXPECT_EQ(Side(targets[row.current]), row.currentSide) << name;
        EXPECT_EQ(Side(bases[row.current]), row.currentSide) << name;
        EXPECT_EQ(Side(targets[partner]), row.partnerSide) << name;
        // Split at column 240, the 400 wide spread gives 240 for the left half and 400 - 240 = 160
        // for the right.
        EXPECT_EQ(window.pages.Records()[row.current].nWidth, row.currentHalf == 'B' ? 240 : 160) << name;
        EXPECT_EQ(window.pages.Records()[partner].nWidth, row.partnerHalf == 'B' ? 240 : 160) << name;
        EXPECT_EQ(window.pages.Records()[partner].nHeight, 200) << name;
        // Both records keep the corrected lines, in capture pixels.
        EXPECT_FLOAT_EQ(window.pages.Records()[row.current].laserInfo.Seam[0], 360) << name;
        EXPECT_FLOAT_EQ(window.pages.Records()[partner].laserInfo.Seam[0], 360) << name;
    }
    ExpectOnlyPageFiles();
}

// Covers the cases in which the partner must stay as it is. Side 1 or 2 keeps just the left or
// right half, a partner with a different pair index is left alone, and a page without a pair keeps
// the whole spread.
TEST_F(ManualLaserFlatten, SingleSideSinglePageAndAPartnerOfAnotherPair) {
    g_nSeries = 1;
    g_nCurrentModel = 1;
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
    const Row rows[] = {
        {"single side 1 in a pair", 5, 5, 1, 0, 240, {240, 200}, 'B', -1, false},
        {"single side 2", 0, 0, 2, 0, 240, {160, 200}, 'R', -1, false},
        {"partner of another pair", 5, 6, 0, 0, 240, {240, 200}, 'B', -1, false},
        {"single page", 0, 0, 0, 0, 240, {400, 200}, '?', 240, false},
        {"single page scaled, seam 0", 0, 0, 0, capture.width / 2, 0, {200, 100}, '?', 100, false},
        {"pair scaled", 5, 5, 0, capture.width / 2, 240, {120, 100}, 'B', -1, true},
    };
    for (const Row& row : rows) {
        const std::string partnerBefore = Bytes(targets[1]);
        {
            auto lock = window.pages.Hold();
            window.pages.Records()[0].nPagePairIndex = row.pair;
            window.pages.Records()[1].nPagePairIndex = row.partnerPair;
            window.pages.Records()[0].nOneSidePage = row.oneSide;
            window.pages.Records()[0].nResolutionWidth = row.outputWidth;
            // -1 is a value no save would store as a seam, so a row expecting -1 shows that the
            // seam position is written only for a page holding the whole spread.
            window.pages.Records()[0].nSeamPos = -1;
        }
        splitColumn = row.split;
        Select(0);
        const ManualCorrectionResult r = C().SaveLaserLineImage();
        ASSERT_EQ(r.status, 1) << row.name;
        const cv::Mat page = cv::imread(targets[0], cv::IMREAD_COLOR);
        EXPECT_EQ(page.size(), row.current) << row.name;
        EXPECT_EQ(cv::imread(bases[0], cv::IMREAD_COLOR).size(), row.current) << row.name;
        if (row.half != '?')
            EXPECT_EQ(Half(page), row.half) << row.name;
        EXPECT_EQ(window.pages.Records()[0].nWidth, row.current.width) << row.name;
        EXPECT_EQ(window.pages.Records()[0].nSeamPos, row.seamPos) << row.name;
        // The partner's file is compared with its bytes from just before this save, since the last
        // row does change it.
        EXPECT_EQ(Bytes(targets[1]) != partnerBefore, row.partnerWritten) << row.name;
    }
    ExpectOnlyPageFiles();
}

// A save touches four files and two records, and it must change all or none of them. Each row
// fails at a different point, the fourth one at the partner's file, when the current page has
// already been flattened.
TEST_F(ManualLaserFlatten, FailuresLeaveEveryPageFileAndTheRecords) {
    struct Row {
        const char* name;
        int code;
        bool emptyResult;
        int order;
        bool partnerFolderGone;
        int split;
        bool endsMode;
    };
    const Row rows[] = {
        {"flatten fails", 4, false, 1, false, 240, false},
        {"flattened picture unreadable", 0, true, 1, false, 240, false},
        {"unknown page order", 0, false, 3, false, 240, false},
        {"partner base not writable", 0, false, 1, true, 240, false},
        {"split outside the picture", 0, false, 1, false, 400, true},
    };
    for (const Row& row : rows) {
        std::string before[4] = {Bytes(bases[0]), Bytes(targets[0]), Bytes(bases[1]), Bytes(targets[1])};
        flatCode = row.code;
        flatResult = row.emptyResult ? cv::Mat() : cv::Mat(200, 400, CV_8UC3, cv::Scalar(0, 0, 220));
        splitColumn = row.split;
        {
            auto lock = window.pages.Hold();
            for (ImageItemInfo& p : window.pages.Records()) {
                p.nPageOrder = row.order;
                p.laserInfo = {};
            }
            window.pages.Records()[1].csBase =
                row.partnerFolderGone ? (env.root() / "gone" / "b.jpg").string() : bases[1];
        }
        Select(0);
        const ManualCorrectionResult r = C().SaveLaserLineImage();
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_EQ(r.endsMode, row.endsMode) << row.name;
        EXPECT_EQ(r.message, ImageControlEx3::LaserFailedText()) << row.name;
        ExpectUntouched(before, row.name);
        // 60 is the width given in SetUp. A record updated before the files were written would
        // show 240 or 160 here.
        EXPECT_EQ(window.pages.Records()[0].nWidth, 60) << row.name;
        EXPECT_EQ(window.pages.Records()[1].nWidth, 60) << row.name;
        EXPECT_FLOAT_EQ(window.pages.Records()[0].laserInfo.Seam[0], 0) << row.name;
        // The lines in the view also remain, so after a failure that keeps the mode the user can
        // go on from the same points.
        EXPECT_EQ(Line(C(), 0).size(), 3u) << row.name;
    }
    ExpectOnlyPageFiles();
    // A failure that keeps the mode shows its message; the split failure shows it and leaves.
    int exits = 0;
    C().SetExitHandler([&exits] { ++exits; });
    messages.clear();
    // Both calls show the message; endsMode alone decides whether the mode is left and the exit
    // handler runs. Hence two messages but one exit.
    C().FinishManualSave({0, ImageControlEx3::LaserFailedText(), false});
    EXPECT_EQ(C().GetEditMode(), 1);
    EXPECT_EQ(exits, 0);
    C().FinishManualSave({0, ImageControlEx3::LaserFailedText(), true});
    EXPECT_EQ(C().GetEditMode(), 0);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(messages, (std::vector<std::string>(2, ImageControlEx3::LaserFailedText())));
}

// The preview flattens and picks the half by the same page order rule as the save, but it writes
// neither files nor records and stays in the mode.
TEST_F(ManualLaserFlatten, PreviewShowsThisRecordsHalfAndChangesNothing) {
    struct Row {
        int order, current, split;
        char half; // '=' the previous preview stays
    };
    const Row rows[] = {
        {1, 0, 240, 'B'}, {1, 1, 240, 'R'}, {2, 1, 240, 'B'}, {2, 0, 240, 'R'}, {1, 0, 0, 'R'}};
    const std::string before[4] = {Bytes(bases[0]), Bytes(targets[0]), Bytes(bases[1]), Bytes(targets[1])};
    // The view starts with a 10 x 10 preview, a size no row expects, so a call that failed to
    // replace it would be noticed.
    C().SetPreviewMat(cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 220)));
    for (const Row& row : rows) {
        {
            auto lock = window.pages.Hold();
            for (ImageItemInfo& p : window.pages.Records())
                p.nPageOrder = row.order;
        }
        splitColumn = row.split;
        Select(row.current);
        const cv::Mat previous = C().GetPreviewMat();
        ASSERT_EQ(C().PreViewLaserLine(), 1) << row.order << row.current;
        if (row.split == 0) {
            // No seam from the library: the spread is split at its middle.
            EXPECT_EQ(C().GetPreviewMat().cols, 200);
        } else {
            EXPECT_EQ(Half(C().GetPreviewMat()), row.half) << row.order << row.current;
            EXPECT_EQ(C().GetPreviewMat().cols, row.half == 'B' ? 240 : 160);
        }
    }
    ExpectUntouched(before, "preview");
    EXPECT_FLOAT_EQ(window.pages.Records()[0].laserInfo.Seam[0], 0);
    EXPECT_EQ(C().GetEditMode(), 1);
    // A failing flatten is reported by the return value 0.
    flatCode = 2;
    EXPECT_EQ(C().PreViewLaserLine(), 0);
}

// Runs the library's own flatten on a rendered spread, from the default lines to the two page
// files. Sizes and brightness are checked in wide ranges, because the exact picture is up to the
// library.
TEST_F(ManualLaserFlatten, RealFlattenOfABookSpread) {
    ImageControlEx3::DewarpByLaserHook() = nullptr;
    booksim::ensureGuiApplication();
    booksim::SceneOptions o;
    o.seed = 32;
    o.captureSize = cv::Size(1152, 864);
    o.curvature = 1.0;
    o.figures = false;
    const booksim::RenderedScene scene = booksim::renderScene(o);
    ASSERT_TRUE(cv::imwrite(source, scene.capture));
    ASSERT_TRUE(cv::imwrite(lines, scene.laser));
    const std::string calibration = (env.root() / "config.data").string();
    {
        const std::vector<unsigned char> bytes = booksim::makeLaserCalibration(scene.device);
        std::ofstream out(calibration, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(mocv_load_laser_config(calibration.c_str(), 1152, 864), 0);
    C().InitEditState();
    // The line picture was overwritten with the rendered one, so it is loaded again before the
    // default lines are extracted.
    C().LoadImageFile(lines);
    Select(0);
    C().AddDefaultLaserLine();
    ASSERT_EQ(C().CheckLaserLines(), 1);
    const ManualCorrectionResult r = C().SaveLaserLineImage();
    ASSERT_EQ(r.status, 1) << r.message;
    const cv::Mat left = cv::imread(targets[0], cv::IMREAD_COLOR);
    const cv::Mat right = cv::imread(targets[1], cv::IMREAD_COLOR);
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());
    // Two pages of roughly half the spread each, light paper in the middle of each.
    EXPECT_GT(left.cols, 1152 / 4);
    EXPECT_GT(right.cols, 1152 / 4);
    // Each page must be wider than 288 pixels and both together narrower than 1728. That rules out
    // a sliver on one side as well as the whole spread written twice.
    EXPECT_LT(left.cols + right.cols, 1152 * 3 / 2);
    // Only the middle half in each direction is averaged, so dark ground along the page edges does
    // not count.
    EXPECT_GT(cv::mean(left(cv::Rect(left.cols / 4, left.rows / 4, left.cols / 2, left.rows / 2)))[1], 120);
    EXPECT_EQ(Side(targets[0]), "L");
    EXPECT_EQ(Side(targets[1]), "R");
    EXPECT_EQ(window.pages.Records()[1].nWidth, right.cols);
    // The image is built on the matrix's own memory with its row step, and copy() gives it pixels
    // of its own before it is passed on.
    SaveShot(
        QImage(left.data, left.cols, left.rows, static_cast<int>(left.step), QImage::Format_BGR888).copy(),
        "laser_flatten_left.png");
}

// Saving the default lines unchanged gives the pages of the automatic two-page laser flatten with the
// same options: the correction road neither converts, rounds nor resamples differently.
TEST_F(ManualLaserFlatten, UnchangedDefaultLinesGiveTheAutomaticPages) {
    ImageControlEx3::DewarpByLaserHook() = nullptr;
    booksim::ensureGuiApplication();
    booksim::SceneOptions o;
    o.seed = 47;
    o.captureSize = cv::Size(1152, 864); // the line picture stays 1536 x 1152
    o.curvature = 1.5;
    o.fingers = 0;
    o.figures = false;
    const booksim::RenderedScene scene = booksim::renderScene(o);
    ASSERT_TRUE(cv::imwrite(source, scene.capture, {cv::IMWRITE_JPEG_QUALITY, 95}));
    // The lines go to a new JPEG file, so the records are pointed at this path further down. Both
    // roads read the same two files, and a difference cannot come from their input.
    lines = (env.root() / "lines.jpg").string();
    ASSERT_TRUE(cv::imwrite(lines, scene.laser, {cv::IMWRITE_JPEG_QUALITY, 95}));
    const std::string calibration = (env.root() / "config.data").string();
    {
        const std::vector<unsigned char> bytes = booksim::makeLaserCalibration(scene.device);
        std::ofstream out(calibration, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(mocv_load_laser_config(calibration.c_str(), 1152, 864), 0);
    KpProcessOptions opt = KpDefaultProcessOptions();
    opt.ColorMode = 0;
    opt.JpegQuality = ColorQualityOfLevel(g_nPicStorageQuality);
    opt.TypeFgRm = 0;
    opt.bRBO = 0;
    opt.bDeskew = 0;
    const std::string autos[2] = {(env.root() / "auto0.jpg").string(), (env.root() / "auto1.jpg").string()};
    // The call gets a copy, because it reports the method it used back in its options. The
    // untouched opt goes into the records afterwards, so both roads start from the same settings.
    KpProcessOptions automatic = opt;
    ASSERT_EQ(mocv_dewarp2half_by_laser(source.c_str(), lines.c_str(), nullptr, nullptr, autos[0].c_str(),
                                        autos[1].c_str(), &automatic),
              0);
    // If the automatic road had used the edges, its pages would not come from the laser lines, and
    // comparing them would prove nothing.
    ASSERT_NE(automatic.DewarpMethod, 2) << "the automatic flatten fell back to the edges";
    {
        auto lock = window.pages.Hold();
        for (ImageItemInfo& page : window.pages.Records()) {
            page.csLines = lines;
            page.options = opt;
        }
    }
    C().InitEditState();
    C().LoadImageFile(lines);
    Select(0);
    C().AddDefaultLaserLine();
    ASSERT_EQ(C().CheckLaserLines(), 1);
    const ManualCorrectionResult r = C().SaveLaserLineImage();
    ASSERT_EQ(r.status, 1) << r.message;
    // Released only after the save, which still needs the calibration. What follows just reads the
    // written files.
    mocv_release_laser_config();
    for (int i = 0; i < 2; ++i) {
        const cv::Mat manual = cv::imread(targets[i], cv::IMREAD_COLOR);
        const cv::Mat expected = cv::imread(autos[i], cv::IMREAD_COLOR);
        ASSERT_FALSE(expected.empty());
        // The sizes must match before absdiff, which raises an error for pictures of different
        // size.
        ASSERT_EQ(manual.size(), expected.size()) << "page " << i;
        cv::Mat diff;
        cv::absdiff(manual, expected, diff);
        const cv::Scalar m = cv::mean(diff);
        // The mean difference over the three channels must stay below half a grey level. A shift
        // or a second resampling would show at the edges of the text and raise it.
        EXPECT_LT((m[0] + m[1] + m[2]) / 3, 0.5) << "page " << i;
    }
}
