// CTabLayoutUI: shows one child at a time, selected by index ("selectedid" in skins).
#pragma once

#include "ui/Container.h"

namespace ui {

// Keeps the index of the current child beside the container's child list, and overrides the calls
// that add, remove and position children.
class CTabLayoutUI : public CContainerUI {
public:
    std::string GetClass() const override { return "TabLayoutUI"; }
    void* GetInterface(std::string_view name) override;

    int GetCurSel() const { return m_iCurSel; }
    virtual bool SelectItem(int index);
    // Goes through the virtual index overload, so a subclass overriding that one also receives
    // selections by pointer.
    bool SelectItem(CControlUI* control) { return SelectItem(GetItemIndex(control)); }

    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control) override;
    void RemoveAll() override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetPos(Rect rc, bool needInvalidate = true) override;

private:
    void ApplySelection();
    // Starts at -1, which is no child's index.
    int m_iCurSel = -1;
};

} // namespace ui
