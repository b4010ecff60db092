// The settings dialog's frame: creation in its three modes, window messages, control lookup, page
// navigation and the close button.
#include "settings/SettingDialog.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/ModelTables.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "core/UIAdaptation.h"
#include "dialogs/MsgDialog.h"
#include "online/OnlineFlows.h"
#include "platform/ipc/Process.h"
#include "settings/OfflineFlows.h"
#include "settings/SkinDialogFrame.h"
#include "ui/ComboEx.h"
#include "ui/Option.h"

#include <algorithm>
#include <cctype>

namespace {

// Runs the settings dialog from creation to close. Open builds it on the stack, OnCreate loads the
// skin, and the window-init notification makes OnWindowInit fill the pages and create the online
// flows. After that Notify sorts events: select-changes go to the navigation first, clicks to
// OnClick. The navigation keeps the entries in front in m_strTopEntry and m_strSubEntry, and
// m_bBusy holds it back while an update runs. Flows may answer inside the call that starts them,
// so flags and texts are set before that call.
constexpr const char* kSystemPageNames[] = {"Set_System_SoftwareVersion", "Set_System_FirmwareVersion",
                                            "Set_System_LanguageSet",     "Set_System_ShortcutKeySet",
                                            "Set_System_SetupSet",        "Set_System_Help",
                                            "Set_System_Privacy"};
// A page shown by a Settings_Scanner entry has to be listed here as well as in kSubPages: hiding
// goes by this list, so a page left out would stay visible under the next one chosen.
constexpr const char* kScannerPageNames[] = {
    "Set_Scanner_FrequencySet",     "Set_Scanner_Resolution",     "Set_Scanner_DPI",
    "Set_System_PicStorageType",    "Set_Scanner_Page_Smart_Cut", "Set_Scanner_SaveOriginalImg",
    "Settings_System_PerformanceV", "Set_Scanner_TIFF",           "Set_Scanner_PDFSetting"};

// Sub-page entries and the page each shows; the group tells which rule of the navigation applies.
struct SubPageEntry {
    // Name of the option in the navigation list, the one that sends the select-change.
    const char* entry;
    // Name of the page control the entry brings up.
    const char* page;
    // Top-level entry the page belongs to; it decides the group of pages hidden and the checks
    // made on the way.
    const char* parent;
};
// The name's prefix says nothing about the group: Settings_System_PDFSetting has the parent
// Settings_Scanner, so SelectSubPage brings up Set_Scanner for it and hides the scanner pages, not
// the system ones.
constexpr SubPageEntry kSubPages[] = {
    {"Settings_System_SoftwareVersion", "Set_System_SoftwareVersion", "Settings_System"},
    {"Settings_System_FirmwareVersion", "Set_System_FirmwareVersion", "Settings_System"},
    {"Settings_System_LanguageSet", "Set_System_LanguageSet", "Settings_System"},
    {"Settings_System_ShortcutKeySet", "Set_System_ShortcutKeySet", "Settings_System"},
    {"Settings_System_SetupSet", "Set_System_SetupSet", "Settings_System"},
    {"Settings_System_HelpUpdate", "Set_System_Help", "Settings_System"},
    {"Settings_System_Privacy", "Set_System_Privacy", "Settings_System"},
    {"Settings_Scanner_FrequencySet", "Set_Scanner_FrequencySet", "Settings_Scanner"},
    {"Settings_Scanner_Resolution", "Set_Scanner_Resolution", "Settings_Scanner"},
    {"Settings_Scanner_DPI", "Set_Scanner_DPI", "Settings_Scanner"},
    {"Settings_System_PicStorageType", "Set_System_PicStorageType", "Settings_Scanner"},
    {"Settings_System_PageSmartCut", "Set_Scanner_Page_Smart_Cut", "Settings_Scanner"},
    {"Settings_System_SaveOriginalImg", "Set_Scanner_SaveOriginalImg", "Settings_Scanner"},
    {"Settings_Scanner_Performance", "Settings_System_PerformanceV", "Settings_Scanner"},
    {"Settings_System_PDFSetting", "Set_Scanner_PDFSetting", "Settings_Scanner"},
    {"Settings_Scanner_TIFF", "Set_Scanner_TIFF", "Settings_Scanner"},
    {"Settings_Videobooth_FormatAndPathSet", "Set_Videobooth_FormatAndPath", "Settings_Videobooth"},
};

// The controls a working dialog cannot do without: a skin lacking them is a broken installation.
constexpr const char* kRequiredControls[] = {"SelectFreezeImagePath", "VideoFormatASF"};

} // namespace

