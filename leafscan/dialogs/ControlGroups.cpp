/*
 * Bulk helpers that gather controls into one flat list and then select, enable or show them
 * together, skipping null entries.
 */
#include "dialogs/ControlGroups.h"

#include "ui/Control.h"
#include "ui/Option.h"

// Appends without clearing or removing duplicates; a null group leaves the list as it was.
void CopyOptionGroup(std::vector<ui::CControlUI*>& controls, const std::vector<ui::CControlUI*>* group) {
    if (group != nullptr)
        controls.insert(controls.end(), group->begin(), group->end());
}

int SelectControls(const std::vector<ui::CControlUI*>& controls, bool select) {
    for (ui::CControlUI* c : controls)
        if (c != nullptr)
            if (auto* option = static_cast<ui::COptionUI*>(c->GetInterface("Option")))
                option->Selected(select);
    // Counts list entries, not controls changed: one option, one label and one null give 3.
    return static_cast<int>(controls.size());
}

int EnableControls(const std::vector<ui::CControlUI*>& controls, bool enable) {
    for (ui::CControlUI* c : controls)
        if (c != nullptr)
            c->SetEnabled(enable);
    // Nulls count here too.
    return static_cast<int>(controls.size());
}

int ShowControls(const std::vector<ui::CControlUI*>& controls, bool show) {
    for (ui::CControlUI* c : controls)
        if (c != nullptr)
            c->SetVisible(show);
    return static_cast<int>(controls.size());
}
