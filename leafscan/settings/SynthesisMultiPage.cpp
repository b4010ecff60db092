// The multi-page panel of the scan-style window: page split, page selection and order, half-page mode,
// finger removal, fill and straightening of book captures.
#include "settings/SynthesisWindow.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "device/Capabilities.h"
#include "device/PreviewCameraControl.h"
#include "dialogs/ControlGroups.h"
#include "dialogs/MsgDialog.h"
#include "scan/ProcessCapture.h"
#include "scan/ScanState.h"
#include "ui/Option.h"

namespace {

// Added to the client height in InitMultiPage when the model offers a choice of pages; the window
// never shrinks again for this.
constexpr int kPageSelectionGrowth = 70;
// Heights of the page-break layout with and without the row of page choices: 199 makes room for
// that row, 139 leaves none.
constexpr int kBreakLayoutWithSelection = 199;
constexpr int kBreakLayoutPlain = 139;

} // namespace

// Returns a copy, so callers may append to it as the "MulPageSelectBoth" branch does. An unknown
// group gives an empty list, which makes the callers' bulk calls do nothing.
std::vector<ui::CControlUI*> CSynthesisWindow::GroupOptions(const std::string& group) const {
    std::vector<ui::CControlUI*> options;
    if (const std::vector<ui::CControlUI*>* members = m_pm.GetOptionGroup(group))
        options = *members;
    return options;
}

// Works on the seven page options collected by OnWindowInit. Clearing only removes the ticks:
// g_nPageCutOrder and m_nPageSelection keep their values, so a caller that wants them reset must
// do it itself.
void CSynthesisWindow::SetPageOptions(bool enable, bool clear) {
    if (clear)
        SelectControls(m_vPageOptions, false);
    EnableControls(m_vPageOptions, enable);
}

// Used when a single page is kept, where an order of two pages has no meaning. It touches the
// controls only; both callers set g_nPageCutOrder to 1 themselves.
void CSynthesisWindow::ClearAndDisableOrderGroups() {
    for (const char* group : {"PageSelectGroup", "MulPageSmartCut2"}) {
        const std::vector<ui::CControlUI*> options = GroupOptions(group);
        SelectControls(options, false);
        EnableControls(options, false);
    }
}

// Copies the shared scan options into the controls of this panel. OnWindowInit must have filled
// m_vFingerOptions, m_vPageOptions and the control pointers first.
void CSynthesisWindow::InitMultiPage() {
    // Only the several-pages layout; automatic flattening is always on there.
    Show("MulPageSetLayout", true);
    Show("SinglePageSetLayout", false);
    Show("SynthPageSetLayout", false);
    Select("MulAutoFlatten", true);
    Enable("MulAutoFlatten", false);
    // Finger removal.
    SelectControls(m_vFingerOptions, false);
    // 0 is off, 1 is "RemoveFinger" and 3 is "RemoveNoFinger". Any other value, such as 2, is
    // shown here as off.
    const int finger = g_nFingerMode.load();
    if (finger == 1 || finger == 3) {
        Select("MulRemoveFinger", true);
        Select(finger == 1 ? "RemoveFinger" : "RemoveNoFinger", true);
    } else {
        Select("MulRemoveFinger", false);
        EnableControls(m_vFingerOptions, false);
    }
    // The page break, its order and the pages kept.
    if (g_bAutoPageBreak.load() != 0) {
        Select("MulPageBreak", true);
        SetPageOptions(true, false);
        // 0 keeps both pages, 1 the left and 2 the right. The order is only shown for 0, because a
        // single page has none.
        if (m_nPageSelection == 0) {
            Select("MulPageSelectBoth", true);
            const int order = g_nPageCutOrder.load();
            if (order == 1 || order == 2) {
                // Each order exists as two controls, ending in 1 and 2, that are kept alike. Order
                // 2 ticks "MulPageSmartCutReverse1" and "MulPageSmartCutReverse2".
                const char* kind = order == 1 ? "Positive" : "Reverse";
                Select(std::string("MulPageSmartCut") + kind + "1", true);
                Select(std::string("MulPageSmartCut") + kind + "2", true);
            }
        } else {
            Select(m_nPageSelection == 1 ? "MulPageSelectLeft" : "MulPageSelectRight", true);
        }
    } else {
        Select("MulPageBreak", false);
        SetPageOptions(false, false);
    }
    // Models that offer the choice of pages get its row.
    if (IsModelSupportMulPageSelect(g_nCurrentModel) != 0) {
        const ui::Rect client = GetClientRect();
        ResizeClient(client.GetWidth(), client.GetHeight() + kPageSelectionGrowth);
        // Centring comes after the resize because it has to work with the new height.
        CenterWindow();
        for (const char* name :
             {"MulPageSelectLeft", "MulPageSelectRight", "MulPageSelectLeftHor", "MulPageSelectRightHor"})
            Show(name, true);
        if (ui::CControlUI* layout = m_pm.FindControl("MulPageBreakLayout"))
            layout->SetFixedHeight(kBreakLayoutWithSelection);
        // With one page kept the order is forced to 1, so an order of 2 chosen earlier is lost
        // here.
        if (m_nPageSelection == 1 || m_nPageSelection == 2) {
            Select(m_nPageSelection == 1 ? "MulPageSelectLeft" : "MulPageSelectRight", true);
            g_nPageCutOrder = 1;
        }
        // Half-page mode runs with g_bAutoPageBreak at 1, so the branch above has already ticked
        // "MulPageBreak". This takes the tick back and shows the half-page option instead, since
        // the two are alternatives on screen.
        if (g_bHalfBookMode.load() != 0) {
            Select("MulPageBreak", false);
            SetPageOptions(false, false);
            Select("MulPageHalfPage", true);
        }
    } else {
        for (const char* name :
             {"MulPageSelectLeft", "MulPageSelectRight", "MulPageSelectLeftHor", "MulPageSelectRightHor"})
            Show(name, false);
        if (ui::CControlUI* layout = m_pm.FindControl("MulPageBreakLayout"))
            layout->SetFixedHeight(kBreakLayoutPlain);
    }
    // Automatic filling on models that check syntheses.
    if (IsModelSupportSynthesisCheck(g_nCurrentModel) != 0) {
        Show("MulPageFill", true);
        Select("MulPageFill", g_StartupSettings.MulAutoFill != 0);
    } else {
        Show("MulPageFill", false);
    }
    // Unlike the filling option, this one does not depend on the model.
    Select("PageStraighten", g_StartupSettings.PageStraighten != 0);
}

