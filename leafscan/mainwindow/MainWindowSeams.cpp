// The main window's calls into the windows and services that live outside it, one function each:
// the copy tip and label options of the page view, the exit clean-up, the batch delete and what a
// batch tool asks of the list afterwards, the account panel and formula pages, the settings dialog.
// Each keeps the handler that calls it free of the other window's details.
#include "batch/BatchTools.h"
#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/KeyboardHookPause.h"
#include "core/Missions.h"
#include "core/PageList.h"
#include "core/Translation.h"
#include "device/PreviewCameraControl.h"
#include "dialogs/MsgDialog.h"
#include "formula/FormulaWebWindow.h"
#include "lists/FlashPopup.h"
#include "lists/MyDuiListviewUI.h"
#include "lists/WaitWindows.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowOpeners.h"
#include "mainwindow/PageDeleteHost.h"
#include "mainwindow/ScanFinish.h"
#include "mainwindow/SkinFrame.h"
#include "online/AccountPhoto.h"
#include "online/FormulaNetRequest.h"
#include "online/OnlineWorkers.h"
#include "settings/SettingDialog.h"
#include "ui/AnimLayout.h"
#include "ui/Container.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

// ---- page view ("Page view and edit tools") ----

CFlashPopup* MainWindow::ShowCopiedTip() {
    CFlashPopup* flash =
        CFlashPopup::Show(GetHWND(), "Copying", 2, ui::kEffectZoom, "../FlashTip.png", "复制成功");
    // At the corner of the copied box (the band's place in this window, on the screen).
    const RubberBandControl* band = m_pImageCtrl != nullptr ? m_pImageCtrl->GetRubberBand() : nullptr;
    if (flash != nullptr && band != nullptr) {
        const ui::Point corner = ClientToScreen({band->GetPos().left, band->GetPos().top});
        flash->SetWindowPos(corner.x, corner.y, 200, 24);
    }
    return flash;
}

// ---- frame and display modes ----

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
    m_exitMission->pfnItemProc = [window](void*) { DeleteTmpFiles(window); };
    QueueMission(m_exitMission);
}

// ---- batch windows ----

void MainWindow::RunBatchDelete(const std::vector<int>& indexes, bool renumber) {
    // The batch delete window when its module is in the build; its own progress replaces the wait.
    if (const BatchDeleteOpener* open = FindBatchDeleteWindow())
        if ((*open)(*this, *MakeMainWindowDeleteHost(*this), renumber))
            return;
    std::unique_ptr<ui::CWindowWnd> wait =
        CreatePlainWaitWindow(GetHWND(), m_pImgPanel != nullptr ? m_pImgPanel->GetPos() : ui::Rect{});
    if (wait) {
        wait->FullScreen(true);
        wait->ShowWindow(true, false);
    }
    RemoveDeletedEntries(DeletePages(indexes, renumber));
}

namespace {
// The recognition tools open the option window; their task runs in the task window.
const std::vector<int>* OcrTypesOf(const BatchToolEntry& tool) {
    return tool.special == BatchToolSpecial::Ocr ? BatchOcrExportTypes(tool.name) : nullptr;
}
} // namespace

void MainWindow::HideBatchToolsWithoutWindow() {
    for (const BatchToolEntry& tool : BatchToolTable()) {
        if (FindBatchToolFactory(tool.name) != nullptr || OcrTypesOf(tool) != nullptr)
            continue;
        if (ui::CControlUI* tab = m_pm.FindControl(tool.name)) {
            tab->SetVisible(false);
            g_Log.WriteInfo("[%s--%d]Not in this build: batch window %s, its tab hidden",
                            "MainWindow::HideBatchToolsWithoutWindow", __LINE__, tool.name);
        }
    }
}

