// The main window's life: construction, the skin and its controls, creation at start-up, the close
// and the exit sequence.
#include "mainwindow/MainWindow.h"
#include "mainwindow/LocalImageImport.h"
#include "online/FormulaRecognition.h"
#include "ui/TrayIcon.h"

#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/Missions.h"
#include "core/PageList.h"
#include "core/Startup.h"
#include "core/SystemHelpers.h"
#include "core/Translation.h"
#include "device/PreviewCameraControl.h"
#include "dialogs/MsgDialog.h"
#include "lists/MyDuiListviewUI.h"
#include "lists/WaitWindows.h"
#include "mainwindow/BackgroundTasks.h"
#include "mainwindow/BarcodeWnd.h"
#include "mainwindow/EdgeCurveCorrection.h"
#include "mainwindow/KeyFilter.h"
#include "mainwindow/MainWindowUtils.h"
#include "mainwindow/PageSelection.h"
#include "mainwindow/SkinFrame.h"
#include "platform/ipc/SingleInstance.h"
#include "scan/KpProcessClient.h"
#include "ui/PaintManager.h"
#include "view/CorrectionControls.h"
#include "view/ImageControlEx.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cctype>

MainWindow* g_pMainWindow = nullptr;
std::atomic<ui::HWND> g_hMainWnd{nullptr};

namespace {

constexpr const char* kProductTitle = "Leafscan";

std::function<void()>& LoopEnd() {
    static std::function<void()> end = [] { QCoreApplication::quit(); };
    return end;
}

} // namespace

std::function<void()>& MainWindowLoopEndHook() {
    return LoopEnd();
}

std::function<void()>& MainWindowRelaunchHook() {
    static std::function<void()> relaunch = [] {
        g_ProcessInfo.mutex.reset();
        LaunchProgramAnew();
    };
    return relaunch;
}

MainWindow::MainWindow(bool startInVideoMode) : m_bStartInVideoMode(startInVideoMode ? 1 : 0) {
    g_pMainWindow = this;
    {
        auto lock = m_pages.Hold();
        m_pages.SetSelection(-1);
    }
    g_nPageToolsState = 0;
    g_ScanStyle = 1;
    g_bHalfBookMode = 0;
    g_bSynthSecondHalf = 0;
    m_nPicShowType = ReadPicShowType();
    m_fileListLoader = MakeFileListLoader();
}

MainWindow::~MainWindow() {
    StopFileListLoader(std::move(m_fileListLoader));
    RemoveKeyboardHook();
    // An import that has not committed leaves nothing behind.
    if (m_pLocalImport) {
        m_pLocalImport->worker.request_stop();
        m_pLocalImport->worker.join();
        RemoveImportCopies(m_pLocalImport->result);
        m_pLocalImport.reset();
    }
    m_pBarcodeWnd.reset();
    if (m_pToolbarPopup != nullptr)
        m_pToolbarPopup->SetOwnerSlot(nullptr);
    // The wait windows go with their windows; a modal one has ended its loop by now.
    m_pWaitWindow.reset();
    m_pScanFinishWaitWindow.reset();
    if (GetSkinChangeObserver() != nullptr)
        GetSkinChangeObserver()->RemoveReceiver(this);
    if (g_pMainWindow == this)
        g_pMainWindow = nullptr;
    if (g_hMainWnd.load() == GetHWND()) {
        // The formula worker posts to this window: it stops and is joined before the window goes.
        g_FormulaRecognition.reset();
        g_hMainWnd = nullptr;
    }
}

std::string MainWindow::GetSkinFolder() {
    return SkinResourceFolder(AppFolders::Instance().GetExeFolder(), g_strLanguage);
}

ui::CControlUI* MainWindow::CreateControl(const std::string& className) {
    std::string lower = className;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "myduilistviewui")
        return new CMyDuiListviewUI;
    // The page view's class is matched exactly: a differently written name is the layer's to build.
    if (className == "ImageControlEx")
        return new ImageControlEx(this);
    return nullptr;
}