// Called by OnClick for names it does not handle itself. wasSelected is the state before the
// click, so turningOn is the state the click leads to. Returns false for a name that is not part
// of this panel.
bool CSynthesisWindow::OnMultiPageClick(const std::string& name, bool wasSelected) {
    const bool turningOn = !wasSelected;
    if (name == "MulAutoFlatten") {
        g_bMulAutoFlatten = turningOn ? 1 : 0;
    } else if (name == "MulRemoveFinger") {
        if (turningOn) {
            EnableControls(m_vFingerOptions, true);
            // Switching removal on starts with mode 1, whichever mode was used before it was
            // switched off.
            g_nFingerMode = 1;
            Select("RemoveFinger", true);
        } else {
            g_nFingerMode = 0;
            SelectControls(m_vFingerOptions, false);
            EnableControls(m_vFingerOptions, false);
        }
    } else if (name == "RemoveFinger") {
        // turningOn is not consulted for the two finger kinds: a click on the one already chosen
        // sets the same mode again and cannot leave both unticked.
        g_nFingerMode = 1;
        Select("RemoveFinger", true);
        Select("RemoveNoFinger", false);
    } else if (name == "RemoveNoFinger") {
        g_nFingerMode = 3;
        Select("RemoveFinger", false);
        Select("RemoveNoFinger", true);
        // The mode is already set when the tip appears, so the answer to the tip does not affect
        // it. A ticked box comes back in ticked and turns the flag to 0, which silences the tip
        // until the program restarts.
        if (g_bShowNoCotTip != 0) {
            int ticked = 0;
            ShowMsgDialogExCheck(GetHWND(), TranslateText("无指套去手指提示"), "", TranslateText("不再提示"),
                                 ticked, kMsgIconInfo, 0);
            g_bShowNoCotTip = ticked != 0 ? 0 : 1;
        }
    } else if (name == "MulPageHalfPage") {
        if (!turningOn) {
            g_bHalfBookMode = 0;
            if (IsSelected("MulPageBreak")) {
                SetPageOptions(true, false);
                // SetPageOptions has just enabled all seven options, the order ones included. When
                // a single page is kept the order groups have to be disabled again, so this must
                // come second.
                if (!IsSelected("MulPageSelectBoth"))
                    for (const char* group : {"PageSelectGroup", "MulPageSmartCut2"})
                        EnableControls(GroupOptions(group), false);
            } else {
                // Switching half-page mode on had set g_bAutoPageBreak to 1; without a ticked
                // "MulPageBreak" nothing else needs it, so it goes back to 0.
                g_bAutoPageBreak = 0;
                SetPageOptions(false, true);
            }
        } else {
            // Half-page mode needs both flags at 1 while the "MulPageBreak" box is unticked. The
            // flag, not the box, tells whether pages are broken.
            SetPageOptions(false, true);
            g_bHalfBookMode = 1;
            g_bAutoPageBreak = 1;
            Select("MulPageBreak", false);
        }
    } else if (name == "MulPageBreak") {
        if (!turningOn) {
            g_bAutoPageBreak = 0;
            g_bHalfBookMode = 0;
            SetPageOptions(false, true);
            // The half-page option is hidden on models that do not offer it, and the pointer is
            // null when the skin has no such control.
            if (m_pHalfPage != nullptr && m_pHalfPage->IsVisible())
                Select("MulPageHalfPage", false);
        } else {
            g_bAutoPageBreak = 1;
            // The order starts at 1 each time the break is switched on, so an earlier 2 is not
            // restored. m_nPageSelection does survive, and the lines below show it again.
            g_nPageCutOrder = 1;
            SetPageOptions(true, false);
            if (m_nPageSelection != 0) {
                Select("MulPageSelectBoth", false);
                Select(m_nPageSelection == 1 ? "MulPageSelectLeft" : "MulPageSelectRight", true);
                // Has to follow SetPageOptions(true, ...), which enabled the order options that a
                // single page must not offer.
                ClearAndDisableOrderGroups();
            } else {
                Select("MulPageSelectBoth", true);
                // Both pages again: the order rows follow the order just set.
                Select("MulPageSmartCutPositive1", true);
                Select("MulPageSmartCutPositive2", true);
            }
            if (IsSelected("MulPageHalfPage"))
                Select("MulPageHalfPage", false);
        }
        g_bHalfBookMode = 0;
    } else if (name == "MulPageSmartCutPositive1" || name == "MulPageSmartCutPositive2" ||
               name == "MulPageSmartCutReverse1" || name == "MulPageSmartCutReverse2") {
        // Either copy of an order option sets all four controls, so both rows show the same
        // choice. For example "MulPageSmartCutReverse2" gives order 2 and ticks the two Reverse
        // options.
        const bool positive = name.find("Positive") != std::string::npos;
        g_nPageCutOrder = positive ? 1 : 2;
        Select("MulPageSmartCutPositive1", positive);
        Select("MulPageSmartCutPositive2", positive);
        Select("MulPageSmartCutReverse1", !positive);
        Select("MulPageSmartCutReverse2", !positive);
        // An order only makes sense for two pages, so choosing one also means keeping both.
        m_nPageSelection = 0;
    } else {
        return false;
    }
    return true;
}

