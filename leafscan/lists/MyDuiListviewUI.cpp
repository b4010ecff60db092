// The page list: records, nodes added in slices, the current page's look.
#include "lists/MyDuiListviewUI.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "lists/FileHelpers.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <algorithm>

std::atomic<int> g_bFileListReady{1};

namespace {

constexpr ui::ARGB kRowColour = 0xFFFFFFFF;
constexpr ui::ARGB kCurrentRowColour = 0xFFE8F0FE;
constexpr ui::ARGB kTextColour = 0xFF2B2F36;

} // namespace

CMyDuiListviewUI::CMyDuiListviewUI() {
    SetVisibleFolderBtn(false);
}

CMyDuiListviewUI::~CMyDuiListviewUI() {
    if (m_bAdding != 0)
        if (ui::CWindowWnd* host = HostWindow())
            host->KillTimer(TIMER_LIST_BATCH_ADD);
    if (m_bAdding != 0)
        g_bFileListReady = 1;
}

void* CMyDuiListviewUI::GetInterface(std::string_view name) {
    if (name == "MyDuiListview")
        return this;
    return CTreeViewUI::GetInterface(name);
}

ui::CWindowWnd* CMyDuiListviewUI::HostWindow() const {
    return m_pManager != nullptr ? m_pManager->GetWindow() : nullptr;
}

void CMyDuiListviewUI::AddItem2List(int viewMode, int, std::vector<std::string> paths) {
    static const char* kWhere = "CMyDuiListviewUI::AddItem2List";
    if (paths.empty()) {
        g_Log.WriteError("[%s--%d]AddItem2List: Empty image path vector", kWhere, __LINE__);
        return;
    }
    if (paths.size() > kManyItems)
        g_Log.WriteError("[%s--%d]AddItem2List: Too many items (%d), potential resource exhaustion", kWhere,
                         __LINE__, static_cast<int>(paths.size()));
    m_nViewMode = viewMode;
    RemoveAllItems();
    m_vecItems.reserve(paths.size());
    int counter = 0;
    for (auto& path : paths) {
        if (path.empty()) {
            g_Log.WriteError("[%s--%d]AddItem2List: Empty path at index %d", kWhere, __LINE__, counter);
            continue;
        }
        m_vecItems.push_back({counter++, 0, 0, std::move(path), this});
    }
    if (m_vecItems.empty()) {
        g_Log.WriteError("[%s--%d]AddItem2List: No valid items to process", kWhere, __LINE__);
        return;
    }
    g_Log.WriteInfo("[%s--%d]AddItem2List: Queued %d items for batch add", kWhere, __LINE__,
                    static_cast<int>(m_vecItems.size()));
    StartBatchAdd();
}

void CMyDuiListviewUI::StartBatchAdd() {
    static const char* kWhere = "CMyDuiListviewUI::StartBatchAdd";
    if (m_vecItems.empty()) {
        g_Log.WriteError("[%s--%d]StartBatchAdd: No data to add", kWhere, __LINE__);
        return;
    }
    StopBatchAdd(true);
    m_vecAddQueue = m_vecItems;
    m_nAddNext = 0;
    m_bAddStopRequested = 0;
    m_bAdding = 1;
    g_bFileListReady = 0;
    if (ui::CWindowWnd* host = HostWindow(); host != nullptr && host->SetTimer(TIMER_LIST_BATCH_ADD, 1))
        return;
    g_Log.WriteError("[%s--%d]StartBatchAdd: Invalid owner window", kWhere, __LINE__);
    FinishBatchAdd(true);
}

void CMyDuiListviewUI::StopBatchAdd(bool) {
    // Everything runs on the host's thread: a running add stops here and now, nothing to wait for.
    if (m_bAdding == 0)
        return;
    m_bAddStopRequested = 1;
    if (ui::CWindowWnd* host = HostWindow())
        host->KillTimer(TIMER_LIST_BATCH_ADD);
    m_vecAddQueue.clear();
    m_nAddNext = 0;
    FinishBatchAdd(true);
}

void CMyDuiListviewUI::OnBatchAddTimer() {
    if (m_bAdding == 0)
        return;
    ui::CWindowWnd* host = HostWindow();
    if (host == nullptr || m_vecAddQueue.empty()) {
        StopBatchAdd(false);
        return;
    }
    const int from = m_nAddNext;
    const int to = std::min(from + kSliceSize, static_cast<int>(m_vecAddQueue.size()));
    AddListItemsRange(from, to);
    m_nAddNext = to;
    if (m_bAddStopRequested == 0 && to < static_cast<int>(m_vecAddQueue.size()))
        return;
    host->KillTimer(TIMER_LIST_BATCH_ADD);
    const bool stopped = m_bAddStopRequested != 0;
    m_vecAddQueue.clear();
    m_nAddNext = 0;
    FinishBatchAdd(stopped);
}

void CMyDuiListviewUI::FinishBatchAdd(bool silent) {
    g_bFileListReady = 1;
    m_bAdding = 0;
    m_bAddStopRequested = 0;
    if (silent)
        return;
    ui::HWND host = m_pManager != nullptr ? m_pManager->GetPaintWindow() : nullptr;
    ui::PostMessage(host, WM_MAIN_ENABLE_ADD_FILE);
    if (m_nLoading != 0) {
        m_nLoading = 0;
        ui::PostMessage(host, WM_SELECTED_LIST_ITEM);
    }
    ui::PostMessage(host, WM_MAIN_FILE_LIST_LOADED);
}

