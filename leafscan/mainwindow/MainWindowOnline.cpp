// The main window's side of the pushed-notice check: the check started once after start-up on an
// online worker, its answer taken on the user-interface thread (the notice flags, the notice window)
// and the settings button that shows the flags; the help window; the report window and its thread.
#include "core/DailyLog.h"
#include "core/Translation.h"
#include "dialogs/HelpDialogs.h"
#include "dialogs/MsgDialog.h"
#include "dialogs/MsgPushWindow.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SignUploadMsgDlg.h"
#include "online/MessagePushCheck.h"

std::function<void(ui::HWND)>& MessagePushCheckStarter() {
    static std::function<void(ui::HWND)> start = [](ui::HWND mainWindow) {
        StartMessagePushCheck(mainWindow);
    };
    return start;
}

void MainWindow::StartMessagePushThread() {
    if (auto& start = MessagePushCheckStarter())
        start(GetHWND());
}

void MainWindow::UpdateSettingButton() {
    const std::string shown =
        SettingBadgeButton(m_bUpdateNotice != 0, m_bFirmwareNotice != 0, m_bMessageNotice != 0);
    for (const char* name : kSettingBadgeButtons)
        if (ui::CControlUI* button = m_pm.FindControl(name))
            button->SetVisible(shown == name);
}

void MainWindow::OnMessagePushAnswer() {
    const std::unique_ptr<MessagePushAnswer> answer = TakePayload<MessagePushAnswer>();
    if (!answer)
        return;
    // The badge follows with WM_MAIN_UPDATE_SETTING_BADGE, which the check posts after this message.
    if (answer->setUpdateNotice)
        m_bUpdateNotice = 1;
    if (answer->setFirmwareNotice)
        m_bFirmwareNotice = 1;
    if (!answer->show)
        return;
    const MessagePushNotice& notice = answer->notice;
    CMsgPushWindow window("MessagePushWindow.xml");
    window.msgCode = notice.msgCode;
    window.newsId = notice.newsId;
    window.message = notice.message;
    window.linkUrl = notice.hrefLink;
    window.linkText = notice.hrefText;
    window.force = notice.force;
    window.online = notice.online;
    window.softwareVersion = notice.softwareVersion;
    window.firmwareVersion = notice.firmwareVersion;
    window.pictureUrl = notice.imgUrl;
    if (window.Create(GetHWND(), "", 0x96C80000 & ~ui::WS_VISIBLE, 0x100) == nullptr) {
        g_Log.WriteError("[%s--%d]the notice window did not build: %s", "MainWindow::OnMessagePushAnswer",
                         __LINE__, window.GetSkinError().c_str());
        return;
    }
    window.CenterWindow();
    if (auto& hook = MessagePushShownHook())
        hook(window);
    window.ShowModal();
}

std::function<void(CMsgPushWindow&)>& MessagePushShownHook() {
    static std::function<void(CMsgPushWindow&)> hook;
    return hook;
}

void MainWindow::OpenHelpDialog() {
    CHelpDlg help;
    if (help.Create(GetHWND(), "Help Dialog", 0x96C80000 & ~ui::WS_VISIBLE, 0x100) == nullptr) {
        g_Log.WriteError("[%s--%d]the help window did not build: %s", "MainWindow::Notify", __LINE__,
                         help.GetSkinError().c_str());
        return;
    }
    help.CenterWindow();
    if (auto& hook = CHelpDlg::ShownHook())
        hook(help);
    help.ShowModal();
}

CSignUploadSender& MainWindowReportSender() {
    // One report at a time for the whole program; it lives until the exit, whose worker join ends it.
    static auto* sender = new CSignUploadSender;
    return *sender;
}

std::function<void(CSignUploadMsgDlg&)>& ReportWindowShownHook() {
    static std::function<void(CSignUploadMsgDlg&)> hook;
    return hook;
}

void MainWindow::OpenReportDialog(const std::string& skin, const std::string& title,
                                  const std::string& successText) {
    CSignUploadMsgDlg dialog(skin, m_pages, [](SignUploadDraft draft, ui::HWND window) {
        return MainWindowReportSender().Start(std::move(draft), window);
    });
    if (dialog.Create(GetHWND(), title, 0x96C80000 & ~ui::WS_VISIBLE, 0x100) == nullptr) {
        g_Log.WriteError("[%s--%d]the report window did not build: %s", "MainWindow::Notify", __LINE__,
                         dialog.GetSkinError().c_str());
        return;
    }
    dialog.CenterWindow();
    if (auto& hook = ReportWindowShownHook())
        hook(dialog);
    if (dialog.ShowModal() == 1)
        ShowMsgDialog(GetHWND(), TranslateText(successText), "", kMsgIconSuccess, 0, 0);
}
