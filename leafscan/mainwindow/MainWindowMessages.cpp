// The main window's custom messages and timers: the life of the page list (a folder load, the end of
// a scan or an import, a deleted page), the keyboard hook, the colour and display choices, the
// task window's icon and flight, and the relayout.
#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/PathParts.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "device/PreviewCameraControl.h"
#include "lists/MyDuiListviewUI.h"
#include "lists/WaitWindows.h"
#include "mainwindow/BackgroundTasks.h"
#include "mainwindow/KeyFilter.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowUtils.h"
#include "ocr/MainTaskWindow.h"
#include "pagefile/FileHelpers.h"
#include "scan/PicProcessThread.h"
#include "scan/ProcessCapture.h"
#include "scan/ScanState.h"
#include "ui/Container.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"

#include <QWidget>

#include <cerrno>
#include <cmath>

namespace {

// Passed to the log calls of these handlers whichever method makes them, so the name does not tell
// where a line came from; the __LINE__ beside it does.
constexpr const char* kLoadLog = "MainWindow::HandleCustomMessage";
// The check starts above 50 records and looks at no more than the first 100: 50 records are not
// checked, 51 are checked in full, and of 300 only indexes 0 to 99 are.
constexpr std::size_t kValidateAbove = 50;
constexpr std::size_t kValidateFirst = 100;
// Ten points make one flight. A further tick, which finds no point left, ends it.
constexpr int kAnimationSteps = 10;

// Turns a message parameter back into the text it points to. The result is borrowed and must be
// used while the message is being handled; callers test the parameter for zero before they
// dereference.
const std::string* StringAt(std::intptr_t value) {
    return reinterpret_cast<const std::string*>(value);
}

bool IsModalWindow(const ui::CWindowWnd* w) {
    return w != nullptr && w->IsModal();
}

} // namespace

