// CComboUI: shows the selected item of its list; a click opens the drop list in a popup window
// built from the layer's own CListUI, below the combo or above it when the screen has no room
// below. Opening sends "dropdown"; choosing an item closes the popup and sends "itemselect" from
// the combo.
#pragma once

#include "ui/List.h"

#include <memory>

namespace ui {

// Sent by a combo box when its drop list opens.
inline constexpr const char* DUI_MSGTYPE_DROPDOWN = "dropdown";

class CComboWnd;

class CComboUI : public CContainerUI {
public:
    CComboUI();
    ~CComboUI() override;
    std::string GetClass() const override { return "ComboUI"; }
    void* GetInterface(std::string_view name) override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }

    // Items are list elements (text items usually); they are not laid out inside the combo.
    bool AddAt(CControlUI* control, int index) override;
    bool RemoveAt(int index) override;
    void RemoveAll() override;
    // Adds a text item; answers its index.
    int AddString(const std::string& text);

    int GetCurSel() const { return m_iCurSel; }
    // Sends "itemselect" (wParam index, lParam previous) when the selection changes.
    virtual bool SelectItem(int index, bool takeFocus = false, bool sendNotify = true);
    std::string GetText() const override;
    int GetDropHeight() const { return m_nDropHeight; }
    void SetDropHeight(int height) { m_nDropHeight = height; }
    int GetItemHeight() const { return m_nItemHeight; }
    TListInfoUI* GetListInfo() { return &m_listInfo; }
    // Where the chosen item's text is drawn: inside the text padding, left of the arrow.
    Rect GetTextRect() const;

    // Opens the drop list and sends "dropdown"; false when it is open already or cannot open.
    virtual bool ShowDropList();
    virtual void CloseDropList();
    virtual bool IsDropListOpen() const;
    // The list inside the open popup (tests and windows that style it), or nullptr.
    virtual CListUI* GetDropList() const;
    // Where the popup goes, in screen coordinates, for a screen work area.
    virtual Rect DropRect(const Rect& workArea) const;

    void SetPos(Rect rc, bool needInvalidate = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(QPainter& painter, const Rect& paint) override;

protected:
    friend class CComboWnd;
    void OnDropChosen(int index);
    // The control's top-left and bottom-left corners on the screen, where a drop list opens.
    void ScreenCorners(Point& topLeft, Point& bottomLeft) const;

    int m_iCurSel = -1;
    int m_iPendingSel = -1;
    int m_nDropHeight = 160;
    int m_nItemHeight = 24;
    UINT m_uButtonState = 0;
    TListInfoUI m_listInfo;
    TextLayoutCache m_textCache;
    std::unique_ptr<CComboWnd> m_pWindow;
};

} // namespace ui
