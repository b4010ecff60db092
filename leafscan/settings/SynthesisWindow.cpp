// The scan-style window: its frame, the single-page and synthesis panels and the edge extension.
#include "settings/SynthesisWindow.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "core/UIAdaptation.h"
#include "device/Capabilities.h"
#include "device/PreviewCameraControl.h"
#include "dialogs/MsgDialog.h"
#include "scan/ProcessCapture.h"
#include "scan/ScanState.h"
#include "settings/SkinDialogFrame.h"
#include "ui/Option.h"

#include <cstdlib>

int g_bShowNoCotTip = 1;

namespace {

// Limit of an edge extension in both directions, so values run from -100 to 100 inclusive.
constexpr int kCropLimit = 100;
constexpr int kCropStep = 10;
// The value of g_nColorMode in which the black-edge option is shown off and locked.
constexpr int kPictureMode = 8;

// The six controls of one edge extension and the values they edit.
struct CropRow {
    const char* box;
    // The pointers lead to the shared scan options, not to copies: whatever is stored through a
    // row takes effect at once, although the rows themselves are const.
    std::atomic<int>* enabled;
    const char* wEdit;
    std::atomic<int>* w;
    const char* hEdit;
    std::atomic<int>* h;
    // Start of all six control names. wEdit and hEdit must equal this prefix plus "W_Edit" and
    // "H_Edit", because enabling goes by the prefix and the texts go by the full names.
    const char* prefix;
};

const CropRow kSingle{"SinglePageEdgeCrop", &g_bSingleEdgeCrop, "Single_Crop_W_Edit", &g_nSingleCropW,
                      "Single_Crop_H_Edit", &g_nSingleCropH,    "Single_Crop_"};
const CropRow kMulti{"MulPageEdgeCrop",     &g_bBookEdgeCrop, "MulPage_Crop_W_Edit", &g_nBookCropW,
                     "MulPage_Crop_H_Edit", &g_nBookCropH,    "MulPage_Crop_"};

// Names the six controls that are enabled together with the row's box: for "Single_Crop_" they run
// from "Single_Crop_W_Edit_Minus" to "Single_Crop_H_Edit_Plus".
std::vector<std::string> CropControls(const CropRow& row) {
    const std::string p = row.prefix;
    return {p + "W_Edit_Minus", p + "W_Edit", p + "W_Edit_Plus",
            p + "H_Edit_Minus", p + "H_Edit", p + "H_Edit_Plus"};
}

} // namespace

// The destructor writes the stored fields even if the window was never created. Reading them here
// makes sure it writes back the file's values and not the zeros of the member initialisers.
CSynthesisWindow::CSynthesisWindow(std::string skinFile) : m_strSkinFile(std::move(skinFile)) {
    m_nPageSelection = 0;
    ReadStoredResults();
}

CSynthesisWindow::~CSynthesisWindow() {
    // The three stored options go together: the file holds all of them or none.
    CConctrlIni::Batch batch;
    batch.WriteInt("ScanStyle", "CornerWhiteByCut", m_nCornerWhite);
    // In style 1 InitSinglePage sets m_nMultTarget to 0 because the option is hidden. Skipping the
    // write keeps the user's stored choice for the other styles.
    if (g_SMStyle.load() != 1)
        batch.WriteInt("ScanStyle", "ScanMultTarget", m_nMultTarget);
    batch.WriteInt("ScanStyle", "SinglePageOptimizeBlackEdge", g_bSinglePageOptimizeBlackEdge.load());
    if (!g_ConfigIni.Commit(batch))
        g_Log.WriteError("[%s--%d]Scan-style settings not written: %s", "CSynthesisWindow::~CSynthesisWindow",
                         __LINE__, g_ConfigIni.Path().c_str());
    // Done in the destructor body, while m_pm and m_builder still exist; the base class destructor
    // would run after they are gone.
    DestroyQuietly();
}

