// CTreeViewUI and CTreeNodeUI: a list whose items are nodes with a row of a folder button (used
// as the node's check box), an optional check box and the item text. Child nodes are items of
// the same list placed after their parent and indented by level; a collapsed node hides them.
// Only the rows in view are painted, so thousands of nodes stay cheap.
#pragma once

#include "ui/List.h"
#include "ui/Option.h"

namespace ui {

class CTreeViewUI;

class CTreeNodeUI : public CListContainerElementUI {
public:
    explicit CTreeNodeUI(CTreeNodeUI* parent = nullptr);
    ~CTreeNodeUI() override;
    std::string GetClass() const override { return "TreeNodeUI"; }
    void* GetInterface(std::string_view name) override;

    // Adding a tree node makes it a child node; any other control goes into the node's row.
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool AddChildNode(CTreeNodeUI* node);
    bool RemoveChildNode(CTreeNodeUI* node);
    int GetCountChild() const { return static_cast<int>(m_children.size()); }
    CTreeNodeUI* GetChildNode(int index) const;
    bool IsHasChild() const { return !m_children.empty(); }
    CTreeNodeUI* GetParentNode() const { return m_pParentNode; }
    int GetTreeLevel() const;
    // The last node of this node's subtree in list order (the node itself without children).
    CTreeNodeUI* GetLastDescendant();
    CTreeViewUI* GetTreeView() const { return m_pTreeView; }
    void SetTreeView(CTreeViewUI* view) { m_pTreeView = view; }

    void SetItemText(const std::string& text);
    std::string GetItemText() const;
    void SetItemTextColor(ARGB color);
    ARGB GetItemTextColor() const;
    void SetItemHotTextColor(ARGB color);
    void SetSelItemTextColor(ARGB color);

    bool IsExpanded() const { return m_bExpanded; }
    void SetExpanded(bool expanded);
    // The folder button works as the node's check box.
    bool GetChecked() const;
    void SetChecked(bool checked, bool sendNotify = false);
    void SetVisibleFolderBtn(bool visible);
    bool GetVisibleFolderBtn() const;
    void SetVisibleCheckBtn(bool visible);

    CHorizontalLayoutUI* GetTreeNodeHoriznotal() const { return m_pHoriz; }
    CCheckBoxUI* GetFolderButton() const { return m_pFolderButton; }
    CCheckBoxUI* GetCheckBox() const { return m_pCheckBox; }
    COptionUI* GetItemButton() const { return m_pItemButton; }
    CLabelUI* GetDottedLine() const { return m_pDottedLine; }

    // Shown only when every ancestor is expanded and the node itself is visible.
    bool IsShownInTree() const;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetSelectedState(bool selected) override;
    void SetInternVisible(bool visible = true) override;
    void DoEvent(TEventUI& event) override;

protected:
    friend class CTreeViewUI;
    void UpdateIndent();
    void ApplyShown();

    CTreeNodeUI* m_pParentNode = nullptr;
    CTreeViewUI* m_pTreeView = nullptr;
    std::vector<CTreeNodeUI*> m_children;
    bool m_bExpanded = true;
    bool m_bOwnVisible = true;
    int m_nIndentStep = 16;
    CHorizontalLayoutUI* m_pHoriz = nullptr;
    CLabelUI* m_pDottedLine = nullptr;
    CCheckBoxUI* m_pFolderButton = nullptr;
    CCheckBoxUI* m_pCheckBox = nullptr;
    COptionUI* m_pItemButton = nullptr;
};

class CTreeViewUI : public CListUI {
public:
    CTreeViewUI();
    std::string GetClass() const override { return "TreeViewUI"; }
    void* GetInterface(std::string_view name) override;

    // Adds a node (and its subtree) at the end, or after the last node of the parent's subtree.
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool RemoveAt(int index) override;
    bool Remove(CControlUI* control) override;
    void RemoveAll() override;
    // Moves a node (without children) to the list position.
    bool SetItemIndex(CControlUI* control, int index);
    CTreeNodeUI* GetNodeAt(int index) const;

    void SetVisibleFolderBtn(bool visible);
    bool GetVisibleFolderBtn() const { return m_bVisibleFolderBtn; }
    void SetVisibleCheckBtn(bool visible);
    bool GetVisibleCheckBtn() const { return m_bVisibleCheckBtn; }
    int GetItemMinWidth() const { return m_uItemMinWidth; }
    void SetItemMinWidth(int width) { m_uItemMinWidth = width; }

    void SetAttribute(const std::string& name, const std::string& value) override;

private:
    friend class CTreeNodeUI;
    bool InsertNode(CTreeNodeUI* node, int index);
    bool m_bVisibleFolderBtn = true;
    bool m_bVisibleCheckBtn = false;
    int m_uItemMinWidth = 0;
};

} // namespace ui