// Both owners are kept as plain pointers and are not deleted here, so they must outlive the
// dialog. A non-null ownerScan is also what puts OnWindowInit into scanning-window mode.
CSettingDialogUnfinished::CSettingDialogUnfinished(std::string skinFile, ISettingsOwner* ownerMain,
                                                   ui::CWindowWnd* ownerScan)
    : m_pOwnerMain(ownerMain), m_pOwnerScan(ownerScan), m_strSkinFile(std::move(skinFile)) {}

CSettingDialogUnfinished::~CSettingDialogUnfinished() {
    // The flows hold a reference to this dialog, so they are detached before the window goes. The
    // pointer is null when creation failed before OnWindowInit ran.
    if (m_pFlows)
        m_pFlows->Detach();
    DestroyQuietly();
}

// Returned by reference to a function-local static, so a replacement stays in force for later
// dialogs until it is set again.
CSettingDialogUnfinished::RestartSteps& CSettingDialogUnfinished::RestartHook() {
    static RestartSteps steps;
    return steps;
}

CSettingDialogUnfinished::FlowsFactory& CSettingDialogUnfinished::OnlineFlowsFactory() {
    // Where the user turned the network off, the pages say so instead of asking the service.
    static FlowsFactory factory = [](IUpdatePages& pages) {
        // AllowNetwork is read when a dialog initialises, not when the factory is set up, so a
        // changed setting takes effect with the next dialog opened.
        return g_StartupSettings.AllowNetwork != 0 ? CreateOnlineFlows(pages) : MakeOfflineFlows(pages);
    };
    return factory;
}

// Empty unless someone sets it, which is why Open tests it before the call.
std::function<void(CSettingDialogUnfinished&)>& CSettingDialogUnfinished::ShownHook() {
    static std::function<void(CSettingDialogUnfinished&)> hook;
    return hook;
}

std::function<bool(const std::string&)>& CSettingDialogUnfinished::OpenLinkHook() {
    static std::function<bool(const std::string&)> open = [](const std::string& url) {
        return leafscan::ipc::openWithDesktop(url);
    };
    return open;
}

// Blocks until the dialog closes and returns the modal result; 0 is also the answer when the
// dialog could not be built. The dialog works on a copy of the notices.
ui::UINT CSettingDialogUnfinished::Open(ui::HWND parent, ISettingsOwner* ownerMain, ui::CWindowWnd* ownerScan,
                                        bool fromBooth, MessageList* notices) {
    CSettingDialogUnfinished dialog("SettingsWindow.xml", ownerMain, ownerScan);
    if (fromBooth)
        dialog.m_nOpenedFromBooth = 1;
    if (notices != nullptr)
        dialog.SetMessageList(*notices);
    // The scanning window stays above the desktop, so its dialog must too.
    const ui::DWORD exStyle = ownerScan != nullptr ? 0x108 : 0x100;
    // Created without WS_VISIBLE so that it can be centred before it appears. m_bBuilt is tested
    // besides the handle because it is set only once OnCreate has found the skin and its required
    // controls.
    if (dialog.Create(parent, TranslateText("选项设置"), 0x96C80000 & ~ui::WS_VISIBLE, exStyle) == nullptr ||
        !dialog.m_bBuilt) {
        ShowMsgDialog(parent, TranslateText("设置窗口无法打开，请重新安装软件！"), "", kMsgIconInfo, 0, 0);
        return 0;
    }
    dialog.CenterWindow();
    dialog.ShowWindow(true, true);
    // Runs after the window is shown and before ShowModal blocks, the one point where outside code
    // can reach the open dialog from here.
    if (ShownHook())
        ShownHook()(dialog);
    const ui::UINT result = dialog.ShowModal();
    // Copies the list back so that changes made in the dialog reach the caller. On the failure
    // path above, the caller's list stays as it was.
    if (notices != nullptr)
        *notices = dialog.GetMessageList();
    return result;
}

// Taking the list by value lets OnWindowInit pass messages_ itself: the copy is made before the
// move assigns over the member. An empty list gives no unread notices.
void CSettingDialogUnfinished::SetMessageList(MessageList list) {
    messages_ = std::move(list);
    m_nHasUnread = std::any_of(messages_.begin(), messages_.end(), [](const auto& m) { return m.read == 0; });
}