// Any stored value other than 0 becomes 1, and a missing entry counts as 0. m_nPageSelection has
// no entry in the file and is left alone.
void CSynthesisWindow::ReadStoredResults() {
    m_nCornerWhite = g_ConfigIni.ReadInt("ScanStyle", "CornerWhiteByCut", 0) != 0 ? 1 : 0;
    m_nMultTarget = g_ConfigIni.ReadInt("ScanStyle", "ScanMultTarget", 0) != 0 ? 1 : 0;
}

// One hook shared by all windows, created at the first call. It stays set until something else is
// assigned, and Open skips it while it is empty.
std::function<void(CSynthesisWindow&)>& CSynthesisWindow::ShownHook() {
    static std::function<void(CSynthesisWindow&)> hook;
    return hook;
}

// A step that would pass the limit stops on it: plus takes 85 to 95 but 95 to 100, minus takes 5
// to -5 but -95 to -100. A value already at or beyond the limit in the direction of the step is
// returned unchanged.
int CSynthesisWindow::StepCrop(int value, bool plus) {
    if (plus)
        return value < kCropLimit ? (value >= kCropLimit - kCropStep + 1 ? kCropLimit : value + kCropStep)
                                  : value;
    return value >= -kCropLimit + 1 ? (value < -kCropLimit + kCropStep ? -kCropLimit : value - kCropStep)
                                    : value;
}

CSynthesisWindow::Results CSynthesisWindow::Open(ui::HWND owner, const std::string& settingButton,
                                                 int multTarget, int pageSelection) {
    // Stays all zero if the window cannot be created, whatever values were passed in.
    Results results;
    {
        // The inner block ends the window's life before the function goes on: its destructor
        // commits the settings before the caller sees the results. For the same reason the results
        // are copied out inside the block.
        CSynthesisWindow window;
        // Only the argument that belongs to the pressed button is used. For the single page it
        // also has to survive the later read of the settings file, which InitSinglePage takes care
        // of.
        if (settingButton == "SinglePageSetting")
            window.m_nMultTarget = multTarget;
        else if (settingButton == "MulPageSetting")
            window.m_nPageSelection = pageSelection;
        const std::string title = settingButton == "SinglePageSetting" ? "" : TranslateText("合成格式选择");
        // WS_EX_WINDOWEDGE | WS_EX_TOPMOST: the scanning window stays above the desktop.
        if (window.Create(owner, title, 0x96C80000 & ~ui::WS_VISIBLE, 0x108) == nullptr) {
            g_Log.WriteError("[%s--%d]Scan-style window not created", "CSynthesisWindow::Open", __LINE__);
            return results;
        }
        // The window is created without WS_VISIBLE and shown only once it is centred, so it does
        // not jump on screen.
        window.CenterWindow();
        window.ShowWindow(true, true);
        if (ShownHook())
            ShownHook()(window);
        results.modalResult = window.ShowModal();
        results.cornerWhite = window.m_nCornerWhite;
        results.multTarget = window.m_nMultTarget;
        results.pageSelection = window.m_nPageSelection;
    }
    // Reset after the synthesis settings however the window was closed, even if nothing was
    // changed in it.
    if (settingButton == "SynthSetting")
        g_bSynthSecondHalf = 0;
    return results;
}

