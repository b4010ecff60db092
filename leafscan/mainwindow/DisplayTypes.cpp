// The main window's display types of the page view: actual size, fit the width, fit the height, fit
// the whole panel, and their tool bar buttons.
#include "core/Translation.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowUtils.h"
#include "ui/Container.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"

namespace {

constexpr const char* kDisplayButtons[] = {"t4_121", "t4_lr", "t4_ud", "t4_screen"};

} // namespace

void MainWindow::ShowDisplayButton(int type) {
    if (!IsValidPicShowType(type))
        return;
    for (int i = 0; i < 4; ++i)
        if (ui::CControlUI* button = m_pm.FindControl(kDisplayButtons[i]))
            button->SetVisible(i == type);
}

void MainWindow::SetPicShowType(int type) {
    if (!IsValidPicShowType(type))
        type = 2;
    m_nPicShowType = type;
    for (const char* name : kDisplayButtons)
        if (ui::CControlUI* button = m_pm.FindControl(name))
            button->SetEnabled(true);
    ShowDisplayButton(type);
    RefreshViewLayout(0);
}

void MainWindow::ChangeDisplayType(int type) {
    ConfirmSaveChanges();
    LeaveEditTool();
    if (m_pToolTab != nullptr)
        m_pToolTab->SetVisible(false);
    SetPicShowType(type);
    ArmRelayoutTimer(true);
    if (auto* arrow = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("t2_arrow")))
        arrow->Selected(true, false);
}

void MainWindow::RefreshViewLayout(int imported) {
    if (m_pImageCtrl == nullptr || m_pImgPanel == nullptr)
        return;
    if (imported != 0) {
        m_pImgPanel->SetText(TranslateText("导入图片不支持模式切换"));
        return;
    }
    // The page view fills the image panel; the display type decides the picture's scale in it.
    const ui::Rect panel = m_pImgPanel->GetPos();
    m_pImageCtrl->SetFloatPos({0, 0, panel.GetWidth(), panel.GetHeight()});
    m_pImgPanel->NeedUpdate();
    const int w = m_pImageCtrl->GetImageWidth();
    const int h = m_pImageCtrl->GetImageHeight();
    if (w <= 0 || h <= 0)
        return;
    const int room = 2 * ImageControlEx::kFitMargin;
    const int W = std::max(1, panel.GetWidth() - room);
    const int H = std::max(1, panel.GetHeight() - room);
    // The fitted picture (never blown up) is the view's own; the other types show it at a scale.
    double scale = 0; // 0: fitted
    const int mode = m_pImageCtrl->GetMode();
    if (mode != 1 && mode != 2) {
        switch (m_nPicShowType) {
        case 0:
            scale = w > W || h > H ? 1.0 : 0;
            break;
        case 1:
            // The width fills the panel; a page taller than the panel then reaches below it.
            if (w > W)
                scale = 1.0 * h * W / w > H ? 1.0 * W / w : 0;
            else
                scale = h > H ? 1.0 : 0;
            break;
        case 2:
            // The height fills the panel, the width no wider than the panel.
            scale = h <= H && w > W ? 1.0 : 0;
            break;
        default:
            break;
        }
    }
    if (scale > 0)
        m_pImageCtrl->ShowAtScale(scale);
    else
        m_pImageCtrl->ResetZoom();
}