ui::CControlUI* CSettingDialogUnfinished::FindControl(const std::string& name) const {
    return m_pm.FindControl(name);
}

// Returns the size of the group, not the number of pages changed: nine names of which the skin
// lacks two still give 9. Missing pages are null entries and are skipped.
int CSettingDialogUnfinished::SetPagesVisible(const std::vector<ui::CControlUI*>& group, bool visible) {
    for (ui::CControlUI* page : group)
        if (page != nullptr)
            page->SetVisible(visible);
    return static_cast<int>(group.size());
}

// Supplies the one control class this dialog adds to the skin builder, matched without regard to
// case, so "ComboEx" and "COMBOEX" both work. Other names get null. The new control is handed over
// as a raw pointer and not kept here.
ui::CControlUI* CSettingDialogUnfinished::CreateControl(const std::string& className) {
    std::string lower = className;
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower == "comboex" ? new ui::CComboEx : nullptr;
}

// The steps depend on each other: the manager is initialised before the builder uses it, and the
// control tree is attached before names are looked up. On failure it returns -1 with m_bBuilt
// still false, which Open reports to the user.
ui::LRESULT CSettingDialogUnfinished::OnCreate() {
    m_pm.Init(this);
    ui::CControlUI* root = m_builder.Create(m_strSkinFile, this, &m_pm);
    if (root == nullptr) {
        g_Log.WriteError("[%s--%d]Failed to parse XML: %s (%s)", "CSettingDialogUnfinished::OnCreate",
                         __LINE__, m_strSkinFile.c_str(), m_builder.GetError().c_str());
        return -1;
    }
    m_pm.AttachDialog(root);
    for (const char* name : kRequiredControls)
        if (m_pm.FindControl(name) == nullptr) {
            g_Log.WriteError("[%s--%d]Skin %s has no control %s", "CSettingDialogUnfinished::OnCreate",
                             __LINE__, m_strSkinFile.c_str(), name);
            return -1;
        }
    // Registered only after the checks, so no notification reaches the handlers of a dialog whose
    // skin was refused.
    m_pm.AddNotifier(this);
    // A skin without an initial width keeps the size the window was created with.
    if (m_pm.GetInitSize().cx > 0)
        ResizeClient(m_pm.GetInitSize().cx, m_pm.GetInitSize().cy);
    m_bBuilt = true;
    return 0;
}

// Offers a message to the frame, then to the paint manager, then to the dialog's own cases, and
// last to the base class; the first to take it ends the chain. WM_CREATE is handled ahead of them
// all because OnCreate is what initialises m_pm.
ui::LRESULT CSettingDialogUnfinished::HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (uMsg == ui::WM_CREATE)
        return OnCreate();
    ui::LRESULT r = 0;
    if (HandleSkinDialogFrame(*this, m_pm, uMsg, wParam, lParam, r))
        return r;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, r))
        return r;
    switch (uMsg) {
    case WM_SOFT_UPDATE_PROGRESS:
    case WM_FW_UPDATE_PROGRESS:
    case WM_FW_UPDATE_RESULT:
    case WM_SETTING_FW_CHECK:
        return OnOnlineMessage(uMsg, wParam, lParam);
    case WM_SETTING_CLICK_LANGUAGE:
        // Goes the way of a real click, through Notify and OnClick to OnLanguageConfirm with the
        // same lParam. A skin without the button gets the direct call.
        if (ui::CControlUI* button = m_pm.FindControl("LanguageSetBtn"))
            m_pm.SendNotify(button, ui::DUI_MSGTYPE_CLICK, 0, lParam);
        else
            OnLanguageConfirm(lParam);
        return 0;
    default:
        break;
    }
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// Controls the skin lacks are stored as null, so each list keeps the length of its name table;
// SetPagesVisible skips the nulls.
void CSettingDialogUnfinished::InitControls() {
    m_vSystemPages.clear();
    m_vScannerPages.clear();
    for (const char* name : kSystemPageNames)
        m_vSystemPages.push_back(m_pm.FindControl(name));
    for (const char* name : kScannerPageNames)
        m_vScannerPages.push_back(m_pm.FindControl(name));
    Select("AllowNetRequest", g_StartupSettings.AllowNetwork != 0);
    // These words stand in the two fields as placeholders. OnClick compares with the same
    // translated texts to see that nothing was typed, so both places must use the same keys.
    SetText("Set_Scanner_Resolution_WidthHeight_Width", TranslateText("宽度"));
    SetText("Set_Scanner_Resolution_WidthHeight_Height", TranslateText("高度"));
}

