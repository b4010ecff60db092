// One rectangle the user draws, moves and resizes with the mouse over a picture: the host control
// passes it mouse events and its painter; it keeps its geometry, drag state and the handle geometry
// of its last paint, and its position as ratios of a container so it follows a resized container.
#pragma once

#include "ui/RenderEngine.h"
#include "ui/UiDefs.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

class QPainter;
namespace ui {
class CPaintManagerUI;
}

struct FrameState {
    enum : std::int32_t {
        None = 0,
        Drawing = 1,      // waiting for or following the drawing of a new rectangle
        Idle = 2,         // a rectangle exists; handles are shown
        Moving = 3,       // the frame follows the pointer
        CornerSizing = 4, // the corner of the last hit follows the pointer
        SideSizing = 5,   // the side of the last hit follows the pointer
    };
};

// kind 0 none, 1 inside, 2 corner (index 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right),
// 3 side (index 1 top, 2 right, 3 bottom, 4 left), 4 border line.
struct FrameHit {
    std::uint8_t kind = 0;
    std::uint8_t index = 0;
    bool operator==(const FrameHit&) const = default;
};

class CFrameControl {
public:
    // What the handle mask draws and the hit mask looks for.
    static constexpr std::uint8_t kCornerMarks = 1, kSideHandles = 2, kLabel = 4;
    static constexpr std::uint8_t kHitInside = 1, kHitCorners = 2, kHitSides = 4;

    CFrameControl() = default;
    // From a non-empty rectangle the frame is Idle.
    explicit CFrameControl(const ui::Rect& frame);

    void Reset();
    void SetState(std::uint8_t state) { state_ = state; }
    void SetHandleMask(std::uint8_t mask) { handleMask_ = mask; }
    void SetHitMask(std::uint8_t mask) { hitMask_ = mask; }
    void SetMoveByBorderOnly(bool on) { moveByBorderOnly_ = on; }
    void SetLabelPos(std::uint8_t pos) { labelPos_ = pos; }
    void SetLabel(std::string text) { label_ = std::move(text); }
    void SetManager(ui::CPaintManagerUI* manager) { manager_ = manager; }
    // The painter of the next Paint; only valid during the host's paint.
    void SetDC(QPainter* painter) { painter_ = painter; }
    void SetContainerRect(const ui::Rect& container);
    const ui::Rect& GetContainerRect() const { return container_; }

    FrameHit HitTest(ui::Point pt) const;
    void Paint();
    void OnLButtonDown(ui::Point pt, ui::WPARAM keys = 0);
    void OnMouseMove(ui::Point pt, ui::WPARAM keys = 0);
    void OnLButtonUp(ui::Point pt, ui::WPARAM keys = 0);

    const ui::Rect& GetRect() const { return frame_; }
    std::int32_t GetState() const { return state_; }
    const std::string& GetLabel() const { return label_; }
    bool IsDragging() const { return dragging_; }
    bool MovesByBorderOnly() const { return moveByBorderOnly_; }
    FrameHit LastHit() const { return lastHit_; }
    // The cursor the frame last chose (ui::UICURSOR_*), 0 before it chose one.
    int LastCursor() const { return cursor_; }
    // Handle lines of the last paint, as rectangles from the line's start to its end point.
    const std::array<std::pair<ui::Rect, ui::Rect>, 4>& CornerLines() const { return cornerLines_; }
    const std::array<ui::Rect, 4>& SideLines() const { return sideLines_; }

private:
    void RefreshHit(ui::Point pt);
    void SetCursor(int cursor);
    void FollowCorner(ui::Point pt);
    void FollowSide(ui::Point pt);
    ui::Rect ClipToContainer(const ui::Rect& r) const;

    ui::Rect frame_;
    std::int32_t state_ = FrameState::None;
    ui::Point anchor_;
    std::uint8_t handleMask_ = 0;
    ui::Rect container_;
    QPainter* painter_ = nullptr;
    std::array<std::pair<ui::Rect, ui::Rect>, 4> cornerLines_{};
    std::array<ui::Rect, 4> sideLines_{};
    int minCornerLength_ = 4;
    std::uint8_t hitMask_ = 0;
    int frameLineWidth_ = 2;
    ui::ARGB frameColor_ = 0x2AFFA302;
    int cornerLength_ = 20;
    int cornerLineWidth_ = 4;
    ui::ARGB cornerColor_ = 0x2AFFA302;
    int sideLength_ = 20;
    int sideLineWidth_ = 4;
    ui::ARGB sideColor_ = 0x2AFFA302;
    ui::ARGB labelTextColor_ = 0xFFFFFFFF;
    ui::ARGB labelBackColor_ = 0xFFFFA302;
    ui::Size labelSize_{20, 20};
    std::uint8_t labelPos_ = 2;
    ui::CPaintManagerUI* manager_ = nullptr;
    std::string label_;
    FrameHit lastHit_;
    bool dragging_ = false;
    bool moveByBorderOnly_ = true;
    // Only meaningful once a release stored them; a frame made from a stored rectangle has none.
    std::array<float, 4> ratios_{};
    bool ratiosSet_ = false;
    int cursor_ = 0;
};
