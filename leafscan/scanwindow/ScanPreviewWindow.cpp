// The scanning window's life: construction from the main window's state, the preview control, the
// layout of the side panel, the control locks and the wait dialog over the live view.
#include "scanwindow/ScanPreviewWindow.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PageNaming.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "core/UIAdaptation.h"
#include "dialogs/MsgDialog.h"
#include "lists/FilePickers.h"
#include "lists/MyDuiPreviewListUI.h"
#include "lists/RenameWindow.h"
#include "lists/RescanSelDialog.h"
#include "lists/WaitDialog.h"
#include "pagefile/FileHelpers.h"
#include "scan/ScanState.h"
#include "settings/ShortcutKeys.h"
#include "ui/AnimLayout.h"
#include "ui/Container.h"
#include "ui/Option.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

// m_vecColorOptions is kept in this order, so inserting or moving a name here shifts the position
// of the options after it.
const char* const ScanPreviewWindow::kColorOptions[9] = {"model_color",   "model_shading",   "model_seal",
                                                         "model_gray",    "model_throld",    "model_auto",
                                                         "model_picture", "model_unchanged", "model_ancient"};

namespace {

unsigned DefaultMessage(ui::HWND owner, const std::string& text, int iconKind, int buttons, bool extended) {
    return extended ? ShowMsgDialogEx(owner, TranslateText(text), "", iconKind, buttons, 0)
                    : ShowMsgDialog(owner, TranslateText(text), "", iconKind, buttons, 0);
}

int DefaultRescanChoice(ui::HWND owner) {
    RescanSelDialog dialog("RescanSelDialog.xml");
    dialog.Create(owner, "", ui::UI_WNDSTYLE_DIALOG, 0);
    dialog.CenterWindow();
    dialog.ShowModal();
    return dialog.GetSelection();
}

// The start folder goes in through g_strCurrentStoragePath because the BrowseForFolder call has no
// argument for it. Any result other than 1 becomes an empty string, which the hook's contract
// reads as cancelled.
std::string DefaultPickFolder(ui::HWND owner, const std::string& start) {
    g_strCurrentStoragePath = start;
    std::string folder;
    return BrowseForFolder(folder, owner, 0) == 1 ? folder : std::string();
}

// The naming dialog stores the rule it was given; it is read back from there.
bool DefaultRenameRule(ui::HWND owner, RenameRule& rule, std::int64_t& start) {
    CRenameWindow dialog("BatchRename.xml", owner, {});
    dialog.SetScanMode(1);
    dialog.Create(owner, "", ui::UI_WNDSTYLE_DIALOG, 0);
    dialog.CenterWindow();
    // Leaving here keeps the caller's rule and start untouched; both are written only after the
    // dialog ended with 1.
    if (dialog.ShowModal() != 1)
        return false;
    rule = ReadScanRenameRule(&start);
    return true;
}

} // namespace

// One set of hooks serves the whole process. It is handed out by reference so that an assignment
// by the caller stays in force for later lookups.
ScanPreviewDialogs& ScanPreviewDialogHooks() {
    static ScanPreviewDialogs hooks;
    return hooks;
}

// The gaps are filled in a copy, so a default never lands in the shared hooks. A hook set or
// emptied later therefore counts from the next call on, while a copy already taken keeps what it
// had.
ScanPreviewDialogs ResolvedScanPreviewDialogs() {
    ScanPreviewDialogs d = ScanPreviewDialogHooks();
    if (!d.message)
        d.message = DefaultMessage;
    if (!d.rescanChoice)
        d.rescanChoice = DefaultRescanChoice;
    if (!d.pickFolder)
        d.pickFolder = DefaultPickFolder;
    if (!d.renameRule)
        d.renameRule = DefaultRenameRule;
    if (!d.beep)
        d.beep = [] { QApplication::beep(); };
    // Unlike DefaultMessage, this passes the text on without TranslateText, since the caller has
    // already put it into the UI language.
    if (!d.notice)
        d.notice = [](ui::HWND owner, const std::string& text, int iconKind, int buttons) {
            return ShowMsgDialog(owner, text, "", iconKind, buttons, 0);
        };
    return d;
}