// Sets up the Scanner page as the common starting point, then lets booth mode or scanning-window
// mode override it. The order matters: the mode blocks hide, disable and select what the steps
// above them have just set.
void CSettingDialogUnfinished::OnWindowInit() {
    // The notices, the model's privacy rule, the controls and the values they start from.
    SetMessageList(messages_);
    ApplyPrivacyPageRule(g_nSeries, g_nCurrentModel, &m_pm);
    InitControls();
    ValidateLoadedValues();
    m_choice = ProgramChoices();
    // The flows exist from here on; code that can run earlier, such as the destructor, has to test
    // the pointer.
    m_pFlows = OnlineFlowsFactory()(*this);
    // The Scanner page first.
    Show("Set_System", false);
    Show("Set_Scanner", true);
    Select("Settings_Scanner", true);
    // The start-up options.
    LoadStartupBox();
    // The Scanner page opens on its first visible sub-page.
    Show("Set_Scanner_FrequencySet", false);
    Show("Set_Scanner_Resolution", false);
    Show("Set_Scanner_DPI", false);
    HideAllSubPages();
    m_strTopEntry = "Settings_Scanner";
    // The resolution sub-page opens first only if its entry is visible; otherwise the frequency
    // page takes its place, so the dialog never starts on a page whose entry is hidden.
    if (IsVisible("Settings_Scanner_Resolution")) {
        Select("Settings_Scanner_Resolution", true);
        Show("Set_Scanner_Resolution", true);
        m_strSubEntry = "Settings_Scanner_Resolution";
    } else {
        Show("Set_Scanner_FrequencySet", true);
        m_strSubEntry = "Settings_Scanner_FrequencySet";
    }
    // Nothing downloading or checking yet; the general pages.
    m_fDownloadTotal = 0;
    m_bBusy = 0;
    m_bVersionPageShown = 0;
    m_nFwCheckRunning = 0;
    LoadGeneralPages();
    // Booth mode: only the booth's page.
    if (m_nOpenedFromBooth == 1) {
        // The same entry names are looked up inside the booth page as well as in the whole dialog,
        // so that entries nested there are disabled too.
        if (ui::CControlUI* booth = m_pm.FindControl("Set_Videobooth"))
            for (const char* name : {"Settings_System", "Settings_Scanner"})
                if (ui::CControlUI* c = m_pm.FindSubControlByName(booth, name))
                    c->SetEnabled(false);
        Enable("Settings_System", false);
        Enable("Settings_Scanner", false);
        Select("Settings_Videobooth", true);
        Select("Settings_Videobooth_FormatAndPathSet", true);
        Show("Set_System", false);
        Show("Set_Scanner", false);
        Show("Set_Videobooth", true);
        for (const char* name : {"Set_System_SoftwareVersion", "Set_System_FirmwareVersion",
                                 "Set_System_LanguageSet", "Set_System_Help", "Update1", "Update2"})
            Show(name, false);
        SetPagesVisible(m_vScannerPages, false);
        Show("Set_Videobooth_FormatAndPath", true);
        m_strTopEntry = "Settings_Videobooth";
        m_strSubEntry = "Settings_Videobooth_FormatAndPathSet";
    }
    // The media, black-and-white and notice pages.
    LoadMediaPage();
    LoadBwType();
    LoadNoticePage();
    // Scanning-window mode: only the Scanner page.
    if (m_pOwnerScan != nullptr) {
        for (const char* name :
             {"Set_System", "Settings_System", "Set_VerSystemMsg", "Settings_Message", "Settings_Videobooth"})
            Enable(name, false);
        if (ui::CControlUI* scanner = m_pm.FindControl("Set_Scanner"))
            for (const char* name : {"Settings_Videobooth", "Settings_System", "Settings_Message_scan"})
                if (ui::CControlUI* c = m_pm.FindSubControlByName(scanner, name))
                    c->SetEnabled(false);
    }
    // The performance entry, the shortcut, TIFF and PDF pages.
    Show("Settings_Scanner_Performance", true);
    LoadShortcutPage();
    LoadTiffPage();
    LoadPdfPage();
    // The skin's adaptation rules.
    ApplyUIAdaptation(m_strSkinFile, &m_pm);
    // The resolution and DPI pages.
    LoadResolutionPage();
    LoadDpiPage();
    // The export defaults are offered on series 6 only.
    const bool exports = g_nSeries == 6;
    // Set after ApplyUIAdaptation, so the series has the last word on these two entries: series 6
    // shows them, any other number hides them.
    Show("Settings_System_PDFSetting", exports);
    Show("Settings_Scanner_TIFF", exports);
    RefreshUnreadMarkers(m_nOpenedFromBooth == 1 ? "Settings_Videobooth" : "Settings_Scanner");
}

