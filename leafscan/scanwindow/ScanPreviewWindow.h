// The scanning window: the live view with its scan styles, colour modes and capture options, the
// road of each capture from the still to the processing queue, the captured pages with their
// processing state, and the storage folder with the favourite folders. The class is spread over
// files by concern: ScanPreviewWindow.cpp (life, layout, locks, wait dialog), ScanPreviewCapture.cpp
// (captures and page names), ScanPreviewMessages.cpp (custom messages), ScanPreviewNotify.cpp
// (notifications) and ScanPreviewFolders.cpp (storage and favourite folders).
#pragma once

#include "core/PageList.h"
#include "core/PageNaming.h"
#include "core/PageRecord.h"
#include "device/PreviewCameraControl.h"
#include "scan/PageWriteFailure.h"
#include "scanwindow/ScanHost.h"
#include "ui/WindowImplBase.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CMyDuiPreviewListUI;
class CWaitDialog;
struct CGrabberCallBackData;
namespace ui {
class COptionUI;
class CButtonUI;
class CSliderUI;
class CContainerUI;
class CListUI;
} // namespace ui

// Where ReceiveCallBack saved a capture, posted with WM_PIC_CAPTURED. Owned by the receiver.
struct CapturedFiles {
    std::string lines;   // the companion picture (work folder "lines")
    std::string sources; // the full-resolution still (work folder "sources")
    bool saved = false;  // false: a save failed, nothing was queued
};

// The exchanges of the scanning window with dialogs and the user that tests answer in place of the
// real windows. Each default opens the real window.
struct ScanPreviewDialogs {
    // The generic message box: the answer (1 OK, 2 cancel, 6 the third button).
    std::function<unsigned(ui::HWND owner, const std::string& text, int iconKind, int buttons, bool extended)>
        message;
    // The re-scan choice: 0 left page, 1 right page, 2 single page.
    std::function<int(ui::HWND owner)> rescanChoice;
    // The folder picker: the chosen folder, empty when cancelled.
    std::function<std::string(ui::HWND owner, const std::string& start)> pickFolder;
    // The naming dialog in scan mode: true on OK with its rule and start number.
    std::function<bool(ui::HWND owner, RenameRule& rule, std::int64_t& start)> renameRule;
    // The capture signal of the models with a buzzer switch.
    std::function<void()> beep;
    // The generic message box with a text already in the UI language (it is not looked up again):
    // the answer as for message.
    std::function<unsigned(ui::HWND owner, const std::string& text, int iconKind, int buttons)> notice;
};
ScanPreviewDialogs& ScanPreviewDialogHooks();
// The hooks with the real window in place of every empty one.
ScanPreviewDialogs ResolvedScanPreviewDialogs();

// Folder comparisons of the storage folder and the favourites: trimmed, trailing "/" removed (the
// root keeps its own), lexically normal. Linux names are case-sensitive, so the comparison is exact;
// two existing folders also match when they are the same folder.
std::string NormalizeFolderPath(const std::string& path);
bool IsSameFolder(const std::string& a, const std::string& b);

class ScanPreviewWindow : public ui::WindowImplBase, public IScanPreviewWindow, public IScanWindow {
public:
    // The nine colour options in the order colour, shading, seal, grey, black and white, automatic,
    // picture, unchanged, ancient.
    static const char* const kColorOptions[9];
    static constexpr int kMaxFavorites = 20;

    // Without a host (tests) the window starts with no naming groups and tells nobody. pages: the page
    // list the scan reads its position from and the finished run goes into.
    ScanPreviewWindow(IScanHost* host, PageList& pages);
    ~ScanPreviewWindow() override;

