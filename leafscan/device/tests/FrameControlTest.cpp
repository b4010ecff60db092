// The capture frame: handle geometry and paint, hit tests on handles and borders, drawing, moving
// and resizing by mouse sequences, cursors, and following a resized container.
#include "device/FrameControl.h"

#include "UiTestHarness.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <ostream>
#include <vector>

namespace ui {
inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
} // namespace ui

namespace {

constexpr std::uint8_t kAll =
    CFrameControl::kCornerMarks | CFrameControl::kSideHandles | CFrameControl::kLabel;
constexpr std::uint8_t kHitAll =
    CFrameControl::kHitInside | CFrameControl::kHitCorners | CFrameControl::kHitSides;
const ui::Rect kContainer{0, 0, 400, 300};

// An idle frame with every handle, painted once so its handle lines exist.
CFrameControl PaintedFrame(const ui::Rect& rect, QImage* target = nullptr) {
    ui::testing::EnsureApplication();
    CFrameControl frame(rect);
    frame.SetContainerRect(kContainer);
    frame.SetHandleMask(kAll);
    frame.SetHitMask(kHitAll);
    frame.SetLabel("1");
    QImage scratch(400, 300, QImage::Format_ARGB32);
    QImage& image = target != nullptr ? *target : scratch;
    image.fill(Qt::white);
    QPainter painter(&image);
    frame.SetDC(&painter);
    frame.Paint();
    frame.SetDC(nullptr);
    return frame;
}

TEST(FrameControl, HandleLengthsFollowTheFrameSize) {
    struct Case {
        ui::Rect rect;
        int corner, sideHalf;
    } cases[] = {
        {{100, 0, 160, 300}, 12, 6},  // 60 x 300: a fifth of the short side
        {{10, 10, 20, 20}, 4, 1},     // 10 x 10: corners at least 4, sides 2 long
        {{0, 0, 200, 150}, 20, 10},   // both sides 100 or more: the fixed lengths
        {{0, 0, 99, 300}, 19, 9},     // one short side is enough to shrink them
        {{50, 50, 150, 150}, 20, 10}, // exactly 100
    };
    for (const auto& c : cases) {
        const CFrameControl frame = PaintedFrame(c.rect);
        const ui::Rect& r = c.rect;
        const ui::Point m = r.Center();
        const auto& corners = frame.CornerLines();
        EXPECT_EQ(corners[0].first, (ui::Rect{r.left, r.top, r.left + c.corner, r.top})) << r;
        EXPECT_EQ(corners[0].second, (ui::Rect{r.left, r.top, r.left, r.top + c.corner})) << r;
        EXPECT_EQ(corners[1].first, (ui::Rect{r.right, r.top, r.right - c.corner, r.top})) << r;
        EXPECT_EQ(corners[2].second, (ui::Rect{r.left, r.bottom, r.left, r.bottom - c.corner})) << r;
        EXPECT_EQ(corners[3].first, (ui::Rect{r.right, r.bottom, r.right - c.corner, r.bottom})) << r;
        const auto& sides = frame.SideLines();
        EXPECT_EQ(sides[0], (ui::Rect{m.x - c.sideHalf, r.top, m.x + c.sideHalf, r.top})) << r;
        EXPECT_EQ(sides[1], (ui::Rect{r.right, m.y - c.sideHalf, r.right, m.y + c.sideHalf})) << r;
        EXPECT_EQ(sides[2], (ui::Rect{m.x - c.sideHalf, r.bottom, m.x + c.sideHalf, r.bottom})) << r;
        EXPECT_EQ(sides[3], (ui::Rect{r.left, m.y - c.sideHalf, r.left, m.y + c.sideHalf})) << r;
    }
}

TEST(FrameControl, PaintsOpaqueLinesAndTheLabelSquare) {
    QImage image;
    image = QImage(400, 300, QImage::Format_ARGB32);
    PaintedFrame({100, 100, 300, 250}, &image);
    const QRgb orange = qRgb(0xFF, 0xA3, 0x02);
    // A corner mark, although the frame colour's alpha byte is faint.
    EXPECT_EQ(image.pixel(110, 101), orange);
    // The 20 x 20 label square sits inside the top-right corner.
    EXPECT_EQ(image.pixel(296, 118), orange);
    // Far inside the frame nothing is drawn.
    EXPECT_EQ(image.pixel(200, 175), qRgb(255, 255, 255));

    // While drawing only the dotted outline shows, no handles or label.
    CFrameControl drawing = PaintedFrame({100, 100, 300, 250});
    drawing.Reset();
    EXPECT_EQ(drawing.GetState(), FrameState::Drawing);
    image.fill(Qt::white);
    drawing.SetContainerRect(kContainer);
    drawing.OnLButtonDown({100, 100});
    drawing.OnMouseMove({300, 250});
    {
        QPainter painter(&image);
        drawing.SetDC(&painter);
        drawing.Paint();
    }
    EXPECT_EQ(image.pixel(285, 115), qRgb(255, 255, 255));
}

TEST(FrameControl, HitTests) {
    struct Case {
        ui::Rect rect;
        std::uint8_t handles, hits;
        ui::Point pt;
        FrameHit expected;
    } cases[] = {
        {{100, 100, 300, 250}, kAll, kHitAll, {200, 175}, {1, 0}}, // inside
        {{100, 100, 300, 250}, kAll, kHitAll, {150, 101}, {4, 0}}, // on the top border
        {{100, 100, 300, 250}, kAll, kHitAll, {250, 251}, {4, 0}}, // on the bottom border
        {{100, 100, 300, 250}, kAll, kHitAll, {96, 200}, {1, 0}},  // in the margin beside the border
        {{100, 100, 300, 250}, kAll, kHitAll, {95, 95}, {2, 1}},   // top-left corner zone
        {{100, 100, 300, 250}, kAll, kHitAll, {305, 255}, {2, 4}}, // bottom-right, outside the frame
        {{100, 100, 300, 250}, kAll, kHitAll, {309, 95}, {2, 2}},  // top-right
        {{100, 100, 300, 250}, kAll, kHitAll, {100, 259}, {2, 3}}, // bottom-left
        {{100, 100, 300, 250}, kAll, kHitAll, {200, 100}, {3, 1}}, // top side handle
        {{100, 100, 300, 250}, kAll, kHitAll, {300, 175}, {3, 2}}, // right side handle
        {{100, 100, 300, 250}, kAll, kHitAll, {200, 259}, {3, 3}}, // bottom side handle
        {{100, 100, 300, 250}, kAll, kHitAll, {91, 175}, {3, 4}},  // left side handle
        {{100, 100, 300, 250}, kAll, kHitAll, {89, 89}, {0, 0}},   // outside
        {{100, 100, 140, 140}, kAll, kHitAll, {108, 100}, {3, 1}}, // corner line in a side zone: side
        {{100, 100, 300, 250}, kAll, 1, {95, 95}, {1, 0}},         // only inside and borders asked for
        {{100, 100, 300, 250}, 0, 1, {99, 150}, {4, 0}},           // no handles: no margin, border strip
        {{100, 100, 300, 250}, 0, 1, {97, 150}, {0, 0}},           //   and just outside it
        {{100, 100, 300, 250}, kAll, 0, {200, 175}, {0, 0}},       // nothing asked for
        {{100, 100, 300, 250}, kAll, CFrameControl::kHitCorners, {200, 100}, {0, 0}}, // side, corners only
    };
    for (const auto& c : cases) {
        CFrameControl frame = PaintedFrame(c.rect);
        frame.SetHandleMask(c.handles);
        frame.SetHitMask(c.hits);
        const FrameHit hit = frame.HitTest(c.pt);
        EXPECT_EQ(hit, c.expected) << c.rect << " at " << c.pt.x << "," << c.pt.y << " got " << int(hit.kind)
                                   << "/" << int(hit.index);
    }
}

TEST(FrameControl, HitTestBeforeTheFirstPaintUsesLinesAtTheOrigin) {
    CFrameControl frame({100, 100, 300, 250});
    frame.SetHandleMask(kAll);
    frame.SetHitMask(kHitAll);
    // Every unpainted line is the empty rectangle at (0, 0); the sides are tested last and win.
    EXPECT_EQ(frame.HitTest({5, 5}), (FrameHit{3, 1}));
    frame.SetHitMask(CFrameControl::kHitCorners);
    EXPECT_EQ(frame.HitTest({5, 5}), (FrameHit{2, 1}));
}

enum Kind { Move, Down, Up };
struct Step {
    Kind kind;
    ui::Point pt;
};

void Play(CFrameControl& frame, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        if (s.kind == Move)
            frame.OnMouseMove(s.pt);
        else if (s.kind == Down)
            frame.OnLButtonDown(s.pt);
        else
            frame.OnLButtonUp(s.pt);
    }
}

