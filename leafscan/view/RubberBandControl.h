// The selection box laid over a picture view: a control whose own rectangle is the box. It is moved
// by dragging its inside and resized by its corners and edges (or, edge only, by chosen edges), can
// show a picture stretched over itself, and posts every change to its owner.
#pragma once

#include "ui/Control.h"

#include <QImage>

#include <cstdint>
#include <string>

class RubberBandControl : public ui::CControlUI {
public:
    // Change codes posted as lParam (wParam is the band).
    static constexpr int kCodeMoved = 0;    // SetPos changed the rectangle
    static constexpr int kCodeDragStep = 9; // a move or resize step
    static constexpr int kCodeDragEnd = 14; // a drag ended, or SetPosAndNotify
    static constexpr int kNear = 10;        // pixels within which an edge is hit
    static constexpr int kMinSide = 6;      // a resize to a smaller band is ignored
    enum Edge : std::uint16_t { kTop = 1, kBottom = 2, kLeft = 4, kRight = 8 };

    std::string GetClass() const override { return "RubberBandControl"; }
    void* GetInterface(std::string_view name) override;

    void SetNotifyWnd(ui::HWND window, ui::UINT message) {
        m_hNotify = window;
        m_uNotifyMsg = message;
    }
    // The picture drawn over the band; an empty path (or picture) removes it. The picture's extent is
    // the band's rectangle at that moment.
    bool SetImageFile(const std::string& path);
    void SetPicture(const QImage& picture);
    bool HasPicture() const {
        return !m_picture.isNull() && m_rcPicture.GetWidth() > 0 && m_rcPicture.GetHeight() > 0;
    }
    void SetBoundsRect(int left, int top, int right, int bottom) {
        m_rcBounds = {left, top, right, bottom};
        m_bBoundsSet = true;
    }
    void SetBoundMargin(int margin) { m_nBoundMargin = margin; }
    void EnableDrag(int enable) { m_bDragEnabled = enable != 0; }
    void SetEdgeOnly(int edgeOnly) { m_bEdgeOnly = edgeOnly != 0; }
    bool IsEdgeOnly() const { return m_bEdgeOnly; }
    void SetDraggableEdges(std::uint16_t edges) { m_edges = edges; }
    int GetDragState() const { return m_bDragging ? 1 : 0; }
    int GetHitPart() const { return m_nHitPart; }
    void SetPosAndNotify(ui::Rect rc);
    // Left and right become 0, without a message.
    void Collapse();
    // The part of the band at the point: 0 none, 1 top, 2 bottom, 3 left, 4 right, 5 top-left,
    // 6 bottom-right, 7 bottom-left, 8 top-right, 9 inside; sets the cursor for it.
    int HitTest(int x, int y);
    // The corner of r within kNear of (x, y): 5 top left, 8 top right, 6 bottom right, 7 bottom left,
    // with the cursor that resizes from it; 0 when no corner is that near.
    static int HitCorner(const ui::Rect& r, int x, int y, int& cursor);

    void DoEvent(ui::TEventUI& event) override;
    void SetPos(ui::Rect rc, bool needInvalidate = true) override;
    void PaintBkImage(QPainter& painter) override;

private:
    void Post(int code);
    ui::Rect ClampRect() const;

    ui::Point m_ptLast;
    ui::Rect m_rcDragStart;
    bool m_bDragging = false;
    QImage m_picture;
    QImage m_scaled; // the picture at the band's size, remade when the size changes
    ui::Rect m_rcPicture;
    std::string m_strPicture;
    int m_nHitPart = 0;
    int m_nBoundMargin = 0;
    ui::Rect m_rcBounds;
    bool m_bBoundsSet = false;
    ui::HWND m_hNotify = nullptr;
    ui::UINT m_uNotifyMsg = 0;
    bool m_bEdgeOnly = false;
    std::uint16_t m_edges = 15;
    bool m_bDragEnabled = true;
};