// Builds the controls from the skin. m_pm must be tied to the window before the builder uses it,
// and the notifier is added once the controls are attached.
ui::LRESULT CSynthesisWindow::OnCreate() {
    m_pm.Init(this);
    ui::CControlUI* root = m_builder.Create(m_strSkinFile, nullptr, &m_pm);
    if (root == nullptr) {
        g_Log.WriteError("[%s--%d]Failed to parse XML: %s (%s)", "CSynthesisWindow::OnCreate", __LINE__,
                         m_strSkinFile.c_str(), m_builder.GetError().c_str());
        // Returning 0 lets Windows go on creating the window even though the skin failed; it then
        // has no controls and this object is not registered for notifications.
        return 0;
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    // Without a width in the skin the window keeps the size it was created with.
    if (m_pm.GetInitSize().cx > 0)
        ResizeClient(m_pm.GetInitSize().cx, m_pm.GetInitSize().cy);
    return 0;
}

// The order decides who gets a message: creation first, since m_pm is set up there, then the
// shared frame handling, then the paint manager, and the base class for what is left.
ui::LRESULT CSynthesisWindow::HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (uMsg == ui::WM_CREATE)
        return OnCreate();
    ui::LRESULT r = 0;
    if (HandleSkinDialogFrame(*this, m_pm, uMsg, wParam, lParam, r))
        return r;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, r))
        return r;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// Collects the controls, fills the parts shared by the panels and then prepares the one panel of
// the current scan style. The lists and pointers must come first because the panel code relies on
// them.
void CSynthesisWindow::OnWindowInit() {
    // The option groups that are enabled together.
    m_vFingerOptions = {m_pm.FindControl("RemoveFinger"), m_pm.FindControl("RemoveNoFinger")};
    // Emptied first so that a second run would not list the controls twice.
    m_vPageOptions.clear();
    for (const char* name :
         {"MulPageSmartCutPositive1", "MulPageSmartCutPositive2", "MulPageSmartCutReverse1",
          "MulPageSmartCutReverse2", "MulPageSelectLeft", "MulPageSelectRight", "MulPageSelectBoth"})
        m_vPageOptions.push_back(m_pm.FindControl(name));
    m_pSingleEdgeCrop = m_pm.FindControl("SinglePageEdgeCrop");
    m_pOptimizeBlackEdge = m_pm.FindControl("SingleOptimizeBlackEdge");
    m_pAutoRotate = m_pm.FindControl("SingleAutoRotate");
    m_pSingleFill = m_pm.FindControl("SinglePageFill");
    m_pMultiTarget = m_pm.FindControl("SingleMultiTarget");
    m_pMulFill = m_pm.FindControl("MulPageFill");
    m_pStraighten = m_pm.FindControl("PageStraighten");
    m_vSynthOptions.clear();
    for (const char* name :
         {"PaperTypeA4", "PaperTypeA3", "SynOrienVer", "SynOrienVer3", "SynOrienHor", "SynOrienHor3"})
        m_vSynthOptions.push_back(m_pm.FindControl(name));
    m_pHalfPage = m_pm.FindControl("MulPageHalfPage");
    m_pOkButton = m_pm.FindControl("SynsetOKbtn");
    m_pCloseButton = m_pm.FindControl("closebtn");
    // 2 and 5: the two edge extensions.
    for (const CropRow* row : {&kSingle, &kMulti}) {
        // The numbers are filled in even when the extension is off; the controls are then disabled
        // but still show the values kept.
        const bool on = row->enabled->load() != 0;
        Select(row->box, on);
        for (const std::string& name : CropControls(*row))
            Enable(name, on);
        if (ui::CControlUI* w = m_pm.FindControl(row->wEdit))
            w->SetText(std::to_string(row->w->load()));
        if (ui::CControlUI* h = m_pm.FindControl(row->hEdit))
            h->SetText(std::to_string(row->h->load()));
    }
    // Pictures keep their dark edges.
    if (g_nColorMode.load() == kPictureMode) {
        // Only the control changes. g_bSinglePageOptimizeBlackEdge keeps its value, which the
        // destructor writes and which is shown again in the other colour modes.
        Select("SingleOptimizeBlackEdge", false);
        Enable("SingleOptimizeBlackEdge", false);
    } else {
        Select("SingleOptimizeBlackEdge", g_bSinglePageOptimizeBlackEdge.load() != 0);
        Enable("SingleOptimizeBlackEdge", true);
    }
    // Series 3 has no edge crop for several pages.
    if (g_nSeries == 3)
        Show("MulPageEdgeCropHor", false);
    // The half-page layout on models that offer it.
    Show("MulPageHalfPage", IsModelSupportSynthesisLayout(g_nCurrentModel) != 0);
    // The page of the current scan style.
    switch (g_ScanStyle.load()) {
    case 2:
        InitSinglePage();
        break;
    case 1:
        InitMultiPage();
        break;
    case 4:
        InitSynthesis();
        break;
    default:
        break;
    }
    // The skin's adaptation rules.
    ApplyUIAdaptation(m_strSkinFile, &m_pm);
}