    std::string GetWindowClassName() const override { return "ScanPreviewWindow"; }
    std::string GetSkinFile() override { return "MainWindowScannerPreview.xml"; }
    ui::CControlUI* CreateControl(const std::string& className) override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    ui::LRESULT HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& bHandled) override;
    ui::LRESULT OnCreate(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnClose(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnSize(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnKeyDown(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnMouseWheel(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    void OnFinalMessage(ui::HWND hWnd) override;

    // IScanPreviewWindow
    int GetPhoto() override;
    ui::CControlUI* FindControl(const std::string& name) const override;
    // IScanWindow
    ui::HWND GetScanWindowHandle() const override { return GetHWND(); }
    void SimulateClose() override;

    // ---- window (ScanPreviewWindow.cpp) ----
    void CreatePreviewControl();
    // Sizes the live view to the largest 4:3 area of "previewHor" (again after every resize).
    void FitPreviewArea();
    void InitScanPreviewWindowControlPos();
    void ApplyShortcutKeys();
    void LockScanControls(bool lock);
    void FreshSynInfo(bool flag);
    void EnableGetPhoto(bool on);
    void UpdateCountLabels();
    void ShowFrameSelection();
    void HideFrameSelection();
    int IsProcessIdle() const;
    void OpenWaitWindow();
    void CloseWaitWindow();
    bool IsWaitWindowOpen() const { return m_pWaitDialog != nullptr; }
    void SetScanPathInfo(const RenameRule& rule) { m_rule = rule; }
    void SetNameRuleChanged() { m_bNameRuleChanged = 1; }
    void SetLastFileIndex(std::int64_t index);
    void SetRescanRightPage(int flag) { m_bRescanRightPage = flag; }

    // ---- captures and names (ScanPreviewCapture.cpp) ----
    // Thread-pool work of one still: saves both pictures under new names and posts WM_SCAN_RECEIVE_IMAGE and
    // WM_PIC_CAPTURED. oldSrc and oldLines (mode 1) are deleted only once the new capture is written.
    static void ReceiveCallBack(std::unique_ptr<CGrabberCallBackData> still, int scanMode, std::string oldSrc,
                                std::string oldLines);
    // 0 written, 1 not written (nothing is left under the name).
    static int SaveFile(const std::string& path, const std::uint8_t* data, std::size_t size);
    void OnStillReceived(std::unique_ptr<CGrabberCallBackData> still);
    void OnPictureCaptured(std::unique_ptr<CapturedFiles> files);
    void Msg_9528(const std::string& sources, const std::string& lines, const std::int32_t rect[4],
                  const KpPageCorners& geometry);
    // Steps 1 and 4 to 7 of Msg_9528 for a record made already: counted, queued, its places shown. A
    // kept capture goes through here again once it has a folder to go to.
    void QueueCapture(CPicProcessThread::PicData& picture, const std::string& stamp);
    std::string MakeOutputName(const std::string& timeStamp);
    // The list slots the captures of this run used so far, for the record of the next capture.
    int NextListPosition(bool secondHalf) const;
    // Mode 2: the preview list's next number and digit count from the naming groups; false when the
    // page is not found in them.
    bool ComputeInsertPosition(std::int64_t& next, int& digits) const;

    // ---- custom messages (ScanPreviewMessages.cpp) ----
    void OnGraphEvent();
    void OnPagesProcessed(const int* counts, std::unique_ptr<ImageItemInfo> item);
    void OnPageDone(int position, std::unique_ptr<ImageItemInfo> item);
    // A capture whose pages could not be written: kept, its places marked, the reason shown at once.
    void OnPagesNotWritten(std::unique_ptr<PageWriteFailure> failure);
    void OnCameraShown();
    void OnExposureMode(const std::string& option);
    int CountFinishedSyntheses() const;

    // ---- notifications (ScanPreviewNotify.cpp) ----
    void OnWindowInit();
    void OnClick(ui::TNotifyUI& msg);
    void OnSelectChanged(ui::TNotifyUI& msg);
    // Style change to S (1 book, 2 single, 3 source, 4 synthesis, 5 area); false when S is active.
    bool ChangeScanStyle(int style);
    void ClosePath();
    void OnNameSetting();
    // Whether the sample name of a naming rule collides with a numbered group of the list.
    static bool NamingConflicts(const RenameRule& rule, const std::vector<CRulesAndCount>& groups);
    void UpdateTutorial();

    // ---- folders (ScanPreviewFolders.cpp) ----
    static std::string MakeRunFolder(const std::string& base);
    static void EnsureScanFolder(const std::string& folder);
    int ChangeStorageFolder(const std::string& folder, bool ask);
    void SwitchScanFolder(const std::string& folder);
    void PickStorageFolder();
    void LoadFavoritePaths();
    void SaveFavoritePaths();
    bool ValidateFavoritePaths();
    int AddFavoritePath(const std::string& folder);
    void SetSelectedFavorite(const std::string& folder);
    bool IsFavoriteInUse(const std::string& folder) const;
    void ShowFavoritePopup();
    void HideFavoritePopup();
    void BuildFavoritePopup();
    void PlaceFavoritePopup();
    void AddFavoriteItem(int index);
    void PrepareRunFolder();
    void CleanUpRunFolder();
    // The captures kept after a failed write go through the pipeline again, into the scan folder.
    void SaveUnsavedCaptures();
    // Moves a capture's two work files where no clearing of the work folders reaches them.
    void KeepCaptureFiles(PageWriteFailure& capture);
    // The storage folder control shows where the pages go, and what kept them from going there.
    void ShowStorageFolder();

    // ---- state the tests and the main window read ----
    PreviewCameraControl* GetPreview() const { return m_pPreview; }
    CMyDuiPreviewListUI* GetPreviewList() const { return m_pPreviewList; }
    const std::vector<ImageItemInfo>& GetPageRecords() const { return m_vecPages; }
    const std::vector<CRulesAndCount>& GetNameGroups() const { return m_vecNameGroups; }
    const std::vector<std::string>& GetFavorites() const { return m_vecFavorites; }
    const std::string& GetRunFolder() const { return m_strRunFolder; }
    const std::vector<int>& PageColorHistory() const { return m_vecPageColorModes; }
    const std::vector<int>& PageStyleHistory() const { return m_vecPageStyles; }
    int GetCaptureFlag() const { return m_nCaptureFlag; }
    int GetOneSide() const { return m_nOneSide; }
    void SetOneSide(int side) { m_nOneSide = side; }
    int GetRescanChoiceRecorded() const { return m_bRescanChoiceRecorded; }
    int GetPartnerIndex() const { return m_nPartnerIndex; }
    void SetPartnerIndex(int index) { m_nPartnerIndex = index; }
    std::int64_t GetPreviewNextNumber() const { return m_nPreviewNext; }
    int GetNextRowNumber() const { return m_nNextRow; }
    bool IsInitialised() const { return m_bInitialised != 0; }
    bool IsStorageSwitched() const { return m_bStorageSwitched != 0; }
    int GetTutorialClicks() const { return m_nTutorialClicks; }
    int GetMultiTarget() const { return m_bMultiTarget; }
    int GetCornerWhite() const { return m_bCornerWhite; }
    const RenameRule& GetRule() const { return m_rule; }
    std::size_t QueuedCapturesWhileChoosing() const { return m_pendingCaptures.size(); }
    const std::vector<PageWriteFailure>& UnsavedCaptures() const { return m_vecUnsaved; }
    // Per-capture history of the run: scan style, colour mode, synthesis half, one side, finger mode,
    // page break, synthesis paper and orientation.
    struct CaptureHistory {
        int style, color, secondHalf, oneSide, finger, pageBreak, paper, orientation;
    };
    const std::vector<CaptureHistory>& CaptureHistoryList() const { return m_vecCaptureHistory; }

private:
    ui::COptionUI* Option(const char* name) const;
    void SetEnabled(const char* name, bool enable);
    void ProcessCapture(const CapturedFiles& files);
    int SelectedStyle() const;
    std::string SelectedColorOption() const;
    void ApplyColorOption(const std::string& name);
    void SelectStyleByName(const std::string& name);
    void WriteSettingsOnClose();

    IScanHost* m_pHost;
    PageList& m_pages;
    std::vector<ui::COptionUI*> m_vecColorOptions; // in kColorOptions order
    ui::CListUI* m_pPicList = nullptr;
    ui::CControlUI* m_pLabelHandled = nullptr;
    ui::CControlUI* m_pLabelScanned = nullptr;
    ui::CSliderUI* m_pExposure = nullptr;
    std::unique_ptr<FrameSelectionControl> m_pFrameOverlayOwned;
    FrameSelectionControl* m_pFrameOverlay = nullptr;
    CMyDuiPreviewListUI* m_pPreviewList = nullptr;
    std::vector<CRulesAndCount> m_vecNameGroups;
    std::string m_strRunFolder;
    int m_nNextRow = 1;
    std::int64_t m_nPreviewNext = 1;
    std::vector<ImageItemInfo> m_vecPages;
    std::vector<int> m_vecPageColorModes, m_vecPageStyles;
    std::vector<CaptureHistory> m_vecCaptureHistory;
    int m_nExposure = 2000;
    int m_nCaptureFlag = 0;
    int m_nPartnerIndex = -1;
    std::string m_strPageFlagLR;
    std::uint32_t m_nPairIndex = 0;
    int m_nScanType = 0;
    std::vector<std::string> m_vecFavorites;
    std::string m_strSelectedFavorite;
    ui::CContainerUI* m_pFavoritePopup = nullptr;
    int m_bMultiTarget = 0;
    int m_bCornerWhite = 0;
    int m_bBusyPrompt = 0;
    PreviewCameraControl* m_pPreview = nullptr; // belongs to "previewContainer"
    std::unique_ptr<CWaitDialog> m_pWaitDialog;
    bool m_bRescanDialogOpen = false;
    std::deque<CapturedFiles> m_pendingCaptures;
    int m_bRescanChoiceRecorded = 0;
    int m_bBuzzerOn = 0;
    std::string m_strChosenStorage;
    int m_bChosenWasEmpty = 0;
    int m_bUnlocked = 1;
    int m_bStorageSwitched = 0;
    RenameRule m_rule;
    std::mutex m_waitLock;
    int m_nOneSide = 0;
    int m_nTutorialClicks = 0;
    int m_bSoftwareExposure = 1;
    int m_bNameRuleChanged = 0;
    std::int64_t m_nLastFileIndex = -1;
    int m_bInitialised = 0;
    int m_bRescanRightPage = 0;
    int m_nPrevColorMode = 1;
    std::string m_strStampName;                 // the time stamp kept between the two halves of a synthesis
    std::vector<PageWriteFailure> m_vecUnsaved; // captures whose pages are not written yet
    std::map<std::string, std::string> m_keptFiles; // their work files: where they were, where they are
    bool m_bStorageNoticeShown = false;             // the failure of this folder was told in a box
    bool m_bStorageNoticeOpen = false;
    bool m_bWindowInitDone = false;
};
