// The main window's question about a pending edit of the current page: save it over the page, or
// drop it and read the page back, before anything else touches the page.
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "mainwindow/MainWindow.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"

namespace {

bool IsSelected(ui::CPaintManagerUI& pm, const char* name) {
    auto* option = dynamic_cast<ui::COptionUI*>(pm.FindControl(name));
    return option != nullptr && option->IsSelected();
}

} // namespace

void MainWindow::ConfirmSaveChanges() {
    if (m_pImageCtrl == nullptr)
        return;
    if (m_pImageCtrl->m_bModified && !m_pImageCtrl->GetImageFile().empty()) {
        const int kind = m_pImageCtrl->GetMode();
        m_nEditMode = kind;
        const unsigned answer =
            ShowMsgDialog(GetHWND(), TranslateText("是否保存对当前文件的更改？"), "", kMsgIconQuestion, 1, 0);
        if (answer == kMsgResultOk) {
            // A failed save keeps the edit in the view and has shown its notice.
            if (SaveShownPage())
                RefreshViewLayout(0);
        } else {
            m_pImageCtrl->ReloadImage();
            m_pImageCtrl->m_bModified = false;
            const char* cancel = kind == 1 ? "FrameSelectCancelBtn" : kind == 2 ? "CutCancelBtn" : nullptr;
            if (cancel != nullptr)
                if (ui::CControlUI* button = m_pm.FindControl(cancel))
                    m_pm.SendNotify(button, ui::DUI_MSGTYPE_CLICK, 0, 0, false);
        }
    }
    // Pen-mark strokes on the curve tool keep the picture still.
    m_pImageCtrl->SetDisplayOption(IsSelected(m_pm, "t2_NoiseManual") && IsSelected(m_pm, "OptCurve") ? 0
                                                                                                      : 1);
}