// Shows the single-page panel and hides the others, then sets its options from the file, the
// shared settings and what the model supports.
void CSynthesisWindow::InitSinglePage() {
    Show("SinglePageSetLayout", true);
    Show("MulPageSetLayout", false);
    Show("SynthPageSetLayout", false);
    // The scanning window's multi-target flag set before the window opened wins over the file's.
    const int multTarget = m_nMultTarget;
    // This reads both stored fields although only the corner setting is wanted, so the
    // multi-target flag is saved before and put back after.
    ReadStoredResults();
    m_nMultTarget = multTarget;
    Show("SingleCredentialsRounded", true);
    Select("SingleCredentialsRounded", m_nCornerWhite != 0);
    if (m_pMultiTarget != nullptr && m_pMultiTarget->IsVisible())
        Select("SingleMultiTarget", m_nMultTarget != 0);
    // Comes after the tick above because it overrides it. The 0 is also what Open returns to the
    // scanning window, while the file keeps its own value.
    if (g_SMStyle.load() == 1) {
        Show("SingleMultiTarget", false);
        m_nMultTarget = 0;
    }
    if (IsModelSupportSynthesisCheck(g_nCurrentModel) != 0) {
        Show("SinglePageFill", true);
        Select("SinglePageFill", g_StartupSettings.SingleAutoFill != 0);
    } else {
        Show("SinglePageFill", false);
    }
    // Only the option is hidden; the stored rotation setting is not changed.
    if (g_bOverseas != 0) {
        Show("SingleAutoRotate", false);
    } else {
        Show("SingleAutoRotate", true);
        Select("SingleAutoRotate", g_StartupSettings.AutoRotate != 0);
    }
}

void CSynthesisWindow::InitSynthesis() {
    Show("SynthPageSetLayout", true);
    Show("SinglePageSetLayout", false);
    Show("MulPageSetLayout", false);
    // Read alone and not through ReadStoredResults, so m_nMultTarget is left untouched.
    m_nCornerWhite = g_ConfigIni.ReadInt("ScanStyle", "CornerWhiteByCut", 0) != 0 ? 1 : 0;
    Show("AreaCredentialsRounded", true);
    Select("AreaCredentialsRounded", m_nCornerWhite != 0);
    // 1 is A3 and every other value is shown as A4. The orientation below works the same way, with
    // 1 for landscape and two copies of each option kept alike.
    const bool a3 = g_nSynthPaper.load() == 1;
    Select("PaperTypeA3", a3);
    Select("PaperTypeA4", !a3);
    const bool landscape = g_nSynthOrien.load() == 1;
    for (const char* name : {"SynOrienHor", "SynOrienHor3"})
        Select(name, landscape);
    for (const char* name : {"SynOrienVer", "SynOrienVer3"})
        Select(name, !landscape);
}

// Window initialisation is handled before the test for a sender because it does not use one.
void CSynthesisWindow::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        OnWindowInit();
        return;
    }
    if (msg.pSender == nullptr)
        return;
    if (msg.sType == ui::DUI_MSGTYPE_CLICK)
        OnClick(msg.pSender);
    else if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED)
        OnSelectChanged(msg.pSender);
    else if (msg.sType == ui::DUI_MSGTYPE_TEXTCHANGED)
        OnCropTextChanged(msg.pSender);
}