void CMyDuiListviewUI::AddListItemsRange(int from, int to) {
    for (int i = from; i < to && i < static_cast<int>(m_vecAddQueue.size()); ++i) {
        const std::string& path = m_vecAddQueue[static_cast<size_t>(i)].csPath;
        if (path.empty()) {
            g_Log.WriteError("[%s--%d]AddListItemsRange: Empty path at index %d",
                             "CMyDuiListviewUI::AddListItemsRange", __LINE__, i);
            continue;
        }
        auto* node = new ui::CTreeNodeUI;
        ShapeNode(node, path);
        Add(node);
    }
}

void CMyDuiListviewUI::ShapeNode(ui::CTreeNodeUI* node, const std::string& path) {
    const std::string name = GetPathFileName(path);
    node->SetFixedHeight(kRowHeight);
    node->SetUserData(path);
    node->SetToolTip(name);
    node->SetItemText(name);
    node->SetItemTextColor(kTextColour);
    node->SetBkColor(kRowColour);
    if (ui::CHorizontalLayoutUI* row = node->GetTreeNodeHoriznotal()) {
        row->SetToolTip(name);
        row->SetInset({12, 0, 8, 0});
        row->SetChildPadding(4);
    }
    if (ui::CCheckBoxUI* box = node->GetFolderButton()) {
        box->SetFixedHeight(16);
        box->SetPadding({0, 8, 0, 0});
    }
}

ui::CTreeNodeUI* CMyDuiListviewUI::NodeOfItem(int index) const {
    return index >= 0 && index < GetCount() ? GetNodeAt(index) : nullptr;
}

void CMyDuiListviewUI::RemoveAllItems() {
    StopBatchAdd(true);
    m_nLastScrollPos = -1;
    m_nHighlighted = -1;
    m_vecItems.clear();
    RemoveAll();
}

void CMyDuiListviewUI::RemoveItemAt(int index) {
    ui::CTreeNodeUI* node = NodeOfItem(index);
    if (node == nullptr)
        return;
    Remove(node);
    if (index < static_cast<int>(m_vecItems.size()))
        m_vecItems.erase(m_vecItems.begin() + index);
    if (m_nHighlighted == index)
        m_nHighlighted = -1;
    else if (m_nHighlighted > index)
        --m_nHighlighted;
    RefreshVisibleThumbs();
}

void CMyDuiListviewUI::UpdateItemPath(const std::string& oldPath, const std::string& newPath) {
    if (m_vecItems.empty() || oldPath.empty() || newPath.empty())
        return;
    for (size_t i = 0; i < m_vecItems.size(); ++i)
        if (m_vecItems[i].csPath == oldPath) {
            SetItemPathAt(static_cast<int>(i), newPath);
            return;
        }
}

void CMyDuiListviewUI::SetItemPathAt(int index, const std::string& newPath) {
    if (index < 0 || index >= static_cast<int>(m_vecItems.size()))
        return;
    stu_ListItem& item = m_vecItems[static_cast<size_t>(index)];
    item.csPath = newPath;
    item.nThumbLoaded = 0;
    item.nThumbPending = 0;
    if (ui::CTreeNodeUI* node = NodeOfItem(index))
        ShapeNode(node, newPath);
    if (index == m_nHighlighted)
        HighlightItem(index, -1);
}

void CMyDuiListviewUI::HighlightItem(int index, int previousIndex, int) {
    if (previousIndex >= 0 && previousIndex != index)
        UnhighlightItem(previousIndex);
    if (m_nHighlighted >= 0 && m_nHighlighted != index)
        UnhighlightItem(m_nHighlighted);
    ui::CTreeNodeUI* node = NodeOfItem(index);
    if (node == nullptr)
        return;
    node->SetBkColor(kCurrentRowColour);
    m_nHighlighted = index;
    EnsureVisible(index);
    Invalidate();
}

void CMyDuiListviewUI::UnhighlightItem(int index) {
    if (ui::CTreeNodeUI* node = NodeOfItem(index))
        node->SetBkColor(kRowColour);
    if (index == m_nHighlighted)
        m_nHighlighted = -1;
    Invalidate();
}

void CMyDuiListviewUI::SwitchToListMode() {
    m_nViewMode = 0;
}

void CMyDuiListviewUI::SwitchToThumbMode() {
    // Rows stay text rows until thumbnails are made.
    m_nViewMode = 1;
}

void CMyDuiListviewUI::ResetThumbStates() {
    for (auto& item : m_vecItems) {
        item.nThumbLoaded = 0;
        item.nThumbPending = 0;
    }
}

void CMyDuiListviewUI::RefreshItemThumb(int, bool) {}
void CMyDuiListviewUI::LoadVisibleThumbs(bool) {}
void CMyDuiListviewUI::RefreshVisibleThumbs() {}

void CMyDuiListviewUI::OnScrollChanged(bool force) {
    const int pos = GetScrollPos().cy;
    if (pos == m_nLastScrollPos && !force)
        return;
    m_nLastScrollPos = pos;
    if (m_nViewMode == 1)
        RefreshVisibleThumbs();
}