ui::LRESULT MainWindow::HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam,
                                            bool& bHandled) {
    bHandled = false;
    switch (uMsg) {
    case WM_SELECTED_LIST_ITEM:
        OnSelectedListItem();
        break;
    case WM_MAIN_ENABLE_ADD_FILE:
        SetControlEnabled("AddFile", true);
        break;
    case WM_MAIN_START_FILE_LIST_LOAD:
        OnStartFileListLoad();
        break;
    case WM_MAIN_FILE_LIST_ITEM:
        // The loader sends a block of entries; their nodes are built here, on the list's own thread.
        if (auto block = TakePayload<LoadedEntries>(); block && m_pListPic != nullptr)
            m_pListPic->AppendLoadedItems(block->items);
        break;
    case WM_MAIN_FILE_LIST_LOAD_DONE:
        OnFileListLoadDone();
        break;
    case WM_MAIN_VIDEO_PLAY_TIME:
        OnVideoPlayTimeMessage();
        break;
    case WM_MAIN_VIDEO_PLAY_RESET:
        m_video.ResetPlayTime();
        break;
    case WM_MAIN_FILE_LIST_LOADED:
        OnFileListLoaded();
        break;
    case WM_MAIN_UNHOOK_KEYBOARD:
        RemoveKeyboardHook();
        break;
    case WM_MAIN_HOOK_KEYBOARD:
        InstallKeyboardHook();
        break;
    case WM_MAIN_DEVICE_CHANGED:
        OnDeviceChanged();
        break;
    case WM_MAIN_REFRESH_AFTER_DELETE:
        OnRefreshAfterDelete(static_cast<int>(wParam));
        break;
    case WM_MAIN_COLOR_MODE_CHANGED:
        // Sent, the sender's text; posted, the message's own copy.
        if (lParam != 0)
            m_colour.ApplyColorMode(*StringAt(lParam));
        break;
    case WM_MAIN_DISPLAY_MODE_CHANGED:
        if (lParam != 0)
            SetDisplayMode(*StringAt(lParam));
        break;
    case WM_MAIN_UPDATE_SETTING_BADGE:
        UpdateSettingButton();
        break;
    case WM_MAIN_MESSAGE_PUSH_ANSWER:
        OnMessagePushAnswer();
        break;
    case WM_RUBBERBAND_CHANGED:
        OnRubberBandChanged(wParam, lParam);
        break;
    case WM_MAIN_FORMULA_GET_USERINFO:
    case WM_MAIN_FORMULA_USER_QUIT:
    case WM_MAIN_FORMULA_CLOSE_WINDOW:
    case WM_MAIN_USER_LOGIN_STATE:
    case WM_MAIN_SHOW_NETWORK_ERROR:
    case WM_MAIN_FORMULA_RUN_JS:
    case WM_MAIN_UPDATE_USER_CENTER:
    case WM_WEBVIEW_LEFT_ROOT:
    case WM_WEBVIEW_AT_ROOT:
    case WM_MAIN_FORMULA_WEB_GO_BACK:
        RunFormulaMessage(uMsg);
        break;
    case WM_TASK_ITEM_PROGRESS:
    case WM_TASK_ITEM_UPDATE:
        // Passed on unchanged to the task window.
        if (CMainTaskWindow* tasks = GetMainTaskWindow())
            tasks->SendMessage(uMsg, wParam, lParam);
        break;
    case WM_MAIN_MOVE_TO_MAIN_TASK:
        OnMoveToMainTask(wParam);
        break;
    case WM_MAIN_TASK_STATE:
        OnTaskState(static_cast<int>(wParam));
        break;
    case WM_MAIN_COLOR_CONVERT_RESULT:
        m_colour.OnColorConvertOutcome();
        break;
    case WM_MAIN_COLOR_CONVERT_DONE:
        if (m_pages.Selection() >= 0)
            m_colour.UpdateColorModeToolbar(m_colour.ShownMode());
        break;
    case WM_MAIN_RELOAD_FILE_LIST:
        OnReloadFileList(wParam != 0 ? *reinterpret_cast<const std::string*>(wParam) : std::string());
        break;
    case WM_MAIN_LOAD_FILE_LIST:
        OnLoadFileList();
        break;
    case WM_MAIN_TRAY_NOTIFY:
        break;
    case WM_MAIN_UPDATE_THUMBNAIL:
        // A record for another list changes nothing; the list itself checks the entry and its path.
        if (auto result = TakePayload<ThumbResultInfo>();
            result && m_pListPic != nullptr && result->pList == m_pListPic)
            m_pListPic->ApplyThumbResult(std::move(result));
        break;
    case WM_MAIN_INSERT_LOCAL_IMAGE:
        g_Log.WriteInfo("[%s--%d]Deal With WM_MAIN_INSERT_LOCAL_IMAGE", kLoadLog, __LINE__);
        if (m_pImageCtrl != nullptr)
            ArmRelayoutTimer(true);
        InsertLocalImage();
        RunLater(500, [this] {
            if (m_pListPic != nullptr)
                m_pListPic->LoadVisibleThumbs(true);
        });
        break;
    case WM_MISSION_DONE:
        if (wParam == kLocalImportDone) {
            OnLocalImportDone();
            break;
        }
        // The exit's work item could not be queued: close now, as it would have.
        if (lParam == -1 && m_bExitUnconfirmed == 0)
            PostMessage(ui::WM_CLOSE, kExitCleanupClose, 0);
        break;
    case ui::WM_TIMER:
        switch (wParam) {
        case TIMER_MAIN_RELAYOUT:
            OnRelayoutTimer();
            break;
        case TIMER_LIST_BATCH_ADD:
            // A restart for a new scanner is pending: the list stays as far as it got.
            if (m_bRestartPending != 0)
                KillTimer(TIMER_LIST_BATCH_ADD);
            else if (m_pListPic != nullptr)
                m_pListPic->OnBatchAddTimer();
            break;
        case TIMER_MAIN_VIDEO_THUMBS:
            m_video.UpdateVideoThumbnails();
            break;
        case TIMER_MAIN_VIDEO_PAUSE:
            KillTimer(TIMER_MAIN_VIDEO_PAUSE);
            m_video.PauseVideo();
            break;
        case TIMER_MAIN_TASK_ANIMATION:
            OnTaskAnimationTick();
            break;
        default:
            break;
        }
        return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    default:
        return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }
    if (uMsg >= 1324 && uMsg <= 1524) {
        bHandled = true;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

// ---- the life of the page list ----

void MainWindow::OnLoadFileList() {
    g_Log.WriteInfo("[%s--%d][debug_add_filelist]Deal With WM_MAIN_LOAD_FILE_LIST", kLoadLog, __LINE__);
    TakeScanFinishGroups();
    // A wait window over the picture panel, made full-screen and hidden until the load needs it.
    bool madeWaitWindow = false;
    if (!m_pWaitWindow) {
        m_pWaitWindow =
            CreatePlainWaitWindow(GetHWND(), m_pImgPanel != nullptr ? m_pImgPanel->GetPos() : ui::Rect{});
        if (m_pWaitWindow) {
            m_pWaitWindow->FullScreen(true);
            m_pWaitWindow->ShowWindow(false);
            madeWaitWindow = true;
        }
    }
    // Every early end takes its wait window down again: while one exists every notification is dropped.
    auto endEarly = [&] {
        if (madeWaitWindow)
            m_pWaitWindow.reset();
        if (m_pListPic != nullptr)
            m_pListPic->SetLoading(0);
    };
    // The list is marked as loading, the tool bar unlocked and the rows already listed counted.
    if (m_pListPic != nullptr)
        m_pListPic->SetLoading(1);
    UnlockToolbar();
    m_nItemsBeforeLoad = m_pListPic != nullptr ? m_pListPic->GetCount() : 0;
    std::vector<std::string> pageFiles;
    std::vector<std::string> titles;
    std::size_t records = 0;
    bool valid = true;
    {
        auto lock = m_pages.Hold();
        records = m_pages.Records().size();
        pageFiles.reserve(records);
        for (const ImageItemInfo& page : m_pages.Records())
            pageFiles.push_back(page.csDst);
        // A large list has its first records checked before any of it is shown.
        if (records > kValidateAbove) {
            g_Log.WriteInfo(
                "[%s--%d][debug_add_filelist]Large dataset detected (%d items), performing validation",
                kLoadLog, __LINE__, static_cast<int>(records));
            try {
                for (std::size_t i = 0; i < std::min(records, kValidateFirst); ++i)
                    if (m_pages.Records()[i].csDst.empty()) {
                        g_Log.WriteError("[%s--%d][debug_add_filelist]Invalid image data at index %d",
                                         kLoadLog, __LINE__, static_cast<int>(i));
                        valid = false;
                    }
            } catch (...) {
                g_Log.WriteError("[%s--%d][debug_add_filelist]Exception during data validation", kLoadLog,
                                 __LINE__);
                valid = false;
            }
        }
    }
    if (static_cast<int>(records) != m_nItemsBeforeLoad) {
        ShowListTip(false);
        g_nFolderPictureState = std::min(g_nFolderPictureState.load() + 1, 2);
        EnableEditTools(true);
    }
    if (!valid) {
        g_Log.WriteError("[%s--%d][debug_add_filelist]Data validation failed, aborting file list loading",
                         kLoadLog, __LINE__);
        endEarly();
        return;
    }
    const int viewMode = m_bListRows != 0 ? 0 : 1;
    if (g_SMStyle == 1) {
        // One page scanned again.
        g_Log.WriteInfo("[%s--%d][debug_add_filelist]Has SM_RE_SCAN", kLoadLog, __LINE__);
        std::string title;
        const int current = m_pages.Selection();
        if (current >= 0 && current < static_cast<int>(m_vsPathList.size()))
            title = GetFileTitleOfPath(m_vsPathList[static_cast<size_t>(current)]);
        if (records != m_vsPathList.size()) {
            m_vsPathList = pageFiles;
            {
                auto lock = m_pages.Hold();
                for (std::size_t i = 0; i < pageFiles.size(); ++i)
                    if (GetFileTitleOfPath(pageFiles[i]) == title)
                        m_pages.SetSelection(static_cast<int>(i));
            }
            if (m_pListPic == nullptr || m_vsPathList.empty()) {
                g_Log.WriteError("[%s--%d][debug_add_filelist]Invalid list state: m_pListPic=%p, "
                                 "m_vsPathList.size()=%d",
                                 kLoadLog, __LINE__, static_cast<void*>(m_pListPic),
                                 static_cast<int>(m_vsPathList.size()));
            } else {
                g_Log.WriteInfo("[%s--%d][debug_add_filelist]Adding %d items to list (RE_SCAN mode)",
                                kLoadLog, __LINE__, static_cast<int>(m_vsPathList.size()));
                m_pListPic->AddItem2List(viewMode, 0, m_vsPathList);
            }
            if (m_pListPic != nullptr)
                m_pListPic->SetCurrentIndex(m_pages.Selection());
        } else if (m_pListPic != nullptr && current >= 0) {
            m_pListPic->RefreshItemThumb(current, true);
            int partner = 0;
            if (m_pages.PairedPageIndex(current, partner))
                m_pListPic->RefreshItemThumb(partner, true);
        }
        UpdateNamingState(m_vsPathList.empty() ? std::string() : m_vsPathList.back());
        PostMessage(WM_MAIN_FILE_LIST_LOADED, 0, 0);
    } else {
        // A plain load: the path list is the records' page files without empty paths, all added to the list.
        m_vsPathList.clear();
        for (std::size_t i = 0; i < pageFiles.size(); ++i) {
            if (pageFiles[i].empty()) {
                g_Log.WriteError("[%s--%d][debug_add_filelist]Empty path at index %d, skipping", kLoadLog,
                                 __LINE__, static_cast<int>(i));
                continue;
            }
            m_vsPathList.push_back(pageFiles[i]);
        }
        UpdateNamingState(m_vsPathList.empty() ? std::string() : m_vsPathList.back());
        if (m_vsPathList.empty()) {
            g_Log.WriteError("[%s--%d][debug_add_filelist]No valid paths to add to list", kLoadLog, __LINE__);
            endEarly();
            return;
        }
        g_Log.WriteInfo("[%s--%d][debug_add_filelist]Adding %d items to list (normal mode)", kLoadLog,
                        __LINE__, static_cast<int>(m_vsPathList.size()));
        if (m_pListPic == nullptr) {
            g_Log.WriteError("[%s--%d][debug_add_filelist]m_pListPic is null, cannot add items", kLoadLog,
                             __LINE__);
            endEarly();
            return;
        }
        m_pListPic->SetLoading(1);
        m_pListPic->AddItem2List(viewMode, 0, m_vsPathList);
        m_pListPic->SetCurrentIndex(m_pages.Selection());
    }
    // The list fills from its timer while the wait window runs; WM_MAIN_FILE_LIST_LOADED closes it.
    UpdateSelectCount();
    g_Log.WriteInfo("[%s--%d][debug_add_filelist]Waiting for batch add to finish before closing wait window",
                    kLoadLog, __LINE__);
    if (m_pWaitWindow && ui::IsWindow(m_pWaitWindow->GetHWND())) {
        m_bWaitWindowModal = 1;
        m_pWaitWindow->ShowModal();
        m_bWaitWindowModal = 0;
        m_pWaitWindow.reset();
        ShowWindow(true, true);
    } else {
        m_pWaitWindow.reset();
    }
}

// Takes the wait windows down in turn once the list is filled. If the scan's own wait window
// exists it is closed first and the rest follows 200 ms later; if not, the rest runs at once.
void MainWindow::OnFileListLoaded() {
    try {
        g_Log.WriteInfo("[%s--%d][debug_add_filelist]Deal With WM_MAIN_FILE_LIST_LOADED", kLoadLog, __LINE__);
        m_pm.SetCursor(ui::UICURSOR_ARROW);
        if (m_pScanFinishWaitWindow) {
            if (ui::IsWindow(m_pScanFinishWaitWindow->GetHWND()))
                m_pScanFinishWaitWindow->SendMessage(ui::WM_CLOSE, 0, 0);
            // Deleted a moment later, once the closing window has finished with its own messages.
            RunLater(200, [this] {
                m_pScanFinishWaitWindow.reset();
                g_Log.WriteInfo("[%s--%d][debug_add_filelist]SAFE_DELETE(m_pScanFinishWaitWindow) Done",
                                kLoadLog, __LINE__);
                CloseWaitWindowAfterLoad();
            });
            // The callback finishes the job. Without this return CloseWaitWindowAfterLoad would
            // run twice, and the first time too early.
            return;
        }
        CloseWaitWindowAfterLoad();
    } catch (...) {
        g_Log.WriteError("[%s--%d]Catch Unknown Exception,GetLastError = %d", kLoadLog, __LINE__, errno);
    }
}

// Last stage of a load: closes the plain wait window, gives the close button back and arranges for
// a page to be selected. It also works when no wait window is left.
void MainWindow::CloseWaitWindowAfterLoad() {
    if (m_pWaitWindow) {
        if (ui::IsWindow(m_pWaitWindow->GetHWND()))
            m_pWaitWindow->SendMessage(ui::WM_CLOSE, 0, 0);
        // Deleted here just when no modal loop is using it. Otherwise the close sent above ends
        // ShowModal, and OnLoadFileList deletes the window after that call returns.
        if (m_bWaitWindowModal == 0 && !IsModalWindow(m_pWaitWindow.get())) {
            m_pWaitWindow.reset();
            ShowWindow(true, true);
            g_Log.WriteInfo("[%s--%d][debug_add_filelist]SAFE_DELETE(m_pWaitWindow) Done", kLoadLog,
                            __LINE__);
        } else {
            g_Log.WriteInfo(
                "[%s--%d][debug_add_filelist]Close m_pWaitWindow (modal), defer delete to ShowModal "
                "return",
                kLoadLog, __LINE__);
        }
    }
    if (m_pListPic != nullptr)
        m_pListPic->Invalidate();
    EnableCloseButton();
    g_Log.WriteInfo("[%s--%d][debug_add_filelist]All Job Done", kLoadLog, __LINE__);
    // Selection waits another 200 ms and then goes through the message queue, so it runs after the
    // current handler and not inside it.
    RunLater(200, [this] { PostMessage(WM_SELECTED_LIST_ITEM, 0, 0); });
}

void MainWindow::OnSelectedListItem() {
    if (m_pListPic == nullptr)
        return;
    g_Log.WriteInfo("[%s--%d][debug_add_filelist]Deal With WM_SELECTED_LIST_ITEM", kLoadLog, __LINE__);
    if (!m_manual.IsAuxProcessShown())
        SelectLoadedPage();
    m_pListPic->LoadVisibleThumbs(true);
}

void MainWindow::SelectLoadedPage() {
    const int count = m_pListPic->GetCount();
    const int current = m_pages.Selection();
    bool pages = false;
    {
        auto lock = m_pages.Hold();
        pages = !m_pages.Records().empty();
    }
    // A box tool, a tool pane (adjustment, rotation, colour mode) or an edit not yet saved holds the page.
    const bool toolOpen = m_nEditMode != 0 || (m_pToolTab != nullptr && m_pToolTab->IsVisible()) ||
                          (m_pImageCtrl != nullptr && m_pImageCtrl->m_bModified);
    const bool toolOnShownPage = toolOpen && current >= 0 && current < count && current == m_nCurIndex &&
                                 current < static_cast<int>(m_vsPathList.size()) &&
                                 m_vsPathList[static_cast<size_t>(current)] == m_strCurPath;
    if (toolOnShownPage) {
        // The list was read again while a page tool is open on the page shown: the page stays as the
        // tool has it and is only marked in the new list; showing it again would drop the tool's box
        // and its unsaved edit (also while that edit is being saved behind the wait window).
        m_pListPic->SetCurrentIndex(current);
        m_pListPic->HighlightItem(current, -1);
        FinishSelection(m_pListPic);
    } else if (current >= 0 && current < count)
        SelectTreeNode(current, m_nCurIndex, m_pListPic);
    else if (m_nItemsBeforeLoad == 0 && pages)
        SelectTreeNode(0, m_nCurIndex, m_pListPic);
    else if (current < 0)
        SelectTreeNode(m_nItemsBeforeLoad, m_nCurIndex, m_pListPic);
}

void MainWindow::OnStartFileListLoad() {
    std::vector<ImageItemInfo> pages = m_fileListLoader->GetPageList();
    const bool any = !pages.empty();
    const std::string first = any ? pages.front().csDst : std::string();
    const std::string last = any ? pages.back().csDst : std::string();
    {
        // The loader's copy is this window's alone: moved, not copied once more.
        auto lock = m_pages.Hold();
        m_pages.Records() = std::move(pages);
    }
    m_vecNameGroups = m_fileListLoader->GetNameGroups();
    m_vsPathList = m_fileListLoader->GetFileList();
    g_SMStyle = 0;
    UpdateNamingState(last);
    if (any)
        g_strScanPath = GetFolderFromPath(first);
    m_fileListLoader->StartFillList(m_pListPic, m_bListRows != 0 ? 0 : 1, GetHWND(), WM_MAIN_FILE_LIST_ITEM,
                                    WM_MAIN_FILE_LIST_LOAD_DONE);
}

void MainWindow::OnFileListLoadDone() {
    // The page count, the folder state and the tool bar as a loaded list has them.
    UpdateSelectCount();
    g_bFolderChosen = 1;
    if (m_pImageCtrl != nullptr)
        m_pImageCtrl->SetVisible(true);
    EnableCloseButton();
    SetControlEnabled("AddFile", true);
    g_bDefaultName = 0;
    {
        auto lock = m_pages.Hold();
        m_pages.SetSelection(-1);
    }
    m_nCurIndex = -1;
    m_sDelSel = -1;
    g_bFileListReady = 1;
    // Without list rows the list shows thumbnails.
    if (m_bListRows == 0 && m_pListPic != nullptr)
        m_pListPic->SwitchToThumbMode();
    // The wait window closes and the main window comes to the front.
    if (m_pWaitWindow) {
        if (ui::IsWindow(m_pWaitWindow->GetHWND()))
            m_pWaitWindow->SendMessage(ui::WM_CLOSE, 0, 0);
        if (m_bWaitWindowModal == 0)
            m_pWaitWindow.reset();
        ShowWindow(true, true);
    }
    // An empty list shows its tip and no page; otherwise the first page is shown with the arrow tool.
    if (m_pListPic == nullptr || m_pListPic->GetCount() == 0) {
        ShowListTip(true);
        ClearImageView();
        return;
    }
    EnableEditTools(true);
    ShowListTip(false);
    m_pListPic->HighlightItem(0, -1);
    if (auto* arrow = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("t2_arrow")))
        arrow->Selected(true, false);
    SetPicShowType(m_nPicShowType);
}

void MainWindow::OnRefreshAfterDelete(int index) {
    int left = 0;
    // The row goes; the list shows a neighbouring page, or the empty view when none is left.
    if (m_pListPic != nullptr) {
        m_pListPic->RemoveItemAt(index);
        left = m_pListPic->GetCount();
        if (left > 0) {
            int shown = m_pListPic->GetCurrentIndex();
            if (shown < 0 || shown >= left)
                shown = std::clamp(index, 0, left - 1);
            m_nCurIndex = shown;
            if (m_bBatchDeleting == 0) {
                m_pListPic->SetCurrentIndex(shown);
                SelectTreeNode(shown, -1, m_pListPic);
            }
        } else {
            if (m_pImageCtrl != nullptr) {
                m_pImageCtrl->ClearImage();
                m_pImageCtrl->Invalidate();
            }
            {
                auto lock = m_pages.Hold();
                m_pages.SetSelection(-1);
            }
            m_nCurIndex = -1;
            m_pListPic->UnhighlightItem();
            RefreshViewLayout(0);
            SetControlEnabled("auxProcess", false);
            if (ui::CControlUI* upload = m_pm.FindControl("SignUpload"))
                upload->SetVisible(false);
            if (m_pImageCtrl != nullptr)
                m_pImageCtrl->SetVisible(false);
            SetPicShowType(2);
            ShowListTip(true);
            EnableEditTools(false);
            g_nFolderPictureState = 0;
        }
    }
    // Nothing in the program writes the storage folder's "info" file, so nothing is deleted: a
    // user's file of that name must stay.
    // The page count and the next page name follow the shorter list.
    UpdateSelectCount();
    UpdateNamingState(m_vsPathList.empty() ? std::string() : m_vsPathList.back());
    // The last page went: an unsaved box edit is cancelled before the new last page is shown.
    if (left > 0 && index >= left) {
        if (m_pImageCtrl != nullptr) {
            // A pending box edit is cancelled with its pane's own button.
            if (m_pImageCtrl->m_bModified && (m_nEditMode == 1 || m_nEditMode == 2)) {
                m_pImageCtrl->m_bModified = false;
                if (ui::CControlUI* cancel =
                        m_pm.FindControl(m_nEditMode == 1 ? "FrameSelectCancelBtn" : "CutCancelBtn"))
                    m_pm.SendNotify(cancel, ui::DUI_MSGTYPE_CLICK);
            }
        }
        ResetRotateControls();
        LeaveEditTool();
        if (m_pToolTab != nullptr)
            m_pToolTab->SetVisible(false);
        EnableEditTools(false);
        g_nFolderPictureState = 0;
    } else if (left <= 0) {
        ShowListTip(true);
        EnableEditTools(false);
        g_nFolderPictureState = 0;
    }
    // The page counter follows the next file number.
    g_count = 2LL * g_nNextFileNo.load() - 1;
    WriteSelectCount();
}

void MainWindow::OnReloadFileList(const std::string& folder) {
    // The view and the list are emptied.
    if (m_pImageCtrl != nullptr) {
        m_pImageCtrl->ClearImage();
        m_pImageCtrl->Invalidate();
    }
    m_nCurIndex = -1;
    RefreshViewLayout(0);
    ClearImageView();
    if (m_pListPic != nullptr)
        m_pListPic->RemoveAllItems();
    // The folder's pages.
    std::vector<std::string> found;
    const bool any = FindMyDataFromDirectory(folder, found, false);
    if (any) {
        // Pages found: the wait window runs while the loader reads them.
        SetControlEnabled("AddFile", false);
        std::unique_ptr<ui::CWindowWnd> wait =
            CreatePlainWaitWindow(GetHWND(), m_pImgPanel != nullptr ? m_pImgPanel->GetPos() : ui::Rect{});
        if (wait) {
            wait->FullScreen(true);
            wait->ShowWindow(true, false);
        }
        const ui::HWND waitHandle = wait ? wait->GetHWND() : nullptr;
        std::vector<LoaderNotice> notices{{GetHWND(), WM_MAIN_START_FILE_LIST_LOAD}};
        m_fileListLoader->StartLoadFolder(folder, notices, waitHandle, WM_AUX_IMPORT_PROGRESS);
        if (waitHandle != nullptr)
            m_fileListLoader->AddNotifyWindow(waitHandle, ui::WM_CLOSE);
        DisableCloseButton();
        if (wait && ui::IsWindow(waitHandle))
            wait->ShowModal();
        ShowListTip(false);
        wait.reset();
        m_vsPathList = m_fileListLoader->GetFileList();
        UpdateNamingState(m_vsPathList.empty() ? std::string() : m_vsPathList.back());
        return;
    }
    // The list state starts again from the pages found.
    g_bDefaultName = 0;
    m_sDelSel = -1;
    g_bFileListReady = 0;
    if (!found.empty())
        SetControlEnabled("AddFile", false);
    m_vsPathList = found;
    m_nCurIndex = -1;
    {
        auto lock = m_pages.Hold();
        m_pages.Records().clear();
    }
    m_fileListLoader->ClearResults();
    g_SMStyle = 0;
    EnableCloseButton();
}

// ---- the task window ----

void MainWindow::OnMoveToMainTask(ui::WPARAM wParam) {
    // Prepares the flight of a task window to its icon: the centre points go into a queue and the
    // shrink per step is fixed, and OnTaskAnimationTick uses them up. The timer can start first
    // because its ticks are handled after this method returns; with no window it is stopped again.
    SetTimer(TIMER_MAIN_TASK_ANIMATION, 5);
    // wParam 0: the formula task window, which closes at the end; else the task window, which hides.
    m_bAnimatingTaskWindow = wParam != 0;
    ui::CWindowWnd* animated = m_bAnimatingTaskWindow ? static_cast<ui::CWindowWnd*>(GetMainTaskWindow())
                                                      : ui::CWindowWnd::FromHandle(m_hFormulaTaskWnd);
    m_vecAnimationPoints.clear();
    if (animated == nullptr) {
        KillTimer(TIMER_MAIN_TASK_ANIMATION);
        return;
    }
    const ui::Rect from = animated->GetWindowRect();
    const ui::Point centre = from.Center();
    ui::CControlUI* icon = m_pTaskComplete;
    // The first visible icon is the target. If none is visible the completed icon's place is used,
    // and with no icon at all the origin of the client area.
    for (ui::CControlUI* c : {m_pTaskNone, m_pTaskProcess, m_pTaskComplete})
        if (c != nullptr && c->IsVisible()) {
            icon = c;
            break;
        }
    ui::Point target = ClientToScreen(icon != nullptr ? icon->GetPos().Center() : ui::Point{});
    const double dx = centre.x - target.x;
    const double dy = centre.y - target.y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    const double step = distance / kAnimationSteps;
    for (int k = 0; k < kAnimationSteps; ++k) {
        // With a distance of 100, d runs 100, 90, down to 10 and f from 1.0 to 0.1. The first
        // point is the window's own centre and the last lies a tenth of the way short of the icon.
        // A distance of 0 gives f = 0, which avoids a division by zero.
        const double d = distance - k * step;
        const double f = distance > 0 ? d / distance : 0.0;
        m_vecAnimationPoints.push_back(
            {static_cast<int>(dx * f + target.x), static_cast<int>(dy * f + target.y)});
    }
    m_nAnimationStepW = from.GetWidth() / kAnimationSteps;
    m_nAnimationStepH = from.GetHeight() / kAnimationSteps;
}

// Moves the window one point along, or ends the flight when the points are used up. The window is
// looked up anew on each tick, so one that has vanished in mid-flight ends it early.
void MainWindow::OnTaskAnimationTick() {
    ui::CWindowWnd* animated = m_bAnimatingTaskWindow ? static_cast<ui::CWindowWnd*>(GetMainTaskWindow())
                                                      : ui::CWindowWnd::FromHandle(m_hFormulaTaskWnd);
    if (!m_vecAnimationPoints.empty() && animated != nullptr) {
        ui::Rect r = animated->GetWindowRect();
        // Half a step comes off each side. A width of 885 gives a step of 88, so 44 per side; a
        // height of 710 gives 71, and integer halving makes that 35 per side, or 70 per tick.
        r = r.Deflate(
            {m_nAnimationStepW / 2, m_nAnimationStepH / 2, m_nAnimationStepW / 2, m_nAnimationStepH / 2});
        const ui::Point p = m_vecAnimationPoints.front();
        m_vecAnimationPoints.erase(m_vecAnimationPoints.begin());
        // Rounding and small windows could bring the size to zero or below, so at least one pixel
        // is kept. The halves are then taken off the point because it is the centre.
        const int w = std::max(1, r.GetWidth());
        const int h = std::max(1, r.GetHeight());
        animated->SetWindowPos(p.x - w / 2, p.y - h / 2, w, h);
        return;
    }
    KillTimer(TIMER_MAIN_TASK_ANIMATION);
    m_vecAnimationPoints.clear();
    // The task window hides (at its size again for its next showing); a formula task window closes.
    if (m_bAnimatingTaskWindow) {
        if (CMainTaskWindow* tasks = GetMainTaskWindow()) {
            tasks->ShowWindow(false, false);
            tasks->SetWindowPos(0, 0, 885, 710, false, true);
            tasks->CenterWindow();
        }
    } else if (m_hFormulaTaskWnd != nullptr) {
        ui::PostMessage(m_hFormulaTaskWnd, ui::WM_CLOSE, 0, 0);
    }
}

// Hides the three icons and shows at most one. States 0 and 1 choose directly, 2 is checked
// against the actual tasks, and another value leaves them all hidden.
void MainWindow::OnTaskState(int state) {
    for (ui::CControlUI* c : {m_pTaskNone, m_pTaskProcess, m_pTaskComplete})
        if (c != nullptr)
            c->SetVisible(false);
    ui::CControlUI* shown = nullptr;
    if (state == 0) {
        shown = m_pTaskNone;
    } else if (state == 1) {
        shown = m_pTaskProcess;
    } else if (state == 2) {
        g_Log.WriteInfo("[%s--%d]Handle Message:SHOW_TASK_COMPLETE", kLoadLog, __LINE__);
        const std::vector<OcrTaskState> tasks = GetOcrTaskStates();
        bool finished = true;
        // Task states 0 and 1 count as unfinished. States 2 and 1 together therefore show the
        // process icon, 2 and 3 the completed one.
        for (const OcrTaskState& t : tasks)
            finished = finished && t.state != 0 && t.state != 1;
        // Tested first because the loop leaves finished true for an empty list, which would
        // announce a completion with no task behind it.
        if (tasks.empty()) {
            shown = m_pTaskNone;
        } else if (finished) {
            ShowTrayNotice(TranslateText("后台任务执行完毕！"), "OCR", 3000);
            shown = m_pTaskComplete;
            g_bRecognitionBusy = 0;
        } else {
            shown = m_pTaskProcess;
        }
    }
    if (shown != nullptr)
        shown->SetVisible(true);
}

// ---- timers ----

void MainWindow::OnRelayoutTimer() {
    PlaceSidePanel();
    bool pages = false;
    {
        auto lock = m_pages.Hold();
        pages = !m_pages.Records().empty();
    }
    if (pages && m_nCurIndex >= 0) {
        RefreshViewLayout(0);
        m_manual.RefreshCorrectionLayout();
        if (m_pImageCtrl != nullptr)
            m_pImageCtrl->SelectWholeImage();
    }
    KillTimer(TIMER_MAIN_RELAYOUT);
}
