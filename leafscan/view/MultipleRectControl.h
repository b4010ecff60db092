// Several numbered rectangles the user draws over the page in the page view: drawn, moved and resized
// with the mouse, removed by a double click, at most a given number (the oldest goes). The owner reads
// them in picture pixels.
#pragma once

#include "device/FrameControl.h"
#include "ui/Control.h"

#include <cstdint>
#include <vector>

class CMultipleRectControl : public ui::CControlUI {
public:
    // A rectangle that is neither wider nor higher than this is dropped when its drag ends.
    static constexpr int kMinSide = 10;

    CMultipleRectControl();
    ~CMultipleRectControl() override;

    std::string GetClass() const override { return "MultipleRectControlUI"; }
    void* GetInterface(std::string_view name) override;
    // Cursor events while enabled: the rectangles choose the cursor themselves.
    ui::UINT GetControlFlags() const override;
    void DoInit() override;
    void DoEvent(ui::TEventUI& event) override;
    // Every rectangle follows the control's new rectangle (from its ratios) when it is not empty.
    void SetPos(ui::Rect rc, bool needInvalidate = true) override;
    void PaintBkImage(QPainter& painter) override;

    // 0 means no limit; below 2 the control keeps one rectangle that each press draws anew.
    void SetMaxRectCount(int count) { m_nMaxRects = count; }
    int GetMaxRectCount() const { return m_nMaxRects; }
    // Inactive: presses, releases, moves and double clicks go past the rectangles.
    void SetActive(std::uint8_t active) { m_bActive = active; }
    bool IsActive() const { return m_bActive != 0; }
    void ClearRects();
    // The rectangles relative to the control's top-left corner divided by scale (truncated), in drawing
    // order; empty for a scale of (almost) 0.
    std::vector<ui::Rect> GetImageRects(float scale) const;

    int GetRectCount() const { return static_cast<int>(m_rects.size()); }
    const CFrameControl& GetRect(int index) const { return m_rects[static_cast<size_t>(index)]; }
    int GetSelected() const { return m_nSelected; }

private:
    void OnButtonDown(ui::Point pt, ui::WPARAM keys);
    void OnButtonUp(ui::Point pt, ui::WPARAM keys);
    void OnMouseMove(ui::Point pt, ui::WPARAM keys);
    void OnDoubleClick(ui::Point pt);
    // Appends a new empty rectangle that waits for its drawing, numbered after the others.
    CFrameControl& AppendRect(std::uint8_t hitMask, std::uint8_t handleMask, std::uint8_t labelPos);
    void RemoveRect(int index);
    void Relabel();

    std::vector<CFrameControl> m_rects;
    int m_nMaxRects = 1;
    int m_nSelected = -1;
    std::uint8_t m_nHandleMask =
        CFrameControl::kCornerMarks | CFrameControl::kSideHandles | CFrameControl::kLabel;
    std::uint8_t m_nHitMask =
        CFrameControl::kHitInside | CFrameControl::kHitCorners | CFrameControl::kHitSides;
    std::uint8_t m_nLabelPos = 1;
    std::uint8_t m_bActive = 1;
};
