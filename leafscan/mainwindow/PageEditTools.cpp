// The main window's page edit tools on the page view: the rotate pane (its fine rotation slider, save
// and cancel), the quarter turns and flips, save in place, save-as and the copy to the clipboard.
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/Translation.h"
#include "lists/FlashPopup.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SkinFrame.h"
#include "ui/AnimLayout.h"
#include "ui/Option.h"
#include "ui/Slider.h"
#include "view/ImageControlEx.h"

namespace {

// Bounds the steps of the two slider buttons, both ends included.
constexpr int kRotateLimit = 15;

bool Shown(const ui::CControlUI* c) {
    return c != nullptr && c->IsVisible();
}

} // namespace

const char* const MainWindow::kSaveFailedText = "The page could not be saved; the file is unchanged.";

// Shows the angle in the label, then either turns the picture to it or, with reset, only puts the
// slider back to 0. A reset does not turn the picture, so callers pass angle 0 to make label and
// slider agree.
void MainWindow::ApplyRotateAngle(int angle, bool reset) {
    // While this is set, OnPageEditToolClick ignores the slider buttons, so a step cannot start
    // inside another one.
    m_bRotateBusy = 1;
    if (m_pRotateAngleLabel != nullptr)
        m_pRotateAngleLabel->SetText(std::to_string(angle) + "°");
    if (reset) {
        if (m_pRotateSlider != nullptr)
            m_pRotateSlider->SetValue(0);
    } else if (m_pImageCtrl != nullptr) {
        m_pImageCtrl->RotateAnyAngle(angle);
    }
    m_bRotateBusy = 0;
}

// Writes the edited picture over its own file, reads it back, then brings the page record and
// thumbnail up to date. False means there was no page or the write failed; only the failed write
// shows a notice.
bool MainWindow::SaveShownPage() {
    if (m_pImageCtrl == nullptr || m_pImageCtrl->GetImageFile().empty())
        return false;
    const std::string page = m_pImageCtrl->GetImageFile();
    if (!m_pImageCtrl->SaveEx(page)) {
        // The edit stays in the view; nothing is reloaded.
        ++m_nSaveFailedNotices;
        CFlashPopup::Show(GetHWND(), "SaveFailed", 3, ui::kEffectZoom, "../FlashTip.png",
                          TranslateText(kSaveFailedText));
        return false;
    }
    // The size is taken from the edited picture before the reload replaces it; a quarter turn, for
    // instance, swaps width and height.
    const int width = m_pImageCtrl->GetImageWidth();
    const int height = m_pImageCtrl->GetImageHeight();
    m_pImageCtrl->ReloadImage();
    int index = -1;
    {
        auto lock = m_pages.Hold();
        index = m_pages.Selection();
        // The selection may be -1 or stand on another page, so the size is stored only where the
        // record's path is the file just saved.
        if (index >= 0 && index < static_cast<int>(m_pages.Records().size()) &&
            m_pages.Records()[static_cast<size_t>(index)].csDst == page) {
            m_pages.Records()[static_cast<size_t>(index)].nWidth = width;
            m_pages.Records()[static_cast<size_t>(index)].nHeight = height;
        }
    }
    if (m_pListPic != nullptr && index >= 0 && index < m_pListPic->GetCount())
        m_pListPic->RefreshItemThumb(index, true);
    return true;
}

void MainWindow::FinishPageTool() {
    ArmRelayoutTimer(true);
    if (ui::CControlUI* list = m_pm.FindControl("pic_list"))
        list->SetFocus();
}

// Returns true for every button name handled here, even when there is no page and nothing happens;
// false means the name belongs to none of these tools.
bool MainWindow::OnPageEditToolClick(const std::string& name) {
    const bool hasPage = m_pImageCtrl != nullptr && !m_pImageCtrl->GetImageFile().empty();
    if (name == "t2_arrow") {
        // Back to viewing: a pending edit is asked about first, then the tool is left and the page read
        // again.
        int current = -1;
        {
            auto lock = m_pages.Hold();
            current = m_pages.Selection();
        }
        if (current < 0 || !hasPage)
            return true;
        // This must come before the reload below, which would otherwise drop a pending edit
        // without asking.
        ConfirmSaveChanges();
        ResetRotateControls();
        LeaveEditTool();
        if (m_pToolTab != nullptr)
            m_pToolTab->SetVisible(false);
        ArmRelayoutTimer(true);
        m_pImageCtrl->ReloadImage();
        return true;
    }
    if (name == "t2_Rotate") {
        if (!hasPage)
            return true;
        EnterPageTool("t2_Rotate");
        ShowToolPane(m_pPaneRotate);
        ArmRelayoutTimer(true);
        // The window and the view hold the same mode number; ConfirmSaveChanges later copies the
        // view's mode back into this field.
        m_nEditMode = 3;
        m_pImageCtrl->SetMode(3);
        return true;
    }
    if (name == "t2_R" || name == "t2_L" || name == "t2_LR" || name == "t2_TB") {
        if (!hasPage)
            return true;
        // The direction is the name without its "t2_" prefix: "t2_LR" gives "LR". Only "t2_L"
        // passes 2 as the first argument, the others pass 0.
        const std::string direction = name.substr(3);
        m_pImageCtrl->RotationImage(name == "t2_L" ? 2 : 0, direction);
        RefreshViewLayout(0);
        if (Shown(m_pPaneRotate))
            ApplyRotateAngle(0, true);
        return true;
    }
    if (name == "RotateSliderL" || name == "RotateSliderR") {
        if (m_bRotateBusy != 0 || m_pRotateSlider == nullptr)
            return true;
        const int value = m_pRotateSlider->GetValue();
        // The new position is passed on as the whole angle, not as a step: from 4, the right
        // button applies 5. At 15 it would give 16, which is out of range, so slider and picture
        // stay as they are.
        const int next = name == "RotateSliderL" ? value - 1 : value + 1;
        if (next >= -kRotateLimit && next <= kRotateLimit) {
            m_pRotateSlider->SetValue(next);
            ApplyRotateAngle(next);
        }
        return true;
    }
    if (name == "RotateSaveBtn") {
        if (hasPage)
            SaveShownPage();
        ResetRotateControls();
        FinishPageTool();
        return true;
    }
    if (name == "RotateCancelBtn") {
        ResetRotateControls();
        if (hasPage) {
            m_pImageCtrl->ReloadImage();
            // With the file read back there is no edit left, and clearing the flag keeps
            // ConfirmSaveChanges from asking about one.
            m_pImageCtrl->m_bModified = false;
        }
        FinishPageTool();
        return true;
    }
    if (name == "t_save") {
        if (hasPage && SaveShownPage())
            RefreshViewLayout(0);
        return true;
    }
    if (name == "tool_saveas") {
        if (hasPage)
            m_pImageCtrl->SaveImage();
        return true;
    }
    if (name == "t4_lr" || name == "t4_ud" || name == "t4_screen" || name == "t4_121") {
        // The display-option popup above the button; the choice comes back as a message and the popup
        // deletes itself.
        OpenToolbarPopup(new CSkinFrame(GetHWND(), m_pm.FindControl(name), "ToolbarDisplayOptions.xml", 0,
                                        CSkinFrame::kDisplayOptions));
        return true;
    }
    if (name == "tool_copy") {
        // The whole shown picture, not a fixed square of it.
        if (m_pImageCtrl != nullptr && m_pImageCtrl->CopyImageToClipboard() != 0)
            ShowCopiedTip();
        return true;
    }
    return false;
}