void CSettingDialogUnfinished::HideAllSubPages() {
    SetPagesVisible(m_vSystemPages, false);
    SetPagesVisible(m_vScannerPages, false);
}

// Does not block, despite its name. It clears the version-page flag, so it must run before a
// switch raises that flag again for the page being opened.
void CSettingDialogUnfinished::WaitForWorkers() {
    // The flows run their workers themselves; leaving a page only stops the pages from taking answers.
    m_bVersionPageShown = 0;
    m_nFwCheckRunning = 0;
}

// Used when a change of page is refused. The user's click has already moved the selection, so the
// remembered entries are selected again. The sub-entry is empty while the notice page is in front
// and is then skipped.
void CSettingDialogUnfinished::KeepCurrentEntries() {
    // The list shows the page that stays in front.
    if (!m_strTopEntry.empty())
        Select(m_strTopEntry, true);
    if (!m_strSubEntry.empty())
        Select(m_strSubEntry, true);
}

// Opens a top-level entry on its default sub-page. It hides everything first, then shows the
// chosen branch and records both entries for KeepCurrentEntries.
void CSettingDialogUnfinished::SelectTopLevel(const std::string& name) {
    if (m_bBusy != 0) {
        KeepCurrentEntries();
        return;
    }
    // The custom values are checked, and restored according to the result, before the page that
    // holds them is hidden.
    RestoreCustomValues(CheckCustomValues());
    // With the system page already in front, going on would throw the user back to the version
    // sub-page, so the current one is left alone.
    if (name == "Settings_System" && IsVisible("Set_System"))
        return;
    WaitForWorkers();
    // Set_Videobooth_FormatAndPath, Update1 and Update2 are in neither page group, so
    // HideAllSubPages would miss them; they are hidden by name.
    for (const char* page : {"Set_System", "Set_Scanner", "Set_VerSystemMsg", "Set_Videobooth",
                             "Set_Videobooth_FormatAndPath", "Set_SystemMessage", "Update1", "Update2"})
        Show(page, false);
    HideAllSubPages();
    m_strTopEntry = name;
    if (name == "Settings_System") {
        m_strSubEntry = "Settings_System_SoftwareVersion";
        Select("Settings_System_SoftwareVersion", true);
        Show("Set_System", true);
        Show("Set_System_SoftwareVersion", true);
        Show("Update1", true);
        // Raised before the check starts: the offline flow answers inside the call and drops its
        // answer if the version page is not shown.
        m_bVersionPageShown = 1;
        StartUpdateCheck();
    } else if (name == "Settings_Scanner") {
        m_strSubEntry = "Settings_Scanner_FrequencySet";
        Select("Settings_Scanner", true);
        Select("Settings_Scanner_FrequencySet", true);
        Show("Set_Scanner", true);
        Show("Set_Scanner_FrequencySet", true);
    } else {
        // OnNavigation passes just three names, so what is left here is Settings_Videobooth.
        m_strSubEntry = "Settings_Videobooth_FormatAndPathSet";
        Select("Settings_Videobooth", true);
        Select("Settings_Videobooth_FormatAndPathSet", true);
        Show("Set_Videobooth", true);
        Show("Set_Videobooth_FormatAndPath", true);
    }
    RefreshUnreadMarkers(name);
}