TEST(FrameControl, DrawingByMouse) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        ui::Rect expected;
        std::int32_t state;
    } cases[] = {
        {"drag down-right",
         {{Down, {10, 10}}, {Move, {30, 40}}, {Move, {50, 60}}, {Up, {50, 60}}},
         {10, 10, 50, 60},
         FrameState::Idle},
        {"drag up-left",
         {{Down, {50, 60}}, {Move, {10, 10}}, {Up, {10, 10}}},
         {10, 10, 50, 60},
         FrameState::Idle},
        {"click without drag", {{Down, {50, 60}}, {Up, {50, 60}}}, {}, FrameState::Drawing},
        {"flat line",
         {{Down, {10, 60}}, {Move, {90, 60}}, {Up, {90, 60}}},
         {10, 60, 90, 60},
         FrameState::Drawing},
        {"press outside the container",
         {{Down, {450, 10}}, {Move, {300, 100}}, {Up, {300, 100}}},
         {},
         FrameState::Drawing},
        {"moves before the press do nothing", {{Move, {5, 5}}, {Move, {20, 20}}}, {}, FrameState::Drawing},
    };
    for (const auto& c : cases) {
        CFrameControl frame;
        frame.SetContainerRect(kContainer);
        frame.SetHitMask(kHitAll);
        frame.Reset();
        Play(frame, c.steps);
        EXPECT_EQ(frame.GetRect(), c.expected) << c.name;
        EXPECT_EQ(frame.GetState(), c.state) << c.name;
        EXPECT_FALSE(frame.IsDragging()) << c.name;
    }
}

