// Frame messages of the settings windows.
#include "settings/SkinDialogFrame.h"

#include "ui/Control.h"

bool HandleSkinDialogFrame(ui::CWindowWnd& window, const ui::CPaintManagerUI& pm, ui::UINT uMsg,
                           ui::WPARAM wParam, ui::LPARAM lParam, ui::LRESULT& result) {
    // Messages answered below without a value of their own return this 0.
    result = 0;
    switch (uMsg) {
    case ui::WM_NCHITTEST: {
        // Inside the caption band the window is dragged, except over the controls the user presses.
        const ui::Point pt = window.ScreenToClient({ui::XFromLParam(lParam), ui::YFromLParam(lParam)});
        const ui::Rect client = window.GetClientRect();
        const ui::Rect& cap = pm.GetCaptionRect();
        result = ui::HTCLIENT;
        // The caption rectangle mixes two measures: left and right are insets from the client
        // edges, top and bottom are y positions. In a client 600 wide, insets of 10 and 40 make x
        // from 10 to 559 the band.
        if (pt.x >= client.left + cap.left && pt.x < client.right - cap.right && pt.y >= cap.top &&
            pt.y < cap.bottom)
            if (ui::CControlUI* c = pm.FindControl(pt)) {
                // Class names are compared exactly. A point with no control under it stays
                // HTCLIENT and does not drag.
                const std::string cls = c->GetClass();
                if (cls != "ButtonUI" && cls != "OptionUI" && cls != "TextUI" && cls != "CheckBoxUI")
                    result = ui::HTCAPTION;
            }
        return true;
    }
    case ui::WM_SIZE:
        // 1 is SIZE_MINIMIZED; a minimized window keeps the region it had.
        if (wParam != 1) {
            const ui::Size round = pm.GetRoundCorner();
            if (round.cx > 0 || round.cy > 0)
                window.SetRoundRegion(round.cx, round.cy);
        }
        return false; // the paint manager lays the tree out anew
    case ui::WM_NCACTIVATE:
        return true;
    case ui::WM_SYSCOMMAND:
        if (wParam != ui::SC_CLOSE)
            return false;
        // Sent as WM_CLOSE so that the window's own close handling runs.
        window.SendMessage(ui::WM_CLOSE, 0, 0);
        return true;
    default:
        return false;
    }
}
