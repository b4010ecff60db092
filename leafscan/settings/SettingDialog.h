// The modal settings dialog: the System, Scanner, Video booth and Notices pages with their sub-pages,
// filled from the program-wide values when it opens and written back to them and to config.ini, in one
// rewrite of the file, when the user closes it.
#pragma once

#include "core/ConctrlIni.h"
#include "online/OnlineFlows.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ISettingsOwner;
namespace ui {
class COptionUI;
class CComboUI;
class CEditUI;
} // namespace ui

class CSettingDialogUnfinished : public ui::CWindowWnd,
                                 public ui::INotifyUI,
                                 public ui::IDialogBuilderCallback,
                                 public IUpdatePages {
public:
    // One pushed notice of the Notices page.
    struct __messagedate {
        std::string title; // the item's text and the key that finds the notice again
        std::string link;
        int read = 0;
        int eventId = 0;
        std::string tooltip;
    };
    using MessageList = std::vector<__messagedate>;

    CSettingDialogUnfinished(std::string skinFile, ISettingsOwner* ownerMain, ui::CWindowWnd* ownerScan);
    ~CSettingDialogUnfinished() override;

    std::string GetWindowClassName() const override { return "UISkinPickerDialog"; }
    virtual std::string GetSkinFile() { return "SettingsWindow.xml"; }
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::CControlUI* CreateControl(const std::string& className) override;

    // Opens the dialog as its openers do: created on the parent, centred, run modally. The main window
    // passes itself and its notice list (taken back afterwards), the scanning window itself (the window
    // is then top-most), the booth its main window with fromBooth. Answers the modal result; 0 when the
    // window could not be built (logged, an error shown).
    static ui::UINT Open(ui::HWND parent, ISettingsOwner* ownerMain, ui::CWindowWnd* ownerScan,
                         bool fromBooth, MessageList* notices);

    void SetMessageList(MessageList list);
    MessageList GetMessageList() const { return messages_; }
    ui::CControlUI* FindControl(const std::string& name) const;
    // Shows or hides every page of the group; answers the group's size.
    int SetPagesVisible(const std::vector<ui::CControlUI*>& group, bool visible);

    int m_nOpenedFromBooth = 0;

    // ---- pages (one file each) ----
    // Resolution and DPI.
    std::string GetDefaultResolutionText() const;
    struct ResolutionText {
        int count = 0, width = 0, height = 0;
    };
    static ResolutionText ParseResolutionText(const std::string& text);
    void ShowDefaultResolution();
    int CheckCustomValues();
    void RestoreCustomValues(int result);
    void RestoreResolutionPage();
    void RestoreDpiPage();
    void LoadDpiPage();
    // Language.
    // False when the settings could not be written: nothing is released and the dialog stays open.
    bool ChangeLanguageAndRestart();
    // Export defaults.
    bool SelectStorageFolder(std::string& folder, ui::HWND parent);
    // Write-back; answers false (dialog left open) when the settings file could not be written.
    bool CloseSettingWindow();

    bool IsBusy() const { return m_bBusy != 0; }
    int HasUnread() const { return m_nHasUnread; }

    // IUpdatePages.
    ui::HWND PagesWindow() const override { return GetHWND(); }
    bool IsVersionPageShown() const override { return m_bVersionPageShown != 0; }
    void ShowSoftwareVersion(const std::string& text, bool updateEnabled) override;
    void SetBusy(bool busy) override { m_bBusy = busy ? 1 : 0; }
    void ShowSoftwareUpdateFailed() override;
    void SetFirmwarePrompt(const std::string& text) override;
    void ShowFirmwareRetry() override;
    void SetFirmwareSlider(int percent) override;
    void FirmwareCheckEnded() override { m_nFwCheckRunning = 0; }

    // What the language restart does, in order; tests record the calls instead.
    struct RestartSteps {
        std::function<void()> releaseBackEnd; // the page-processing servers and library
        std::function<void()> releaseInstanceLock;
        std::function<void()> quitLoop;
        std::function<void()> launch; // the program file anew, no shell, no arguments
    };
    static RestartSteps& RestartHook();
    // Makes the online flows of a dialog; the default gives the real services where they are built.
    using FlowsFactory = std::function<std::unique_ptr<IOnlineFlows>(IUpdatePages&)>;
    static FlowsFactory& OnlineFlowsFactory();
    // Called by Open with the dialog before its modal loop runs; tests answer it from here.
    static std::function<void(CSettingDialogUnfinished&)>& ShownHook();
    // Opens a web link (only http and https reach it); xdg-open unless a test replaces it.
    static std::function<bool(const std::string&)>& OpenLinkHook();

    // The values of the settings pages that the program takes only after a successful write-back.
    struct Choices {
        int frequency = 0, pdfRate = 1, pageBreak = 0, cutOrder = 0;
        int videoFormat = 0, recorderFormat = 0, freezeFormat = 0;
        std::string videoPath, recorderPath, freezePath;
    };

private:
    friend class SettingsDialogTestAccess;
    ui::LRESULT OnCreate();
    void OnWindowInit();
    void InitControls();
    void OnClick(ui::TNotifyUI& msg);
    void OnSelectChanged(ui::TNotifyUI& msg);
    bool OnNavigation(ui::CControlUI* sender);
    void SelectTopLevel(const std::string& name);
    void SelectSubPage(const std::string& entry);
    void WaitForWorkers();
    void KeepCurrentEntries();
    void HideAllSubPages();

    // General pages.
    void LoadGeneralPages();
    void LoadStartupBox();
    void LoadBwType();
    void ShowEmailRow();
    bool OnGeneralNotify(ui::TNotifyUI& msg);
    void OnPageBreakClick();
    void OnLanguageConfirm(ui::LPARAM previousIndex);
    void OnEmailSend();
    // Resolution and DPI pages.
    void LoadResolutionPage();
    void TakeResolutionSnapshot();
    bool OnResolutionNotify(ui::TNotifyUI& msg);
    void OnSizeEditKillFocus(bool width);
    struct ChosenSize {
        int width = 0, height = 0;
    };
    ChosenSize ApplyChosenResolution(CConctrlIni::Batch* batch);
    void ApplyChosenDpi(CConctrlIni::Batch& batch, std::vector<std::function<void()>>& apply);
    int ModelDpi() const;
    int ThirdDpi() const;
    // Shortcut page.
    void LoadShortcutPage();
    bool OnShortcutNotify(ui::TNotifyUI& msg);
    void OnShortcutClickAnywhere(ui::CControlUI* sender);
    void OnShortcutButton(const std::string& name);
    bool SaveShortcuts();
    // Export pages.
    void LoadPdfPage();
    void LoadPdfCombos();
    void LoadTiffPage();
    void OnPdfSettingsNotify(const std::string& name);
    void OnTiffSettingsNotify(const std::string& name);
    void OnExportSelectChanged(const std::string& name);
    void SavePdfSettings(CConctrlIni::Batch& batch, std::vector<std::function<void()>>& apply);
    void SaveTiffSettings(CConctrlIni::Batch& batch, std::vector<std::function<void()>>& apply);
    // Media page.
    void LoadMediaPage();
    void SelectMediaSavePath(const std::string& name);
    void SaveMediaSettings(CConctrlIni::Batch& batch);
    // Update and notice pages.
    void ShowFirmwarePage();
    void StartUpdateCheck();
    void LoadNoticePage();
    void AddMessageItem(const __messagedate& notice);
    void RefreshUnreadMarkers(const std::string& page);
    bool OnNoticeNotify(ui::TNotifyUI& msg);
    void MarkItemRead(ui::COptionUI* item);
    ui::LRESULT OnOnlineMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam);
    // Values read back from the settings file or from globals filled from it: checked at opening.
    void ValidateLoadedValues();

    // Small control helpers (a missing control is tolerated).
    ui::COptionUI* Opt(const std::string& name) const;
    bool IsSelected(const std::string& name) const;
    void Select(const std::string& name, bool selected, bool notify = false);
    void Show(const std::string& name, bool visible);
    void Enable(const std::string& name, bool enabled);
    std::string Text(const std::string& name) const;
    void SetText(const std::string& name, const std::string& text, bool tooltip = false);
    bool IsVisible(const std::string& name) const;
    void Message(const std::string& key, int icon = 0, bool cancel = false, bool owned = true);
    unsigned Ask(const std::string& key, ui::HWND parent);
    // An immediate single-key write of the settings file, checked and reported.
    void WriteNow(const std::string& section, const std::string& key, const std::string& value);

    ISettingsOwner* m_pOwnerMain = nullptr;
    ui::CWindowWnd* m_pOwnerScan = nullptr;
    ui::CPaintManagerUI m_pm;
    std::string m_strSkinFile;
    ui::CDialogBuilder m_builder;
    std::vector<ui::CControlUI*> m_vSystemPages;
    std::vector<ui::CControlUI*> m_vScannerPages;
    // Resolution snapshot taken at opening: use-default "true", option code (99 custom), width, height.
    std::string m_strSnapDefault, m_strSnapOption, m_strSnapWidth, m_strSnapHeight;
    float m_fDownloadTotal = 0, m_fDownloadPos = 0;
    int m_bBusy = 0;
    int m_bVersionPageShown = 0;
    int m_nFwCheckRunning = 0;
    std::string m_strShortcutFocusText;
    MessageList messages_;
    std::map<std::string, ui::COptionUI*> m_mapMessageItems;
    int m_nHasUnread = 0;
    std::unique_ptr<IOnlineFlows> m_pFlows;
    // What the pages' clicks chose. The program's values take them only once the settings file holds
    // them, so a write-back that fails, or a close without one, leaves the program as it was.
    static Choices ProgramChoices();
    static void ApplyChoices(const Choices& choices);
    Choices m_choice;
    // Read from the file at opening, checked; the write-back writes them again.
    std::string m_strPdfCustomRate;
    std::string m_strCustomDpi;
    int m_nDpiOption = 2;
    // The size the resolution page shows: the configured one, or its fallback when it is out of range.
    int m_nShownWidth = 0, m_nShownHeight = 0;
    bool m_bBuilt = false;
    // The list entries of the page in front (one list serves every page).
    std::string m_strTopEntry, m_strSubEntry;
};
