// CContainerUI: a control that owns child controls, clips them and places them inside its inset.
// The plain container gives every child its whole client area; layouts derive from it.
#pragma once

#include "ui/Control.h"

#include <memory>
#include <vector>

namespace ui {

class CScrollBarUI;

class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;

    std::string GetClass() const override { return "ContainerUI"; }
    void* GetInterface(std::string_view name) override;

    // Child management: the container owns its children; Remove destroys the child.
    CControlUI* GetItemAt(int index) const;
    int GetItemIndex(const CControlUI* control) const;
    int GetCount() const { return static_cast<int>(m_items.size()); }
    virtual bool Add(CControlUI* control);
    virtual bool AddAt(CControlUI* control, int index);
    virtual bool Remove(CControlUI* control);
    virtual bool RemoveAt(int index);
    virtual void RemoveAll();
    // Takes a child out without destroying it; the caller owns it afterwards.
    std::unique_ptr<CControlUI> Detach(CControlUI* control);
    bool SetItemIndex(CControlUI* control, int index);

    // Children are placed inside the inset, with childpadding between them in layouts.
    const Rect& GetInset() const { return m_rcInset; }
    void SetInset(Rect inset);
    int GetChildPadding() const { return m_iChildPadding; }
    void SetChildPadding(int padding);
    bool IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
    void SetMouseChildEnabled(bool enabled = true) { m_bMouseChildEnabled = enabled; }
    // Containers that must draw over their children (frames over images) set this.
    bool IsPaintAfterChildren() const { return m_bPaintAfterChildren; }
    void SetPaintAfterChildren(bool after) { m_bPaintAfterChildren = after; }

    // Vertical scrolling: a container with a scroll bar ("vscrollbar") lays its children out over
    // a content height that may exceed its own and shows the part at the scroll position.
    void EnableScrollBar(bool vertical = true);
    CScrollBarUI* GetVerticalScrollBar() const { return m_pVerticalScrollBar.get(); }
    virtual Size GetScrollPos() const { return {0, m_scrollY}; }
    virtual Size GetScrollRange() const { return {0, m_scrollRangeY}; }
    virtual void SetScrollPos(Size pos);
    // Height the children take in total, as the last layout found it.
    int GetContentHeight() const { return m_contentHeight; }
    virtual void LineUp();
    virtual void LineDown();
    virtual void PageUp();
    virtual void PageDown();
    virtual void HomeUp();
    virtual void EndDown();
    // Scrolls the least distance that shows the whole rectangle (client coordinates).
    void EnsureVisible(const Rect& rc);
    int GetScrollLineSize() const { return m_scrollLine; }

    // Finds a descendant by name (not the container itself).
    CControlUI* FindSubControl(const std::string& name);

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetEnabled(bool enabled = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetPos(Rect rc, bool needInvalidate = true) override;
    CControlUI* FindControl(const FindControlProc& proc, const void* data, UINT flags) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(QPainter& painter, const Rect& paint) override;

protected:
    // Places a float child by its "pos" relative to this container's top-left corner.
    void SetFloatPos(CControlUI* child);
    void PaintChildren(QPainter& painter, const Rect& paint);
    // Client area left for children.
    Rect ChildArea() const { return m_rcItem.Deflate(m_rcInset); }

    // Called by layouts after placing the children over `content` pixels of height in `view`:
    // sets the range, clamps the position and places the scroll bar.
    void UpdateScrollBar(const Rect& view, int content);
    // Space the scroll bar takes at the right edge of the child area (0 without one).
    int ScrollBarWidth() const;

    std::vector<std::unique_ptr<CControlUI>> m_items;
    std::unique_ptr<CScrollBarUI> m_pVerticalScrollBar;
    int m_scrollY = 0;
    int m_scrollRangeY = 0;
    int m_contentHeight = 0;
    int m_scrollLine = 24;
    Rect m_rcInset;
    int m_iChildPadding = 0;
    bool m_bMouseChildEnabled = true;
    bool m_bPaintAfterChildren = false;
    // Cross-axis placement of children narrower than the layout: 0 start, 1 centre, 2 end.
    int m_childAlign = 0;
    int m_childVAlign = 0;
};

} // namespace ui