// Opens one row of kSubPages; an unknown entry changes nothing. The checks come first, since a
// refused change must leave the pages untouched, then the pages switch, and last the new page
// loads its contents.
void CSettingDialogUnfinished::SelectSubPage(const std::string& entry) {
    const SubPageEntry* row = nullptr;
    for (const SubPageEntry& r : kSubPages)
        if (entry == r.entry)
            row = &r;
    if (row == nullptr)
        return;
    const bool system = std::string(row->parent) == "Settings_System";
    if (system) {
        if (m_bBusy != 0) {
            KeepCurrentEntries();
            return;
        }
        // The privacy page is opened without checking the custom values and without clearing the
        // version-page flag.
        if (entry != "Settings_System_Privacy") {
            RestoreCustomValues(CheckCustomValues());
            WaitForWorkers();
        }
        // Update1 and Update2 belong to the version page but are in no group, so SetPagesVisible
        // would leave them showing over another system page.
        if (entry != "Settings_System_SoftwareVersion")
            for (const char* name : {"Set_System_SoftwareVersion", "Update1", "Update2"})
                Show(name, false);
    } else if (entry != "Settings_System_PageSmartCut") {
        RestoreCustomValues(CheckCustomValues());
    }
    Select(row->parent, true);
    Select(entry, true);
    // One list serves every page: an entry of another page brings its page to the front.
    const std::string parentPage = system                                           ? "Set_System"
                                   : std::string(row->parent) == "Settings_Scanner" ? "Set_Scanner"
                                                                                    : "Set_Videobooth";
    // Leaves one top-level page showing. Settings_Scanner_DPI gives parentPage "Set_Scanner", so
    // that one is shown and the other three are hidden. Set_VerSystemMsg never matches and is
    // hidden each time.
    for (const char* page : {"Set_System", "Set_Scanner", "Set_Videobooth", "Set_VerSystemMsg"})
        Show(page, parentPage == page);
    if (system)
        SetPagesVisible(m_vSystemPages, false);
    else
        SetPagesVisible(m_vScannerPages, false);
    // Comes after the group is hidden, because the wanted page is normally a member of that group.
    Show(row->page, true);
    // The markers are refreshed only when the top-level entry changes, so the comparison must come
    // before m_strTopEntry is overwritten.
    if (m_strTopEntry != row->parent)
        RefreshUnreadMarkers(row->parent);
    m_strTopEntry = row->parent;
    m_strSubEntry = entry;

    if (entry == "Settings_System_SoftwareVersion") {
        Show("Update1", true);
        Show("Update2", false);
        m_bVersionPageShown = 1;
        StartUpdateCheck();
    } else if (entry == "Settings_System_FirmwareVersion") {
        ShowFirmwarePage();
    } else if (entry == "Settings_System_LanguageSet") {
        // The position in g_vecLanguageCodes is used as the combo index, so the combo's items must
        // stand in the same order as the codes. An unknown language leaves the selection as it is.
        if (auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("Language_Combo")))
            for (size_t i = 0; i < g_vecLanguageCodes.size(); ++i)
                if (g_vecLanguageCodes[i] == g_strLanguage)
                    combo->SelectItem(static_cast<int>(i), false, false);
    } else if (entry == "Settings_System_HelpUpdate") {
        ShowEmailRow();
    } else if (entry == "Settings_Scanner_DPI") {
        // The chosen resolution is applied before the DPI page is loaded, so the page does not
        // start from the previous choice.
        ApplyChosenResolution(nullptr);
        LoadDpiPage();
    } else if (entry == "Settings_System_PDFSetting") {
        LoadPdfCombos();
    }
}

// Returns true when the sender is a navigation entry, even if nothing was opened, so that
// OnSelectChanged does not pass it on to the page handlers.
bool CSettingDialogUnfinished::OnNavigation(ui::CControlUI* sender) {
    const std::string name = sender->GetName();
    if (name == "Settings_System" || name == "Settings_Scanner" || name == "Settings_Videobooth") {
        // An entry that loses its selection reports a change too; it counts as handled, but only
        // the newly selected one opens a page.
        if (auto* option = dynamic_cast<ui::COptionUI*>(sender); option != nullptr && !option->IsSelected())
            return true;
        SelectTopLevel(name);
        return true;
    }
    // Four entry names lead to the one notice page.
    if (name == "Settings_Message" || name == "Settings_Message_sys" || name == "Settings_Message_scan" ||
        name == "Settings_Message_Video") {
        if (auto* option = dynamic_cast<ui::COptionUI*>(sender); option != nullptr && !option->IsSelected())
            return true;
        HideAllSubPages();
        for (const char* page :
             {"Set_System", "Set_Scanner", "Set_Videobooth", "Set_Videobooth_FormatAndPath"})
            Show(page, false);
        Show("Set_VerSystemMsg", true);
        Show("Set_SystemMessage", true);
        RefreshUnreadMarkers("Settings_Message");
        Select("Settings_Message", true);
        // The notice page has no sub-entry. Clearing the name keeps KeepCurrentEntries from
        // selecting an entry whose page is no longer in front.
        if (!m_strSubEntry.empty())
            Select(m_strSubEntry, false);
        m_strTopEntry = "Settings_Message";
        m_strSubEntry.clear();
        return true;
    }
    for (const SubPageEntry& r : kSubPages)
        if (name == r.entry) {
            if (auto* option = dynamic_cast<ui::COptionUI*>(sender);
                option != nullptr && !option->IsSelected())
                return true;
            SelectSubPage(name);
            return true;
        }
    return false;
}

