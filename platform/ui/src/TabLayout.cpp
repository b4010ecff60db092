// Tab layout: one visible child at a time.
#include "ui/TabLayout.h"

#include <algorithm>

namespace ui {

// Shows one child of a container at a time: each child is internally visible only while the layout
// itself is visible and the child's index equals m_iCurSel. Adding, removing or selecting a child
// updates m_iCurSel first and then calls ApplySelection, which carries it out to the children.
// SetPos repeats that step and gives a rectangle to the selected child alone. An index of -1 means
// no selection.
void* CTabLayoutUI::GetInterface(std::string_view name) {
    if (name == "TabLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

void CTabLayoutUI::ApplySelection() {
    for (int i = 0; i < GetCount(); ++i)
        GetItemAt(i)->SetInternVisible(IsVisible() && i == m_iCurSel);
    NeedUpdate();
}

bool CTabLayoutUI::SelectItem(int index) {
    if (index < 0 || index >= GetCount())
        return false;
    m_iCurSel = index;
    ApplySelection();
    return true;
}

bool CTabLayoutUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
    if (!CContainerUI::AddAt(control, index))
        return false;
    // The selection follows its child; a selection set before the children arrived stays as set.
    bool selectedExisted = m_iCurSel >= 0 && m_iCurSel < GetCount() - 1;
    // With three children and selection 2, an insert at 1 pushes the shown child to 3 and the
    // index follows; an insert at 3 leaves it at 2.
    if (m_iCurSel < 0)
        m_iCurSel = 0;
    else if (selectedExisted && index <= m_iCurSel)
        ++m_iCurSel;
    ApplySelection();
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* control) {
    int index = GetItemIndex(control);
    if (!CContainerUI::Remove(control))
        return false;
    // Selection 2 becomes 1 when child 0 goes, so the same child stays shown. Removing the
    // selected last child shows the one before it.
    if (GetCount() == 0)
        m_iCurSel = -1;
    else if (index < m_iCurSel || m_iCurSel >= GetCount())
        m_iCurSel = std::max(0, m_iCurSel - 1);
    ApplySelection();
    return true;
}

void CTabLayoutUI::RemoveAll() {
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

void CTabLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "selectedid") {
        // A negative number passes the test below and is refused by SelectItem, so the selection
        // stays.
        int index = attr::ParseInt(value);
        if (index < GetCount())
            SelectItem(index);
        else
            m_iCurSel = index; // applied as the children arrive
    } else {
        CContainerUI::SetAttribute(name, value);
    }
}

void CTabLayoutUI::SetPos(Rect rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    Rect area = ChildArea();
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* c = GetItemAt(i);
        c->SetInternVisible(IsVisible() && i == m_iCurSel);
        if (i != m_iCurSel)
            continue;
        if (c->IsFloat()) {
            SetFloatPos(c);
            continue;
        }
        Rect r = area.Deflate(c->GetPadding());
        if (c->GetFixedWidth() > 0)
            r.right = r.left + c->GetFixedWidth();
        if (c->GetFixedHeight() > 0)
            r.bottom = r.top + c->GetFixedHeight();
        c->SetPos(r, false);
    }
}

} // namespace ui