// Called by OnSelectChanged, where selected is the state after the change, in contrast to
// OnMultiPageClick. Returns false for names outside this panel.
bool CSynthesisWindow::OnMultiPageSelectChanged(const std::string& name, bool selected) {
    if (name == "MulPageSelection") {
        const std::vector<ui::CControlUI*> group = GroupOptions("MulPageSelectGroup");
        if (selected) {
            EnableControls(group, true);
            Select("MulPageSelectLeft", true);
            // Select only sets the control. The direct call runs the branch below, which sets
            // m_nPageSelection to 1 and the order to 1 and clears the order groups.
            OnMultiPageSelectChanged("MulPageSelectLeft", true);
        } else {
            EnableControls(group, false);
            m_nPageSelection = 0;
        }
    } else if (name == "MulPageSelectLeft" || name == "MulPageSelectRight") {
        // Losing the selection is ignored: the option that takes over sets the new state.
        if (selected) {
            m_nPageSelection = name == "MulPageSelectLeft" ? 1 : 2;
            Select("MulPageSmartCutPositive2", false);
            Select("MulPageSmartCutReverse2", false);
            g_nPageCutOrder = 1;
            ClearAndDisableOrderGroups();
        }
    } else if (name == "MulPageSelectBoth") {
        std::vector<ui::CControlUI*> both = GroupOptions("PageSelectGroup");
        const std::vector<ui::CControlUI*> second = GroupOptions("MulPageSmartCut2");
        both.insert(both.end(), second.begin(), second.end());
        if (selected) {
            EnableControls(both, true);
            // The ticks are rebuilt from the shared order because choosing a single page cleared
            // them. After left or right the order is 1, so the Positive pair comes back ticked.
            const int order = g_nPageCutOrder.load();
            if (order == 1 || order == 2) {
                const bool positive = order == 1;
                Select("MulPageSmartCutPositive1", positive);
                Select("MulPageSmartCutPositive2", positive);
                Select("MulPageSmartCutReverse1", !positive);
                Select("MulPageSmartCutReverse2", !positive);
            }
            m_nPageSelection = 0;
        } else {
            EnableControls(both, false);
        }
    } else if (name == "MulPageFill") {
        // The running value changes even if the file cannot be written; the failure is only
        // logged.
        g_StartupSettings.MulAutoFill = selected ? 1 : 0;
        if (!g_ConfigIni.WriteInt("ScanParam", "MulAutoFill", selected ? 1 : 0))
            g_Log.WriteError("[%s--%d]Settings write failed: ScanParam / MulAutoFill", __func__, __LINE__);
    } else if (name == "PageStraighten") {
        g_StartupSettings.PageStraighten = selected ? 1 : 0;
        if (!g_ConfigIni.WriteInt("ScanParam", "PageStraighten", selected ? 1 : 0))
            g_Log.WriteError("[%s--%d]Settings write failed: ScanParam / PageStraighten", __func__, __LINE__);
    } else {
        return false;
    }
    return true;
}
