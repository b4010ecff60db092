// The page list of the main window ("pic_list") and of the page-order window: one tree node per page
// file, shown as a text row or as a thumbnail tile. A host hands it all paths at once; the list keeps one
// record per page and adds the nodes in slices of 20 on the host's 1 ms timer, so thousands of pages
// never block the window. Thumbnails are made lazily, only for the tiles near the visible part, by
// short jobs on the two thumbnail threads, and come back to the host as WM_MAIN_UPDATE_THUMBNAIL. The
// current page gets a selection panel with the buttons Delete, Rescan, Insert and Details, whose clicks
// the host handles.
#pragma once

#include "ui/List.h"
#include "ui/TreeView.h"
#include "ui/WindowWnd.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CMyDuiListviewUI;

// One page of the list; also what the folder loader reports per entry.
struct stu_ListItem {
    int nIndex = -1;       // position given when queued; not renumbered afterwards
    int nThumbLoaded = 0;  // a thumbnail result has been applied to the node
    int nThumbPending = 0; // a thumbnail job runs for it and its result is not applied yet
    std::string csPath;    // full path of the page file; never empty in a list
    CMyDuiListviewUI* pList = nullptr;
    // The tile's picture once a job made it (0 sizes without one): kept here, as the tile's parts exist
    // only while its row is near the screen.
    std::string csThumbPath;
    int nThumbWidth = 0;
    int nThumbHeight = 0;
};

// A thumbnail job's result, posted to the host with WM_MAIN_UPDATE_THUMBNAIL; the receiver owns it.
struct ThumbResultInfo {
    int nIndex = -1;
    std::string csSrcPath;   // the page file the job was given
    std::string csThumbPath; // the small picture written; empty when the job failed or gave up
    int nWidth = 0;          // display size, 1..110 each; 0 with an empty picture path
    int nHeight = 0;
    // The list the result is for: compared with the host's list, never followed (it may be gone).
    const CMyDuiListviewUI* pList = nullptr;
};

// 0 while a list adds its nodes, 1 otherwise; clicks in the list and its view switches wait for it.
extern std::atomic<int> g_bFileListReady;

// The host window's timer of the slices.
inline constexpr unsigned TIMER_LIST_BATCH_ADD = 104;

// Looks of a page node (the names of its parts are those the hosts and the thumbnail results use).
namespace listview {
inline constexpr const char* kThumbPanel = "sub_ThumbVer";
inline constexpr const char* kThumbFrame = "ImgContainer_Sel";
inline constexpr const char* kThumbColumn = "sub_Thumb_Ver";
inline constexpr const char* kThumbImage = "sub_ThumbImage";
inline constexpr const char* kThumbName = "sub_ThumbImage_NodeText";
inline constexpr const char* kRowPanel = "TreeNode_Ver_Selected";
inline constexpr const char* kRowPanelText = "TreeNode_Ver_Selected_TEXT";
inline constexpr const char* kTilePanel = "sub_ThumbHorSelected";
inline constexpr const char* kInsertButton = "TreeNode_Insert";
inline constexpr int kTileHeight = 160;
inline constexpr int kRowHeight = 32;
inline constexpr int kCurrentRowHeight = 76;
// Largest side a thumbnail is shown at.
inline constexpr int kThumbDisplayMax = 110;
// The thumbnail file a tile's picture label shows (empty without one); the label draws it centred in
// its fixed box, with the shown size in its tag (width in the high, height in the low 16 bits).
std::string ThumbFileOf(const ui::CControlUI* image);
// Builds a node's tile parts (frame, picture label and caption) showing `name`; rows keep them hidden.
ui::CControlUI* BuildTileParts(ui::CTreeNodeUI* node, const std::string& name, bool shown);
} // namespace listview

class CMyDuiListviewUI : public ui::CTreeViewUI, public ui::IListCallbackUI {
public:
    static constexpr int kSliceSize = 20;
    static constexpr int kManyItems = 200;
    // Thumbnail jobs of one list at once.
    static constexpr long kMaxThumbJobs = 2;
    // The height a list is taken to have before its first layout.
    static constexpr int kUnlaidHeight = 1080;

