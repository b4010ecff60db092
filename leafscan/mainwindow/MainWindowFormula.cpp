// The main window's formula tools: the box tool over the shown page, the start of a formula task in
// the formula task window, and the account pages in the formula web window.
#include "common/CustomMessages.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/OcrTaskInfo.h"
#include "core/Startup.h"
#include "core/SystemHelpers.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "formula/FormulaTaskWindow.h"
#include "formula/FormulaWebWindow.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowOpeners.h"
#include "online/FormulaNetRequest.h"
#include "platform/net/WebUrl.h"
#include "view/ImageControlEx.h"
#include "view/MultipleRectControl.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kRectControlName = "MultipleRectControl";
constexpr int kMaxFormulaBoxes = 9;
constexpr ui::DWORD kDialogStyle = 0x96C80000;
constexpr ui::DWORD kDialogExStyle = 0x100;

// Counts under the task lock, which is released on return, so the number is a snapshot that a new
// task can outdate.
int FormulaTaskCount() {
    std::lock_guard lock(g_csTasks);
    return static_cast<int>(std::count_if(g_vstuTasks.begin(), g_vstuTasks.end(),
                                          [](const OcrTaskInfo& t) { return t.ExportType == kOcrFormula; }));
}

} // namespace

// Returns a reference to one static function object, so assigning to the result installs the hook.
// An empty hook is skipped by the caller; a set one runs after centring and before the modal loop.
std::function<void(CFormulaTaskWindow&)>& FormulaTaskShownHook() {
    static std::function<void(CFormulaTaskWindow&)> hook;
    return hook;
}

std::function<void(CFormulaWebWindow&)>& FormulaWebWindowShownHook() {
    static std::function<void(CFormulaWebWindow&)> hook;
    return hook;
}

// Checks the network, the page number, that no such window is open, and the address before
// anything is built. Each path returns 0, so the result does not tell whether a page was shown.
int MainWindow::OpenFormulaWebWindow(int page) {
    if (!CheckNetworkConnectionStatus()) {
        PostMessage(WM_MAIN_SHOW_NETWORK_ERROR, 0, 0);
        return 0;
    }
    const char* path = FormulaWebPageOf(page);
    // The modal loop goes on dispatching messages, so this method can be entered again while a
    // window is open; the pointer then turns the second call away.
    if (path == nullptr || m_pFormulaWebWnd != nullptr)
        return 0;
    // Only a clean https root is shown: the pages receive the account's values.
    if (!leafscan::net::IsCleanWebUrl(ReadFormulaServiceSettings().webRoot + path, true)) {
        g_Log.WriteError("[%s--%d]Formula pages: web root is not a clean https address",
                         "MainWindow::OpenFormulaWebWindow", __LINE__);
        return 0;
    }
    CFormulaWebWindow window("FormulaWebWindow.xml", GetHWND(), page);
    if (window.Create(GetHWND(), "FormulaWebWindow", kDialogStyle, kDialogExStyle) == nullptr) {
        g_Log.WriteError("[%s--%d]Formula web window not built: %s", "MainWindow::OpenFormulaWebWindow",
                         __LINE__, window.GetSkinError().c_str());
        return 0;
    }
    // The window is a local object, so the pointer is valid only during the loop. It is set before
    // the hook and cleared before the object is destroyed.
    m_pFormulaWebWnd = &window;
    window.CenterWindow();
    if (auto& hook = FormulaWebWindowShownHook())
        hook(window);
    window.ShowModal();
    m_pFormulaWebWnd = nullptr;
    return 0;
}

// Pending changes are settled and the previous tool is left first; only then are the boxes added
// and mode 15 set.
void MainWindow::ShowFormulaBoxes() {
    if (m_pImageCtrl == nullptr)
        return;
    ConfirmSaveChanges();
    LeaveEditTool();
    ResetRotateControls();
    SetPicShowType(2);
    ShowToolPane(m_pPaneFormula);
    // A box control from an earlier start is removed with its boxes, so the page view does not
    // hold two of them.
    if (ui::CControlUI* old = m_pImageCtrl->GetRectControl())
        m_pImageCtrl->Remove(old);
    auto* rects = new CMultipleRectControl();
    rects->SetName(kRectControlName);
    rects->SetAttribute("float", "true");
    rects->SetMaxRectCount(kMaxFormulaBoxes);
    m_pImageCtrl->Add(rects);
    ArmRelayoutTimer(true);
    // The window and the page view each keep a mode of their own, and both must say 15 while the
    // box tool is active.
    m_nEditMode = 15;
    m_pImageCtrl->SetMode(15);
    ReadLoginState();
}

