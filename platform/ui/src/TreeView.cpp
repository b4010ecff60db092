// Tree view: nodes kept flat in list order with parent links, indentation, collapsing, the
// folder button as check box.
#include "ui/TreeView.h"

#include "ui/PaintManager.h"

#include <algorithm>
#include <cstdio>

namespace ui {

namespace {
// Keeps a tree as a flat list of rows: the view holds the nodes as list items, while parent and
// child pointers in the nodes describe the hierarchy. The code expects a node's subtree to fill
// the rows right after it and finds its end with GetLastDescendant. AddChildNode links a node and
// passes it to InsertNode, which lists it and then the children it already had. Collapsing removes
// no rows but hides them, as SetInternVisible asks IsShownInTree. Outside a tree a node belongs to
// its parent node, inside one to the list.
constexpr int kDefaultNodeHeight = 24;
}

CTreeNodeUI::CTreeNodeUI(CTreeNodeUI* parent) {
    m_cxyFixed.cy = kDefaultNodeHeight;
    m_pHoriz = new CHorizontalLayoutUI;
    m_pDottedLine = new CLabelUI;
    m_pFolderButton = new CCheckBoxUI;
    m_pCheckBox = new CCheckBoxUI;
    m_pItemButton = new COptionUI;
    // A width of 0 would stretch in the row: the indent is held at its size by the maximum as well.
    m_pDottedLine->SetFixedWidth(0);
    m_pDottedLine->SetMaxWidth(0);
    m_pDottedLine->SetMouseEnabled(false);
    m_pFolderButton->SetFixedWidth(16);
    m_pCheckBox->SetFixedWidth(16);
    m_pCheckBox->SetVisible(false);
    // The text passes clicks on to the node, which selects itself.
    m_pItemButton->SetMouseEnabled(false);
    m_pItemButton->SetTextStyle(DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    m_pItemButton->SetTextPadding({4, 0, 4, 0});
    m_pHoriz->Add(m_pDottedLine);
    m_pHoriz->Add(m_pFolderButton);
    m_pHoriz->Add(m_pCheckBox);
    m_pHoriz->Add(m_pItemButton);
    // The base version is called on purpose: this class's own AddAt would try to put the row
    // inside itself.
    CListContainerElementUI::AddAt(m_pHoriz, 0);
    // Comes last, because joining a tree at once uses the controls created above.
    if (parent)
        parent->AddChildNode(this);
}

// Unlinks in both directions, so neither the parent nor a child keeps a pointer to this node.
// Children that are rows of a tree are left to the list.
CTreeNodeUI::~CTreeNodeUI() {
    if (m_pParentNode) {
        auto& sib = m_pParentNode->m_children;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    }
    auto children = std::move(m_children);
    m_children.clear();
    for (CTreeNodeUI* child : children) {
        // Cleared before the delete, so the child's destructor does not go back to this node's
        // list.
        child->m_pParentNode = nullptr;
        // Children that never joined a tree belong to their parent.
        if (!child->m_pTreeView)
            delete child;
    }
}

void* CTreeNodeUI::GetInterface(std::string_view name) {
    if (name == "TreeNode")
        return this;
    return CListContainerElementUI::GetInterface(name);
}

// A control that answers to "TreeNode" becomes a child node; anything else is placed in this
// node's own row.
bool CTreeNodeUI::Add(CControlUI* control) {
    if (!control)
        return false;
    if (auto* node = static_cast<CTreeNodeUI*>(control->GetInterface("TreeNode")))
        return AddChildNode(node);
    return m_pHoriz->Add(control);
}

// The index counts within the row. It is ignored for a tree node, which becomes the last child.
bool CTreeNodeUI::AddAt(CControlUI* control, int index) {
    if (!control)
        return false;
    if (auto* node = static_cast<CTreeNodeUI*>(control->GetInterface("TreeNode")))
        return AddChildNode(node);
    return m_pHoriz->AddAt(control, index);
}

bool CTreeNodeUI::AddChildNode(CTreeNodeUI* node) {
    if (!node || node == this || node->m_pParentNode)
        return false;
    node->m_pParentNode = this;
    if (m_pTreeView) {
        // Found before the new child is linked, while GetLastDescendant still names a listed row.
        // With this node at row 4 and two childless children at 5 and 6, the new one goes to 7.
        int at = m_pTreeView->GetItemIndex(GetLastDescendant()) + 1;
        m_children.push_back(node);
        if (!m_pTreeView->InsertNode(node, at)) {
            m_children.pop_back();
            return false;
        }
        return true;
    }
    // Not in a tree yet: the child belongs to this node until both join a tree.
    m_children.push_back(node);
    node->UpdateIndent();
    return true;
}

bool CTreeNodeUI::RemoveChildNode(CTreeNodeUI* node) {
    if (!node || node->m_pParentNode != this)
        return false;
    // In a tree the view takes out the node with its whole subtree. Outside one the node is
    // unlinked and then deleted here.
    if (m_pTreeView)
        return m_pTreeView->Remove(node);
    m_children.erase(std::remove(m_children.begin(), m_children.end(), node), m_children.end());
    node->m_pParentNode = nullptr;
    delete node;
    return true;
}

CTreeNodeUI* CTreeNodeUI::GetChildNode(int index) const {
    if (index < 0 || index >= GetCountChild())
        return nullptr;
    return m_children[static_cast<size_t>(index)];
}

// Counts the ancestors: a top-level node has level 0, its grandchild level 2.
int CTreeNodeUI::GetTreeLevel() const {
    int level = 0;
    for (CTreeNodeUI* p = m_pParentNode; p; p = p->m_pParentNode)
        ++level;
    return level;
}

// Follows the last child at each level; a childless node returns itself. Callers use the result's
// row as the end of the subtree.
CTreeNodeUI* CTreeNodeUI::GetLastDescendant() {
    CTreeNodeUI* n = this;
    while (!n->m_children.empty())
        n = n->m_children.back();
    return n;
}

// With a step of 20, a node at level 2 is indented by 40. The step belongs to each node, so the
// children visited here use their own and not this node's.
void CTreeNodeUI::UpdateIndent() {
    m_pDottedLine->SetFixedWidth(GetTreeLevel() * m_nIndentStep);
    m_pDottedLine->SetMaxWidth(GetTreeLevel() * m_nIndentStep);
    for (CTreeNodeUI* c : m_children)
        c->UpdateIndent();
}

void CTreeNodeUI::SetItemText(const std::string& text) {
    m_pItemButton->SetText(text);
}
std::string CTreeNodeUI::GetItemText() const {
    return m_pItemButton->GetText();
}
void CTreeNodeUI::SetItemTextColor(ARGB color) {
    m_pItemButton->SetTextColor(color);
}
ARGB CTreeNodeUI::GetItemTextColor() const {
    return m_pItemButton->GetTextColor();
}
void CTreeNodeUI::SetItemHotTextColor(ARGB color) {
    m_pItemButton->SetHotTextColor(color);
}
void CTreeNodeUI::SetSelItemTextColor(ARGB color) {
    char buf[16];
    // Eight hex digits with leading zeros, so 0x00102030 becomes "#00102030".
    std::snprintf(buf, sizeof buf, "#%08X", color);
    m_pItemButton->SetAttribute("selectedtextcolor", buf);
}

void CTreeNodeUI::SetSelectedState(bool selected) {
    CListContainerElementUI::SetSelectedState(selected);
    // The text option follows the row's selection, without a notification of its own.
    m_pItemButton->Selected(selected, false);
}

// The checked state is that of the folder button; m_pCheckBox plays no part in it.
bool CTreeNodeUI::GetChecked() const {
    return m_pFolderButton->IsSelected();
}
void CTreeNodeUI::SetChecked(bool checked, bool sendNotify) {
    m_pFolderButton->Selected(checked, sendNotify);
}
void CTreeNodeUI::SetVisibleFolderBtn(bool visible) {
    m_pFolderButton->SetVisible(visible);
}
bool CTreeNodeUI::GetVisibleFolderBtn() const {
    return m_pFolderButton->IsVisible();
}
void CTreeNodeUI::SetVisibleCheckBtn(bool visible) {
    m_pCheckBox->SetVisible(visible);
}

// Each ancestor has to be expanded; the node's own m_bExpanded does not count, and a top-level
// node is always shown.
bool CTreeNodeUI::IsShownInTree() const {
    for (CTreeNodeUI* p = m_pParentNode; p; p = p->m_pParentNode)
        if (!p->m_bExpanded)
            return false;
    return true;
}

// Narrows what the container asks for, so showing the whole list leaves rows under a collapsed
// node hidden.
void CTreeNodeUI::SetInternVisible(bool visible) {
    CListContainerElementUI::SetInternVisible(visible && IsShownInTree());
}

// Works down the whole subtree, since one ancestor's change can affect every level below it.
void CTreeNodeUI::ApplyShown() {
    SetInternVisible(m_pParent ? m_pParent->IsVisible() : true);
    for (CTreeNodeUI* c : m_children)
        c->ApplyShown();
}

void CTreeNodeUI::SetExpanded(bool expanded) {
    if (m_bExpanded == expanded)
        return;
    m_bExpanded = expanded;
    // This node's own visibility does not change. A child that is itself collapsed keeps its
    // children hidden when this node opens.
    for (CTreeNodeUI* c : m_children)
        c->ApplyShown();
    NeedParentUpdate();
}

void CTreeNodeUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_DBLCLICK && IsHasChild() && IsEnabled()) {
        // Toggled before the notification, so a listener already sees the new state. Nodes without
        // children leave the double click to the base class.
        SetExpanded(!m_bExpanded);
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMACTIVATE, static_cast<WPARAM>(m_iIndex));
        return;
    }
    if (event.Type == UIEVENT_KEYDOWN && IsHasChild() &&
        (event.chKey == VK_LEFT || event.chKey == VK_RIGHT)) {
        // Right expands and Left collapses; on a node without children both keys go on to the base
        // class.
        SetExpanded(event.chKey == VK_RIGHT);
        return;
    }
    CListContainerElementUI::DoEvent(event);
}

