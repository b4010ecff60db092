// The annotation objects: bounds of a stroke, the shapes' rectangles, their drawing by pixels, and the
// page view's drawing tool state.
#include "view/DrawObject.h"
#include "UiTestHarness.h"
#include "view/ImageControlEx.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <functional>

namespace uit = ui::testing;

namespace {

QImage Canvas(const std::function<void(QPainter&)>& draw) {
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    draw(painter);
    return image;
}

QRgb At(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

int CountNonWhite(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += At(image, x, y) != 0xFFFFFFu ? 1 : 0;
    return n;
}

} // namespace

TEST(DrawObject, StrokeBoundsFollowThePointsGrownBy200) {
    struct Case {
        std::vector<ui::Point> points;
        ui::Rect bounds;
    };
    const Case cases[] = {
        {{{10, 20}}, {-190, -180, 210, 220}},
        {{{5, 9}, {3, 12}, {8, 1}}, {3 - 200, 1 - 200, 8 + 200, 12 + 200}},
        {{}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        CDrawPen pen;
        for (const ui::Point& p : c.points)
            pen.AddPoint(p);
        pen.UpdateBounds();
        EXPECT_EQ(pen.GetRect(), c.bounds) << c.points.size();
    }
    // All points removed: the empty rectangle, not an inflated one.
    CDrawPen pen;
    pen.AddPoint({50, 50});
    pen.UpdateBounds();
    pen.Points().clear();
    pen.UpdateBounds();
    EXPECT_EQ(pen.GetRect(), (ui::Rect{0, 0, 0, 0}));
}

TEST(DrawObject, LinesKeepTheirDirectionOtherShapesAreNormalised) {
    struct Case {
        int kind;
        ui::Rect expected;
    };
    const Case cases[] = {{CDrawShape::kLine, {150, 160, 20, 30}},
                          {CDrawShape::kArrow, {20, 30, 150, 160}},
                          {CDrawShape::kRectangle, {20, 30, 150, 160}},
                          {CDrawShape::kEllipse, {20, 30, 150, 160}}};
    for (const auto& c : cases) {
        CDrawShape shape(c.kind, {150, 160}, {20, 30});
        EXPECT_EQ(shape.GetRect(), c.expected) << c.kind;
        shape.SetPoints({150, 160}, {20, 30});
        EXPECT_EQ(shape.GetRect(), c.expected) << c.kind;
        shape.Offset(5, -5);
        EXPECT_EQ(shape.GetRect(), c.expected.Offset(5, -5)) << c.kind;
    }
}

TEST(DrawObject, ShapesDrawByTheirKind) {
    const std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00;
    auto shape = [&](int kind, int fill) {
        CDrawShape s(kind, {40, 40}, {160, 120});
        s.SetShapeStyle(red, green, 3, fill, 1.0F, 0);
        return Canvas([&](QPainter& p) { s.Draw(p); });
    };
    // Rectangle: the outline only.
    QImage rect = shape(CDrawShape::kRectangle, 0);
    EXPECT_EQ(At(rect, 40, 80), 0xFF0000u);
    EXPECT_EQ(At(rect, 100, 80), 0xFFFFFFu);
    // Ellipse: touches the middle of each side, not the corners.
    QImage ellipse = shape(CDrawShape::kEllipse, 0);
    EXPECT_NE(At(ellipse, 100, 40), 0xFFFFFFu);
    EXPECT_EQ(At(ellipse, 42, 42), 0xFFFFFFu);
    // Rounded rectangle: fill style 1 outline and fill, 2 filled in the colour without outline, 0 outline.
    QImage filled = shape(CDrawShape::kRoundRect, 1);
    EXPECT_EQ(At(filled, 100, 80), 0x00FF00u);
    EXPECT_EQ(At(filled, 100, 40), 0xFF0000u);
    QImage solid = shape(CDrawShape::kRoundRect, 2);
    EXPECT_EQ(At(solid, 100, 80), 0xFF0000u);
    EXPECT_EQ(At(solid, 100, 42), 0xFF0000u);
    EXPECT_EQ(At(solid, 41, 41), 0xFFFFFFu); // the rounded corner
    QImage none = shape(CDrawShape::kRoundRect, 7);
    EXPECT_EQ(CountNonWhite(none), 0);
    // Triangle: the apex at the top-left, the base twice the width along the bottom (from -80 to 160).
    QImage triangle = shape(CDrawShape::kTriangle, 0);
    EXPECT_NE(At(triangle, 10, 120), 0xFFFFFFu);
    EXPECT_NE(At(triangle, 100, 80), 0xFFFFFFu); // on the diagonal
    // Arrow: opaque blue and wide, pointing at the bottom-right corner whichever way it was dragged.
    CDrawShape arrow(CDrawShape::kArrow, {160, 160}, {40, 40});
    arrow.SetShapeStyle(red, red, 1, 0, 1.0F, 0);
    QImage a = Canvas([&](QPainter& p) { arrow.Draw(p); });
    EXPECT_EQ(At(a, 60, 66), 0x0000FFu); // 15 wide: 6 pixels off the line is still on it
    EXPECT_EQ(At(a, 158, 158), 0x0000FFu);
    // Unknown kinds draw nothing.
    EXPECT_EQ(CountNonWhite(shape(9, 0)), 0);
}

TEST(DrawObject, StrokesDrawTheirSegmentsAndOnePointDrawsNothing) {
    CDrawPen pen;
    pen.SetPenStyle(0xFF0000FF, 0, 4, 1.0F, 0);
    pen.AddPoint({100, 100});
    pen.UpdateBounds();
    EXPECT_EQ(CountNonWhite(Canvas([&](QPainter& p) { pen.Draw(p); })), 0);
    EXPECT_EQ(pen.GetRect().GetWidth(), 400);
    EXPECT_EQ(pen.GetRect().GetHeight(), 400);
    EXPECT_EQ(pen.GetRect().Center(), (ui::Point{100, 100}));
    pen.AddPoint({180, 100});
    const QImage image = Canvas([&](QPainter& p) { pen.Draw(p); });
    EXPECT_EQ(At(image, 140, 100), 0x0000FFu);
    EXPECT_EQ(At(image, 140, 110), 0xFFFFFFu);
    // The outline pen: style 0 square-ended of the width, 1 dashed one wide, 2 dotted six wide.
    struct Case {
        int style;
        Qt::PenStyle qt;
        int width;
    };
    const Case cases[] = {{0, Qt::SolidLine, 4}, {1, Qt::DashLine, 1}, {2, Qt::DotLine, 6}};
    for (const auto& c : cases) {
        pen.SetPenStyle(0xFF0000FF, c.style, 4, 1.0F, 0);
        EXPECT_EQ(pen.OutlinePen().style(), c.qt) << c.style;
        EXPECT_EQ(pen.OutlinePen().width(), c.width) << c.style;
    }
    pen.SetPenStyle(0xFF0000FF, 5, 4, 1.0F, 0);
    EXPECT_EQ(pen.OutlinePen().style(), Qt::DotLine); // kept
}

TEST(DrawObject, PageViewToolsMakeAndGrowTheirObjects) {
    uit::EnsureApplication();
    ImageControlEx view(nullptr);
    struct Case {
        int tool;
        int stateAtPress;
        int kind; // 0 a pen, -1 no object, else the shape kind
    };
    const Case cases[] = {{2, 5, 0},  {6, 5, 0},  {7, 5, 0},  {10, 6, 2}, {12, 6, 4},
                          {14, 6, 5}, {15, 6, 6}, {16, 6, 7}, {3, 0, -1}, {11, 0, -1}};
    for (const auto& c : cases) {
        view.SetCurrentDrawObject(nullptr);
        view.SetOperateValue(c.tool);
        view.BeginDrawObject({50, 60});
        EXPECT_EQ(view.GetDrawState(), c.stateAtPress) << c.tool;
        CDrawObject* object = view.GetCurrentDrawObject();
        if (c.kind < 0) {
            EXPECT_EQ(object, nullptr) << c.tool;
        } else if (c.kind == 0) {
            ASSERT_NE(dynamic_cast<CDrawPen*>(object), nullptr) << c.tool;
        } else {
            auto* shape = dynamic_cast<CDrawShape*>(object);
            ASSERT_NE(shape, nullptr) << c.tool;
            EXPECT_EQ(shape->Kind(), c.kind) << c.tool;
        }
    }
    // Tool 0 begins a box drag from idle.
    view.SetOperateValue(0);
    view.SetCurrentDrawObject(nullptr);
    ImageControlEx idle(nullptr);
    idle.BeginDrawObject({1, 1});
    EXPECT_EQ(idle.GetDrawState(), 7);
    // Far outside the canvas nothing is repainted.
    CDrawShape far(CDrawShape::kRectangle, {20000, 20000}, {20100, 20100});
    EXPECT_FALSE(view.InvalidateObjectArea(&far));
    CDrawShape near(CDrawShape::kLine, {100, 100}, {-50, 100});
    EXPECT_TRUE(view.InvalidateObjectArea(&near));
}
