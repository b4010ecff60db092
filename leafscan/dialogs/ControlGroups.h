// Operations over groups of controls that windows enable, show or select together (the option groups of
// the main window's tool bar, the scan-style window's page options). Null entries are skipped.
#pragma once

#include <vector>

namespace ui {
class CControlUI;
} // namespace ui

// Each answers the length of the list.
void CopyOptionGroup(std::vector<ui::CControlUI*>& controls, const std::vector<ui::CControlUI*>* group);
int SelectControls(const std::vector<ui::CControlUI*>& controls, bool select);
int EnableControls(const std::vector<ui::CControlUI*>& controls, bool enable);
int ShowControls(const std::vector<ui::CControlUI*>& controls, bool show);
