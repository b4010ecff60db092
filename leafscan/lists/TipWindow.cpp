// The self-closing notice.
#include "lists/TipWindow.h"

#include "core/DailyLog.h"

CTipWindow::~CTipWindow() {
    KillTimer(kCloseTimer);
}

ui::LRESULT CTipWindow::OnCreate(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) {
    const ui::LRESULT r = WindowImplBase::OnCreate(msg, w, l, handled);
    if (r != 0)
        g_Log.WriteError("[%s--%d]Failed to build the skin %s: %s", "TipWindow", __LINE__,
                         m_strSkinFile.c_str(), GetSkinError().c_str());
    return r;
}

void CTipWindow::Notify(ui::TNotifyUI& msg) {
    // Clicks and selections are ignored: the notice goes by itself.
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT)
        SetTimer(kCloseTimer, kShowMs);
}

ui::LRESULT CTipWindow::OnTimer(ui::UINT, ui::WPARAM w, ui::LPARAM, bool& handled) {
    // Every timer stops here; the controls have none of their own.
    handled = true;
    if (w == kCloseTimer) {
        KillTimer(kCloseTimer);
        Close(ui::IDOK);
    }
    return 0;
}