MainWindow* MainWindow::CreateAtStartup(bool startInVideoMode) {
    auto* window = new MainWindow(startInVideoMode);
    // Made hidden, so that a skin the window cannot work with never shows a half window.
    if (window->Create(nullptr, kProductTitle, ui::UI_WNDSTYLE_FRAME & ~ui::WS_VISIBLE, 0) == nullptr) {
        g_Log.WriteError("[%s--%d]Main window not created: %s", "MainWindow::CreateAtStartup", __LINE__,
                         window->GetSkinError().c_str());
        delete window;
        return nullptr;
    }
    if (!window->IsSkinComplete()) {
        delete window;
        return nullptr;
    }
    window->CenterWindow();
    g_hMainWnd = window->GetHWND();
    g_FormulaRecognition = std::make_unique<FormulaRecognition>();
    g_FormulaRecognition->SetMainWindow(window->GetHWND());
    window->KeepMaximisedToWorkArea();
    window->Maximize();
    window->ShowWindow(true, true);
    return window;
}

void MainWindow::RaiseToFront() {
    if (IsMinimized())
        Restore();
    ShowWindow(true, true);
}

int MainWindow::Receive(SkinChangedParam param) {
    if (ui::CControlUI* root = m_pm.FindControl("root")) {
        if (param.bColor) {
            root->SetBkColor(param.bkcolor);
            root->SetBkImage("");
        } else {
            root->SetBkColor(0);
            root->SetBkImage(param.bgimage);
        }
    }
    return 1;
}

void MainWindow::RemoveObserver(ObserverImpl<int, SkinChangedParam>* observer) {
    ReceiverImpl::RemoveObserver(observer);
}

int MainWindow::Respond(SkinChangedParam, ObserverImpl<int, SkinChangedParam>*) {
    return 0;
}

void MainWindow::RunLater(int ms, std::function<void()> work) {
    QWidget* widget = GetWidget();
    if (widget == nullptr)
        return;
    QTimer::singleShot(ms, widget, [alive = std::weak_ptr<char>(m_alive), work = std::move(work)] {
        if (!alive.expired())
            work();
    });
}