// Only the window-init notification may come without a sender; the handlers below read pSender
// without testing it. Clicks and select-changes have their own routes, and other types go along
// the chain until one handler takes them.
void CSettingDialogUnfinished::Notify(ui::TNotifyUI& msg) {
    if (msg.pSender == nullptr && msg.sType != ui::DUI_MSGTYPE_WINDOWINIT)
        return;
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        OnWindowInit();
        return;
    }
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        OnClick(msg);
        return;
    }
    if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED) {
        OnSelectChanged(msg);
        return;
    }
    if (OnShortcutNotify(msg) || OnResolutionNotify(msg) || OnGeneralNotify(msg) || OnNoticeNotify(msg))
        return;
}

void CSettingDialogUnfinished::OnSelectChanged(ui::TNotifyUI& msg) {
    // A busy update keeps its page in front: the entry the user chose goes back.
    const std::string name = msg.pSender->GetName();
    if (OnNavigation(msg.pSender))
        return;
    // Called for every change that is not navigation and has no say in the chain: the handlers
    // after it still see the notification.
    OnExportSelectChanged(name);
    if (OnResolutionNotify(msg) || OnGeneralNotify(msg) || OnNoticeNotify(msg))
        return;
}

// The media, TIFF and PDF handlers see a click by name before it is sorted further, so they also
// receive names that are not theirs. Later branches end the click where the dialog closes or a
// handler has taken it.
void CSettingDialogUnfinished::OnClick(ui::TNotifyUI& msg) {
    const std::string name = msg.pSender->GetName();
    SelectMediaSavePath(name);
    if (name != "Tiff_is_define_path")
        OnTiffSettingsNotify(name);
    if (name != "chk_SetPageSize" && name != "PDF_is_define_path" && name != "chk_PDF_format")
        OnPdfSettingsNotify(name);
    if (name == "closebtn") {
        // The last item of the list stands for a custom size: with five items that is index 4. The
        // count is tested first because an empty list would give -1, which could equal the index
        // of "nothing selected".
        if (auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("cmbResolution"));
            combo != nullptr && combo->GetCount() > 0 && combo->GetCurSel() == combo->GetCount() - 1 &&
            IsSelected("Set_Scanner_Resolution_OtherSize")) {
            const std::string w = Text("Set_Scanner_Resolution_WidthHeight_Width");
            const std::string h = Text("Set_Scanner_Resolution_WidthHeight_Height");
            // One field still holding its placeholder is enough to refuse: the dialog stays open
            // and nothing is closed.
            if (w == TranslateText("宽度") || h == TranslateText("高度")) {
                Message("自定义宽度不能为0，请重新输入!");
                return;
            }
        }
        CloseSettingWindow();
        return;
    }
    if (name == "LanguageSetBtn") {
        OnLanguageConfirm(msg.lParam);
        return;
    }
    if (name == "shortcutReset" || name == "shortcutEmpty" || name == "shortcutSave") {
        OnShortcutButton(name);
        return;
    }
    if (OnGeneralNotify(msg) || OnResolutionNotify(msg)) {
        // The shortcut page is told of clicks other handlers have taken too, not only of those
        // that reach the end of this method.
        OnShortcutClickAnywhere(msg.pSender);
        return;
    }
    if (name == "SoftwareVersionUpdate") {
        Show("Update1", false);
        Show("Update2", true);
        // Must precede the start: the offline flow lowers the flag again inside the call, and
        // raising it afterwards would lock the navigation for good.
        m_bBusy = 1;
        if (m_pFlows)
            m_pFlows->StartSoftwareUpdate();
    } else if (name == "SoftwareVersionUpdateBreak") {
        m_bBusy = 0;
        if (m_pFlows)
            m_pFlows->StopSoftwareUpdate();
        Show("Update1", true);
        Show("Update2", false);
        CloseSettingWindow();
        return;
    } else if (name == "OnlineDetectionUpdateConfirmBtn") {
        // Only changes the controls to show the warning and the OK button. The update itself
        // starts with the click on OK or on retry, below.
        Show("OnlineDetectionUpdate", true);
        Show("OnlineDetectionUpdateTemp", false);
        Show("OnlineDetectionUpdatePromptInfo", true);
        SetText("OnlineDetectionUpdatePromptInfo",
                TranslateText("固件升级中请勿断开网络、USB线和设备电源 ，否则将造成不可预知故障！"));
        Show("OnlineDetectionUpdateSlider", false);
        Show("OnlineDetectionUpdateConfirmBtnOK", true);
        Show("OnlineDetectionUpdateRetryBtn", false);
    } else if (name == "OnlineDetectionUpdateConfirmBtnOK" || name == "OnlineDetectionUpdateRetryBtn") {
        // Prompt, slider and buttons are set before the start, because a flow that fails at once
        // writes its own prompt inside the call, and these texts would cover it.
        SetText("OnlineDetectionUpdatePromptInfo", TranslateText("固件升级中，完成后设备会自动重启。"));
        SetFirmwareSlider(0);
        Show("OnlineDetectionUpdateSlider", true);
        Show("OnlineDetectionUpdateConfirmBtnOK", false);
        Show("OnlineDetectionUpdateRetryBtn", false);
        m_bBusy = 1;
        if (m_pFlows)
            m_pFlows->StartFirmwareUpdate();
    }
    OnShortcutClickAnywhere(msg.pSender);
    OnNoticeNotify(msg);
}

