// The main window's own window procedure: the close, right clicks, the keys of the page tools, the
// barcode window and the Ctrl hand tool, before the skin layer's default handling.
#include "common/CustomMessages.h"
#include "core/Barcodes.h"
#include "core/SharedValues.h"
#include "device/Capabilities.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/BarcodeWnd.h"
#include "mainwindow/MainWindow.h"
#include "ui/InputState.h"
#include "ui/Option.h"
#include "ui/Slider.h"
#include "view/ImageControlEx.h"

namespace {

constexpr int kRotateLimit = 15;

bool Shown(const ui::CControlUI* c) {
    return c != nullptr && c->IsVisible();
}

} // namespace

ui::LRESULT MainWindow::HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) {
    switch (uMsg) {
    case WM_MAIN_RAISE_WINDOW:
        RaiseToFront();
        return 0;
    case ui::WM_RBUTTONDOWN:
    case ui::WM_RBUTTONUP:
        // Right clicks do nothing and reach no control.
        return 0;
    case ui::WM_KEYDOWN:
        if (m_bInitialised != 0) {
            ui::LRESULT r = 0;
            if (OnKeyDownMessage(wParam, r))
                return r;
        }
        break;
    case WM_MAIN_CLOSE_BARCODE_WINDOW:
        CloseBarcodeWindow();
        break;
    case WM_MAIN_SHOW_BARCODE_WINDOW:
        ShowBarcodeWindow();
        break;
    case WM_MAIN_START_FILE_LIST_LOAD:
    case WM_MAIN_FILE_LIST_ITEM:
    case WM_MAIN_FILE_LIST_LOAD_DONE:
    case WM_MAIN_FILE_LIST_LOADED:
        // The program is about to restart for a new scanner: the list is not filled any more.
        if (m_bRestartPending != 0)
            return 0;
        break;
    default:
        break;
    }
    // The Ctrl hand tool follows the pointer messages' key state; the key filter covers the keys, in
    // this window and in every other one.
    switch (uMsg) {
    case ui::WM_MOUSEMOVE:
    case ui::WM_LBUTTONDOWN:
    case ui::WM_LBUTTONUP:
        if (m_bInitialised != 0)
            ApplyCtrlHandTool((wParam & ui::MK_CONTROL) != 0);
        break;
    default:
        break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

bool MainWindow::OnKeyDownMessage(ui::WPARAM key, ui::LRESULT& result) {
    const bool ctrl = ui::IsInputDown(ui::InputKey::Control);
    if (key == 'C' && ctrl) {
        if (Shown(m_pPaneFrameSelect) && m_pImageCtrl != nullptr && g_nLastBoxLiftResult == 1 &&
            m_pImageCtrl->CopySelectionToClipboard() != 0)
            ShowCopiedTip();
    } else if (Shown(m_pPaneRotate)) {
        if (m_bRotateBusy != 0) {
            result = 1;
            return true;
        }
        if (m_pRotateSlider != nullptr && (key == ui::VK_LEFT || key == ui::VK_RIGHT)) {
            const int value = m_pRotateSlider->GetValue();
            const int next = key == ui::VK_LEFT ? value - 1 : value + 1;
            if (next >= -kRotateLimit && next <= kRotateLimit) {
                m_pRotateSlider->SetValue(next);
                ApplyRotateAngle(next);
            }
        }
    }
    if (Shown(m_pPaneFrameSelect) && key == ui::VK_DELETE && m_pImageCtrl != nullptr)
        m_pImageCtrl->EndBoxSelect();
    if (key == ui::VK_UP || key == ui::VK_DOWN) {
        if (m_nListMode == 0 && m_pListPic != nullptr) {
            // The list then takes the key and moves its selection.
            m_pListPic->SetFocus();
            if (m_nEditMode == 15 && m_pImageCtrl != nullptr)
                m_pImageCtrl->ClearRects();
        }
    }
    return false;
}

void MainWindow::ApplyCtrlHandTool(bool ctrlDown) {
    if (m_pImageCtrl == nullptr)
        return;
    const bool boxOrCrop =
        (m_nEditMode == 1 || m_nEditMode == 2) && IsModelSupportRectCtrlPress(g_nCurrentModel) != 0;
    if (!boxOrCrop && m_nEditMode != 15)
        return;
    if (ctrlDown) {
        if (m_pImageCtrl->GetMode() != 0)
            m_pImageCtrl->SetMode(0);
    } else if (m_pImageCtrl->GetMode() != m_nEditMode) {
        m_pImageCtrl->SetMode(m_nEditMode);
    }
}

void MainWindow::OnEscapeKey() {
    if (m_pScanWindow != nullptr)
        m_pScanWindow->SimulateClose();
}

void MainWindow::OnAltF4Key() {
    if (m_pScanWindow != nullptr)
        m_bAltF4 = 1;
}

void MainWindow::CloseBarcodeWindow() {
    if (!m_pBarcodeWnd)
        return;
    if (ui::IsWindow(m_pBarcodeWnd->GetHWND()))
        m_pBarcodeWnd->SendMessage(ui::WM_CLOSE, 0, 0);
    m_pBarcodeWnd.reset();
    // The window closed itself, or the button closed it: either way the button shows it is gone.
    if (m_pBarcodeBtn != nullptr && m_pBarcodeBtn->IsSelected())
        m_pBarcodeBtn->Selected(false, false);
}

void MainWindow::ShowBarcodeWindow() {
    CloseBarcodeWindow();
    auto window = std::make_unique<CBarcodeWnd>();
    window->SetKeepSkinAlpha(0);
    std::string page;
    if (m_nCurIndex >= 0 && m_nCurIndex < static_cast<int>(m_vsPathList.size()))
        page = m_vsPathList[static_cast<size_t>(m_nCurIndex)];
    const std::vector<std::string> texts = page.empty() ? std::vector<std::string>{} : DecodeBarcodes(page);
    if (texts.empty()) {
        if (m_pBarcodeBtn != nullptr)
            m_pBarcodeBtn->Selected(false, false);
        return;
    }
    window->SetResults(texts);
    window->SetOwner(GetHWND());
    if (window->Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0x100) == nullptr)
        return;
    window->CenterWindow();
    window->ShowWindow(true, true);
    m_pBarcodeWnd = std::move(window);
    if (m_pBarcodeBtn != nullptr && !m_pBarcodeBtn->IsSelected())
        m_pBarcodeBtn->Selected(true, false);
}
