// Leafscan's main window: one object for the whole run, created after the splash and shown
// maximised. It holds the page view, the page list and the path list that mirrors it, the tool panes
// and tool-bar controls it finds once at window initialisation, the windows it opens, and the working
// state its notification handler, its message handler and its key filter share. The class is spread
// over a few files by concern: MainWindow.cpp (life, close, exit), MainWindowInit.cpp (window
// initialisation, shortcut keys, side panel), MainWindowNotify.cpp (notification dispatch, title and
// top tool bar), MainWindowMessages.cpp (custom messages and timers), MainWindowProc.cpp (window
// procedure and keys), MainWindowUtils.cpp (small operations) and MainWindowSeams.cpp (the calls
// into the windows and services outside it). The video mode, the colour-mode pane and the manual
// correction mode are objects of their own that the window owns (VideoModeController, ColourModePanel,
// ManualCorrectionController), each holding its state and seeing the window through a small host
// interface it implements (MainWindowModes.cpp).
#pragma once

#include "batch/BatchHost.h"
#include "core/Missions.h"
#include "core/PageList.h"
#include "core/PageNaming.h"
#include "core/SharedValues.h"
#include "lists/AuxTasks.h"
#include "lists/FileListLoader.h"
#include "mainwindow/ColourModePanel.h"
#include "mainwindow/ExitCleanup.h"
#include "mainwindow/ManualCorrection.h"
#include "mainwindow/SkinChangeObserver.h"
#include "mainwindow/VideoList.h"
#include "mainwindow/VideoModeController.h"
#include "scanwindow/ScanHost.h"
#include "settings/SettingsOwner.h"
#include "settings/ShortcutKeys.h"
#include "ui/WindowImplBase.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class CContainerUI;
class COptionUI;
class CSliderUI;
class CLabelUI;
} // namespace ui

namespace ui {
class CTrayIcon;
}
class CBarcodeWnd;
struct ScanFinishInfo;
struct AutoExportRequest;
class ScanPreviewWindow;
struct LocalImportJob;
class CSkinFrame;
class CFlashPopup;
class CMyDuiListviewUI;
class ImageControlEx;
class RubberBandControl;
class ImageControlEx3;
class ImageControlEx4;
class CMainTaskWindow;
class CFormulaWebWindow;

// One entry of the pushed-notice list shown in the settings dialog: title, link and read flag ("0"
// unread), then optionally the event id of its click report and its tool tip.
using NoticeEntry = std::vector<std::string>;

struct BatchToolFollowUp;