TEST(FrameControl, MovingAndResizingByMouse) {
    // Large enough that the top edge has plain border between its corner and side handles.
    const ui::Rect start{100, 100, 300, 250};
    struct Case {
        const char* name;
        bool borderOnly;
        std::vector<Step> steps;
        ui::Rect expected;
    } cases[] = {
        {"move by the border",
         true,
         {{Move, {150, 100}}, {Down, {150, 100}}, {Move, {160, 120}}, {Up, {160, 120}}},
         {110, 120, 310, 270}},
        {"inside does not move when only the border may",
         true,
         {{Move, {150, 150}}, {Down, {150, 150}}, {Move, {170, 170}}, {Up, {170, 170}}},
         start},
        {"inside moves when allowed",
         false,
         {{Move, {150, 150}}, {Down, {150, 150}}, {Move, {170, 170}}, {Up, {170, 170}}},
         {120, 120, 320, 270}},
        // Stops at the edge, stays while pulled on, and moves back at once.
        {"move against the edge",
         true,
         {{Move, {150, 100}},
          {Down, {150, 100}},
          {Move, {150, 0}},
          {Move, {150, -20}},
          {Move, {150, 10}},
          {Up, {150, 10}}},
         {100, 30, 300, 180}},
        {"bottom-right corner",
         true,
         {{Move, {300, 250}}, {Down, {300, 250}}, {Move, {350, 280}}, {Up, {350, 280}}},
         {100, 100, 350, 280}},
        {"corner clipped to the container",
         true,
         {{Move, {300, 250}}, {Down, {300, 250}}, {Move, {500, 400}}, {Up, {500, 400}}},
         {100, 100, 400, 300}},
        // Past the right edge only: the drag carries on with the top-right corner, so the pointer's
        // height keeps setting the top instead of collapsing the frame onto the bottom.
        {"top-left corner past the right edge",
         true,
         {{Move, {100, 100}}, {Down, {100, 100}}, {Move, {350, 150}}, {Move, {360, 140}}, {Up, {360, 140}}},
         {300, 140, 360, 250}},
        {"top-left corner past both edges",
         true,
         {{Move, {100, 100}}, {Down, {100, 100}}, {Move, {350, 280}}, {Move, {370, 290}}, {Up, {370, 290}}},
         {300, 250, 370, 290}},
        {"right side",
         true,
         {{Move, {300, 175}}, {Down, {300, 175}}, {Move, {360, 190}}, {Up, {360, 190}}},
         {100, 100, 360, 250}},
        {"top side past the bottom",
         true,
         {{Move, {200, 100}}, {Down, {200, 100}}, {Move, {200, 270}}, {Move, {200, 290}}, {Up, {200, 290}}},
         {100, 250, 300, 290}},
        {"left side past the right",
         true,
         {{Move, {100, 175}}, {Down, {100, 175}}, {Move, {330, 175}}, {Move, {340, 175}}, {Up, {340, 175}}},
         {300, 100, 340, 250}},
        {"press on nothing",
         true,
         {{Move, {350, 280}}, {Down, {350, 280}}, {Move, {10, 10}}, {Up, {10, 10}}},
         start},
    };
    for (const auto& c : cases) {
        CFrameControl frame = PaintedFrame(start);
        frame.SetMoveByBorderOnly(c.borderOnly);
        Play(frame, c.steps);
        EXPECT_EQ(frame.GetRect(), c.expected) << c.name;
        EXPECT_EQ(frame.GetState(), FrameState::Idle) << c.name;
        EXPECT_FALSE(frame.IsDragging()) << c.name;
    }
}