ScanPreviewWindow::ScanPreviewWindow(IScanHost* host, PageList& pages) : m_pHost(host), m_pages(pages) {
    m_strRunFolder = g_strScanPath;
    if (m_pHost != nullptr)
        m_vecNameGroups = m_pHost->NameGroups();
    g_pScanPreviewWindow = this;
    m_bCornerWhite = g_ConfigIni.ReadInt("ScanStyle", "CornerWhiteByCut", 0);
    // With g_SMStyle 1 the stored setting is not even read: multi-target is off for this window
    // and the ini value stays as it was.
    m_bMultiTarget = g_SMStyle == 1 ? 0 : g_ConfigIni.ReadInt("ScanStyle", "ScanMultTarget", 0);
    g_bCornerWhiteByCut = m_bCornerWhite;
    g_bScanMultTarget = m_bMultiTarget;
    // Both counters start the run from zero together. UpdateCountLabels compares them, so
    // resetting just one would leave the folder button's check off by the old count.
    g_nCaptureCount = 0;
    g_nProcessedCount = 0;
}

// The order matters. The camera and its start timer are stopped while the preview control still
// exists, and the overlay, which was given a pointer to that control, is removed before it. The
// window's controls are destroyed last, because the earlier steps still look at them.
ScanPreviewWindow::~ScanPreviewWindow() {
    if (m_pPreview != nullptr) {
        m_pPreview->StopUVC();
        if (m_pPreview->GetManager() != nullptr)
            m_pPreview->GetManager()->KillTimer(m_pPreview, PreviewCameraControl::kCameraStartTimer);
    }
    HideFrameSelection();
    CloseWaitWindow();
    CleanUpRunFolder();
    // Cleared only while it still points here, so that a window registered since then does not
    // lose its entry.
    if (g_pScanPreviewWindow == this)
        g_pScanPreviewWindow = nullptr;
    // The controls (the preview control with its threads among them) go with the paint manager.
    DestroyQuietly();
}

ui::CControlUI* ScanPreviewWindow::CreateControl(const std::string& className) {
    if (className == "MyDuiPreviewListUI")
        return new CMyDuiPreviewListUI;
    return nullptr; // "AnimLayout" is a control of the layer
}

ui::LRESULT ScanPreviewWindow::OnCreate(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    const ui::LRESULT result = WindowImplBase::OnCreate(uMsg, wParam, lParam, bHandled);
    ApplyUIAdaptation(GetSkinFile(), &m_pm);
    return result;
}