class MainWindow : public ui::WindowImplBase,
                   public ReceiverImpl<int, SkinChangedParam>,
                   public IAuxProcessMainWindow,
                   public IBatchHost,
                   public ISettingsOwner,
                   public IScanHost,
                   public IVideoModeHost,
                   public IColourModeHost,
                   public IManualCorrectionHost {
    // First member, so it outlives every window and worker the others hold.
    PageList m_pages;

public:
    // startInVideoMode: the window opens in the video mode instead of the scanner mode.
    explicit MainWindow(bool startInVideoMode = false);
    ~MainWindow() override;

    // ---- window class, skin, controls ----
    std::string GetWindowClassName() const override { return "MainWindow"; }
    std::string GetSkinFile() override { return "MainWindow.xml"; }
    // The skin folder of the user-interface language (the general one when the language has none).
    std::string GetSkinFolder() override;
    ui::CControlUI* CreateControl(const std::string& className) override;
    // The skin is built: the mandatory controls are checked before anything lays them out.
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    ui::LRESULT HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& bHandled) override;
    // Every close request: the exit question until the exit is confirmed, then the release of the
    // processing back end and the end of the program.
    ui::LRESULT OnClose(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnSize(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    // The splitter of the side menu: pressed inside "MouseArea", dragged (70 to 1000 pixels), and the
    // width stored when the button is released anywhere. A release outside the view area also ends
    // the page view's press.
    ui::LRESULT OnLButtonDown(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnMouseMove(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnLButtonUp(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    static constexpr int kMinSideMenuWidth = 70;
    static constexpr int kMaxSideMenuWidth = 1000;
    // The caption band drags the window except over buttons, options and labels.
    ui::LRESULT OnNcHitTest(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    // The wheel over the view area zooms the shown picture about the pointer when the open edit pane
    // allows it; it never reaches the view's own wheel handling.
    ui::LRESULT OnMouseWheel(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    // The shown view (the video view in the video list mode, else the page view) zoomed by 1.1 / 0.9
    // about the point (client coordinates) when it shows a picture.
    void ZoomInAt(ui::Point pt);
    void ZoomOutAt(ui::Point pt);
    // The point (client coordinates) lies inside the area the page or video view is placed in.
    bool IsPointerInViewArea(ui::Point pt);
    // Whether the wheel zooms now (video list mode with its tool bar, or an edit pane that allows it).
    bool WheelZoomApplies();
    // Before the question about a restart for a newly connected scanner: stops the list's batch adding
    // and closes the wait windows, once; list-loading notices are ignored while it is pending.
    void BeginRestartForNewDevice();
    bool IsRestartPending() const { return m_bRestartPending != 0; }
    // A newly connected scanner (WM_MAIN_DEVICE_CHANGED): prepares the restart and asks; OK restarts the
    // program through the exit's clean-up, Cancel goes on as before. A notice while the question is open or
    // the restart runs changes nothing.
    void OnDeviceChanged();
    // The last WM_SIZE said the window was minimised.
    bool IsNotedMinimised() const { return m_bMinimized != 0; }
    // The open tool-bar popup (null when none); the popup clears it when it goes.
    CSkinFrame* ToolbarPopup() const { return m_pToolbarPopup; }
    // Keeps the popup as the open one (the last opened, when two are open).
    void OpenToolbarPopup(CSkinFrame* popup);
    // From now on every new size keeps the window maximised to the work area (the start-up's window).
    void KeepMaximisedToWorkArea() { m_bKeepWorkArea = 1; }

    // Skin-change receiver (nothing in the program sends a notice).
    int Receive(SkinChangedParam param) override;
    void RemoveObserver(ObserverImpl<int, SkinChangedParam>* observer) override;
    int Respond(SkinChangedParam param, ObserverImpl<int, SkinChangedParam>* observer) override;

    // The user-interface library's final message: the window object goes with its window.
    void OnFinalMessage(ui::HWND hWnd) override;

    // ---- start-up ----
    // Creates the window as the start-up does: caption, frame style, centred, handle in g_hMainWnd,
    // shown maximised. Null (with the window object deleted) when it could not be made.
    static MainWindow* CreateAtStartup(bool startInVideoMode);
    // Restores and activates the window (the answer to a second copy of the program).
    void RaiseToFront();

    // ---- exit (closebtn, the window system's close, the smoke snapshot) ----
    void ConfirmExitWithBackgroundTasks();
    // A text recognition task waits or runs, or a recognition is busy: the program may not end now.
    static bool BackgroundTasksRunning();
    // What OK in the exit question starts: the wait window, then the clean-up work item whose
    // WM_CLOSE ends the program.
    void StartConfirmedExit();
    // Queues the work item of the confirmed exit; its WM_CLOSE ends the program.
    void QueueExitCleanup();
    bool IsExitConfirmed() const { return m_bExitUnconfirmed == 0; }

    // ---- window initialisation ----
    void OnWindowInit();
    void FindToolbarControls();
    void InitShortcutKeys();
    void ApplyShortcutKeys() override;
    void LayoutSidePanel();
    // The side menu at its stored width, its fade and splitter beside it, the list pane's edge.
    void PlaceSidePanel();
    int SideMenuWidth() const;
    static constexpr int kDefaultSideMenuWidth = 200;
    static constexpr int kTitleBarHeight = 50;
    void ShowMainTaskDialog();
    void StartMessagePushThread();
    void ReadLoginState();
    // False, with the names logged, when a control the window cannot work without is missing.
    bool CheckMandatoryControls();
    bool IsInitialised() const { return m_bInitialised != 0; }
    // False when the skin lacked a control the window cannot work without (logged by name).
    bool IsSkinComplete() const { return !m_bSkinIncomplete; }

    // ---- small operations ----
    void DisableCloseButton() override;
    void EnableCloseButton();
    void SetControlEnabled(const std::string& name, bool enable);
    void UnlockToolbar();
    int CheckFileValidityWithWndMsg(const std::string& path, const std::string& caller);
    bool CheckBatchDeleteSelection();
    bool IsPathInOcrTask(const std::string& path) const;
    static std::string GetNamePrefix(const std::string& path);
    // Appends the parts of text between the delimiters (empty ones too) to out; its size. An empty
    // delimiter empties out and gives 0.
    static int SplitString(const std::string& text, std::vector<std::string>& out,
                           const std::string& delimiter);
    // The first maxChars characters of a UTF-8 text, never cutting a character.
    static std::string CutUtf8(const std::string& text, std::size_t maxChars);
    int GetTreeNodeCount() const;
    int GetCheckedIndexes(std::vector<int>& indexes) const;
    int GetCheckedPaths(std::vector<std::string>& paths) const;
    bool IsTreeNodeChecked(int index) const;
    void ShowListTip(bool show) override;
    void LeaveEditTool();
    void ResetAdjustValues(bool contrast, bool sharpness, bool brightness);
    bool IsCursorOverImagePanel() const;
    void ClearImageView();
    void EnableEditTools(bool enable);
    void UpdateSelectCount();
    void WriteSelectCount();
    void ResetRotateControls();
    void SwitchListMode(int mode);
    void ArmRelayoutTimer(bool placeArrow) override;
    // After every load of the list: the naming of the next captures from the last page.
    void UpdateNamingState(const std::string& lastPagePath);
    // The exposure-label popup of the open scanning window; it reports to that window and deletes
    // itself. Null without a scanning window.
    CSkinFrame* ShowExpLabelOptionFrame() override;

    // ---- the current page: its selection, its view and the tool bars that follow it ----
    // Makes entry index (clamped into the list) the current page and shows it; previous loses its
    // highlight. Empties the view when the page cannot be shown.
    void SelectTreeNode(int index, int previous, CMyDuiListviewUI* list);
    // The end of every selection: the list's focus, the check counter, the scanner list redrawn and
    // the barcode option unselected.
    void FinishSelection(CMyDuiListviewUI* list);
    void ConfirmSaveChanges();
    void RefreshViewLayout(int flag);
    void SetPicShowType(int type) override;
    // ---- colour conversion of the shown page (MainWindowColorMode.cpp) ----
    // The workers of the task wait dialog, run on its thread: each converts the page the dialog was
    // started for and hands the outcome to this window's thread before it returns.
    void AuxProcess_ColorConvert_COLOR_WL() override;
    void AuxProcess_ColorConvert_CRED() override;
    void AuxProcess_ColorConvert_WHITE_PB() override;
    void AuxProcess_ColorConvert_GRAY() override;
    void AuxProcess_ColorConvert_BW() override;
    void AuxProcess_ColorConvertWithIntensity() override;
    void AuxProcess_ColorConvert_AUTO() override;
    void AuxProcess_ColorConvert_UNCHANGED() override;
    void AuxProcess_ColorConvert_PICTURE() override;
    void AuxProcess_ColorConvert_ANCI() override;
    // The manual corrections' steps: the correction mode's own (ManualCorrectionController).
    void AuxProcess_Save() override;
    void AuxProcess_SaveCutBorder() override;
    void AuxProcess_Preview() override;
    void AuxProcess_PreviewCutBorder() override;
    // ---- the manual correction mode (ManualCorrectionController; its host calls: MainWindowModes.cpp) ----
    ManualCorrectionController& ManualCorrection() { return m_manual; }
    const ManualCorrectionController& ManualCorrection() const { return m_manual; }
    ManualCorrectionControls CorrectionControls() const override;
    void SetActiveCorrectionPane(ui::CControlUI* pane) override { m_pActiveAuxPane = pane; }
    int CorrectionRecordIndex() const override { return m_sDelSel; }
    int CorrectionPageIndex() const override { return m_nCurIndex; }
    std::optional<std::string> CorrectionPagePath(int index) const override;
    void SelectCorrectedPage(int index, int previous) override;
    void RelayoutAfterCorrection() override;
    void ShowPageColourMode(int mode) override;
    IAuxProcessMainWindow& CorrectionDialogOwner() override { return *this; }
    const ui::CWindowWnd* ModalWaitWindow() const override;
    // The page view shows its picture fitted; with imported, the hint that imported pictures keep
    // their colours.
    void FitImageView(bool imported) override;
    // ---- the colour mode (the pane and the conversion: ColourModePanel; MainWindowModes.cpp) ----
    ColourModePanel& ColourMode() { return m_colour; }
    const ColourModePanel& ColourMode() const { return m_colour; }
    ImageControlEx* ColourPageView() override { return m_pImageCtrl; }
    CMyDuiListviewUI* ColourPageList() override { return m_pListPic; }
    int ColourPageIndex() const override { return m_nCurIndex; }
    void SetColourPageIndex(int index) override { m_nCurIndex = index; }
    IAuxProcessMainWindow& ColourDialogOwner() override { return *this; }
    void ResetAdjustSteps() override;
    void RelayoutAfterColourMode() override;
    bool BoxToolOpen() const override { return m_nEditMode == 1; }
    void ReplaceNamingEntries(const ImageItemInfo& record) override;
    // ---- adjustment pane and pen tools (AdjustPane.cpp) ----
    // "%d" for a step below 1, else "+%d".
    static std::string AdjustLabel(int step);
    // The three steps and their labels.
    void SetAdjustLabels(int contrast, int sharpness, int brightness);
    // Previews the three steps on the page view, kind the step that changed (1 contrast, 2 sharpness,
    // 3 stroke weight); contrast step x 10 + 100 percent, sharpness step x 40.
    void ApplyAdjustSteps(int kind);
    bool HasShownPage() const;
    // The pane's clicks: 0 not one of them, 1 the notification continues, 2 it ends. "ParameterReset"
    // puts the selected colour option in the sender's place for the click tail.
    int OnAdjustPaneClick(ui::TNotifyUI& msg);
    // "tool_fill", "tool_text", "tool_erase", "OptMove", "OptCurve"; false for another name.
    bool OnPenToolSelect(ui::TNotifyUI& msg);
    // "NoiseBrushSlider": the brush size of the page view and its preview.
    void OnNoiseBrushChanged(ui::CControlUI* sender);
    void SetDisplayMode(const std::string& optionName);
    void EnableDisplayButtons(int type, bool flag);
    // A view of that size in the middle of the area (each half by integer division); it overhangs an
    // area smaller than itself on all sides.
    static ui::Rect CenterInArea(const ui::Rect& area, ui::Size size);
    // The page view (the video view in the video mode) and the two correction views, centred in the
    // view area ("VideoPanel" in the video mode, else "imgpanel").
    void CenterPageView(ui::Size size);
    void CenterLaserLineView(ui::Size size) override;
    void CenterEdgeCurveView(ui::Size size) override;
    // The brush-size preview: 2 x size square with its round picture.
    void ShowRoundSize(int size);
    // The formula tool, hidden in the overseas edition. 0.
    int UpdateFormulaButton();
    void ShowTrayNotice(const std::string& text, const std::string& title, int timeoutMs);
    void InsertLocalImage();
    // The scanning window of one run (normal 0, re-scan 1, insert 2), modal; its pages go to the
    // end-of-scan job once it has closed.
    void StartPreview(int scanMode);
    // The naming of a normal scan: the rule's prefix and digits, the next file number (the start,
    // at least 1, raised past the last page's serial) and the following one (serial + 2, or 1 with
    // the no-serial flag when the last page has no serial).
    struct ScanNaming {
        std::string prefix;
        int digits = 0;
        std::int64_t next = 1;
        std::int64_t following = 1;
        bool noSerial = true;
    };
    static ScanNaming ComputeScanNaming(const RenameRule& rule, std::int64_t start,
                                        const std::string& lastPath);
    // The wait dialog after a scan: an insert, or more than 500 pages.
    static bool ScanEndNeedsWait(int scanMode, std::size_t pages);
    // On WM_MAIN_LOAD_FILE_LIST: the groups the end-of-scan job prepared become the window's.
    void TakeScanFinishGroups();
    void Notify_SelectChange_Batch(ui::TNotifyUI& msg);
    // Hides the tab of every batch tool that has nothing to open in this build.
    void HideBatchToolsWithoutWindow();
    // The main window's steps after a batch tool's window closed (batch/BatchTools.h).
    void ApplyBatchToolFollowUp(const BatchToolFollowUp& plan);
    ui::HWND GetBatchHostWindow() const override { return GetHWND(); }
    ui::HWND GetSettingsOwnerWindow() const override { return GetHWND(); }
    PageList& Pages() override { return m_pages; }
    void UpdateNamingGroupEntries(const std::vector<ImageItemInfo>& records) override;
    // The scanning window's host (MainWindowScan.cpp).
    ui::HWND HostWindow() const override { return GetHWND(); }
    const std::vector<CRulesAndCount>& NameGroups() const override { return m_vecNameGroups; }
    void ResetNameGroups() override;
    void ReloadFileList(const std::string& folder) override;
    bool AltF4Pending() const override { return m_bAltF4 != 0; }
    void ClearAltF4() override { m_bAltF4 = 0; }
    void OpenSettingsFromScan(ui::CWindowWnd& scanWindow) override;
    void ShowUserAccountMenu(const std::string& senderName);
    void UpdateSettingButton();
    void UpdateUserCenter();
    // The account pages (1 login, 2 registration, 3 user centre) in the user's browser; without
    // network the network-error message instead. Returns 0.
    int OpenFormulaWebWindow(int page);
    // The formula box tool on the shown page: the formula pane and up to nine boxes over the picture.
    void ShowFormulaBoxes();
    // Recognises the boxed formulas in the formula task window; false when nothing was started.
    bool StartFormulaTask();
    // Leaves the formula boxes: the box control goes, the page counts as unchanged.
    void LeaveFormulaBoxes();
    // The account panel of nobody logged in.
    void ShowLoggedOutState();
    // The "copied" flash at the top-left corner of the page view's selection band, 200 x 24 (the
    // popup deletes itself).
    CFlashPopup* ShowCopiedTip();
    void OpenSettingsDialog();
    void OpenHelpDialog();
    void OpenReportDialog(const std::string& skin, const std::string& title, const std::string& successText);
    void ShowTaskWindow();
    // ---- text recognition and the print, formula and account controls (MainWindowOcr.cpp) ----
    // The option window over the checked pages (mode 0) or the shown one (any other mode), offering
    // the export types in their order; the task is started once the window is gone.
    void ShowOcrPrompt(const std::vector<int>& exportTypes, int mode);
    // Fills the task template from the pages (in the order the page-order window gives, when asked for)
    // and hands a copy to the task window.
    void StartOcrTask(int paperWidth, int paperHeight, int mode, int showPageOrder);
    CMainTaskWindow* GetMainTaskWindow() const { return m_pMainTaskWnd.get(); }
    // Hides the controls whose windows are not in this build (logged once).
    void HideOpenersNotBuilt();
    void RemoveBoxOverlay();
    // The rotate pane's angle shown and previewed on the page view; with reset the slider goes to 0.
    void ApplyRotateAngle(int angle, bool reset = false);
    // ---- display types (DisplayTypes.cpp) ----
    // Shows the display button of the type (0 actual size "t4_121", 1 fit width "t4_lr", 2 fit height
    // "t4_ud", 3 fit the panel "t4_screen") and hides the other three; other values change nothing.
    void ShowDisplayButton(int type);
    // The user's choice of a display type: the pending edit is asked about and the tool left first.
    void ChangeDisplayType(int type);
    // ---- box tools (BoxTools.cpp) ----
    // Builds the box tool's overlay in the page view (rubber band, size label, confirm and cancel
    // buttons), all hidden; answers the rubber band.
    RubberBandControl* CreateBoxTool();
    // A page tool takes over: a pending edit asked about, the previous tool left, the rotation reset,
    // the page fitted to the panel and the tool's option selected.
    void EnterPageTool(const char* option);
    // The tool tab with only this pane of it shown.
    void ShowToolPane(ui::CControlUI* shown);
    bool OnBoxToolClick(const std::string& name);
    // A margin typed into one of the crop pane's four fields moves that side of the band.
    void UpdateEditRectFields(ui::TNotifyUI& msg);
    void FillMarginFields();
    // The box tool's size label and the layout of its confirm and cancel buttons; null before the
    // tool was first built.
    ui::CControlUI* BoxSizeLabel() const { return m_pBoxLabel; }
    ui::CControlUI* BoxButtons() const { return m_pBoxLayout; }
    // ---- page edit tools (PageEditTools.cpp) ----
    // The click handlers of the rotate pane, the quarter turns and flips, save, save-as and copy; true
    // when the name was one of them.
    bool OnPageEditToolClick(const std::string& name);
    // Saves the page view over its page (the page's scan information kept), reads it back and
    // rebuilds the entry's thumbnail; a failed save keeps the edit and shows kSaveFailedText.
    bool SaveShownPage();
    void FinishPageTool();
    static const char* const kSaveFailedText;
    // How many notices of failed saves were shown.
    int SaveFailedNotices() const { return m_nSaveFailedNotices; }
    void OnRubberBandChanged(ui::WPARAM band, ui::LPARAM eventType);
    void RunFormulaMessage(ui::UINT uMsg);
    // WM_MAIN_MESSAGE_PUSH_ANSWER: the notice flags, then the notice window when the check asks for it.
    void OnMessagePushAnswer();
    void RequestUserInformation();
    // The import of local pictures in front of the selected page (WM_MAIN_INSERT_LOCAL_IMAGE): asks for the
    // pictures and starts the worker; the names and the commit follow on WM_MISSION_DONE.
    bool IsLocalImportRunning() const;
    void CancelLocalImport();
    void OnLocalImportDone();
    // wParam of the WM_MISSION_DONE that ends an import's worker.
    static constexpr ui::WPARAM kLocalImportDone = 1435;
    // "itemselect" of the page list: the entry's page is shown.
    void OnPictureListSelect(ui::TNotifyUI& msg);
    // The batch delete window; without its module the pages are deleted behind the plain wait window.
    void RunBatchDelete(const std::vector<int>& indexes, bool renumber);

    // ---- the picture list pane and its context menu (PictureListPane.cpp, PictureListMenu.cpp) ----
    // The pane's clicks; false for a name that is not the pane's.
    bool OnPictureListPaneClick(const std::string& name);
    // "shrink" folds the batch tools, "shrinkHis" the file outputs; a second click unfolds them.
    void ToggleFoldPanel(const std::string& button);
    // A check box of the list changed ("selectchanged" of "pic_list").
    void OnPictureListChecked();
    // A right click on an entry: the entry becomes current and its context menu opens.
    void OnPictureListMenu(ui::TNotifyUI& msg);
    // The commands of the context menu and of the selection panel; false for another name.
    bool RunPictureListCommand(const std::string& name);
    // Moves the pages to the trash with the files of their records, removes their records and paths
    // and, with renumber, renames the following pages of their naming groups to close the gaps. A page
    // the trash cannot take stays. The indexes deleted, ascending; their list entries are the caller's.
    std::vector<int> DeletePages(std::vector<int> indexes, bool renumber);
    // The one way a page file goes: into the trash (toTrash), else deleted. True when it is gone.
    bool DeleteFileOrRecycle(const std::string& path, bool toTrash);
    // Removes the record from the window's naming groups and from pages; false (logged, nothing
    // removed) for an index outside the list.
    bool RemovePageRecord(std::vector<ImageItemInfo>& pages, int index);
    // Removes the entry; false for an index outside the list.
    static bool RemovePathAt(std::vector<std::string>& paths, int index);
    // The renames of a batch delete's renumbering: the path list with its list entries, and the
    // naming groups' entries.
    void RenameListedPaths(const RenamePlan& plan);
    void RenameNamingEntries(const RenamePlan& plan);
    // Deletes one page for the batch windows: the listed file (into the trash with recycle), the
    // capture and its line picture unless a spread partner shares them, the page's work files, its
    // record and path; then the page at that position is shown. A file that stays changes nothing.
    void _DelFileAndUpdate(int index, bool recycle);
    // After the paper-mode switch: the short wait dialog, then the current page shown again.
    void ConvertPageMode();
    // Removes the list entries of deleted pages, highest first, and shows the page that follows.
    void RemoveDeletedEntries(const std::vector<int>& deleted);

    // ---- the video mode (the list and playback: VideoModeController; the switch: MainWindowVideo.cpp) ----
    // Between the scanner mode (false) and the video mode (true).
    void SetVideoMode(bool on);
    VideoModeController& Video() { return m_video; }
    const VideoModeController& Video() const { return m_video; }
    IBatchHost& VideoPdfOwner() override { return *this; }
    void OpenBoothFromVideoList() override;
    void RelayoutAfterPlayback() override;
    // WM_MAIN_VIDEO_PLAY_TIME: the packet taken from the message.
    void OnVideoPlayTimeMessage();

    // ---- the keys (also called by the key filter) ----
    // The Ctrl key turns the page view into the hand tool in the box, crop and several-boxes modes.
    void ApplyCtrlHandTool(bool ctrlDown);
    // Escape closes the open scanning window as its own close button would.
    void OnEscapeKey();
    // Alt+F4 over an open scanning window: that window refuses the close it asks for.
    void OnAltF4Key();

    // ---- what the other windows, the key filter and the tests read ----
    // The page view, the laser-line and edge-curve correction views.
    ImageControlEx* PageView() const { return m_pImageCtrl; }
    ImageControlEx3* LaserLineView() const { return m_pLaserCtrl; }
    ImageControlEx4* EdgeCurveView() const { return m_pEdgeCtrl; }
    // The open scanning window; null when none.
    IScanWindow* ScanWindow() const { return m_pScanWindow; }
    // The page list's control and the path list that mirrors it.
    CMyDuiListviewUI* PageListView() const { return m_pListPic; }
    const std::vector<std::string>& PathList() const { return m_vsPathList; }
    // The index of the current page in the list (-1 none) and the path-list entry of the shown page
    // (empty when none).
    int CurrentIndex() const { return m_nCurIndex; }
    const std::string& ShownPath() const { return m_strCurPath; }
    // The open page tool: 0 none, 1 the box, 2 the crop, 3 the rotation, 15 the formula boxes.
    int EditMode() const { return m_nEditMode; }
    // The page view's display type (0 actual size, 1 fit width, 2 fit height, 3 fit the panel).
    int PicShowType() const override { return m_nPicShowType; }
    // A rotation of the shown page is being applied: the arrow keys leave the hand tool alone.
    bool IsRotateBusy() const { return m_bRotateBusy != 0; }
    // The settings button's badges: a software update, a firmware update, an unread pushed notice.
    bool HasUpdateNotice() const { return m_bUpdateNotice != 0; }
    bool HasFirmwareNotice() const { return m_bFirmwareNotice != 0; }
    bool HasMessageNotice() const { return m_bMessageNotice != 0; }
    const std::vector<NoticeEntry>& Notices() const { return m_vecNotices; }
    // The adjustment pane's three steps.
    int ContrastStep() const { return m_nContrastStep; }
    int SharpnessStep() const { return m_nSharpnessStep; }
    int BrightnessStep() const { return m_nBrightnessStep; }
    // The list's look: entries in rows (true) or as thumbnails.
    bool ListShowsRows() const { return m_bListRows != 0; }
    // The batch delete runs.
    bool IsBatchDeleting() const { return m_bBatchDeleting != 0; }
    // The window is in the video mode (the start mode until the first switch).
    bool InVideoMode() const { return m_bStartInVideoMode != 0; }
    // The plain wait window and the wait window of the end of a scan; null when none is open.
    ui::CWindowWnd* WaitWindow() const { return m_pWaitWindow.get(); }
    ui::CWindowWnd* ScanFinishWaitWindow() const { return m_pScanFinishWaitWindow.get(); }
    CBarcodeWnd* BarcodeWindow() const { return m_pBarcodeWnd.get(); }
    // The formula task window's handle while it is open, else null.
    ui::HWND FormulaTaskWindow() const { return m_hFormulaTaskWnd; }
    // The formula web window while it is open, else null.
    CFormulaWebWindow* FormulaWebWindow() const { return m_pFormulaWebWnd; }
    // Controls found at window initialisation: the panel the page views are placed in ("imgpanel"),
    // the tool tab and its crop, box and rotate panes, the rotate slider and its angle label, the
    // edge-curve correction pane.
    ui::CContainerUI* PagePanel() const { return m_pImgPanel; }
    ui::CControlUI* ToolTab() const { return m_pToolTab; }
    ui::CControlUI* CropPane() const { return m_pPaneCut; }
    ui::CControlUI* BoxPane() const { return m_pPaneFrameSelect; }
    ui::CControlUI* RotatePane() const { return m_pPaneRotate; }
    ui::CSliderUI* RotateSlider() const { return m_pRotateSlider; }
    ui::CControlUI* RotateAngleLabel() const { return m_pRotateAngleLabel; }
    ui::CControlUI* EdgeCurvePane() const { return m_pAuxPaneEdge; }
    // The scanner menu's entries and the edge-line options of the edge-curve pane.
    const std::vector<ui::CControlUI*>* ScannerMenu() const { return m_pScannerMenu; }
    const std::vector<std::string>& EdgeLineOptions() const { return m_vecEdgeLineOptions; }
    // A tool-bar control found at initialisation; null for one the skin does not have.
    ui::CControlUI* Toolbar(const std::string& name) const;

    // The list index of the shown page, the page the manual correction works on (-1 none).
    int ShownRecordIndex() const { return m_sDelSel; }

private:
    // Gives the tests the few states no operation of the window makes (mainwindow/tests/).
    friend class MainWindowTestAccess;

    int m_sDelSel = -1;

    // A restart for a newly connected scanner is being prepared or asked about.
    int m_bRestartPending = 0;
    // Set once the restart was agreed: the confirmed close starts the program anew.
    bool m_bRelaunchAfterExit = false;
    int m_bMinimized = 0;
    // The open tool-bar popup; the popup clears it when it goes.
    CSkinFrame* m_pToolbarPopup = nullptr;
    // Set by the start-up: every new size keeps the window maximised to the work area.
    int m_bKeepWorkArea = 0;
    int m_nWorkAreaTries = 0;
    std::shared_ptr<ScanFinishInfo> m_pScanFinish;
    // The box tool's overlay: its rubber band, size label and button layout.
    RubberBandControl* m_pBoxBand = nullptr;
    ui::CControlUI* m_pBoxLabel = nullptr;
    ui::CControlUI* m_pBoxLayout = nullptr;
    int m_nSaveFailedNotices = 0; // notices of failed saves shown
    ImageControlEx* m_pImageCtrl = nullptr;
    ImageControlEx3* m_pLaserCtrl = nullptr;
    ImageControlEx4* m_pEdgeCtrl = nullptr;
    IScanWindow* m_pScanWindow = nullptr;
    CMyDuiListviewUI* m_pListPic = nullptr;
    std::vector<std::string> m_vsPathList;
    int m_nCurIndex = -1;
    std::string m_strCurPath; // the path-list entry of the shown page; empty when none
    int m_nEditMode = 0;
    int m_nPicShowType = 2;
    int m_nCutOption = 0;
    int m_bRotateBusy = 0;
    int m_bUpdateNotice = 0;
    int m_bFirmwareNotice = 0;
    int m_bMessageNotice = 0;
    int m_nContrastStep = 0;
    int m_nSharpnessStep = 0;
    int m_nBrightnessStep = 0;
    unsigned char m_bListRows = 1;
    // 1 while the batch-delete runs: list menus and the page shown after a deletion wait for it.
    int m_bBatchDeleting = 0;
    int m_bInitialised = 0;
    int m_bExitUnconfirmed = 1;
    int m_bAltF4 = 0;
    int m_bStartInVideoMode = 0;
    int m_nListMode = 0; // 0 picture mode, 1 video mode
    std::vector<CRulesAndCount> m_vecNameGroups;
    std::vector<NoticeEntry> m_vecNotices;
    std::unique_ptr<IFileListLoader> m_fileListLoader;
    std::unique_ptr<ui::CWindowWnd> m_pWaitWindow;
    int m_bWaitWindowModal = 0;
    std::unique_ptr<ui::CWindowWnd> m_pScanFinishWaitWindow;
    std::unique_ptr<CBarcodeWnd> m_pBarcodeWnd;
    ui::HWND m_hFormulaTaskWnd = nullptr;
    // The formula web window while it is open (its modal loop runs in OpenFormulaWebWindow).
    CFormulaWebWindow* m_pFormulaWebWnd = nullptr;
    // The background-task window, made hidden at initialisation and kept until the window goes.
    struct TaskWindowDeleter {
        void operator()(CMainTaskWindow* window) const;
    };
    std::unique_ptr<CMainTaskWindow, TaskWindowDeleter> m_pMainTaskWnd;
    // The item count of the list when the last load began (as WM_MAIN_LOAD_FILE_LIST began it).
    int m_nItemsBeforeLoad = 0;

    // Found at window initialisation.
    ui::CContainerUI* m_pImgPanel = nullptr;
    ui::COptionUI* m_pBarcodeBtn = nullptr;
    ui::CControlUI* m_pAuxPane = nullptr;
    ui::CControlUI* m_pAuxPaneEdge = nullptr;
    ui::CControlUI* m_pAuxPane2 = nullptr;
    ui::CControlUI* m_pActiveAuxPane = nullptr;
    ui::CControlUI* m_pToolTab = nullptr;
    ui::CControlUI* m_pPaneFrameSelect = nullptr;
    ui::CControlUI* m_pPaneCut = nullptr;
    ui::CControlUI* m_pPaneRotate = nullptr;
    ui::CControlUI* m_pPaneParameter = nullptr;
    ui::CControlUI* m_pPaneFormula = nullptr;
    ui::CControlUI* m_pPaneColorMode = nullptr;
    ui::CControlUI* m_pScannerList = nullptr;
    ui::CControlUI* m_pScannerListTip = nullptr;
    ui::CSliderUI* m_pRotateSlider = nullptr;
    ui::CControlUI* m_pRotateAngleLabel = nullptr;
    ui::CControlUI* m_pExplainRect = nullptr;
    ui::CControlUI* m_pExplainCut = nullptr;
    ui::CControlUI* m_pTaskNone = nullptr;
    ui::CControlUI* m_pTaskProcess = nullptr;
    ui::CControlUI* m_pTaskComplete = nullptr;
    // "t2_L", "t2_R", "t2_LR", "t2_TB", then the nine adjustment sliders and buttons.
    std::vector<ui::CControlUI*> m_vecAdjustControls;
    std::vector<ui::CControlUI*> m_vecIntensityControls;
    const std::vector<ui::CControlUI*>* m_pScannerMenu = nullptr;
    std::vector<std::string> m_vecEdgeLineOptions;
    // FindToolbarControls, in its order; null for a control the skin does not have.
    std::map<std::string, ui::CControlUI*> m_mapToolbar;

    // The side menu's drag (the splitter comes with the frame handling).
    int m_bMenuDragging = 0;
    int m_nMenuDragX = 0;
    int m_nMenuDragWidth = 0;

private:
    // Dispatch steps of Notify.
    enum class Flow { Ends, Continues };
    void NotifyBody(ui::TNotifyUI& msg);
    Flow OnClickNotify(ui::TNotifyUI& msg);
    Flow OnSelectChangedNotify(ui::TNotifyUI& msg);
    void SelectionTail(ui::TNotifyUI& msg);
    void ClickTail(ui::TNotifyUI& msg);
    Flow OnPreviewClick();
    // The print, quick recognition and formula controls; Flow::Continues also for a name not theirs.
    bool OnOcrAndPrintClick(ui::TNotifyUI& msg, Flow& flow);
    Flow OnFormulaSelectChanged();
    Flow OnMaxRestoreClick();

    // Window procedure steps.
    bool OnKeyDownMessage(ui::WPARAM key, ui::LRESULT& result);
    void CloseBarcodeWindow();
    void ShowBarcodeWindow();

    // The picture list pane.
    void OnImportFolderClick();
    void OnBatchDeleteClick();
    void SetBatchDeleteOpen(int open) { m_bBatchDeleting = open; }
    // After pages went through a batch window: the list entry to show is picked again.
    void ShowPageAfterBatchDelete();
    void OnSelectAllClick();
    void OnSelectIndicatorClick(const std::string& name);
    void SetAllChecked(bool checked);
    // Shows one of "list_select_All", "list_select_Other" and "list_select_Null".
    void ShowSelectIndicator(const std::string& shown);
    // Checks the left (or right) halves of split spreads and clears every other check box.
    void CheckSpreadHalves(bool right);
    void OnListLookClick(bool rows);
    // The context menu's commands on the current page.
    void OnDeleteCurrentPage();
    void OnRescanCurrentPage();
    void OnInsertAtCurrentPage();
    void OnAppendAfterCurrentPage();
    void OnCurrentPageDetails();
    std::string CurrentPagePath() const;
    // After the scanning window of a command: the list remembers the current page again.
    void AfterScanCommand();

    // Custom messages.
    void OnLoadFileList();
    void OnFileListLoaded();
    void OnSelectedListItem();
    void OnStartFileListLoad();
    void OnFileListLoadDone();
    void OnRefreshAfterDelete(int index);
    void OnReloadFileList(const std::string& folder);
    void OnMoveToMainTask(ui::WPARAM wParam);
    void OnTaskAnimationTick();
    void OnTaskState(int state);
    void OnRelayoutTimer();
    void CloseWaitWindowAfterLoad();
    void SelectLoadedPage();
    void FinishWindowInit();
    // Runs the work on this window's thread after the delay, unless the window is gone by then: the
    // user-interface thread never sleeps.
    void RunLater(int ms, std::function<void()> work);

    // The video mode's list and playback, the colour-mode pane and the manual correction mode.
    VideoModeController m_video{*this, *this, m_pm};
    ColourModePanel m_colour{*this, m_pages, *this, m_pm};
    ManualCorrectionController m_manual{*this, m_pages, *this, m_pm};

    // The running import of local pictures, null when none.
    std::unique_ptr<LocalImportJob> m_pLocalImport;
    void CloseImportWaitWindow();
    void ShowSkippedNotice(const std::vector<std::string>& names);

    // The task window's flight into its icon.
    std::vector<ui::Point> m_vecAnimationPoints;
    bool m_bAnimatingTaskWindow = false;
    int m_nAnimationStepW = 0;
    int m_nAnimationStepH = 0;
    bool m_bExitQuestionOpen = false;
    bool m_bClosing = false;
    // Set by InitWindow when the skin lacks a control the window cannot work without.
    bool m_bSkinIncomplete = false;
    std::shared_ptr<MissionData> m_exitMission;
    // Expires with the object: delayed work checks it, since the window's widget may outlive it.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    // The notification-area icon record the balloon notices use.
    struct TrayIconRecord {
        ui::HWND window = nullptr;
        int id = 0;
        int flags = 0;
        ui::UINT callbackMessage = 0;
        std::string tip;
        int timeoutMs = 0;
        int balloonIcon = 0;
    } m_trayIcon;
    // The icon itself, made on the first notice; none where the desktop has no tray.
    std::unique_ptr<ui::CTrayIcon> m_pTray;
};

// The one main window, null before it is made and after it is gone (user-interface thread).
extern MainWindow* g_pMainWindow;
// Its handle is g_hMainWnd (core/SharedValues.h).

// What ends the message loop after the confirmed exit (QCoreApplication::quit); tests put their own.
std::function<void()>& MainWindowLoopEndHook();
// What starts the program anew after a restart for a new scanner (LaunchProgramAnew, once the
// single-instance name is released); tests put their own.
std::function<void()>& MainWindowRelaunchHook();
// Applies the renames of an import instead of RenameFilesViaTempNames; tests inject a
// failure here. Empty function: the real renames.
std::function<bool(const RenamePlan&)>& LocalImportRenameHook();
// Sees the scan mode (and, through the list's selection, the page) of every start of the scanning window;
// while set it stands in for the window, which is then not opened.
std::function<void(int scanMode)>& StartPreviewHook();
// Sees the scanning window before its modal loop runs (tests drive it from here).
std::function<void(ScanPreviewWindow&)>& ScanPreviewShownHook();
// How long the end of a scan waits for captures still being processed (120 s); tests shorten it.
std::chrono::milliseconds& ScanEndIdleLimit();
// Where the automatic export request of a normal scan goes (the export job); tests look at it here.
std::function<void(std::unique_ptr<AutoExportRequest>)>& AutoExportSeam();
// Starts the pushed-notice check for the main window's handle once after start-up (the online
// services' worker). Tests put their own.
std::function<void(ui::HWND mainWindow)>& MessagePushCheckStarter();
// Sees the pushed-notice window once it is built, before its modal loop (tests answer it here).
class CMsgPushWindow;
std::function<void(CMsgPushWindow&)>& MessagePushShownHook();
// Sees the report window once it is built, before its modal loop (tests answer it here).
class CSignUploadMsgDlg;
std::function<void(CSignUploadMsgDlg&)>& ReportWindowShownHook();

// Timers of the main window.
inline constexpr unsigned TIMER_MAIN_RELAYOUT = 9526;
inline constexpr unsigned TIMER_MAIN_TASK_ANIMATION = 105;