TEST(FrameControl, CursorFollowsTheHit) {
    struct Case {
        ui::Point pt;
        bool borderOnly;
        int cursor;
    } cases[] = {
        {{150, 101}, true, ui::UICURSOR_SIZEALL},  {{150, 150}, true, ui::UICURSOR_ARROW},
        {{150, 150}, false, ui::UICURSOR_SIZEALL}, {{95, 95}, true, ui::UICURSOR_SIZENWSE},
        {{305, 255}, true, ui::UICURSOR_SIZENWSE}, {{305, 95}, true, ui::UICURSOR_SIZENESW},
        {{95, 255}, true, ui::UICURSOR_SIZENESW},  {{200, 100}, true, ui::UICURSOR_SIZENS},
        {{200, 250}, true, ui::UICURSOR_SIZENS},   {{300, 175}, true, ui::UICURSOR_SIZEWE},
        {{100, 175}, true, ui::UICURSOR_SIZEWE},   {{350, 280}, true, ui::UICURSOR_ARROW},
    };
    for (const auto& c : cases) {
        CFrameControl frame = PaintedFrame({100, 100, 300, 250});
        frame.SetMoveByBorderOnly(c.borderOnly);
        frame.OnMouseMove(c.pt);
        EXPECT_EQ(frame.LastCursor(), c.cursor) << c.pt.x << "," << c.pt.y;
    }
}

TEST(FrameControl, FollowsAResizedContainer) {
    CFrameControl frame;
    frame.SetContainerRect(kContainer);
    frame.Reset();
    Play(frame, {{Down, {100, 50}}, {Move, {200, 150}}, {Up, {200, 150}}});
    ASSERT_EQ(frame.GetRect(), (ui::Rect{100, 50, 200, 150}));

    frame.SetContainerRect({0, 0, 800, 600});
    EXPECT_EQ(frame.GetRect(), (ui::Rect{200, 100, 400, 300}));
    frame.SetContainerRect({0, 0, 800, 600}); // the same container changes nothing
    EXPECT_EQ(frame.GetRect(), (ui::Rect{200, 100, 400, 300}));
    frame.SetContainerRect({10, 20, 410, 320});
    EXPECT_EQ(frame.GetRect(), (ui::Rect{110, 70, 210, 170}));
    EXPECT_EQ(frame.GetContainerRect(), (ui::Rect{10, 20, 410, 320}));

    // A frame made from a stored rectangle has no ratios until it is released once: it stays put.
    CFrameControl stored({30, 40, 130, 140});
    stored.SetContainerRect(kContainer);
    stored.SetContainerRect({0, 0, 800, 600});
    EXPECT_EQ(stored.GetRect(), (ui::Rect{30, 40, 130, 140}));
}

} // namespace