// ---- helpers ----

ui::COptionUI* CSettingDialogUnfinished::Opt(const std::string& name) const {
    // Null both for a missing control and for one that is not an option, so Select ignores either
    // and IsSelected answers false.
    return dynamic_cast<ui::COptionUI*>(m_pm.FindControl(name));
}

bool CSettingDialogUnfinished::IsSelected(const std::string& name) const {
    ui::COptionUI* o = Opt(name);
    return o != nullptr && o->IsSelected();
}

void CSettingDialogUnfinished::Select(const std::string& name, bool selected, bool notify) {
    if (ui::COptionUI* o = Opt(name))
        o->Selected(selected, notify);
}

// A name the skin lacks is passed over silently, which lets the page code name controls without
// checking each skin. A mistyped name goes unnoticed for the same reason.
void CSettingDialogUnfinished::Show(const std::string& name, bool visible) {
    if (ui::CControlUI* c = m_pm.FindControl(name))
        c->SetVisible(visible);
}

void CSettingDialogUnfinished::Enable(const std::string& name, bool enabled) {
    if (ui::CControlUI* c = m_pm.FindControl(name))
        c->SetEnabled(enabled);
}

bool CSettingDialogUnfinished::IsVisible(const std::string& name) const {
    ui::CControlUI* c = m_pm.FindControl(name);
    return c != nullptr && c->IsVisible();
}

// A missing control and an empty one both give the empty string, so the result cannot tell them
// apart.
std::string CSettingDialogUnfinished::Text(const std::string& name) const {
    ui::CControlUI* c = m_pm.FindControl(name);
    return c != nullptr ? c->GetText() : std::string();
}

void CSettingDialogUnfinished::SetText(const std::string& name, const std::string& text, bool tooltip) {
    if (ui::CControlUI* c = m_pm.FindControl(name)) {
        c->SetText(text);
        if (tooltip)
            c->SetToolTip(text);
    }
}

// Translates the key itself, so callers pass the untranslated text. With owned false the message
// box gets no parent window.
void CSettingDialogUnfinished::Message(const std::string& key, int icon, bool cancel, bool owned) {
    ShowMsgDialog(owned ? GetHWND() : nullptr, TranslateText(key), "", icon, cancel ? 1 : 0, 0);
}

unsigned CSettingDialogUnfinished::Ask(const std::string& key, ui::HWND parent) {
    return ShowMsgDialog(parent, TranslateText(key), "", kMsgIconQuestion, 1, 0);
}

// Failure is logged and shown to the user but not returned, so a caller cannot tell whether the
// value reached the settings file.
void CSettingDialogUnfinished::WriteNow(const std::string& section, const std::string& key,
                                        const std::string& value) {
    if (g_ConfigIni.WriteString(section, key, value))
        return;
    g_Log.WriteError("[%s--%d]Settings write failed: %s / %s", "CSettingDialogUnfinished::WriteNow", __LINE__,
                     section.c_str(), key.c_str());
    Message("设置保存失败，请检查配置文件是否可写！");
}