// Clears the modified mark along with the boxes, so leaving the tool leaves no pending edit on the
// view.
void MainWindow::LeaveFormulaBoxes() {
    if (m_pImageCtrl == nullptr)
        return;
    if (ui::CControlUI* rects = m_pImageCtrl->GetRectControl())
        m_pImageCtrl->Remove(rects);
    m_pImageCtrl->m_bModified = false;
}

// Returns true only after the task window has been shown and closed. Boxes, network and login are
// checked in that order before the output folder is made, so a refused start leaves nothing on
// disk.
bool MainWindow::StartFormulaTask() {
    CMultipleRectControl* control = m_pImageCtrl != nullptr ? m_pImageCtrl->GetRectControl() : nullptr;
    std::vector<ui::Rect> boxes;
    if (control != nullptr) {
        // The control covers the drawn picture: its size over the picture's gives the scale.
        const int pw = m_pImageCtrl->GetImageWidth();
        const int ph = m_pImageCtrl->GetImageHeight();
        const ui::Rect pos = control->GetPos();
        // The smaller ratio is used: a control of 500 by 600 over a picture of 2000 by 3000 gives
        // 0.25 and 0.2, hence 0.2. A picture without size leaves the list empty, which leads to
        // the prompt below.
        if (pw > 0 && ph > 0)
            boxes = control->GetImageRects(
                std::min(static_cast<float>(pos.GetWidth()) / static_cast<float>(pw),
                         static_cast<float>(pos.GetHeight()) / static_cast<float>(ph)));
    }
    if (boxes.empty()) {
        ShowMsgDialog(GetHWND(), TranslateText("请准确框选公式，每个框为一条公式"), "", kMsgIconInfo, 0, 0);
        return false;
    }
    if (!CheckNetworkConnectionStatus()) {
        PostMessage(WM_MAIN_SHOW_NETWORK_ERROR, 0, 0);
        return false;
    }
    // A missing entry reads as "false", and anything but "true" ends the start without a message.
    if (g_ConfigIni.ReadString("UserInfo", "IsLogin", "false") != "true")
        return false;
    g_Log.WriteInfo("[%s--%d]Formula Start Btn", "MainWindow::Notify", __LINE__);
    // With two formula tasks in the list the new document gets number 3.
    const int number = 1 + FormulaTaskCount();
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // The millisecond count keeps the output of successive starts apart, even when their documents
    // have the same number.
    const std::string folder = g_strTempFolder + std::to_string(static_cast<unsigned long>(ticks)) + "/";
    std::error_code ec;
    // A folder that exists already sets no error, so only a real failure ends the start.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        g_Log.WriteError("[%s--%d]Formula output folder not made: %s", "MainWindow::Notify", __LINE__,
                         ec.message().c_str());
        return false;
    }
    const std::string document = folder + TranslateText("公式识别") + std::to_string(number) + ".docx";
    std::vector<OcrRect> rectangles;
    for (const ui::Rect& r : boxes)
        rectangles.push_back({r.left, r.top, r.right, r.bottom});
    CFormulaTaskWindow window(m_pImageCtrl->GetImageFile(), document, rectangles, GetHWND());
    if (window.Create(GetHWND(), "FormulaTaskWindow", kDialogStyle, kDialogExStyle) == nullptr) {
        g_Log.WriteError("[%s--%d]Formula task window not built: %s", "MainWindow::Notify", __LINE__,
                         window.GetSkinError().c_str());
        return false;
    }
    // The handle is kept only while the modal loop runs and is cleared before the local window
    // object goes away.
    m_hFormulaTaskWnd = window.GetHWND();
    window.CenterWindow();
    if (auto& hook = FormulaTaskShownHook())
        hook(window);
    window.ShowModal();
    m_hFormulaTaskWnd = nullptr;
    return true;
}

// Changes only what is visible; the stored login value is not touched. Each control is looked up
// on its own, so a missing one does not stop the other.
void MainWindow::ShowLoggedOutState() {
    if (ui::CControlUI* start = m_pm.FindControl("UserLoginStart"))
        start->SetVisible(true);
    if (ui::CControlUI* end = m_pm.FindControl("UserLoginEnd"))
        end->SetVisible(false);
}