ui::LRESULT ScanPreviewWindow::OnClose(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    // Alt+F4 (flagged by the main window's key filter) never closes the scanning window.
    if (m_pHost != nullptr && m_pHost->AltF4Pending()) {
        bHandled = true;
        return 0;
    }
    return WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

ui::LRESULT ScanPreviewWindow::OnSize(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) {
    // Once the window is initialised it is either minimised or full screen: any other size sends
    // it back to full screen.
    if (!IsMinimized() && !IsFullScreen() && m_bInitialised)
        FullScreen(true);
    const ui::LRESULT result = WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
    // Runs after the base class has handled the new size, because it reads the position
    // "previewHor" got from the layout.
    FitPreviewArea();
    return result;
}

ui::LRESULT ScanPreviewWindow::OnKeyDown(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam,
                                         bool& bHandled) {
    // Space is the capture key while the camera is open. It is sent as a click on "GetPhoto", so
    // the key takes the same road as the button. The enabled state has to be checked here because
    // the notification is sent directly. The key is swallowed even when the button is disabled and
    // no click is sent; with no preview or a closed camera it goes to the base class.
    if (wParam == ui::VK_SPACE && m_pPreview != nullptr && !g_bCameraClosed) {
        if (ui::CControlUI* photo = m_pm.FindControl("GetPhoto"); photo != nullptr && photo->IsEnabled())
            m_pm.SendNotify(photo, ui::DUI_MSGTYPE_CLICK);
        bHandled = true;
        return 0;
    }
    return WindowImplBase::OnKeyDown(uMsg, wParam, lParam, bHandled);
}

ui::LRESULT ScanPreviewWindow::OnMouseWheel(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam,
                                            bool& bHandled) {
    if (m_pPreviewList != nullptr) {
        // The wheel distance is a signed value in the high word of wParam, and the cast to short
        // restores its sign: 0xFF88 becomes -120 and pages down, 0x0078 is 120 and pages up. The
        // size of the distance does not matter; one message turns one page.
        const int delta = static_cast<short>((wParam >> 16) & 0xFFFF);
        if (delta < 0)
            m_pPreviewList->PageDown();
        else if (delta > 0)
            m_pPreviewList->PageUp();
    }
    return WindowImplBase::OnMouseWheel(uMsg, wParam, lParam, bHandled);
}

void ScanPreviewWindow::OnFinalMessage(ui::HWND hWnd) {
    g_Log.WriteInfo("[%s--%d]Return to Mainwindow, Scanned File Count = %d",
                    "ScanPreviewWindow::OnFinalMessage", __LINE__, static_cast<int>(m_vecPages.size()));
    if (!m_vecPages.empty()) {
        const ImageItemInfo& first = m_vecPages.front();
        g_Log.WriteInfo(
            "[%s--%d]g_SMStyle = %d, PPStyle = %d, CCT = %d, FRT = %d, PS = %d, RO = %d, RBE = %d, PF = %d",
            "ScanPreviewWindow::OnFinalMessage", __LINE__, g_SMStyle.load(), first.nScanStyle,
            first.options.ColorMode, first.options.TypeFgRm, first.options.bDeskew, first.options.bRBO,
            first.options.bReBE, first.options.bPFil);
    }
    if (m_pHost != nullptr)
        m_pHost->DisableCloseButton();
    // Chooses where the main list stands after the run. After a change of storage folder it goes
    // to position 0. Otherwise, if pages were captured, it goes to the record count, so 12 records
    // give 12, one past the last zero-based index. With no captures and no folder change the
    // selection stays. The list is held throughout, so that the count read and the selection set
    // belong together.
    if (g_SMStyle == 0) {
        auto lock = m_pages.Hold();
        if (m_bStorageSwitched)
            m_pages.SetSelection(0);
        else if (!m_vecPages.empty())
            m_pages.SetSelection(static_cast<int>(m_pages.Records().size()));
    }
    WindowImplBase::OnFinalMessage(hWnd);
}

// The paint manager's lookup is not const, hence the cast; it lets const methods such as Option
// search for controls.
ui::CControlUI* ScanPreviewWindow::FindControl(const std::string& name) const {
    return const_cast<ui::CPaintManagerUI&>(m_pm).FindControl(name);
}

// Null means either that no control has this name or that the control found is not an option, so
// callers must test the result.
ui::COptionUI* ScanPreviewWindow::Option(const char* name) const {
    ui::CControlUI* control = FindControl(name);
    return control != nullptr ? static_cast<ui::COptionUI*>(control->GetInterface("Option")) : nullptr;
}

void ScanPreviewWindow::SetEnabled(const char* name, bool enable) {
    if (ui::CControlUI* control = FindControl(name))
        control->SetEnabled(enable);
}

// Closes through the close button's click notification, so that the handling of a user's click
// runs here too. Before initialisation the call does nothing.
void ScanPreviewWindow::SimulateClose() {
    if (m_bInitialised)
        if (ui::CControlUI* close = m_pm.FindControl("closebtn"))
            m_pm.SendNotify(close, ui::DUI_MSGTYPE_CLICK);
}

void ScanPreviewWindow::CreatePreviewControl() {
    auto* container =
        static_cast<ui::CContainerUI*>(m_pm.FindControl("previewContainer") != nullptr
                                           ? m_pm.FindControl("previewContainer")->GetInterface("Container")
                                           : nullptr);
    // Tested before the old preview is touched, so a missing container leaves the current control
    // running.
    if (container == nullptr) {
        g_Log.WriteError("[%s--%d]FindControl Failed", "ScanPreviewWindow::CreatePreviewControl", __LINE__);
        return;
    }
    // Calling this again replaces the control. The old one belongs to the container, so the camera
    // is stopped first, and the pointer is not used again once the container has removed it.
    if (m_pPreview != nullptr) {
        m_pPreview->StopUVC();
        container->Remove(m_pPreview);
        m_pPreview = nullptr;
    }
    m_pPreview = new PreviewCameraControl(m_pages, 0, GetHWND(), 1);
    m_pPreview->SetScanWindow(this);
    if (m_bNameRuleChanged)
        m_pPreview->SetFileIndex(m_nLastFileIndex - 1, false);
    container->Add(m_pPreview);
    m_pPreview->SetNameRule(m_rule);
    // For g_SMStyle 0 this call comes after the one for a changed name rule, so its index is the
    // one that counts. The lower bound keeps the index from going negative: g_nNameUsing 0 and 1
    // both give 0, and 7 gives 6.
    if (g_SMStyle == 0)
        m_pPreview->SetFileIndex(std::max<long long>(g_nNameUsing.load(), 1) - 1, false);
    m_pPreview->SetPreviewSize(PreviewCameraControl::kPreviewWidth, PreviewCameraControl::kPreviewHeight);
    FitPreviewArea();
}

void ScanPreviewWindow::FitPreviewArea() {
    // The largest 4:3 area inside "previewHor".
    ui::CControlUI* hor = m_pm.FindControl("previewHor");
    ui::CControlUI* ver = m_pm.FindControl("previewVer");
    ui::CControlUI* container = m_pm.FindControl("previewContainer");
    if (hor == nullptr || ver == nullptr || container == nullptr)
        return;
    const ui::Rect area = hor->GetPos();
    // Sixteen pixels are kept free in each direction. An area of 1016 x 616 leaves 1000 x 600; the
    // height is within 750, so the width shrinks to 800. An area of 656 x 1016 leaves 640 x 1000,
    // and the height is cut to 480. Multiplying before dividing matters in integers, as 3 / 4
    // alone would be 0.
    int w = area.GetWidth() - 16, h = area.GetHeight() - 16;
    if (w <= 0 || h <= 0)
        return;
    if (h > w * 3 / 4)
        h = w * 3 / 4;
    else
        w = h * 4 / 3;
    // Sizes are set only when they differ, so the call after each resize does not start another
    // layout for nothing.
    if (ver->GetFixedWidth() != w || container->GetFixedHeight() != h) {
        ver->SetFixedWidth(w);
        container->SetFixedHeight(h);
    }
}

// Fits the controls to the width of their current text, measured at 16 pixels in a font chosen by
// language. The texts must therefore be in place before this runs, and it has to run again after
// they change.
void ScanPreviewWindow::InitScanPreviewWindowControlPos() {
    QFont font(g_strLanguage == "jpn" ? "MS Gothic" : "微软雅黑");
    font.setPixelSize(16);
    const QFontMetrics metrics(font);
    auto textWidth = [&](ui::CControlUI* control) {
        return metrics.horizontalAdvance(QString::fromStdString(control->GetText()));
    };
    // Returns the width it set, or 0 when the control is missing; the arrow placement at the end
    // relies on that 0 to skip its work.
    auto widen = [&](const char* name, int extra) -> int {
        ui::CControlUI* control = m_pm.FindControl(name);
        if (control == nullptr) {
            g_Log.WriteError("[%s--%d]FindControl Failed",
                             "ScanPreviewWindow::InitScanPreviewWindowControlPos", __LINE__);
            return 0;
        }
        const int w = textWidth(control) + extra;
        control->SetFixedWidth(w);
        return w;
    };
    widen("ExpLabel", 0);
    const int expWidth = widen("ExpLabelOptionBtn", 34);
    widen("ColorModel", 2);
    widen("PageModel", 2);
    widen("GetPhotoOption", 26);
    if (ui::CControlUI* buzzer = m_pm.FindControl("BuzzerSwitch")) {
        const int w = textWidth(buzzer) + 45;
        buzzer->SetFixedWidth(w);
        if (ui::CControlUI* group = m_pm.FindControl("SetBuzzer"))
            group->SetFixedWidth(w);
    }
    // The tutorial's line wraps its label under the link where the panel is too narrow for both.
    widen("VideoCourseText", 0);
    widen("VideoCourseLabel", 0);
    // The 8 x 4 arrow is drawn inside the extra 34 pixels to the right of the text. A text of 66
    // pixels gives a button 100 wide and the target 86,12,94,16, so the arrow ends 6 pixels from
    // the edge.
    if (ui::CControlUI* exp = m_pm.FindControl("ExpLabelOptionBtn"); exp != nullptr && expWidth > 0)
        exp->SetAttribute("normalimage", "file='../ExpLabelOptionBtnUp.png' source='0,0,8,4' dest='" +
                                             std::to_string(expWidth - 14) + ",12," +
                                             std::to_string(expWidth - 6) + ",16'");
}

void ScanPreviewWindow::ApplyShortcutKeys() {
    for (const ShortcutEntry& entry : g_vShortcutKeys) {
        // The test for an empty key also protects the read of key[0] below; just the first
        // character of a key is used. A skipped entry leaves its controls as they are and does not
        // clear a shortcut set earlier.
        if (entry.id >= 9 || entry.key.empty() ||
            std::find(g_vShortcutDisabled.begin(), g_vShortcutDisabled.end(), entry.id) !=
                g_vShortcutDisabled.end())
            continue;
        for (const std::string& target : entry.targets)
            if (ui::CControlUI* control = m_pm.FindControl(target))
                control->SetShortcut(entry.key[0]);
    }
}

int ScanPreviewWindow::SelectedStyle() const {
    return g_ScanStyle.load();
}

// The active style's own page buttons are left alone in both directions, so unlocking does not
// enable the button of the style already in use. For style 2, for example, "SinglePage" keeps its
// state while the other styles follow the lock. The book buttons are also left alone in colour
// mode 8.
void ScanPreviewWindow::LockScanControls(bool lock) {
    const bool enable = !lock;
    const int style = g_ScanStyle.load();
    // Between the two halves of a synthesis the colour options stay as FreshSynInfo left them,
    // disabled. Without this test, unlocking after the first half would let the colour mode change
    // before the second.
    if (!(style == 4 && g_bSynthSecondHalf))
        for (ui::COptionUI* option : m_vecColorOptions)
            if (option != nullptr)
                option->SetEnabled(enable);
    if (style != 2) {
        SetEnabled("SinglePage", enable);
        SetEnabled("SinglePageBK", enable);
    }
    if (style != 1 && g_nColorMode != 8) {
        SetEnabled("MulPage", enable);
        SetEnabled("MulPageBK", enable);
        SetEnabled("HalfMulPageBK", enable);
    }
    if (style != 4) {
        SetEnabled("SynthesisPage", enable);
        SetEnabled("SynthesisPageBK", enable);
    }
    if (style != 5) {
        SetEnabled("AreaScansPage", enable);
        SetEnabled("AreaScansPageBK", enable);
    }
    if (style != 3)
        SetEnabled("SrcPage", enable);
    m_bUnlocked = enable ? 1 : 0;
    SetEnabled("closebtn", enable);
}

// With flag false this steps to the other half. The first call sets g_bSynthSecondHalf to 1 and
// locks the colour options and the folder button; the next sets it back to 0 and returns without
// enabling anything. With flag true the half stays and the locks are just applied again. The
// colour options come back through LockScanControls(false), which must run after the half is
// cleared, as it skips them until then.
void ScanPreviewWindow::FreshSynInfo(bool flag) {
    if (g_ScanStyle != 4)
        return;
    if (!flag) {
        if (g_bSynthSecondHalf) {
            g_bSynthSecondHalf = 0;
            return;
        }
        g_bSynthSecondHalf = 1;
    }
    for (ui::COptionUI* option : m_vecColorOptions)
        if (option != nullptr)
            option->SetEnabled(false);
    SetEnabled("setpath_btn", false);
}

void ScanPreviewWindow::EnableGetPhoto(bool on) {
    if (ui::CControlUI* photo = m_pm.FindControl("GetPhoto")) {
        photo->SetEnabled(on);
        photo->Invalidate();
    }
}

// The folder button follows the sum of processed and unsaved captures. With 5 captured, 4
// processed and 1 unsaved the sum is 5 and the button is enabled; with 3 processed it is 4, one
// capture is still under way, and the button is disabled.
void ScanPreviewWindow::UpdateCountLabels() {
    if (m_pLabelHandled != nullptr)
        m_pLabelHandled->SetText(std::to_string(g_nProcessedCount.load()));
    if (m_pLabelScanned != nullptr)
        m_pLabelScanned->SetText(std::to_string(g_nCaptureCount.load()));
    // Another folder can be chosen once nothing is in flight: a capture kept unsaved is not.
    if (g_SMStyle == 0)
        SetEnabled("setpath_btn", g_nProcessedCount.load() + static_cast<int>(m_vecUnsaved.size()) ==
                                      g_nCaptureCount.load());
}

// A second call while the overlay is shown does nothing, so there is at most one.
void ScanPreviewWindow::ShowFrameSelection() {
    if (m_pFrameOverlay != nullptr || m_pPreview == nullptr)
        return;
    auto* container =
        static_cast<ui::CContainerUI*>(m_pm.FindControl("previewContainer") != nullptr
                                           ? m_pm.FindControl("previewContainer")->GetInterface("Container")
                                           : nullptr);
    if (container == nullptr)
        return;
    m_pFrameOverlay = new FrameSelectionControl(m_pPreview, g_SMStyle == 1);
    m_pFrameOverlay->SetFloat(true);
    container->Add(m_pFrameOverlay);
    // A floating control is not placed by its container's layout, so it is laid over the preview
    // by hand.
    m_pFrameOverlay->SetPos(m_pPreview->GetPos());
}

void ScanPreviewWindow::HideFrameSelection() {
    if (m_pFrameOverlay == nullptr)
        return;
    if (auto* container = static_cast<ui::CContainerUI*>(m_pFrameOverlay->GetParent()))
        container->Remove(m_pFrameOverlay);
    // Null is what lets ShowFrameSelection create a new overlay; the removed one belonged to the
    // container and must not be used again.
    m_pFrameOverlay = nullptr;
}

// A window without a preview control counts as idle, since nothing can be processing there.
int ScanPreviewWindow::IsProcessIdle() const {
    return m_pPreview == nullptr || m_pPreview->IsProcessingIdle() ? 1 : 0;
}

void ScanPreviewWindow::OpenWaitWindow() {
    if (!m_pWaitDialog) {
        m_pWaitDialog = std::make_unique<CWaitDialog>("WaitDialog.xml");
        m_pWaitDialog->Create(GetHWND(), "pWaitDialog", ui::UI_WNDSTYLE_DIALOG, 0);
        m_pWaitDialog->CenterWindow();
        m_pWaitDialog->ShowWindow(true, false);
        g_Log.WriteInfo("[%s--%d]Create New WaitDialog And Show It!", "ScanPreviewWindow::OpenWaitWindow",
                        __LINE__);
    }
    // Done on each call, not just when the dialog is created, so calling again moves an open
    // dialog to the current place of the live view. The dialog is a window of its own and needs
    // screen coordinates, whereas the control's position is relative to this window.
    if (ui::CControlUI* hor = m_pm.FindControl("previewHor")) {
        const ui::Rect pos = hor->GetPos();
        const ui::Point origin = ClientToScreen({pos.left, pos.top});
        m_pWaitDialog->SetWindowPos(origin.x, origin.y, pos.GetWidth(), pos.GetHeight());
    }
}

// Does nothing when no dialog is open, so it can be called more than once; the destructor calls it
// in any case. The window is destroyed before the object behind it is freed.
void ScanPreviewWindow::CloseWaitWindow() {
    std::lock_guard lock(m_waitLock);
    if (!m_pWaitDialog)
        return;
    g_Log.WriteInfo("[%s--%d]Close WaitDialog!", "ScanPreviewWindow::CloseWaitWindow", __LINE__);
    // The dialog goes at once; nothing waits on the user-interface thread.
    m_pWaitDialog->DestroyWindow();
    m_pWaitDialog.reset();
}

// The index is stored as well as passed on, so that one set before the preview control exists is
// there when CreatePreviewControl needs it after a change of the name rule.
void ScanPreviewWindow::SetLastFileIndex(std::int64_t index) {
    m_nLastFileIndex = index;
    if (m_pPreview != nullptr)
        m_pPreview->SetFileIndex(index, false);
}
