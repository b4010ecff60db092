// CScrollBarUI: the vertical (or horizontal) scroll bar of a scrolling container, with optional
// arrow buttons, a rail and a draggable thumb, styled by colours or image strings.
#pragma once

#include "ui/Control.h"

namespace ui {

class CContainerUI;

class CScrollBarUI : public CControlUI {
public:
    CScrollBarUI();
    std::string GetClass() const override { return "ScrollBarUI"; }
    void* GetInterface(std::string_view name) override;

    // The container it scrolls; a bar without one keeps its own position.
    CContainerUI* GetOwner() const { return m_pOwner; }
    void SetOwner(CContainerUI* owner) { m_pOwner = owner; }
    bool IsHorizontal() const { return m_bHorizontal; }
    void SetHorizontal(bool horizontal) { m_bHorizontal = horizontal; }

    int GetScrollRange() const { return m_nRange; }
    void SetScrollRange(int range);
    int GetScrollPos() const { return m_nScrollPos; }
    void SetScrollPos(int pos);
    // Visible length of the owner's content, which sizes the thumb.
    void SetPageSize(int page) { m_nPage = page < 1 ? 1 : page; }
    int GetLineSize() const { return m_nLineSize; }
    void SetLineSize(int size) { m_nLineSize = size < 1 ? 1 : size; }
    int GetFixedThickness() const { return m_nThickness; }
    bool GetShowButton1() const { return m_bShowButton1; }
    void SetShowButton1(bool show);
    bool GetShowButton2() const { return m_bShowButton2; }
    void SetShowButton2(bool show);

    Rect GetButton1Rect() const;
    Rect GetButton2Rect() const;
    Rect GetRailRect() const;
    Rect GetThumbRect() const;
    UINT GetThumbState() const { return m_uThumbState; }

    void SetAttribute(const std::string& name, const std::string& value) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(QPainter& painter, const Rect& paint) override;

private:
    void MoveTo(int pos);
    void Step(int delta);

    CContainerUI* m_pOwner = nullptr;
    bool m_bHorizontal = false;
    int m_nRange = 0;
    int m_nScrollPos = 0;
    int m_nPage = 1;
    int m_nLineSize = 24;
    int m_nThickness = 10;
    bool m_bShowButton1 = false;
    bool m_bShowButton2 = false;
    UINT m_uThumbState = 0;
    UINT m_uButton1State = 0;
    UINT m_uButton2State = 0;
    Point m_ptDragStart;
    int m_dragStartPos = 0;
    ARGB m_dwThumbColor = 0x80909CA8;
    ARGB m_dwThumbHotColor = 0xC0707C88;
    ARGB m_dwRailColor = 0;
    ARGB m_dwButtonColor = 0xFFE1E4E8;
    std::string m_sBkNormalImage;
    std::string m_sRailNormalImage;
    std::string m_sThumbNormalImage;
    std::string m_sThumbHotImage;
    std::string m_sThumbPushedImage;
    std::string m_sButton1NormalImage;
    std::string m_sButton2NormalImage;
};

} // namespace ui
