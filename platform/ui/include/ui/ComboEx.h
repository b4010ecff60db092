// CComboEx: the program's combo box. Unlike CComboUI it never changes its selection by the wheel or
// the arrow keys: closed, it ignores them; open, they scroll the drop list without selecting.
// Skins declare it as "ComboEx"; `dropboxsize="w,h"` sizes the list (w 0: as wide as the combo) and
// `dropbox="..."` is an attribute list applied to the list's layout.
#pragma once

#include "ui/Combo.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

namespace ui {

class CComboWndEx;

class CComboEx : public CComboUI {
public:
    CComboEx();
    ~CComboEx() override;
    std::string GetClass() const override { return "CComboEx"; }
    void* GetInterface(std::string_view name) override;

    // Opens the drop list; true when it is open afterwards. A hidden, disabled or empty combo has
    // nothing to show and stays closed.
    bool Activate() override;
    // Closes the list, then selects: an index past the end means the last item; a negative index
    // clears the selection and answers false; an item that is hidden, disabled or no list item is
    // refused. A change sends "itemselect" (wParam the index, lParam the previous one).
    bool SelectItem(int index, bool takeFocus = false, bool sendNotify = true) override;

    bool ShowDropList() override { return Activate(); }
    void CloseDropList() override;
    bool IsDropListOpen() const override;
    CListUI* GetDropList() const override;
    CComboWndEx* GetDropWindow() const;
    Rect DropRect(const Rect& workArea) const override;

    int GetDropBoxWidth() const { return m_nDropWidth; }
    const std::string& GetDropBoxAttributeList() const { return m_sDropBoxAttributes; }
    // Height an item takes in the drop list.
    int ItemHeightOf(int index) const;

    void SetAttribute(const std::string& name, const std::string& value) override;
    void DoEvent(TEventUI& event) override;

private:
    friend class CComboWndEx;
    void OnDropClosed();

    int m_nDropWidth = 0;
    std::string m_sDropBoxAttributes;
    std::unique_ptr<CComboWndEx> m_dropWindow;
};

// The drop window of CComboEx: a popup whose client is a scrolling list of the combo's items.
class CComboWndEx : public CWindowWnd {
public:
    explicit CComboWndEx(CComboEx* owner);
    ~CComboWndEx() override;
    std::string GetWindowClassName() const override { return "ComboWnd"; }

    bool Init(const Rect& screenRect);
    // Scrolls the list so that item `index` is wholly shown.
    void EnsureVisible(int index);
    // Moves the list's scroll position by (dx, dy) pixels.
    void Scroll(int dx, int dy);
    CListUI* List() const { return m_layout; }
    int GetOldSelection() const { return m_oldSelection; }
    // The combo goes away first: the window then reports nothing back.
    void Detach() { m_owner = nullptr; }

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    CComboEx* m_owner;
    std::weak_ptr<char> m_ownerLife;
    CPaintManagerUI m_pm;
    CListUI* m_layout = nullptr;
    int m_oldSelection = -1;
};

} // namespace ui
