// What a window shows cut off or not at all: texts wider (or, wrapped, taller) than the room their
// control gives them, texts drawn over their control's icons, texts in nearly the colour they are
// drawn on, and controls reaching outside their parent, which clips them. Window tests of every
// module run it on their windows as the user sees them.
#pragma once

#include "ui/WindowWnd.h"

#include <string>
#include <vector>

namespace ui {
class CControlUI;
}

namespace ui::testing {

struct FitFault {
    enum class Kind { TextCut, TextOverIcon, TextUnreadable, OutsideParent };
    Kind kind = Kind::TextCut;
    // The control as a path from its nearest named ancestor: "ToolPane_Cut/Label[2]".
    std::string where;
    std::string text;
    Rect room;  // the text's room, the icon, the painted fill or the parent's rectangle
    Rect taken; // the text's box or the child's rectangle
};

// The contrast of two colours as the ratio of their relative luminances (each plus 0.05): 1 for one
// colour, 21 for black on white. Texts below kLeastTextContrast against their fill cannot be read.
double ContrastRatio(ARGB a, ARGB b);
constexpr double kLeastTextContrast = 1.5;

std::string Describe(const FitFault& fault);
// One fault a line; empty when there is none.
std::string Describe(const std::vector<FitFault>& faults);

// The visible controls of the window as last laid out (the window is laid out first). Texts that
// elide by design (endellipsis) are left alone; the chosen text of a combo box is not: its choices
// are the program's own words. Rows of a scrolling layout are checked where they are in view.
std::vector<FitFault> FindFitFaults(CWindowWnd& window);
// The same below one control of a laid-out window.
std::vector<FitFault> FindFitFaults(CControlUI* root);
// FindFitFaults with every page of every tab layout shown in turn (each tab layout goes through its
// pages while the others keep theirs); the pages shown before are shown again at the end.
std::vector<FitFault> FindFitFaultsOnEveryTab(CWindowWnd& window);

} // namespace ui::testing
