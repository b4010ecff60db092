// The main window's frame: caption, splitter of the side menu, wheel zoom, tool-bar popups and the
// restart for a new scanner.
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "device/Capabilities.h"
#include "dialogs/MsgDialog.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SkinFrame.h"
#include "view/ImageControlEx.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr const char* kNewScannerRestartText = "检测到新连接的扫描仪，需要重启软件才能使用，是否立即重启？";

// A missing or hidden control counts as not hit. The point must be in client coordinates, like the
// control's position.
bool Inside(ui::CPaintManagerUI& pm, const char* name, ui::Point p) {
    ui::CControlUI* c = pm.FindControl(name);
    return c != nullptr && c->IsVisible() && c->GetPos().Contains(p);
}

} // namespace

// Pressing on the splitter stores the pointer's x and the menu's width at that moment. OnMouseMove
// works from these two until OnLButtonUp ends the drag.
ui::LRESULT MainWindow::OnLButtonDown(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    const ui::Point p{ui::XFromLParam(lParam), ui::YFromLParam(lParam)};
    if (Inside(m_pm, "MouseArea", p)) {
        m_bMenuDragging = 1;
        m_nMenuDragX = p.x;
        ui::CControlUI* menu = m_pm.FindControl("TelescopicMenu");
        m_nMenuDragWidth = menu != nullptr ? menu->GetWidth() : SideMenuWidth();
    }
    return ui::WindowImplBase::OnLButtonDown(uMsg, wParam, lParam, bHandled);
}

ui::LRESULT MainWindow::OnMouseMove(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    const ui::Point p{ui::XFromLParam(lParam), ui::YFromLParam(lParam)};
    // The resize cursor also stays while a drag has left the narrow splitter, as happens once the
    // width reaches a limit.
    if (Inside(m_pm, "MouseArea", p) || m_bMenuDragging != 0)
        m_pm.SetCursor(ui::UICURSOR_SIZEWE);
    if (m_bMenuDragging != 0) {
        // Measured from the start of the drag, not from the last move, so time spent beyond a
        // limit adds no offset. Pressed at x 205 with a width of 200, a pointer at 255 gives 250
        // before clamping.
        const int w =
            std::clamp(m_nMenuDragWidth + (p.x - m_nMenuDragX), kMinSideMenuWidth, kMaxSideMenuWidth);
        ui::CControlUI* background = m_pm.FindControl("background");
        const int h = background != nullptr ? background->GetHeight() : 0;
        if (ui::CControlUI* menu = m_pm.FindControl("TelescopicMenu"))
            menu->SetFixedWidth(w);
        // The mask covers the last 30 pixels of the menu and the splitter lies just outside it: a
        // width of 250 puts them at 220 to 250 and 251 to 257. Both must move with the menu, or
        // the splitter could not be gripped at its new edge.
        if (ui::CControlUI* mask = m_pm.FindControl("TelescopicMenuMask"))
            mask->SetFloatPos({w - 30, kTitleBarHeight, w, h});
        if (ui::CControlUI* splitter = m_pm.FindControl("MouseArea"))
            splitter->SetFloatPos({w + 1, kTitleBarHeight, w + 7, h});
        m_pm.NeedUpdate();
    }
    return ui::WindowImplBase::OnMouseMove(uMsg, wParam, lParam, bHandled);
}

ui::LRESULT MainWindow::OnLButtonUp(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    const ui::Point p{ui::XFromLParam(lParam), ui::YFromLParam(lParam)};
    // A drag that left the page view ends with the release, wherever it happens.
    if (m_pImageCtrl != nullptr && !IsPointerInViewArea(p))
        m_pImageCtrl->ClearPressed();
    if (m_bMenuDragging != 0) {
        // Released on the splitter or anywhere else: the width stays for the next start.
        m_bMenuDragging = 0;
        m_pm.SetCursor(ui::UICURSOR_ARROW);
        ui::CControlUI* menu = m_pm.FindControl("TelescopicMenu");
        // The width is written once on release and not on every move. The fixed width is the value
        // the moves have set, so no new layout is needed first.
        if (menu != nullptr)
            g_ConfigIni.WriteInt("TelescopicMenu", "TelescopicMenuWidth", menu->GetFixedWidth());
    }
    return ui::WindowImplBase::OnLButtonUp(uMsg, wParam, lParam, bHandled);
}

// ---- caption ----

ui::LRESULT MainWindow::OnNcHitTest(ui::UINT, ui::WPARAM, ui::LPARAM lParam, bool& bHandled) {
    bHandled = true;
    const ui::Point pt = ScreenToClient({ui::XFromLParam(lParam), ui::YFromLParam(lParam)});
    const ui::Rect client = GetClientRect();
    // Left and right are margins from the client's edges, while top and bottom are heights in the
    // client area. With a client 1000 wide, left 10 and right 120, the caption spans x 10 to 879.
    const ui::Rect& caption = m_pm.GetCaptionRect();
    if (pt.x < client.left + caption.left || pt.x >= client.right - caption.right || pt.y < caption.top ||
        pt.y >= caption.bottom)
        return ui::HTCLIENT;
    if (m_pm.GetRoot() == nullptr)
        return ui::HTCLIENT;
    ui::CControlUI* c = m_pm.FindControl(pt);
    if (c == nullptr)
        return ui::HTCLIENT;
    // HTCAPTION lets the system drag the window from this point, so a control that needs its own
    // clicks must answer HTCLIENT instead.
    const std::string cls = c->GetClass();
    // Kinds of buttons (check boxes among them) are pressed, not dragged.
    if (cls == "ButtonUI" || cls == "OptionUI" || cls == "TextUI" || c->GetInterface("Button") != nullptr)
        return ui::HTCLIENT;
    return ui::HTCAPTION;
}