void MainWindow::Notify_SelectChange_Batch(ui::TNotifyUI& msg) {
    const std::string name = msg.pSender != nullptr ? msg.pSender->GetName() : std::string();
    const BatchToolEntry* tool = FindBatchTool(name);
    if (tool == nullptr)
        return;
    const BatchToolFactory* factory = FindBatchToolFactory(name);
    const std::vector<int>* ocrTypes = OcrTypesOf(*tool);
    // Only reached from code or a shortcut: the tab itself is hidden.
    if (factory == nullptr && ocrTypes == nullptr) {
        g_Log.WriteInfo("[%s--%d]Not in this build: batch window %s", "MainWindow::Notify_SelectChange_Batch",
                        __LINE__, name.c_str());
        return;
    }
    if (!CheckBatchDeleteSelection())
        return;
    if (tool->kind == 'A' ? m_pImageCtrl != nullptr : m_pages.Selection() >= 0)
        ArmRelayoutTimer(true);
    if (tool->kind == 'B' && tool->saveFirst)
        ConfirmSaveChanges();
    if (ocrTypes != nullptr) {
        ShowOcrPrompt(*ocrTypes, 0);
        return;
    }
    const BatchToolResult result = (*factory)(*this, *tool);
    ApplyBatchToolFollowUp(PlanBatchToolFollowUp(*tool, result));
}

void MainWindow::ApplyBatchToolFollowUp(const BatchToolFollowUp& plan) {
    const int current = m_nCurIndex;
    std::string currentPath;
    int colorMode = -1;
    bool baseExists = false;
    {
        auto lock = m_pages.Hold();
        if (current >= 0 && current < static_cast<int>(m_pages.Records().size())) {
            const ImageItemInfo& record = m_pages.Records()[static_cast<std::size_t>(current)];
            currentPath = record.csDst;
            colorMode = record.nColorMode;
            std::error_code ec;
            baseExists = std::filesystem::exists(record.csBase, ec) ||
                         (plan.reshowBothBases && std::filesystem::exists(record.csBaseImport, ec));
        }
    }
    if (plan.reloadCurrent && current >= 0 && m_pImageCtrl != nullptr &&
        current < static_cast<int>(m_vsPathList.size())) {
        m_pImageCtrl->SetImageFile(m_vsPathList[static_cast<std::size_t>(current)]);
        RefreshViewLayout(0);
    }
    if (!plan.box.empty())
        ShowMsgDialog(GetHWND(), plan.box, "", plan.icon, 0, 0);
    if (plan.listRefresh && m_pListPic != nullptr) {
        m_pListPic->ResetThumbStates();
        m_pListPic->OnScrollChanged(true);
    }
    if (plan.reshowProcessed && m_pImageCtrl != nullptr && !currentPath.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(currentPath, ec)) {
            m_pImageCtrl->ReloadImage();
            RefreshViewLayout(0);
        }
    }
    if (plan.reshowCurrent && current >= 0) {
        m_colour.SetShownMode(baseExists ? colorMode : -1);
        m_colour.UpdateColorModeToolbar(m_colour.ShownMode());
        if (m_pImageCtrl != nullptr) {
            m_pImageCtrl->ReloadImage();
            RefreshViewLayout(0);
        }
    }
    if (plan.refreshThumb && current >= 0 && m_pListPic != nullptr)
        m_pListPic->RefreshItemThumb(current, true);
    if (plan.openBlankPages) {
        if (const BlankPagesOpener* open = FindBlankPagesWindow()) {
            // Its deletions change the lists as the batch delete does; the current entry is picked again.
            SetBatchDeleteOpen(1);
            (*open)(*this, *MakeMainWindowDeleteHost(*this));
            SetBatchDeleteOpen(0);
            ShowPageAfterBatchDelete();
        } else {
            g_Log.WriteInfo("[%s--%d]Not in this build: blank page results window",
                            "MainWindow::ApplyBatchToolFollowUp", __LINE__);
        }
    }
}

// ---- online services, formula service, settings, text recognition ----

namespace {
// Set by the picture's worker before it posts WM_MAIN_UPDATE_USER_CENTER again: that
// WM_MAIN_UPDATE_USER_CENTER shows the new picture and starts no second download.
std::atomic<bool> g_bAccountPhotoArrived{false};
} // namespace

