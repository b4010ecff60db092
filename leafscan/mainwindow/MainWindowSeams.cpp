// The main window's calls into the parts of the program that are built later, one function each.
// Until a part lands, its function writes one information entry "Not in this build: <what>" and
// returns, so the handlers around it run as they will. The few first bodies here (showing the
// selected page fitted in the page view) are what the later parts complete in place.
#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/Missions.h"
#include "core/PublicData.h"
#include "device/PreviewCameraControl.h"
#include "lists/FlashPopup.h"
#include "lists/MyDuiListviewUI.h"
#include "lists/WaitWindows.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SkinFrame.h"
#include "settings/SettingDialog.h"
#include "ui/AnimLayout.h"
#include "ui/Container.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"

namespace {

void NotBuilt(const char* where, int line, const char* what) {
    g_Log.WriteInfo("[%s--%d]Not in this build: %s", where, line, what);
}

} // namespace

// ---- page view ("Page view and edit tools") ----

void MainWindow::RefreshCorrectionLayout() {}

void MainWindow::ShowCopiedTip() {
    // Centred on the window; the corner of the page view's selection band, where it belongs, comes
    // with the box tools.
    CFlashPopup::Show(GetHWND(), "Copying", 2, ui::kEffectZoom, "../FlashTip.png", "复制成功");
}

// ---- colour tools ("Colour, adjustment and pen tools") ----

void MainWindow::ApplyColorMode(const std::string& optionName) {
    g_Log.WriteInfo("[%s--%d]Not in this build: colour mode conversion (%s)", "MainWindow::ApplyColorMode",
                    __LINE__, optionName.c_str());
}

// ---- frame and display modes ("Main window, part 2") ----



CSkinFrame* MainWindow::ShowExpLabelOptionFrame() {
    if (m_pScanWindow == nullptr)
        return nullptr;
    // The popup reports to the scanning window and deletes itself.
    return new CSkinFrame(m_pScanWindow->GetScanWindowHandle(), nullptr, "ScanToolbarExpLabelOption.xml", 0,
                          CSkinFrame::kExposureLabel);
}

void MainWindow::QueueExitCleanup() {
    m_exitMission = std::make_shared<MissionData>();
    m_exitMission->hReplyWnd = GetHWND();
    m_exitMission->uProgressMsg = WM_MISSION_PROGRESS;
    m_exitMission->uDoneMsg = WM_MISSION_DONE;
    m_exitMission->vecItems = {nullptr};
    const ui::HWND window = GetHWND();
    // The clean-up's own WM_CLOSE ends the program.
    m_exitMission->pfnItemProc = [window](void*) { CPublicData::DeleteTmpFiles(window); };
    QueueMission(m_exitMission);
}

// ---- batch windows ("Batch windows, part 1") ----

void MainWindow::RunBatchDelete(const std::vector<int>& indexes, bool renumber) {
    std::unique_ptr<ui::CWindowWnd> wait =
        CreatePlainWaitWindow(GetHWND(), m_pImgPanel != nullptr ? m_pImgPanel->GetPos() : ui::Rect{});
    if (wait) {
        wait->FullScreen(true);
        wait->ShowWindow(true, false);
    }
    RemoveDeletedEntries(DeletePages(indexes, renumber));
}

void MainWindow::Notify_SelectChange_Batch(ui::TNotifyUI& msg) {
    g_Log.WriteInfo("[%s--%d]Not in this build: batch window %s", "MainWindow::Notify_SelectChange_Batch",
                    __LINE__, msg.pSender != nullptr ? msg.pSender->GetName().c_str() : "");
}

// ---- online services, formula service, settings, text recognition ----

// Sees every click: silent until the account menu exists.
void MainWindow::ShowUserAccountMenu(const std::string&) {}

void MainWindow::UpdateUserCenter() {
    NotBuilt("MainWindow::UpdateUserCenter", __LINE__, "account panel");
}

void MainWindow::RequestUserInformation() {
    NotBuilt("MainWindow::ReadLoginState", __LINE__, "account information request");
}

void MainWindow::RunFormulaMessage(ui::UINT uMsg) {
    // The replies of the formula service never run code that came with them; the service comes later.
    g_Log.WriteInfo("[%s--%d]Not in this build: formula service (message %u)",
                    "MainWindow::HandleCustomMessage", __LINE__, uMsg);
}

void MainWindow::OpenSettingsDialog() {
    // The notice list travels as records: title, link, read flag ("0" unread), event id, tool tip.
    CSettingDialogUnfinished::MessageList notices;
    for (const NoticeEntry& entry : m_vecNotices) {
        CSettingDialogUnfinished::__messagedate notice;
        notice.title = entry.size() > 0 ? entry[0] : std::string();
        notice.link = entry.size() > 1 ? entry[1] : std::string();
        notice.read = entry.size() > 2 && entry[2] == "0" ? 0 : 1;
        notice.eventId = entry.size() > 3 ? std::atoi(entry[3].c_str()) : 0;
        notice.tooltip = entry.size() > 4 ? entry[4] : std::string();
        notices.push_back(std::move(notice));
    }
    SendMessage(WM_MAIN_UNHOOK_KEYBOARD, 0, 0);
    CSettingDialogUnfinished::Open(GetHWND(), this, nullptr, false, &notices);
    PostMessage(WM_MAIN_HOOK_KEYBOARD, 0, 0);
    for (size_t i = 0; i < notices.size() && i < m_vecNotices.size(); ++i)
        if (m_vecNotices[i].size() > 2)
            m_vecNotices[i][2] = notices[i].read != 0 ? "1" : "0";
}

void MainWindow::ShowTaskWindow() {
    NotBuilt("MainWindow::Notify", __LINE__, "background-task window");
}

void MainWindow::ShowMainTaskDialog() {
    m_pTaskNone = m_pm.FindControl("MainTaskNone");
    m_pTaskProcess = m_pm.FindControl("MainTaskProcess");
    m_pTaskComplete = m_pm.FindControl("MainTaskComplete");
    NotBuilt("MainWindow::ShowMainTaskDialog", __LINE__, "background-task window");
}