// ---- wheel zoom ----

bool MainWindow::IsPointerInViewArea(ui::Point pt) {
    ui::CControlUI* area = m_pm.FindControl(m_nListMode == 1 ? "VideoPanel" : "imgpanel");
    return area != nullptr && area->IsVisible() && area->GetPos().Contains(pt);
}

// In list mode 1 only the visibility of the video tool bar decides. Otherwise edit mode 3 forbids
// zooming, modes 1 and 2 leave it to the current model, and the rest allow it.
bool MainWindow::WheelZoomApplies() {
    if (m_nListMode == 1) {
        ui::CControlUI* bar = m_pm.FindControl("VideoPicToolBar");
        return bar != nullptr && bar->IsVisible();
    }
    if (m_nEditMode == 3)
        return false;
    if (m_nEditMode == 1 || m_nEditMode == 2)
        return IsModelSupportRectCtrlPress(g_nCurrentModel) != 0;
    return true;
}

namespace {

void ZoomShown(ImageControlEx* view, double factor, ui::Point pt) {
    if (view != nullptr && view->IsVisible() && view->HasImage())
        view->ZoomAt(factor, pt);
}

} // namespace

void MainWindow::ZoomInAt(ui::Point pt) {
    ZoomShown(m_nListMode == 1 ? m_video.View() : m_pImageCtrl, 1.1, pt);
}

void MainWindow::ZoomOutAt(ui::Point pt) {
    ZoomShown(m_nListMode == 1 ? m_video.View() : m_pImageCtrl, 0.9, pt);
}

ui::LRESULT MainWindow::OnMouseWheel(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    // Wheel messages carry screen coordinates, unlike the button and move messages above, so the
    // point is converted before it is compared with control positions.
    const ui::Point pt = ScreenToClient({ui::XFromLParam(lParam), ui::YFromLParam(lParam)});
    if (!IsPointerInViewArea(pt))
        return ui::WindowImplBase::OnMouseWheel(uMsg, wParam, lParam, bHandled);
    // Handled here whether it zooms or not: the view's own wheel handling would zoom again, or zoom
    // where the edit pane does not allow it.
    bHandled = true;
    if (WheelZoomApplies()) {
        // The wheel delta is a signed 16-bit value in the high word. One notch back is -120, which
        // reads as 65416 without the cast and would zoom in.
        if (static_cast<std::int16_t>(ui::HiWord(wParam)) < 0)
            ZoomOutAt(pt);
        else
            ZoomInAt(pt);
    }
    return 0;
}

// ---- tool-bar popups ----

void MainWindow::OpenToolbarPopup(CSkinFrame* popup) {
    // The previous popup is detached first, so the slot is tied to one popup at a time. Passing
    // null only detaches and empties it.
    if (m_pToolbarPopup != nullptr)
        m_pToolbarPopup->SetOwnerSlot(nullptr);
    m_pToolbarPopup = popup;
    if (popup != nullptr)
        popup->SetOwnerSlot(&m_pToolbarPopup);
}

// ---- restart for a new scanner ----

void MainWindow::BeginRestartForNewDevice() {
    // The flag makes a second call do nothing. OnDeviceChanged tests the same flag and clears it
    // if no restart follows.
    if (m_bRestartPending != 0)
        return;
    m_bRestartPending = 1;
    KillTimer(TIMER_LIST_BATCH_ADD);
    if (m_pListPic != nullptr)
        m_pListPic->StopBatchAdd(false);
    // Goes over the addresses of the two members, not their contents. The deferred reset copies
    // that address, so it still reaches the member after this loop has ended.
    for (std::unique_ptr<ui::CWindowWnd>* slot : {&m_pWaitWindow, &m_pScanFinishWaitWindow}) {
        if (!*slot)
            continue;
        // The object can outlive its window, so the handle is tested before closing.
        if (ui::IsWindow((*slot)->GetHWND()))
            (*slot)->Close(ui::IDCANCEL);
        // A modal one is freed once its loop has ended.
        if ((*slot)->IsModal())
            RunLater(0, [slot] { slot->reset(); });
        else
            slot->reset();
    }
}

void MainWindow::OnDeviceChanged() {
    // Asked already, or the program is ending anyway.
    if (m_bRestartPending != 0 || m_bExitUnconfirmed == 0 || m_bClosing)
        return;
    // Called before the question, because the message box keeps dispatching messages: with the
    // flag set, another connection does not open a second question.
    BeginRestartForNewDevice();
    const unsigned answer =
        ShowMsgDialog(GetHWND(), TranslateText(kNewScannerRestartText), "", kMsgIconQuestion, 1, 0);
    // Running background tasks overrule the consent. The user is told so, and the flag is cleared
    // at the end as after a refusal.
    if (answer == kMsgResultOk && BackgroundTasksRunning()) {
        ShowMsgDialog(GetHWND(), TranslateText("后台任务尚未执行完毕，不可退出软件。"), "", kMsgIconInfo, 0,
                      0);
    } else if (answer == kMsgResultOk) {
        g_Log.WriteInfo("[%s--%d]Restart for a new scanner agreed", "MainWindow::OnDeviceChanged", __LINE__);
        if (m_pListPic != nullptr && m_pListPic->IsVisible() && m_nCurIndex >= 0)
            ConfirmSaveChanges();
        // Set before the exit starts, so that the exit already finds it. Returning here keeps
        // m_bRestartPending at 1, and further connections are ignored while the program ends.
        m_bRelaunchAfterExit = true;
        StartConfirmedExit();
        return;
    }
    // Declined: the program goes on; the next connection asks again.
    m_bRestartPending = 0;
}