void MainWindow::UpdateUserCenter() {
    const std::string photoFile = AppFolders::Instance().GetUserDataFolder() + kAccountPhotoName;
    if (g_bAccountPhotoArrived.exchange(false)) {
        if (ui::CControlUI* center = m_pm.FindControl("UserCenter")) {
            // The same name holds a new picture: the cached one goes first.
            m_pm.RemoveImage(photoFile);
            center->SetBkImage(photoFile);
            center->Invalidate();
        }
        return;
    }
    const std::map<std::string, std::string> info = FormulaUserInfoSnapshot();
    const auto photo = info.find("photo");
    if (photo != info.end() && !photo->second.empty()) {
        // Fetched on a worker; a failure leaves the old picture.
        const ui::HWND self = GetHWND();
        AdoptOnlineWorker(COnlineWorker([url = photo->second, photoFile, self](std::stop_token stop) {
            if (DownloadAccountPhoto(url, photoFile, stop)) {
                g_bAccountPhotoArrived = true;
                ui::PostMessage(self, WM_MAIN_UPDATE_USER_CENTER, 0, 0);
            }
        }));
    }
    if (ui::CControlUI* start = m_pm.FindControl("UserLoginStart"))
        start->SetVisible(false);
    if (ui::CControlUI* end = m_pm.FindControl("UserLoginEnd"))
        end->SetVisible(true);
    if (ui::CControlUI* name = m_pm.FindControl("UserName")) {
        const auto it = info.find("name");
        name->SetText(it != info.end() ? it->second : std::string());
    }
    if (ui::CControlUI* save = m_pm.FindControl("FormulaSaveBtn"))
        save->SetEnabled(true);
}

void MainWindow::RequestUserInformation() {
    // The channel sends it on its worker and answers this window with WM_MAIN_UPDATE_USER_CENTER (or
    // WM_MAIN_USER_LOGIN_STATE, WM_MAIN_SHOW_NETWORK_ERROR).
    CFormulaNetRequest& channel = CFormulaNetRequest::Channel();
    channel.SetNotifyWindow(GetHWND());
    g_nFormulaValueType = 5;
    const std::string url = ReadFormulaServiceSettings().serviceHost + kFormulaUserInfoPath;
    channel.SendRequest("POST", "", "{\"url\":\"" + url + "\"}", "");
}

void MainWindow::RunFormulaMessage(ui::UINT uMsg) {
    if (uMsg == WM_MAIN_FORMULA_GET_USERINFO) {
        RequestUserInformation();
        return;
    }
    if (uMsg == WM_MAIN_UPDATE_USER_CENTER) {
        UpdateUserCenter();
        return;
    }
    switch (uMsg) {
    case WM_MAIN_FORMULA_USER_QUIT:
        ShowUserAccountMenu("UserQuit");
        return;
    case WM_MAIN_USER_LOGIN_STATE:
        ShowLoggedOutState();
        return;
    case WM_MAIN_SHOW_NETWORK_ERROR:
        ShowMsgDialog(GetHWND(), TranslateText("网络异常，请确保网络正常运行后再试！"), "", kMsgIconInfo, 0,
                      0);
        return;
    case WM_MAIN_FORMULA_RUN_JS:
        NativeToRunJs(FormulaJsScript());
        return;
    case WM_MAIN_FORMULA_CLOSE_WINDOW:
        // Forgotten when its modal loop has ended.
        if (m_pFormulaWebWnd != nullptr)
            m_pFormulaWebWnd->Close(ui::IDCANCEL);
        return;
    case WM_WEBVIEW_LEFT_ROOT:
    case WM_WEBVIEW_AT_ROOT:
        if (m_pFormulaWebWnd != nullptr)
            m_pFormulaWebWnd->ShowGoBack(uMsg == WM_WEBVIEW_LEFT_ROOT);
        return;
    case WM_MAIN_FORMULA_WEB_GO_BACK:
        if (m_pFormulaWebWnd != nullptr)
            m_pFormulaWebWnd->GoBack();
        return;
    default:
        return;
    }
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
    {
        const KeyboardHookPause pause(GetHWND());
        CSettingDialogUnfinished::Open(GetHWND(), this, nullptr, false, &notices);
    }
    for (size_t i = 0; i < notices.size() && i < m_vecNotices.size(); ++i)
        if (m_vecNotices[i].size() > 2)
            m_vecNotices[i][2] = notices[i].read != 0 ? "1" : "0";
}