// Handles the single-page and synthesis options, the closing buttons and the step buttons, and
// passes other names on to OnMultiPageClick.
void CSynthesisWindow::OnClick(ui::CControlUI* sender) {
    const std::string name = sender->GetName();
    // The click comes before the control changes: its new state is the opposite of the one read now.
    const bool wasSelected = IsSelected(name);
    if (name == "SingleCredentialsRounded" || name == "AreaCredentialsRounded") {
        // Only the field is set; the file is written when the window is destroyed.
        m_nCornerWhite = wasSelected ? 0 : 1;
    } else if (name == "SingleMultiTarget") {
        m_nMultTarget = wasSelected ? 0 : 1;
    } else if (name == "PaperTypeA4" || name == "PaperTypeA3") {
        const bool a3 = name == "PaperTypeA3";
        // The paper is shared state and changes at once. g_bSynthSecondHalf is reset with it, even
        // when the paper already chosen is clicked again; the orientation branch does the same.
        g_nSynthPaper = a3 ? 1 : 0;
        g_bSynthSecondHalf = 0;
        Select("PaperTypeA4", !a3);
        Select("PaperTypeA3", a3);
    } else if (name == "SynOrienVer" || name == "SynOrienVer3" || name == "SynOrienHor" ||
               name == "SynOrienHor3") {
        const bool landscape = name == "SynOrienHor" || name == "SynOrienHor3";
        g_nSynthOrien = landscape ? 1 : 0;
        g_bSynthSecondHalf = 0;
        for (const char* n : {"SynOrienVer", "SynOrienVer3"})
            Select(n, !landscape);
        for (const char* n : {"SynOrienHor", "SynOrienHor3"})
            Select(n, landscape);
    } else if (name == "closebtn") {
        // Cancelling does not undo anything: the choices are already stored, and only the modal
        // result differs from that of the OK button.
        Close(ui::IDCANCEL);
    } else if (name == "SynsetOKbtn") {
        // Every choice took effect when it was made; the button only ends the window.
        Close(ui::IDOK);
    } else {
        // Compares the name with the eight possible step buttons, two rows by two directions by
        // two dimensions. "MulPage_Crop_H_Edit_Plus" is found with the multi-page row, plus set
        // and width false.
        for (const CropRow* row : {&kSingle, &kMulti}) {
            const std::string p = row->prefix;
            for (const bool plus : {false, true})
                for (const bool width : {true, false}) {
                    const std::string button = p + (width ? "W" : "H") + "_Edit_" + (plus ? "Plus" : "Minus");
                    if (name != button)
                        continue;
                    std::atomic<int>& value = width ? *row->w : *row->h;
                    // The shared value is stepped first and the edit then shows the stored result,
                    // so a width of 95 becomes 100 in both places after a plus.
                    value = StepCrop(value.load(), plus);
                    if (ui::CControlUI* edit = m_pm.FindControl(width ? row->wEdit : row->hEdit))
                        edit->SetText(std::to_string(value.load()));
                    return;
                }
        }
        // The answer is not needed: a name unknown there as well simply has no effect.
        OnMultiPageClick(name, wasSelected);
    }
}