// The names ending in "attr" pass a whole attribute list to one control of the row. "checked" sets
// the state without a notification, and a negative "indent" counts as 0.
void CTreeNodeUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "text" || name == "itemtext")
        SetItemText(CPaintManagerUI::TranslateText(value));
    else if (name == "itemtextcolor")
        SetItemTextColor(attr::ParseColor(value));
    else if (name == "itemhottextcolor")
        SetItemHotTextColor(attr::ParseColor(value));
    else if (name == "selitemtextcolor")
        m_pItemButton->SetAttribute("selectedtextcolor", value);
    else if (name == "itemattr")
        m_pItemButton->ApplyAttributeList(value);
    else if (name == "folderattr")
        m_pFolderButton->ApplyAttributeList(value);
    else if (name == "checkboxattr")
        m_pCheckBox->ApplyAttributeList(value);
    else if (name == "dottedlineattr")
        m_pDottedLine->ApplyAttributeList(value);
    else if (name == "horizattr")
        m_pHoriz->ApplyAttributeList(value);
    else if (name == "indent")
        m_nIndentStep = std::max(0, attr::ParseInt(value)), UpdateIndent();
    else if (name == "expand")
        SetExpanded(attr::ParseBool(value));
    else if (name == "visiblefolderbtn")
        SetVisibleFolderBtn(attr::ParseBool(value));
    else if (name == "visiblecheckbtn")
        SetVisibleCheckBtn(attr::ParseBool(value));
    else if (name == "checked")
        SetChecked(attr::ParseBool(value), false);
    else
        CListContainerElementUI::SetAttribute(name, value);
}

