// The start-mode window and the step that opens the main window.
#include "dialogs/SetupWindow.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/Startup.h"
#include "core/Thumbnails.h"
#include "core/Translation.h"
#include "ui/Option.h"

// Asks at start-up whether to begin with scanning or with video, then passes the choice to the
// installed main-window opener. OpenMainWindow shows the question only when SetupShowLoadDialog is
// "1". Notify stores the pressed mode in StartUpSetInfo before it closes the window, and
// OpenMainWindow reads that key afterwards, so the settings carry the mode and not the modal
// result. SetMainWindowOpener has to run first; without an opener the start logs an error and
// returns false.
std::function<void(SetupWindow&)>& SetupWindow::ShownHook() {
    static std::function<void(SetupWindow&)> hook;
    return hook;
}

void SetupWindow::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        ui::CControlUI* check = m_pm.FindControl("GotoCheckBox");
        ui::CControlUI* background = m_pm.FindControl("background");
        if (check != nullptr) {
            const std::string face = UiFontFaceFor(g_strLanguage);
            const int width = MeasureTextWidth(check->GetText(), face, 14, false, false, false) + 24;
            check->SetFixedWidth(width);
            int room = background != nullptr ? background->GetWidth() : 0;
            // The check box is centred in the background's width, or in the skin's initial width
            // when that is missing or zero: room 600 and width 200 give a left padding of 200.
            if (room <= 0)
                room = m_pm.GetInitSize().cx;
            check->SetPadding({(room - width) / 2, 25, 0, 0});
        }
        if (auto& hook = ShownHook())
            hook(*this);
        return;
    }
    if (msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        if (name == "closebtn") {
            Close(kResultQuit);
        } else if (name == "Minbtn") {
            SendMessage(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
        } else if (name == "GotoScan" || name == "GotoVideo") {
            const std::string value = name == "GotoScan" ? "0" : "1";
            if (g_ConfigIni.ReadString("StartUpSet", "StartUpSetInfo", "") != value)
                g_ConfigIni.WriteString("StartUpSet", "StartUpSetInfo", value);
            Close(1);
        }
    } else if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED && name == "GotoCheckBox") {
        auto* option = static_cast<ui::COptionUI*>(msg.pSender->GetInterface("Option"));
        const bool checked = option != nullptr && option->IsSelected();
        // The value is inverted: a ticked box stores "0", and the next start skips this window. It
        // is saved at once, so it stands even if the user then quits.
        g_ConfigIni.WriteString("StartUpSet", "SetupShowLoadDialog", checked ? "0" : "1");
    }
}

namespace {
MainWindowOpener g_openMainWindow = nullptr;
} // namespace

void SetMainWindowOpener(MainWindowOpener opener) {
    g_openMainWindow = opener;
}

bool OpenMainWindow() {
    if (g_ConfigIni.ReadString("StartUpSet", "SetupShowLoadDialog", "") == "1") {
        SetupWindow setup;
        // A window that cannot be created does not stop the start; the mode stored earlier is
        // used.
        if (setup.Create(nullptr, "Leafscan", ui::UI_WNDSTYLE_FRAME | ui::WS_VISIBLE, 0) != nullptr) {
            setup.CenterWindow();
            if (setup.ShowModal() == SetupWindow::kResultQuit)
                return false;
        }
    }
    // "1" starts in the video mode; "0", nothing or anything else in the scan mode.
    const bool startInVideo = g_ConfigIni.ReadString("StartUpSet", "StartUpSetInfo", "") == "1";
    if (g_openMainWindow == nullptr) {
        g_Log.WriteError("[%s--%d]No main window to open", "OpenMainWindow", __LINE__);
        return false;
    }
    return g_openMainWindow(startInVideo);
}