// Runs after a control has changed, so IsSelected gives the new state here, the opposite of the
// situation in OnClick.
void CSynthesisWindow::OnSelectChanged(ui::CControlUI* sender) {
    const std::string name = sender->GetName();
    const bool on = IsSelected(name);
    if (name == "SingleAutoRotate") {
        // Memory and file are updated together, without waiting for the window to close. A failed
        // write is logged and the running value stays changed.
        g_StartupSettings.AutoRotate = on ? 1 : 0;
        if (!g_ConfigIni.WriteInt("ScanParam", "AutoRotate", on ? 1 : 0))
            g_Log.WriteError("[%s--%d]Settings write failed: ScanParam / AutoRotate", __func__, __LINE__);
    } else if (name == "SinglePageFill") {
        g_StartupSettings.SingleAutoFill = on ? 1 : 0;
        if (!g_ConfigIni.WriteInt("ScanParam", "SingleAutoFill", on ? 1 : 0))
            g_Log.WriteError("[%s--%d]Settings write failed: ScanParam / SingleAutoFill", __func__, __LINE__);
    } else if (name == kSingle.box || name == kMulti.box) {
        const CropRow& row = name == kSingle.box ? kSingle : kMulti;
        *row.enabled = on ? 1 : 0;
        // Switching off leaves the numbers in the shared options, so switching on again brings
        // back the last ones.
        if (on) {
            if (ui::CControlUI* w = m_pm.FindControl(row.wEdit))
                w->SetText(std::to_string(row.w->load()));
            if (ui::CControlUI* h = m_pm.FindControl(row.hEdit))
                h->SetText(std::to_string(row.h->load()));
        }
        for (const std::string& c : CropControls(row))
            Enable(c, on);
    } else if (name == "SingleOptimizeBlackEdge") {
        // In picture mode the box is unticked by OnWindowInit and not by the user. The guard keeps
        // that state from overwriting the user's choice.
        if (g_nColorMode.load() != kPictureMode)
            g_bSinglePageOptimizeBlackEdge = on ? 1 : 0;
    } else {
        OnMultiPageSelectChanged(name, on);
    }
}

// Runs for each change of text in an edit and ignores edits other than the four of the two
// extensions.
void CSynthesisWindow::OnCropTextChanged(ui::CControlUI* edit) {
    const std::string name = edit->GetName();
    std::atomic<int>* value = name == kSingle.wEdit   ? kSingle.w
                              : name == kSingle.hEdit ? kSingle.h
                              : name == kMulti.wEdit  ? kMulti.w
                              : name == kMulti.hEdit  ? kMulti.h
                                                      : nullptr;
    if (value == nullptr)
        return;
    // An emptied edit is given a 0, so the field and the stored number agree.
    if (edit->GetText().empty())
        edit->SetText("0");
    // Text that is not a number reads as 0.
    int number = std::atoi(edit->GetText().c_str());
    // A number out of range becomes 0 and not the nearest limit: 150 gives 0, while 100 and -100
    // are accepted. The shared option is written last, so it holds the previous number while the
    // message is open.
    if (number < -kCropLimit || number > kCropLimit) {
        ShowMsgDialog(GetHWND(), "-100 <= px <= 100", "", kMsgIconInfo, 0, 0);
        edit->SetText("0");
        number = 0;
    }
    *value = number;
}

// ---- helpers ----

ui::COptionUI* CSynthesisWindow::Opt(const std::string& name) const {
    // Gives null both for a name the skin does not have and for a control that is not an option;
    // the two helpers below rely on that.
    return dynamic_cast<ui::COptionUI*>(m_pm.FindControl(name));
}

// A missing control or a plain button counts as not selected, which lets OnClick ask this for
// every sender.
bool CSynthesisWindow::IsSelected(const std::string& name) const {
    ui::COptionUI* o = Opt(name);
    return o != nullptr && o->IsSelected();
}

// Does nothing when there is no such option, so the panels can name controls that a skin leaves
// out. Show and Enable behave the same way.
void CSynthesisWindow::Select(const std::string& name, bool selected) {
    if (ui::COptionUI* o = Opt(name))
        o->Selected(selected, false);
}

void CSynthesisWindow::Show(const std::string& name, bool visible) {
    if (ui::CControlUI* c = m_pm.FindControl(name))
        c->SetVisible(visible);
}

// Works on any kind of control, not only options, because the edits and step buttons of the edge
// extensions go through it too.
void CSynthesisWindow::Enable(const std::string& name, bool enabled) {
    if (ui::CControlUI* c = m_pm.FindControl(name))
        c->SetEnabled(enabled);
}