    CMyDuiListviewUI();
    ~CMyDuiListviewUI() override;

    std::string GetClass() const override { return "MyDuiListviewUI"; }
    void* GetInterface(std::string_view name) override;
    void DoEvent(ui::TEventUI& event) override;
    // Every scroll, by wheel, keys, bar or code, may bring tiles into view.
    void SetScrollPos(ui::Size pos) override;
    // Every layout and scroll moves the rows whose tile parts exist along with the view.
    void SetPos(ui::Rect rc, bool needInvalidate = true) override;
    std::string GetItemText(ui::CControlUI* control, int index, int subItem) override;

    // ---- records and the batch add ----
    // Replaces the content by the paths (empty ones skipped) and starts adding their nodes.
    void AddItem2List(int viewMode, int addKind, std::vector<std::string> paths);
    void StartBatchAdd();
    // Stops a running batch add at once (silently: nothing is posted). Everything runs on the host's
    // thread, so there is nothing to wait for; the flag is kept for the callers that pass it.
    void StopBatchAdd(bool wait);
    void OnBatchAddTimer();
    void FinishBatchAdd(bool silent);
    void AddListItemsRange(int from, int to);
    bool IsAdding() const { return m_bAdding != 0; }
    // An entry the folder loader delivered (WM_MAIN_FILE_LIST_ITEM): its record and its node, in the
    // current view. False when the node could not be built; the record is then not kept.
    bool AppendLoadedItem(const stu_ListItem& item);
    // A block of them, in order; entries meant for another list are passed over. The count appended.
    int AppendLoadedItems(const std::vector<stu_ListItem>& items);

    void RemoveAllItems();
    void RemoveItemAt(int index);
    // The first record of oldPath (compared exactly) takes newPath.
    void UpdateItemPath(const std::string& oldPath, const std::string& newPath);
    void SetItemPathAt(int index, const std::string& newPath);
    // The entry a control belongs to (a part of its node, as the sender of a "menu" notification of a
    // right click on it); -1 for any other control.
    int IndexOfControl(const ui::CControlUI* control) const;
    // The node of a record, or nullptr while its slice has not been added.
    ui::CTreeNodeUI* NodeOfItem(int index) const;

    // ---- rows near the screen ----
    // A row's tile parts exist only while it is on the screen or within a screen of it: a list of
    // thousands holds the controls of a few dozen rows, so walks of the window's controls, its layouts
    // and the memory of the texts drawn stay those of a short list. Rows farther away keep their node
    // (check box, name, selection) and their record, which holds the tile's picture.
    // The rows [first, end) whose tile parts should exist for the present scroll position.
    std::pair<int, int> RowsNearView() const;
    // Nodes that hold their tile parts now.
    int CountBuiltTiles() const;
    // Builds the tile parts of a node that has none (the node at `index` of this list).
    void BuildTilePartsOf(ui::CTreeNodeUI* node, int index);

    // ---- looks ----
    // The current page's look; previousIndex -1 when none was highlighted. insertVisible -1 leaves the
    // Insert button as it is, 0 hides it, 1 shows it.
    void HighlightItem(int index, int previousIndex, int insertVisible = -1);
    void UnhighlightItem();
    void SwitchToListMode();
    void SwitchToThumbMode();
    int GetViewMode() const { return m_nViewMode; }
    void SetViewMode(int mode) { m_nViewMode = mode; }
    // The plain looks of a node in either view (also of a node being built).
    void ApplyRowLook(ui::CTreeNodeUI* node);
    void ApplyTileLook(ui::CTreeNodeUI* node);
    // Whether a page of that name offers Insert (its title ends with digits: a scanned series).
    static bool CanInsertBefore(const std::string& path);