// ---- Tree view ----

CTreeViewUI::CTreeViewUI() = default;

void* CTreeViewUI::GetInterface(std::string_view name) {
    if (name == "TreeView")
        return this;
    return CListUI::GetInterface(name);
}

// Null for a row that is not a tree node. AddAt lets such rows in, so callers have to check.
CTreeNodeUI* CTreeViewUI::GetNodeAt(int index) const {
    CControlUI* c = GetItemAt(index);
    return c ? static_cast<CTreeNodeUI*>(c->GetInterface("TreeNode")) : nullptr;
}

// Lists the node, gives it the view's button settings, then does the same for its waiting
// children. A set m_pTreeView marks a node as belonging to a tree.
bool CTreeViewUI::InsertNode(CTreeNodeUI* node, int index) {
    node->m_pTreeView = this;
    if (!CListUI::AddAt(node, index))
        return false; // freed by the list
    node->UpdateIndent();
    node->SetVisibleFolderBtn(m_bVisibleFolderBtn);
    node->SetVisibleCheckBtn(m_bVisibleCheckBtn);
    node->ApplyShown();
    // Children given to the node before it joined the tree follow it, in order.
    int at = index + 1;
    // Collected apart from m_children, because a child freed by a failed insert takes itself out
    // of that list.
    std::vector<CTreeNodeUI*> waiting;
    for (CTreeNodeUI* c : node->m_children)
        if (!c->m_pTreeView)
            waiting.push_back(c);
    for (CTreeNodeUI* c : waiting) {
        if (!InsertNode(c, at))
            return false;
        // The next sibling goes behind this child's whole subtree: a child at 3 with two children
        // fills 3 to 5, so its sibling goes to 6.
        at = GetItemIndex(c->GetLastDescendant()) + 1;
    }
    return true;
}

