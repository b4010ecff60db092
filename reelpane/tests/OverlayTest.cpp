// The view and annotation overlay: geometry, drawing by the pointer, fading, and what a capture burns
// into its picture.
#include "ReelpaneTestSupport.h"

#include "QuomGraph.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace reelpane::testing;

namespace {

// A packed BGR picture of one grey, with no padding between rows. The width is widened before
// multiplying, so the product is not computed in int.
std::vector<std::uint8_t> Grey(int w, int h, std::uint8_t v) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, v);
}

// A 1600 x 1200 frame in an 800 x 600 rectangle at the window's origin: display coordinates are the
// pointer's, frame coordinates twice them.
struct ReelpaneOverlayDrawing : ::testing::Test {
    // The graph reads its time from here, so tests age annotations by adding to it instead of
    // waiting. It is declared before graph so that it already has its value when graph is
    // constructed.
    std::int64_t now = 1000;
    QuomGraph graph{[this] { return now; }};
    std::vector<std::uint8_t> frame = Grey(1600, 1200, 128);
    // Both sizes are 4:3, so the frame fills the rectangle without bars and the scale is exactly
    // one half.
    void SetUp() override {
        graph.Setup(0, 0, 800, 600, 1600, 1200);
        graph.DrawFrame(frame.data(), 1600, 1200, 1600 * 3);
    }
    // Plays a whole stroke: the style first, then press, one move halfway, a move to the end and
    // the release. As in Windows mouse messages, the release no longer carries the left button,
    // but keys such as Shift stay in the flags.
    void Drag(int style, QPoint from, QPoint to, unsigned flags = 0) {
        graph.SetStyle(style);
        graph.Press(ui::MK_LBUTTON | flags, from.x(), from.y());
        graph.Move(ui::MK_LBUTTON | flags, (from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        graph.Move(ui::MK_LBUTTON | flags, to.x(), to.y());
        graph.Release(flags, to.x(), to.y());
    }
    // The picture at frame size, or a null image if there is nothing to compose.
    QImage Composed() {
        media::MallocBuffer out;
        int w = 0, h = 0;
        if (!graph.CopyComposed(false, out, w, h))
            return {};
        // Rows are padded to a multiple of 4 bytes. The QImage only borrows the buffer, which is
        // freed on return, so the deep copy is required.
        return QImage(out.get(), w, h, static_cast<qsizetype>((w * 3 + 3) & ~3), QImage::Format_BGR888)
            .copy();
    }
};

TEST(ReelpaneOverlay, FitsTheFrameIntoTheRectangle) {
    QuomGraph graph;
    graph.Setup(10, 20, 1000, 700, 1920, 1080);
    // The width decides: 1000 * 1080 / 1920 = 562.5, cut to 562. That leaves 138 rows, 69 above
    // and 69 below. The area is relative to the rectangle, so the 10 and 20 of the set-up do not
    // appear in it.
    EXPECT_EQ(graph.DisplaySize(), QSize(1000, 562));
    EXPECT_EQ(graph.FitArea().top(), 69);
    // Top plus height is used because QRect::bottom() is one less than the true edge.
    EXPECT_EQ(graph.FitArea().top() + graph.FitArea().height(), 631);
    EXPECT_EQ(graph.FitArea().left(), 0);
    EXPECT_EQ(graph.View(), graph.FitArea());
    graph.Setup(0, 0, 1000, 700, 1536, 1152);
    // Now the height decides: 700 * 1536 / 1152 is cut to 933, and half of the remaining 67 gives
    // a left bar of 33. The point at x = 10 below falls in that bar.
    EXPECT_EQ(graph.DisplaySize(), QSize(933, 700));
    EXPECT_EQ(graph.FitArea().left(), 33);
    // Outside the view nothing starts.
    EXPECT_FALSE(graph.HitTest(10, 350));
    EXPECT_TRUE(graph.HitTest(500, 350));
}

// With Shift, both sides take the shorter distance and keep their direction: 80 by 30 becomes 30
// by 30, and -50 by -80 becomes -50 by -50.
TEST_F(ReelpaneOverlayDrawing, ShiftMakesASquareAndTrianglesStandOnTheirBase) {
    Drag(10, {100, 100}, {180, 130}, ui::MK_SHIFT);
    ASSERT_EQ(graph.Annotations().size(), 1u);
    EXPECT_EQ(graph.Annotations()[0].start, QPointF(100, 100));
    EXPECT_EQ(graph.Annotations()[0].end, QPointF(130, 130));
    Drag(10, {300, 300}, {250, 220}, ui::MK_SHIFT);
    EXPECT_EQ(graph.Annotations()[1].end, QPointF(250, 250));
    Drag(4, {100, 100}, {180, 130}, ui::MK_SHIFT); // lines are not constrained
    EXPECT_EQ(graph.Annotations()[2].end, QPointF(180, 130));
    Drag(22, {100, 100}, {200, 160});
    // The drag spans a box from (100, 100) to (200, 160). The apex is the middle of its top edge,
    // so start is not the point that was pressed; end and third are the lower corners.
    const QuomAnnotation& t = graph.Annotations()[3];
    EXPECT_EQ(t.start, QPointF(150, 100));
    EXPECT_EQ(t.end, QPointF(200, 160));
    EXPECT_EQ(t.third, QPointF(100, 160));
}

TEST_F(ReelpaneOverlayDrawing, RevokeClearAndTheEraserThatIsNotCounted) {
    graph.Revoke(); // nothing to revoke
    EXPECT_EQ(graph.CountItems(), 0);
    Drag(4, {100, 100}, {300, 100});
    Drag(kStyleEraser, {50, 50}, {60, 60});
    EXPECT_EQ(graph.Annotations().size(), 2u);
    EXPECT_EQ(graph.CountItems(), 1);
    // The eraser stroke is the newest entry, so revoking it leaves the count at 1 with the line
    // still there.
    graph.Revoke();
    EXPECT_EQ(graph.CountItems(), 1);
    graph.Clear();
    graph.Clear();
    EXPECT_EQ(graph.CountItems(), 0);
    // The layer is empty again: the composed picture is the frame.
    const QImage c = Composed();
    // The line ran from (200, 200) to (600, 200) in frame coordinates, so this pixel lay in the
    // middle of it.
    EXPECT_EQ(c.pixelColor(400, 200), QColor(128, 128, 128));
}

// Whether an annotation fades is settled when it is drawn: turning fading off afterwards does not
// save the first line. Drawn at 1000 with a lifetime of 3000, it is still there at 3999 and goes
// at exactly 4000. Expire tells whether anything was removed.
TEST_F(ReelpaneOverlayDrawing, FadingAnnotationsGoAfterTheirLifetime) {
    graph.SetFade(true);
    graph.SetLifetime(3000);
    Drag(4, {100, 100}, {300, 100});
    graph.SetFade(false);
    Drag(4, {100, 300}, {300, 300});
    now += 2999;
    EXPECT_FALSE(graph.Expire());
    EXPECT_EQ(graph.CountItems(), 2);
    now += 1;
    EXPECT_TRUE(graph.Expire());
    EXPECT_EQ(graph.CountItems(), 1);
    EXPECT_EQ(graph.Annotations()[0].start, QPointF(100, 300));
    // Set-up starts without fading.
    graph.Setup(0, 0, 800, 600, 1600, 1200);
    Drag(4, {100, 100}, {300, 100});
    now += 100000;
    EXPECT_FALSE(graph.Expire());
}

TEST_F(ReelpaneOverlayDrawing, ZoomInThreeStepsThenResetShowsTheWholeFrame) {
    const QRect fit = graph.View();
    for (int i = 0; i < 3; ++i)
        graph.Present(true, 120);
    // One wheel notch is 120 and widens the view by 2 * 80, so three take it from 800 to 1280 and
    // one back gives 1120.
    EXPECT_EQ(graph.View().width(), fit.width() + 6 * 80);
    graph.Present(true, -120);
    EXPECT_EQ(graph.View().width(), fit.width() + 4 * 80);
    graph.Pan(-5000, 0); // panning keeps 40 pixels inside
    EXPECT_EQ(graph.View().right(), fit.left() + 40);
    graph.ResetView();
    EXPECT_EQ(graph.View(), fit);
    // Zooming out stops before the view gets too small.
    for (int i = 0; i < 20; ++i)
        graph.Present(true, -120);
    // Unchecked, 20 notches would take 20 * 160 = 3200 off a width of 800, so the lower limit must
    // have stopped them.
    EXPECT_GE(graph.View().width(), 2 * 80);
}

// The line is drawn in display coordinates and must land at twice them in the frame: from (200,
// 400) to (1400, 400), with the pen of 4 becoming 8 pixels. It is read back through a JPEG, so
// colours are compared with some room.
TEST_F(ReelpaneOverlayDrawing, ALineIsBurntIntoTheCapturedPicture) {
    graph.SetColor(QColor(255, 0, 0));
    graph.SetPenWidth(4);
    Drag(4, {100, 200}, {700, 200});
    // A new frame keeps the annotation over it.
    graph.DrawFrame(frame.data(), 1600, 1200, 1600 * 3);
    media::MallocBuffer composed;
    int w = 0, h = 0;
    ASSERT_TRUE(graph.CopyComposed(false, composed, w, h));
    ASSERT_EQ(w, 1600);
    media::MallocBuffer jpeg;
    std::size_t size = 0;
    ASSERT_EQ(CompressBgrToJpeg(composed.get(), w, h, (w * 3 + 3) & ~3, jpeg, size), 0);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(jpeg.get(), static_cast<int>(size), "JPG"));
    ASSERT_EQ(picture.size(), QSize(1600, 1200));
    // On the line (frame row 400, 8 pixels thick): red; away from it: the grey frame.
    const QColor on = picture.pixelColor(800, 400);
    EXPECT_GT(on.red(), 200);
    EXPECT_LT(on.green(), 60);
    const QColor off = picture.pixelColor(800, 440);
    EXPECT_NEAR(off.red(), 128, 6);
    EXPECT_NEAR(off.green(), 128, 6);
    EXPECT_NEAR(picture.pixelColor(100, 400).red(), 128, 6); // left of the line's start
    // The view at display size shows it too.
    ASSERT_TRUE(graph.CopyComposed(true, composed, w, h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // Row 200, column 400 at display size is the same spot as (800, 400) in the frame. The bytes
    // are BGR, so p[2] is red and p[1] green.
    const std::uint8_t* p = composed.get() + 200 * ((w * 3 + 3) & ~3) + 400 * 3;
    EXPECT_GT(p[2], 150);
    EXPECT_LT(p[1], 90);
    graph.Close();
    // Once closed, the graph has no picture to compose and says so by returning false.
    EXPECT_FALSE(graph.CopyComposed(false, composed, w, h));
}

// The spot is drawn from the press alone, without a move, at twice the pointer's position in the
// frame. Releasing restores the grey pixel and adds no annotation, so there is nothing to revoke
// later.
TEST_F(ReelpaneOverlayDrawing, TheLaserPointerShowsWhileHeldAndKeepsNothing) {
    graph.SetStyle(kStyleLaser);
    graph.Press(ui::MK_LBUTTON, 400, 300);
    EXPECT_GT(Composed().pixelColor(800, 600).red(), 200);
    EXPECT_LT(Composed().pixelColor(800, 600).green(), 60);
    graph.Release(0, 400, 300);
    EXPECT_EQ(Composed().pixelColor(800, 600), QColor(128, 128, 128));
    EXPECT_EQ(graph.Annotations().size(), 0u);
}

} // namespace