    // ---- thumbnails ----
    void ResetThumbStates();
    // Starts a job for one entry when allowed; force makes one in the list view too (after an edit).
    void RefreshItemThumb(int index, bool force);
    // Starts jobs for the entries around the visible part.
    void LoadVisibleThumbs(bool useAnchor);
    // Lays the host out now (heights and scroll range current), then LoadVisibleThumbs(false).
    void RefreshVisibleThumbs();
    // The entries a pass considers: from three tiles above the scroll position's entry (or the anchor)
    // to thirteen after it, as [first, end).
    std::pair<int, int> ThumbPassWindow(bool useAnchor) const;
    void OnScrollChanged(bool force);
    // The host's handling of WM_MAIN_UPDATE_THUMBNAIL; the record goes with the call.
    void ApplyThumbResult(std::unique_ptr<ThumbResultInfo> result);
    // The host window closes: jobs still running post empty results.
    void DisableThumbnails();
    void SetThumbAnchor(int index) { m_nThumbAnchor = index; }
    int GetThumbAnchor() const { return m_nThumbAnchor; }
    long GetActiveThumbJobs() const;

    // The thin scroll bar of the program's page lists: 6 pixels, no arrow buttons, the list's own
    // background and thumb pictures, no rail.
    void UseThinScrollBar();

    // ---- state ----
    int IsLoading() const { return m_nLoading; }
    void SetLoading(int loading) { m_nLoading = loading; }
    // The entry the host means to show next (-1 none).
    int GetCurrentIndex() const { return m_nCurrentIndex; }
    void SetCurrentIndex(int index) { m_nCurrentIndex = index; }
    int GetPendingItemCount() const { return static_cast<int>(m_vecItems.size()); }
    // Set while a batch delete runs.
    bool IsBusy() const { return m_bBusy != 0; }
    void SetBusy(bool busy) { m_bBusy = busy ? 1 : 0; }

    // One record per page, in list order: the host appends and clears records itself (WM_MAIN_FILE_LIST_ITEM,
    // WM_MAIN_RELOAD_FILE_LIST), so records and nodes stay in the same order by every writer.
    std::vector<stu_ListItem> m_vecItems;

    // What a thumbnail job shares with its list: the job holds it, so a job that outlives the list
    // touches nothing of it.
    struct ThumbJobState {
        std::atomic<long> lActiveThumbJobs{0};
        std::atomic<bool> bStopThumbs{false};
        std::atomic<bool> bThumbsEnabled{true};
    };

private:
    ui::CWindowWnd* HostWindow() const;
    ui::HWND HostHandle() const;
    void LayOutHost();
    void ApplyCurrentRowLook(ui::CTreeNodeUI* node);
    void ApplyCurrentTileLook(ui::CTreeNodeUI* node);
    ui::CControlUI* BuildThumbSelectedPanel(ui::CTreeNodeUI* node);
    ui::CControlUI* BuildListSelectedPanel(ui::CTreeNodeUI* node);
    // The tile panel's small picture follows the tile's thumbnail.
    void CopyThumbToPanel(ui::CTreeNodeUI* node);
    static void SetInsertVisible(ui::CControlUI* panel, bool visible, bool tile);
    static bool IsInsertVisible(ui::CControlUI* panel);
    // Shows the record's picture in the node's tile parts, when it has them.
    void ShowThumbOf(ui::CTreeNodeUI* node, int index);
    void UpdateBuiltRows();

    int m_nLastScrollPos = -1;
    // The rows the last pass gave tile parts to (and those added meanwhile near the screen).
    int m_nBuiltFrom = 0;
    int m_nBuiltTo = 0;
    int m_nViewMode = 0;
    int m_nLoading = 0;
    int m_nThumbAnchor = -1;
    int m_nCurrentIndex = -1;
    std::vector<stu_ListItem> m_vecAddQueue;
    int m_nAddNext = 0;
    int m_bAdding = 0;
    int m_bAddStopRequested = 0;
    unsigned char m_bBusy = 0;
    std::shared_ptr<ThumbJobState> m_thumbJobs = std::make_shared<ThumbJobState>();
};