// A minimised window only notes it. Otherwise the window started maximised stays maximised to the
// work area (full-screen mode would hide the desktop's panels); a restore or move by the window
// manager is undone. Every new size re-places the floating parts.
ui::LRESULT MainWindow::OnSize(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    if (wParam == 1 || IsMinimized()) {
        m_bMinimized = 1;
    } else {
        const bool wasMinimized = m_bMinimized != 0;
        m_bMinimized = 0;
        if (m_bKeepWorkArea != 0) {
            const ui::Rect work = GetMonitorWorkArea();
            const ui::Rect now = GetWindowRect();
            const bool fits = IsMaximized() && now.left == work.left && now.top == work.top &&
                              now.GetWidth() == work.GetWidth() && now.GetHeight() == work.GetHeight();
            // A window manager that refuses the size is asked a few times, not forever.
            m_nWorkAreaTries = fits ? 0 : m_nWorkAreaTries + 1;
            if (!fits && m_nWorkAreaTries <= 3)
                // Queued: the window system is inside its own resize.
                RunLater(0, [this] {
                    if (m_bMinimized == 0 && !IsMinimized())
                        Maximize();
                });
            if (wasMinimized)
                ShowWindow(true, true);
        }
    }
    if (m_bInitialised != 0)
        SetTimer(TIMER_MAIN_RELAYOUT, 50);
    return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

// Any close request while the exit is unconfirmed asks, and is swallowed: Cancel leaves a working
// program with nothing released. A confirmed close releases the processing back end, goes on to the
// default handling that destroys the window, and ends the loop after it.
ui::LRESULT MainWindow::OnClose(ui::UINT, ui::WPARAM wParam, ui::LPARAM, bool& bHandled) {
    bHandled = true;
    // While the confirmed exit's clean-up runs only its own close goes through.
    if (m_bExitUnconfirmed == 0 && m_exitMission && wParam != kExitCleanupClose)
        return 0;
    // An open tool-bar popup closes first; the window stays.
    if (m_pToolbarPopup != nullptr && m_bClosing == false) {
        CSkinFrame* popup = m_pToolbarPopup;
        m_pToolbarPopup = nullptr;
        popup->SetOwnerSlot(nullptr);
        if (ui::IsWindow(popup->GetHWND()))
            popup->SendMessage(ui::WM_CLOSE, ui::IDCANCEL, 0);
        return 1;
    }
    if (m_bExitUnconfirmed != 0) {
        if (!m_bExitQuestionOpen)
            ConfirmExitWithBackgroundTasks();
        return 0;
    }
    if (m_pScanWindow != nullptr) {
        ui::SendMessage(m_pScanWindow->GetScanWindowHandle(), ui::WM_CLOSE, 0, 0);
        return 1;
    }
    // A close that arrives while this one runs (the window system's, say) has nothing left to do.
    if (m_bClosing)
        return 0;
    m_bClosing = true;
    if (m_pWaitWindow && ui::IsWindow(m_pWaitWindow->GetHWND()))
        m_pWaitWindow->SendMessage(ui::WM_CLOSE, 0, 0);
    g_Log.WriteInfo("[%s--%d]Exit confirmed: the processing back end is released", "MainWindow::OnClose",
                    __LINE__);
    ReleaseKpProcess();
    // The loop ends once the window is gone: ending it closes every window, this one included, and
    // this one is still inside its own close.
    QTimer::singleShot(0, QCoreApplication::instance(), [relaunch = m_bRelaunchAfterExit] {
        if (relaunch) {
            g_Log.WriteInfo("[%s--%d]Restart for a new scanner", "MainWindow::OnClose", __LINE__);
            if (const auto& start = MainWindowRelaunchHook())
                start();
        }
        if (const auto& end = LoopEnd())
            end();
    });
    bHandled = false;
    return 0;
}

bool MainWindow::BackgroundTasksRunning() {
    for (const OcrTaskState& task : GetOcrTaskStates())
        if (task.state == 0 || task.state == 1)
            return true;
    return g_bRecognitionBusy != 0;
}

void MainWindow::ConfirmExitWithBackgroundTasks() {
    m_bExitUnconfirmed = 0;
    m_bExitQuestionOpen = true;
    // Whatever ends the question early (a failing step included) leaves the exit unconfirmed.
    struct Unconfirmed {
        MainWindow& w;
        bool keep = false;
        ~Unconfirmed() {
            w.m_bExitQuestionOpen = false;
            if (!keep)
                w.m_bExitUnconfirmed = 1;
        }
    } guard{*this};
    if (m_pListPic != nullptr && m_pListPic->IsVisible() && m_nCurIndex >= 0)
        ConfirmSaveChanges();
    if (BackgroundTasksRunning()) {
        ShowMsgDialog(GetHWND(), TranslateText("后台任务尚未执行完毕，不可退出软件。"), "", kMsgIconInfo, 0,
                      0);
        return;
    }
    const unsigned answer =
        ShowMsgDialog(GetHWND(), TranslateText("缓存数据将被清空，确定退出？"), "", kMsgIconQuestion, 1, 0);
    if (answer != kMsgResultOk)
        return;
    guard.keep = true;
    StartConfirmedExit();
}

void MainWindow::StartConfirmedExit() {
    m_bExitUnconfirmed = 0;
    if (!m_pWaitWindow) {
        ui::CControlUI* background = m_pm.FindControl("background");
        m_pWaitWindow =
            CreatePlainWaitWindow(GetHWND(), background != nullptr ? background->GetPos() : GetClientRect());
        if (m_pWaitWindow) {
            m_pWaitWindow->FullScreen(true);
            m_pWaitWindow->ShowWindow(true, false);
        }
    }
    m_pm.SetCursor(ui::UICURSOR_WAIT);
    QueueExitCleanup();
}

void MainWindow::OnFinalMessage(ui::HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}
