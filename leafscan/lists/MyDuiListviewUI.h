// The page list of the main window ("pic_list"): one tree node per page file, added in slices of 20
// on the host window's timer so that long lists never block the window, with one record per page in
// list order. This body shows text rows with a check box; thumbnails are not made yet.
#pragma once

#include "ui/TreeView.h"
#include "ui/WindowWnd.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

class CMyDuiListviewUI;

// One page of the list; also what the folder loader queues and reports.
struct stu_ListItem {
    int nIndex = -1;       // position given when queued; not renumbered afterwards
    int nThumbLoaded = 0;  // a thumbnail has been applied to the node
    int nThumbPending = 0; // a thumbnail job runs for it
    std::string csPath;    // full path of the page file; never empty in a list
    CMyDuiListviewUI* pList = nullptr;
};

// A thumbnail made for one entry (posted with WM_MAIN_UPDATE_THUMBNAIL; the receiver owns it).
struct ThumbResultInfo {
    int nIndex = -1;
    std::string csItemPath;
    std::string csThumbPath;
    int nWidth = 0;
    int nHeight = 0;
    CMyDuiListviewUI* pList = nullptr;
};

// 0 while a list adds its nodes, 1 otherwise; clicks in the list and its view switches wait for it.
extern std::atomic<int> g_bFileListReady;

// The host window's timer of the slices.
inline constexpr unsigned TIMER_LIST_BATCH_ADD = 104;

class CMyDuiListviewUI : public ui::CTreeViewUI {
public:
    static constexpr int kSliceSize = 20;
    static constexpr int kManyItems = 200;
    static constexpr int kRowHeight = 32;

    CMyDuiListviewUI();
    ~CMyDuiListviewUI() override;

    std::string GetClass() const override { return "MyDuiListviewUI"; }
    void* GetInterface(std::string_view name) override;

    // Replaces the content by the paths (empty ones skipped) and starts adding their nodes.
    void AddItem2List(int viewMode, int addKind, std::vector<std::string> paths);
    void StartBatchAdd();
    // Stops a running batch add at once (silently: nothing is posted).
    void StopBatchAdd(bool wait);
    void OnBatchAddTimer();
    void FinishBatchAdd(bool silent);
    void AddListItemsRange(int from, int to);
    bool IsAdding() const { return m_bAdding != 0; }

    void RemoveAllItems();
    void RemoveItemAt(int index);
    void UpdateItemPath(const std::string& oldPath, const std::string& newPath);
    void SetItemPathAt(int index, const std::string& newPath);
    // The node of a record, or nullptr while its slice has not been added.
    ui::CTreeNodeUI* NodeOfItem(int index) const;

    // The current page's look; previousIndex -1 when none was highlighted.
    void HighlightItem(int index, int previousIndex, int insertVisible = -1);
    void UnhighlightItem(int index);
    void SwitchToListMode();
    void SwitchToThumbMode();
    int GetViewMode() const { return m_nViewMode; }
    void SetViewMode(int mode) { m_nViewMode = mode; }

    // Thumbnails are not made by this body: these keep the records' states only.
    void ResetThumbStates();
    void RefreshItemThumb(int index, bool force);
    void LoadVisibleThumbs(bool useAnchor);
    void RefreshVisibleThumbs();
    void OnScrollChanged(bool force);

    int IsLoading() const { return m_nLoading; }
    void SetLoading(int loading) { m_nLoading = loading; }
    // The entry the host means to show next (-1 none).
    int GetCurrentIndex() const { return m_nCurrentIndex; }
    void SetCurrentIndex(int index) { m_nCurrentIndex = index; }
    int GetPendingItemCount() const { return static_cast<int>(m_vecItems.size()); }
    // Set while a batch delete runs.
    bool IsBusy() const { return m_bBusy != 0; }
    void SetBusy(bool busy) { m_bBusy = busy ? 1 : 0; }

    // One record per page, in list order (the host appends the loader's records itself).
    std::vector<stu_ListItem> m_vecItems;

private:
    ui::CWindowWnd* HostWindow() const;
    void ShapeNode(ui::CTreeNodeUI* node, const std::string& path);

    int m_nViewMode = 0;
    int m_nLoading = 0;
    int m_nCurrentIndex = -1;
    int m_nHighlighted = -1;
    int m_nLastScrollPos = -1;
    std::vector<stu_ListItem> m_vecAddQueue;
    int m_nAddNext = 0;
    int m_bAdding = 0;
    int m_bAddStopRequested = 0;
    unsigned char m_bBusy = 0;
};