bool CTreeViewUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

bool CTreeViewUI::AddAt(CControlUI* control, int index) {
    if (!control)
        return false;
    auto* node = static_cast<CTreeNodeUI*>(control->GetInterface("TreeNode"));
    if (!node)
        return CListUI::AddAt(control, index);
    if (node->m_pParentNode && node->m_pParentNode->m_pTreeView == this) {
        // A child of a node of ours goes under its parent.
        CTreeNodeUI* parent = node->m_pParentNode;
        // Unlinked first, as AddChildNode refuses a node that has a parent. The requested index is
        // dropped in favour of the end of the parent's subtree.
        node->m_pParentNode = nullptr;
        parent->m_children.erase(std::remove(parent->m_children.begin(), parent->m_children.end(), node),
                                 parent->m_children.end());
        return parent->AddChildNode(node);
    }
    return InsertNode(node, index);
}

bool CTreeViewUI::RemoveAt(int index) {
    CTreeNodeUI* node = GetNodeAt(index);
    if (!node)
        return CListUI::RemoveAt(index);
    // The subtree goes with the node, deepest last first.
    int last = GetItemIndex(node->GetLastDescendant());
    // Going backwards keeps the remaining indexes valid: for a node at 3 whose last descendant is
    // at 6, rows 6, 5, 4 and 3 go.
    for (int i = last; i >= index; --i)
        if (!CListUI::RemoveAt(i))
            return false;
    return true;
}

// Goes through RemoveAt, so the subtree is removed along with the node.
bool CTreeViewUI::Remove(CControlUI* control) {
    int i = GetItemIndex(control);
    return i >= 0 && RemoveAt(i);
}

void CTreeViewUI::RemoveAll() {
    // Children first, so no node points at a destroyed parent.
    while (GetCount() > 0)
        CListUI::RemoveAt(GetCount() - 1);
    CListUI::RemoveAll();
}

bool CTreeViewUI::SetItemIndex(CControlUI* control, int index) {
    return CListUI::SetItemIndex(control, index);
}

void CTreeViewUI::SetVisibleFolderBtn(bool visible) {
    // Remembered as well as applied, because InsertNode gives the setting to nodes that join
    // later.
    m_bVisibleFolderBtn = visible;
    for (int i = 0; i < GetCount(); ++i)
        if (CTreeNodeUI* n = GetNodeAt(i))
            n->SetVisibleFolderBtn(visible);
}

void CTreeViewUI::SetVisibleCheckBtn(bool visible) {
    m_bVisibleCheckBtn = visible;
    for (int i = 0; i < GetCount(); ++i)
        if (CTreeNodeUI* n = GetNodeAt(i))
            n->SetVisibleCheckBtn(visible);
}

void CTreeViewUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "visiblefolderbtn")
        SetVisibleFolderBtn(attr::ParseBool(value));
    else if (name == "visiblecheckbtn")
        SetVisibleCheckBtn(attr::ParseBool(value));
    else if (name == "itemminwidth")
        SetItemMinWidth(attr::ParseInt(value));
    else
        CListUI::SetAttribute(name, value);
}

} // namespace ui
