// CListUI: a scrolling vertical list of item elements with single or multiple selection, keyboard
// navigation and an optional text callback; CListContainerElementUI is an item holding any
// controls, CListLabelElementUI an item showing one text, CListTextElementUI an item whose text
// comes from the list's callback.
#pragma once

#include "ui/HorizontalLayout.h"
#include "ui/RenderEngine.h"
#include "ui/VerticalLayout.h"

#include <vector>

namespace ui {

inline constexpr const char* DUI_MSGTYPE_ITEMACTIVATE = "itemactivate";

class CListUI;

// Answers the text of a text item on demand, so large lists need not store their texts.
class IListCallbackUI {
public:
    virtual ~IListCallbackUI() = default;
    virtual std::string GetItemText(CControlUI* control, int index, int subItem) = 0;
};

// Look shared by the items of one list.
struct TListInfoUI {
    int nFont = -1;
    UINT uTextStyle = DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
    Rect rcTextPadding{6, 0, 6, 0};
    ARGB dwTextColor = 0xFF2B2F36;
    ARGB dwBkColor = 0;
    ARGB dwSelectedTextColor = 0xFF2B2F36;
    ARGB dwSelectedBkColor = 0xFFE8F0FE;
    ARGB dwHotTextColor = 0xFF2B2F36;
    ARGB dwHotBkColor = 0xFFF5F6F8;
    ARGB dwDisabledTextColor = 0xFFB4BAC2;
    std::string sSelectedImage;
    std::string sHotImage;
};

class CListContainerElementUI : public CHorizontalLayoutUI {
public:
    std::string GetClass() const override { return "ListContainerElementUI"; }
    void* GetInterface(std::string_view name) override;
    UINT GetControlFlags() const override { return UIFLAG_WANTRETURN; }

    int GetIndex() const { return m_iIndex; }
    void SetIndex(int index) { m_iIndex = index; }
    CListUI* GetOwner() const { return m_pOwner; }
    void SetOwner(CListUI* owner) { m_pOwner = owner; }
    bool IsSelected() const { return m_bSelected; }
    // Marks the item; the owner's SelectItem is what selects with notifications.
    virtual void SetSelectedState(bool selected);
    bool IsHot() const { return m_bHot; }

    void DoEvent(TEventUI& event) override;
    void PaintBkColor(QPainter& painter) override;

protected:
    const TListInfoUI* Info() const;

    int m_iIndex = -1;
    CListUI* m_pOwner = nullptr;
    bool m_bSelected = false;
    bool m_bHot = false;
};

class CListLabelElementUI : public CListContainerElementUI {
public:
    std::string GetClass() const override { return "ListLabelElementUI"; }
    void* GetInterface(std::string_view name) override;
    Size EstimateSize(Size available) override;
    void PaintText(QPainter& painter) override;

protected:
    virtual std::string DisplayText();
    TextLayoutCache m_textCache;
};

class CListTextElementUI : public CListLabelElementUI {
public:
    std::string GetClass() const override { return "ListTextElementUI"; }
    void* GetInterface(std::string_view name) override;

protected:
    std::string DisplayText() override;
};

class CListUI : public CVerticalLayoutUI {
public:
    CListUI();
    std::string GetClass() const override { return "ListUI"; }
    void* GetInterface(std::string_view name) override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP; }

    bool AddAt(CControlUI* control, int index) override;
    bool RemoveAt(int index) override;
    void RemoveAll() override;
    // Moves an item; selection marks travel with their items.
    bool SetItemIndex(CControlUI* control, int index);

    int GetCurSel() const { return m_iCurSel; }
    // Selects one item (unselecting the others), scrolls it into view and sends "itemselect" with
    // wParam = index and lParam = the previous index. -1 clears the selection.
    virtual bool SelectItem(int index, bool takeFocus = false, bool sendNotify = true);
    bool IsMultiSelect() const { return m_bMultiSelect; }
    void SetMultiSelect(bool multi);
    // In a multiple-selection list: adds the item to the selection (or removes it when toggled off).
    bool SelectMultiItem(int index, bool selected = true, bool sendNotify = true);
    bool SelectRange(int from, int to, bool sendNotify = true);
    void UnSelectAllItems();
    std::vector<int> GetSelectedIndices() const;
    int GetSelectCount() const;
    // Scrolls so that the item is wholly shown.
    void EnsureVisible(int index);

    IListCallbackUI* GetTextCallback() const { return m_pCallback; }
    void SetTextCallback(IListCallbackUI* callback) { m_pCallback = callback; }
    TListInfoUI* GetListInfo() { return &m_listInfo; }
    int GetItemHeight() const { return m_nItemHeight; }

    // Item clicks and keys; the items pass theirs on here.
    void OnItemPressed(CListContainerElementUI* item, WPARAM keys);
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const std::string& name, const std::string& value) override;

protected:
    CListContainerElementUI* ItemAt(int index) const;
    void Renumber(int from);
    // Index of the next visible item from `index` in direction `dir`, or -1.
    int NextVisible(int index, int dir) const;

    int m_iCurSel = -1;
    int m_iAnchor = -1;
    bool m_bMultiSelect = false;
    int m_nItemHeight = 0;
    IListCallbackUI* m_pCallback = nullptr;
    TListInfoUI m_listInfo;
};

} // namespace ui
