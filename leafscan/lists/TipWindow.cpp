// The self-closing notice.
#include "lists/TipWindow.h"

CTipWindow::~CTipWindow() {
    KillTimer(kCloseTimer);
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
