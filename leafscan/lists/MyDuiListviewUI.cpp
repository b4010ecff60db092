// The page list: records, nodes added in slices, the looks of rows and tiles and the current page's
// selection panel. The thumbnails are in MyDuiListviewThumbs.cpp.
#include "lists/MyDuiListviewUI.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/PageFileOps.h"
#include "core/PathParts.h"
#include "core/Thumbnails.h"
#include "core/Translation.h"
#include "lists/ThumbTreeNode.h"
#include "pagefile/FileHelpers.h"
#include "ui/Button.h"
#include "ui/HorizontalLayout.h"
#include "ui/Label.h"
#include "ui/PaintManager.h"
#include "ui/ScrollBar.h"
#include "ui/VerticalLayout.h"

#include <algorithm>

// Shows pages as tree nodes, with a record in m_vecItems for the node at the same index.
// AddItem2List stores the records and queues a copy, from which a timer of the host window adds
// nodes slice by slice; g_bFileListReady is 0 while that runs, and FinishBatchAdd sets it back and
// tells the host. UpdateBuiltRows gives tile parts only to nodes near the visible range.
// HighlightItem puts a selection panel on the current page, and the two switch methods change
// every node's look while keeping the relative scroll position. Until a batch ends there can be
// records without a node, so lookups may give null.
std::atomic<int> g_bFileListReady{1};

namespace {

using namespace listview;

constexpr ui::ARGB kTextColour = 0xFF2B2F36;
constexpr const char* kCurrentRowImage = "file='../FileListSelectItemBK.png' corner='8,8,8,8'";
constexpr const char* kCurrentTileImage = "file='../FileListSelectItemBK2.png' corner='8,8,8,8'";

// The selection panel's buttons, in their order.
struct PanelButton {
    const char* name;
    const char* text;
    const char* tip;
};
// Both selection panels are built from this one table, so a new entry appears in both. The texts
// are dictionary keys, translated when a panel is built; a panel that is hidden and shown again
// keeps the words it was built with.
constexpr PanelButton kPanelButtons[] = {
    {"TreeNode_Delete", "删除", "彻底删除此文件"},
    {"TreeNode_ReScanning", "重扫", "重新扫描并替换当前文件"},
    {kInsertButton, "插入", "在此文件之前进行插入扫描"},
    {"TreeNode_Details", "详情", "文件详细信息"},
};
constexpr ui::ARGB kButtonText = 0xFF282E41;
constexpr ui::ARGB kButtonHotText = 0xFF686C7A;
constexpr ui::ARGB kButtonPushedText = 0xFFFF973A;

// A node's user data is the full path of its page, and the shown name is derived from it on each
// call. A new path must therefore be in the user data before a look or a panel is applied.
std::string NameOf(const ui::CControlUI* node) {
    return GetPathFileName(node->GetUserData());
}

// Accepts a null node, so callers can chain it with NodeOfItem or GetNodeAt and test only the
// final result.
ui::CControlUI* Sub(ui::CTreeNodeUI* node, const char* name) {
    return node != nullptr ? node->FindSubControl(name) : nullptr;
}

// Takes null as well, so the result of Sub can be passed straight in.
void HideIfShown(ui::CControlUI* c) {
    if (c != nullptr && c->IsVisible())
        c->SetVisible(false);
}

ui::CButtonUI* MakePanelButton(const PanelButton& b, int minWidth) {
    auto* button = new ui::CButtonUI;
    button->SetName(b.name);
    button->SetText(TranslateText(b.text));
    button->SetToolTip(TranslateText(b.tip));
    button->SetTextColor(kButtonText);
    button->SetHotTextColor(kButtonHotText);
    button->SetPushedTextColor(kButtonPushedText);
    // SetInsertVisible uses the same 25 when it restores the insert button of the tile panel;
    // change both together.
    button->SetMaxHeight(25);
    button->SetFont(0);
    button->SetAttribute("hotbkcolor", "#14000000");
    button->SetAttribute("pushedbkcolor", "#24000000");
    button->SetBorderRound({6, 6});
    button->SetMinWidth(minWidth);
    return button;
}

// The current page's panel ends at its row's right edge, however wide the list is and whether its
// scroll bar shows; it lets the pointer through to the row (and its check box) except over its
// buttons.
template <class Layout> class SpanningPanel : public Layout {
public:
    SpanningPanel() { this->SetMouseEnabled(false); }
    void SetPos(ui::Rect rc, bool needInvalidate = true) override {
        // With the row's right edge at 300 the panel ends at 296, whatever width its float
        // position asked for. If the row is narrower than the panel's left edge, std::max gives a
        // width of zero rather than a negative one. The base depends on the template parameter, so
        // its members need "this->".
        if (this->m_pParent != nullptr)
            rc.right = std::max(rc.left, this->m_pParent->GetPos().right - kMargin);
        Layout::SetPos(rc, needInvalidate);
    }
    static constexpr int kMargin = 4;
};

} // namespace

CMyDuiListviewUI::CMyDuiListviewUI() {
    // The list answers its own text requests, through GetItemText.
    SetTextCallback(this);
}

CMyDuiListviewUI::~CMyDuiListviewUI() {
    DisableThumbnails();
    m_thumbJobs->bStopThumbs = true;
    // Ends a batch that is still running: the host's timer is killed, and g_bFileListReady goes
    // back to 1 instead of staying 0 after the list is gone. The finish is silent, so no message
    // announces a loaded list.
    StopBatchAdd(true);
    // Jobs still running hold the shared state and post to the host, never to this list.
}

void* CMyDuiListviewUI::GetInterface(std::string_view name) {
    // The caller must cast the void pointer back to exactly CMyDuiListviewUI*, because a pointer
    // to one of the base classes can have a different address.
    if (name == "MyDuiListview")
        return this;
    return CTreeViewUI::GetInterface(name);
}

// Null until the list is attached to a paint manager, so callers test it.
ui::CWindowWnd* CMyDuiListviewUI::HostWindow() const {
    return m_pManager != nullptr ? m_pManager->GetWindow() : nullptr;
}

ui::HWND CMyDuiListviewUI::HostHandle() const {
    return m_pManager != nullptr ? m_pManager->GetPaintWindow() : nullptr;
}

// Gives the page's path for column 0 and an empty text for any other column or an index without a
// record. When a control is passed, the result, even an empty one, also replaces its user data.
std::string CMyDuiListviewUI::GetItemText(ui::CControlUI* control, int index, int subItem) {
    std::string text;
    if (subItem == 0 && index >= 0 && index < static_cast<int>(m_vecItems.size()))
        text = m_vecItems[static_cast<size_t>(index)].csPath;
    if (control != nullptr) {
        control->SetUserData(text);
        return control->GetUserData();
    }
    return text;
}

void CMyDuiListviewUI::DoEvent(ui::TEventUI& event) {
    // Handling the event can destroy this list. The token is taken beforehand and tested
    // afterwards, and no member may be used once it has expired.
    auto life = LifeToken();
    CTreeViewUI::DoEvent(event);
    if (life.expired())
        return;
    const bool scrollKey =
        event.Type == ui::UIEVENT_KEYDOWN &&
        (event.chKey == ui::VK_RETURN || event.chKey == ui::VK_PRIOR || event.chKey == ui::VK_NEXT ||
         event.chKey == ui::VK_END || event.chKey == ui::VK_HOME || event.chKey == ui::VK_UP ||
         event.chKey == ui::VK_DOWN);
    // These events can move the list without passing through SetScrollPos. The call costs little
    // otherwise, as OnScrollChanged returns when the position is the one it saw last.
    if (scrollKey || event.Type == ui::UIEVENT_SCROLLWHEEL || event.Type == ui::UIEVENT_BUTTONUP)
        OnScrollChanged(false);
}

void CMyDuiListviewUI::SetScrollPos(ui::Size pos) {
    CTreeViewUI::SetScrollPos(pos);
    OnScrollChanged(false);
}

void CMyDuiListviewUI::SetPos(ui::Rect rc, bool needInvalidate) {
    // The base goes first, because UpdateBuiltRows works from the new height and the new node
    // positions.
    CTreeViewUI::SetPos(rc, needInvalidate);
    UpdateBuiltRows();
}

// ---- rows near the screen ----

std::pair<int, int> CMyDuiListviewUI::RowsNearView() const {
    // Rows are of one height but the current one (taller in the row view): the screen of margin on
    // either side covers that difference. Before its first layout the list counts on a full-height
    // window.
    const int row = m_nViewMode != 0 ? kTileHeight : kRowHeight;
    const int view = GetHeight() > 0 ? GetHeight() : kUnlaidHeight;
    const int screen = view / row + 1;
    const int top = GetScrollPos().cy / row;
    // The second value is exclusive. For example, with rows of 40 in a view 400 high, scrolled to
    // 800, screen is 11 and top is 20: the range runs from 20 - 11 - 1 = 8 to 20 + 22 + 2 = 44,
    // cut off at the number of rows.
    return {std::max(0, top - screen - 1), std::min(GetCount(), top + 2 * screen + 2)};
}

// Looks at every node rather than at the built range, since that range can include rows that have
// no parts.
int CMyDuiListviewUI::CountBuiltTiles() const {
    int built = 0;
    for (int i = 0; i < GetCount(); ++i)
        if (Sub(GetNodeAt(i), kThumbPanel) != nullptr)
            ++built;
    return built;
}

void CMyDuiListviewUI::BuildTilePartsOf(ui::CTreeNodeUI* node, int index) {
    if (node == nullptr || Sub(node, kThumbPanel) != nullptr)
        return;
    // The current tile shows its selection panel in place of its picture.
    const ui::CControlUI* current = Sub(node, kTilePanel);
    // In the row view the parts are made but stay hidden, so a later ApplyTileLook only has to
    // show them.
    BuildTileParts(node, NameOf(node), m_nViewMode != 0 && (current == nullptr || !current->IsVisible()));
    ShowThumbOf(node, index);
    // The range must include each row that has parts, because UpdateBuiltRows takes parts back
    // only from rows inside it. It may cover more than was built: starting from the empty range 0
    // to 0, building row 50 makes it 0 to 51.
    m_nBuiltFrom = std::min(m_nBuiltFrom, index);
    m_nBuiltTo = std::max(m_nBuiltTo, index + 1);
}

// Works in two steps: when the built range no longer suits the view, it drops the parts of rows
// that left the margin and adopts the new range; then it builds what is lacking. Picture paths and
// sizes live in m_vecItems, so rebuilt parts get their picture back without a new thumbnail job.
void CMyDuiListviewUI::UpdateBuiltRows() {
    const int count = GetCount();
    // The parts move in steps of a few rows, not with every scroll step: each change of them lays the
    // window out again. They stand while they still cover the rows in view and one either side.
    const int row = m_nViewMode != 0 ? kTileHeight : kRowHeight;
    const int top = GetScrollPos().cy / row;
    const int shownFrom = std::max(0, top - 1);
    // At least one row is counted even when the list has no height yet. In the example of
    // RowsNearView, top 20 shows rows 19 to 32, inside the built 8 to 44. Scrolling down a long
    // list, the parts stand until top is 33, when this value becomes 45 and passes the end of the
    // range.
    const int shownTo = std::min(count, top + std::max(GetHeight(), row) / row + 2);
    const auto [first, end] = RowsNearView();
    // A range of the other view's rows is moved too (it may be several times the size this one needs).
    const bool covered = m_nBuiltTo > m_nBuiltFrom && shownFrom >= m_nBuiltFrom && shownTo <= m_nBuiltTo &&
                         m_nBuiltTo - m_nBuiltFrom <= end - first;
    if (!covered) {
        // Rows leaving the margin give their parts back (their pictures stay in their records).
        for (int i = m_nBuiltFrom; i < std::min(m_nBuiltTo, count); ++i) {
            if (i >= first && i < end)
                continue;
            ui::CTreeNodeUI* node = GetNodeAt(i);
            if (ui::CControlUI* panel = Sub(node, kThumbPanel))
                node->GetTreeNodeHoriznotal()->Remove(panel);
        }
        // Stored only after the loop above, which needs the old range to find the rows to clear;
        // the loop below then uses the new one.
        m_nBuiltFrom = first;
        m_nBuiltTo = end;
    }
    // Rows without parts get theirs: those the range reaches now, and those a removal or a move brought
    // into view.
    for (int i = covered ? shownFrom : m_nBuiltFrom; i < std::min(covered ? shownTo : m_nBuiltTo, count);
         ++i) {
        ui::CTreeNodeUI* node = GetNodeAt(i);
        if (node == nullptr || Sub(node, kThumbPanel) != nullptr)
            continue;
        BuildTilePartsOf(node, i);
        // A row in view is placed now, so the paint that follows shows its tile where it belongs.
        if (node->GetPos().Intersects(GetPos()))
            node->SetPos(node->GetPos(), false);
    }
}

void CMyDuiListviewUI::ShowThumbOf(ui::CTreeNodeUI* node, int index) {
    ui::CControlUI* image = Sub(node, kThumbImage);
    if (image == nullptr || index < 0 || index >= static_cast<int>(m_vecItems.size()))
        return;
    const stu_ListItem& item = m_vecItems[static_cast<size_t>(index)];
    // Without a finished picture the tile stays as it is; ApplyThumbResult calls here again when
    // one arrives.
    if (item.csThumbPath.empty() || item.nThumbWidth < 1 || item.nThumbHeight < 1)
        return;
    // The picture is drawn centred in the tile's fixed box: nothing moves, so nothing but the tile is
    // laid out or painted again.
    const int w = item.nThumbWidth, h = item.nThumbHeight;
    // A picture of 77 by 110 in the box of 110 gives left 16 and top 0, so the drawn area is
    // "16,0,93,110".
    const int left = (kThumbDisplayMax - w) / 2, top = (kThumbDisplayMax - h) / 2;
    // The tag holds the picture's width above the low 16 bits and its height in them.
    image->SetTag(static_cast<std::uintptr_t>(w) << 16 | static_cast<std::uintptr_t>(h));
    image->SetBkImage("file='" + item.csThumbPath + "' dest='" + std::to_string(left) + "," +
                      std::to_string(top) + "," + std::to_string(left + w) + "," + std::to_string(top + h) +
                      "'");
}

// ---- records and the batch add ----

void CMyDuiListviewUI::AddItem2List(int viewMode, int, std::vector<std::string> paths) {
    static const char* kWhere = "CMyDuiListviewUI::AddItem2List";
    // An empty vector leaves the present list untouched, while a vector holding only empty paths
    // gets past this test and clears the list below.
    if (paths.empty()) {
        g_Log.WriteError("[%s--%d]AddItem2List: Empty image path vector", kWhere, __LINE__);
        return;
    }
    // This only writes a log entry; all the paths are still added.
    if (paths.size() > kManyItems)
        g_Log.WriteError("[%s--%d]AddItem2List: Too many items (%d), potential resource exhaustion", kWhere,
                         __LINE__, static_cast<int>(paths.size()));
    m_nViewMode = viewMode;
    // Also stops a batch that is still adding nodes, so old and new pages cannot mix.
    RemoveAllItems();
    m_vecItems.reserve(paths.size());
    int counter = 0;
    for (auto& path : paths) {
        if (path.empty()) {
            g_Log.WriteError("[%s--%d]AddItem2List: Empty path at index %d", kWhere, __LINE__, counter);
            continue;
        }
        stu_ListItem& item = m_vecItems.emplace_back();
        // The counter advances only for paths that are kept, so nIndex equals the record's
        // position: from "a", "" and "b" come records 0 and 1.
        item.nIndex = counter++;
        item.csPath = std::move(path);
        // Marks the record as belonging to this list; AppendLoadedItems skips records marked for
        // another one.
        item.pList = this;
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
    // Has to come before the copy, because stopping a running batch clears the queue.
    StopBatchAdd(true);
    try {
        // The slices read this copy, so m_nAddNext keeps its meaning when m_vecItems grows or
        // shrinks between two ticks.
        m_vecAddQueue = m_vecItems;
    } catch (const std::bad_alloc&) {
        g_Log.WriteError("[%s--%d]StartBatchAdd: Failed to copy list data", kWhere, __LINE__);
        return;
    }
    m_nAddNext = 0;
    m_bAddStopRequested = 0;
    m_bAdding = 1;
    g_bFileListReady = 0;
    // Each tick adds one slice and returns to the message loop, so the window stays responsive
    // while a long list fills.
    if (ui::CWindowWnd* host = HostWindow(); host != nullptr && host->SetTimer(TIMER_LIST_BATCH_ADD, 1))
        return;
    g_Log.WriteError("[%s--%d]StartBatchAdd: Invalid owner window", kWhere, __LINE__);
    m_vecAddQueue.clear();
    // Reached when there is no host or the timer could not be set. The flags are reset so the list
    // does not count as loading forever; the records stay, but no node is added and no message is
    // posted.
    FinishBatchAdd(true);
}

// Finishes silently whichever value is passed. Nodes that earlier slices added remain;
// RemoveAllItems is the call that also empties the list.
void CMyDuiListviewUI::StopBatchAdd(bool) {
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
    // Ignores a tick that was already on its way when the batch ended.
    if (m_bAdding == 0)
        return;
    ui::CWindowWnd* host = HostWindow();
    if (host == nullptr || m_vecAddQueue.empty()) {
        StopBatchAdd(false);
        return;
    }
    const int from = m_nAddNext;
    // With a slice of 20, for example, 45 queued pages are added as 0 to 20, 20 to 40 and 40 to
    // 45, and the third tick finishes the batch.
    const int to = std::min(from + kSliceSize, static_cast<int>(m_vecAddQueue.size()));
    AddListItemsRange(from, to);
    m_nAddNext = to;
    if (m_bAddStopRequested == 0 && to < static_cast<int>(m_vecAddQueue.size()))
        return;
    host->KillTimer(TIMER_LIST_BATCH_ADD);
    // Read before FinishBatchAdd, which resets the flag.
    const bool stopped = m_bAddStopRequested != 0;
    m_vecAddQueue.clear();
    m_nAddNext = 0;
    FinishBatchAdd(stopped);
}

// The state is reset in both cases, but only a batch that ran to its end informs the host. The
// flags change before the messages are posted, so their handlers find the list ready and may start
// another batch.
void CMyDuiListviewUI::FinishBatchAdd(bool silent) {
    g_bFileListReady = 1;
    m_bAdding = 0;
    m_bAddStopRequested = 0;
    if (silent)
        return;
    const ui::HWND host = HostHandle();
    ui::PostMessage(host, WM_MAIN_ENABLE_ADD_FILE);
    // A selection waiting for the nodes is announced once, ahead of the message that the list is
    // loaded. A silent finish returns earlier and leaves m_nLoading as it is.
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
        auto* node = new (std::nothrow) ui::CTreeNodeUI;
        if (node == nullptr) {
            g_Log.WriteError("[%s--%d]AddListItemsRange: Failed to allocate TreeNode at index %d",
                             "CMyDuiListviewUI::AddListItemsRange", __LINE__, i);
            continue;
        }
        CreateThumbTreeNode(path, node, m_nViewMode, this);
    }
}

bool CMyDuiListviewUI::AppendLoadedItem(const stu_ListItem& item) {
    if (item.csPath.empty())
        return false;
    auto* node = new ui::CTreeNodeUI;
    // Anything but 0 means the node was not taken into the list, so it is freed here. The record
    // is added only after this has succeeded, which keeps nodes and records at matching positions.
    if (CreateThumbTreeNode(item.csPath, node, m_nViewMode, this) != 0) {
        delete node;
        return false;
    }
    stu_ListItem record = item;
    // The index carried by the item is replaced by its place in this list. Its picture path and
    // size are kept, so a known picture can be shown at once, while the cleared states let the
    // next pass make a fresh one.
    record.nIndex = static_cast<int>(m_vecItems.size());
    record.nThumbLoaded = 0;
    record.nThumbPending = 0;
    record.pList = this;
    m_vecItems.push_back(std::move(record));
    return true;
}

int CMyDuiListviewUI::AppendLoadedItems(const std::vector<stu_ListItem>& items) {
    int appended = 0;
    // Items meant for another list or without a path are passed over, so the result can be smaller
    // than the number given.
    for (const stu_ListItem& item : items)
        if (item.pList == this && AppendLoadedItem(item))
            ++appended;
    return appended;
}

int CMyDuiListviewUI::IndexOfControl(const ui::CControlUI* control) const {
    // Climbs from the control to the direct child of the list that holds it, so a panel button
    // gives the index of its row. A child that is not a tree node, the list itself and a control
    // outside it all give -1.
    for (const ui::CControlUI* c = control; c != nullptr; c = c->GetParent())
        if (c->GetParent() == this)
            return const_cast<ui::CControlUI*>(c)->GetInterface("TreeNode") != nullptr ? GetItemIndex(c) : -1;
    return -1;
}

// Null is a normal answer for a valid record while a batch is running, because its node may not
// have been added yet.
ui::CTreeNodeUI* CMyDuiListviewUI::NodeOfItem(int index) const {
    return index >= 0 && index < GetCount() ? GetNodeAt(index) : nullptr;
}

void CMyDuiListviewUI::RemoveAllItems() {
    StopBatchAdd(true);
    // No real position is -1, so the next OnScrollChanged counts as a change even when the new
    // list also starts at 0.
    m_nLastScrollPos = -1;
    // The parts go with their nodes; a range left over from the old list would make
    // UpdateBuiltRows believe the new rows are covered.
    m_nBuiltFrom = m_nBuiltTo = 0;
    m_vecItems.clear();
    RemoveAll();
}

void CMyDuiListviewUI::RemoveItemAt(int index) {
    ui::CTreeNodeUI* node = NodeOfItem(index);
    if (node == nullptr)
        return;
    Remove(node);
    // The record goes from the same position as the node, so later rows still match. A thumbnail
    // job already running for a later row carries its old index, which is why ApplyThumbResult
    // compares paths before using a result.
    if (index < static_cast<int>(m_vecItems.size()))
        m_vecItems.erase(m_vecItems.begin() + index);
    RefreshVisibleThumbs();
}

void CMyDuiListviewUI::UpdateItemPath(const std::string& oldPath, const std::string& newPath) {
    if (m_vecItems.empty() || oldPath.empty() || newPath.empty())
        return;
    // Only the first exact match changes; a second entry with the same path keeps it.
    for (size_t i = 0; i < m_vecItems.size(); ++i)
        if (m_vecItems[i].csPath == oldPath) {
            SetItemPathAt(static_cast<int>(i), newPath);
            return;
        }
}

void CMyDuiListviewUI::SetItemPathAt(int index, const std::string& newPath) {
    if (index < 0 || index >= static_cast<int>(m_vecItems.size()))
        return;
    const int selected = GetCurSel();
    stu_ListItem& item = m_vecItems[static_cast<size_t>(index)];
    item.csPath = newPath;
    // Clearing both states lets the next pass start a job for the new file even while one for the
    // old file is running. The old result is then recognised by its path and dropped.
    item.nThumbLoaded = 0;
    item.nThumbPending = 0;
    ui::CTreeNodeUI* node = NodeOfItem(index);
    if (node == nullptr)
        return;
    const std::string name = GetPathFileName(newPath);
    if (ui::CHorizontalLayoutUI* row = node->GetTreeNodeHoriznotal())
        row->SetToolTip(name);
    node->SetUserData(newPath);
    ui::CControlUI* panelText = Sub(node, kRowPanelText);
    if (m_nViewMode == 0) {
        // The current row shows its name in its panel, not as the node's own text.
        if (panelText == nullptr || index != selected) {
            node->SetItemText(name);
            node->SetToolTip(name);
        }
    }
    // Each label exists only once its parts or its panel have been built. A hidden panel is
    // updated too, because HighlightItem shows it again without setting the name.
    for (ui::CControlUI* label : {Sub(node, kThumbName), panelText, Sub(node, "sub_ThumbHorSelected_TEXT")})
        if (label != nullptr) {
            label->SetText(name);
            label->SetToolTip(name);
            label->Invalidate();
        }
    // The picture stays until the next pass has made the new file's.
    node->NeedUpdate();
}

// ---- looks ----

bool CMyDuiListviewUI::CanInsertBefore(const std::string& path) {
    return EndsWithDigits(GetFileTitleOfPath(path));
}

// Sets back everything the tile look and both current looks change, so it can follow any of them.
// It does not touch the selection panels; callers hide those first.
void CMyDuiListviewUI::ApplyRowLook(ui::CTreeNodeUI* node) {
    node->SetFixedHeight(kRowHeight);
    node->SetPadding({});
    node->SetBkImage("");
    node->SetBkColor(0);
    node->SetItemText(NameOf(node));
    node->SetToolTip(NameOf(node));
    if (ui::CHorizontalLayoutUI* row = node->GetTreeNodeHoriznotal())
        row->SetInset({12, 0, 8, 0});
    if (ui::CCheckBoxUI* box = node->GetFolderButton()) {
        box->SetFixedHeight(16);
        // Centres the 16-pixel check box: a row height of 40, for instance, leaves 12 above it.
        box->SetPadding({0, (kRowHeight - 16) / 2, 4, 0});
    }
    if (ui::COptionUI* text = node->GetItemButton())
        text->SetVisible(true);
    HideIfShown(Sub(node, kThumbPanel));
}

void CMyDuiListviewUI::ApplyTileLook(ui::CTreeNodeUI* node) {
    node->SetFixedHeight(kTileHeight);
    node->SetPadding({});
    node->SetBkImage("");
    node->SetBkColor(0);
    // The name is shown by the label among the tile's parts, so the node's own text would be a
    // second copy.
    node->SetItemText("");
    if (ui::CHorizontalLayoutUI* row = node->GetTreeNodeHoriznotal())
        row->SetInset({});
    if (ui::CCheckBoxUI* box = node->GetFolderButton()) {
        box->SetFixedHeight(16);
        box->SetPadding({10, 15, 0, 0});
    }
    // A row far from the view has no parts to show; BuildTilePartsOf picks the right visibility
    // when it makes them.
    if (ui::CControlUI* panel = Sub(node, kThumbPanel))
        panel->SetVisible(true);
}

// Changes only what differs from ApplyRowLook, which must have been applied before. The name moves
// to the selection panel, and the extra height makes room for the buttons under it.
void CMyDuiListviewUI::ApplyCurrentRowLook(ui::CTreeNodeUI* node) {
    node->SetFixedHeight(kCurrentRowHeight);
    node->SetItemText("");
    node->SetBkImage(kCurrentRowImage);
    if (ui::CCheckBoxUI* box = node->GetFolderButton())
        box->SetPadding({0, 18, 4, 0});
}

void CMyDuiListviewUI::ApplyCurrentTileLook(ui::CTreeNodeUI* node) {
    node->SetFixedHeight(kTileHeight);
    node->SetItemText("");
    node->SetBkImage(kCurrentTileImage);
    if (ui::CCheckBoxUI* box = node->GetFolderButton())
        box->SetPadding({10, 15, 0, 0});
    // The selection panel shows the page beside its buttons, in place of the tile's own picture.
    HideIfShown(Sub(node, kThumbPanel));
}

ui::CControlUI* CMyDuiListviewUI::BuildThumbSelectedPanel(ui::CTreeNodeUI* node) {
    const std::string name = NameOf(node);
    auto* panel = new SpanningPanel<ui::CHorizontalLayoutUI>;
    panel->SetName(kTilePanel);
    panel->SetFloat(true);
    // The right edge is only a starting value, as SpanningPanel::SetPos replaces it with one taken
    // from the row.
    static_cast<ui::CControlUI*>(panel)->SetFloatPos({30, 0, 350, 155});
    panel->SetFixedHeight(kTileHeight);
    panel->SetMouseEnabled(false);

    auto* picture = new ui::CVerticalLayoutUI;
    picture->SetFixedWidth(123);
    picture->SetMouseEnabled(false);
    auto* frame = new ui::CContainerUI;
    frame->SetName(kThumbFrame);
    // CopyThumbToPanel fits and centres the picture for exactly 76 by 105, so the frame and that
    // method must change together.
    frame->SetFixedWidth(76);
    frame->SetFixedHeight(105);
    frame->SetPadding({24, 25, 0, 0});
    frame->SetMouseEnabled(false);
    auto* image = new ui::CLabelUI;
    image->SetName("sub_ThumbHorSelected_Image");
    image->SetToolTip(name);
    frame->Add(image);
    auto* text = new ui::CLabelUI;
    text->SetName("sub_ThumbHorSelected_TEXT");
    text->SetFixedHeight(30);
    text->SetText(name);
    text->SetToolTip(name);
    text->SetFont(1);
    text->SetTextColor(kTextColour);
    text->SetTextPadding({8, 0, 4, 0});
    text->SetTextStyle(ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_END_ELLIPSIS);
    picture->Add(frame);
    picture->Add(text);

    auto* buttons = new ui::CVerticalLayoutUI;
    buttons->SetPadding({0, 22, 0, 0});
    buttons->SetChildPadding(4);
    for (const PanelButton& b : kPanelButtons) {
        ui::CButtonUI* button = MakePanelButton(b, 0);
        button->SetFixedWidth(std::string_view(b.name) == "TreeNode_Details" ? 80 : 76);
        button->SetFixedHeight(25);
        button->SetTextStyle(ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_END_ELLIPSIS);
        button->SetTextPadding({8, 0, 4, 0});
        buttons->Add(button);
    }
    panel->Add(picture);
    panel->Add(buttons);
    // Must come before CopyThumbToPanel, which looks for the picture control through the node.
    node->Add(panel);
    // A default taken from the file name; HighlightItem can override it afterwards with a state
    // carried over from the other view.
    SetInsertVisible(panel, CanInsertBefore(node->GetUserData()), true);
    CopyThumbToPanel(node);
    return panel;
}

ui::CControlUI* CMyDuiListviewUI::BuildListSelectedPanel(ui::CTreeNodeUI* node) {
    const std::string name = NameOf(node);
    auto* panel = new SpanningPanel<ui::CVerticalLayoutUI>;
    panel->SetName(kRowPanel);
    panel->SetFloat(true);
    // From the check box's left edge: the name beside the box, the buttons below it.
    static_cast<ui::CControlUI*>(panel)->SetFloatPos({8, 0, 248, kCurrentRowHeight});
    panel->SetFixedHeight(kCurrentRowHeight);
    auto* top = new ui::CHorizontalLayoutUI;
    top->SetFixedHeight(40);
    top->SetMouseEnabled(false);
    auto* text = new ui::CLabelUI;
    text->SetName(kRowPanelText);
    text->SetFixedHeight(30);
    text->SetPadding({28, 8, 0, 0});
    text->SetText(name);
    text->SetToolTip(name);
    text->SetTextColor(kTextColour);
    text->SetTextStyle(ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_END_ELLIPSIS);
    top->Add(text);
    auto* buttons = new ui::CHorizontalLayoutUI;
    buttons->SetFixedHeight(25);
    buttons->SetPadding({0, 5, 0, 0});
    buttons->SetChildPadding(2);
    for (const PanelButton& b : kPanelButtons) {
        ui::CButtonUI* button = MakePanelButton(b, 0);
        button->SetTextStyle(ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
        // As wide as its text in the present language.
        button->SetAutoCalcWidth(true);
        button->SetTextPadding({6, 0, 6, 0});
        buttons->Add(button);
    }
    // An empty control without a fixed width takes up the rest of the line, so the buttons stay
    // together at the left.
    buttons->Add(new ui::CControlUI);
    panel->Add(top);
    panel->Add(buttons);
    node->Add(panel);
    SetInsertVisible(panel, CanInsertBefore(node->GetUserData()), false);
    return panel;
}

void CMyDuiListviewUI::CopyThumbToPanel(ui::CTreeNodeUI* node) {
    ui::CControlUI* small = Sub(node, "sub_ThumbHorSelected_Image");
    // Only a node whose tile panel has been built has this control, so ApplyThumbResult can call
    // here for any row.
    if (small == nullptr)
        return;
    const int index = node->GetIndex();
    const stu_ListItem* item = index >= 0 && index < static_cast<int>(m_vecItems.size())
                                   ? &m_vecItems[static_cast<size_t>(index)]
                                   : nullptr;
    if (item == nullptr || item->csThumbPath.empty() || item->nThumbWidth < 1 || item->nThumbHeight < 1) {
        // Removes the picture of an earlier file rather than showing it beside the wrong name.
        small->SetBkImage("");
        return;
    }
    // The tile's picture fitted and centred in the panel's smaller frame.
    const cv::Size fitted = FitThumbnailSize(item->nThumbWidth, item->nThumbHeight, {76, 105});
    // A picture fitted to 60 by 105 gets left 8 and top 0, so it is drawn at "8,0,68,105".
    const int left = (76 - fitted.width) / 2, top = (105 - fitted.height) / 2;
    small->SetBkImage("file='" + item->csThumbPath + "' dest='" + std::to_string(left) + "," +
                      std::to_string(top) + "," + std::to_string(left + fitted.width) + "," +
                      std::to_string(top + fitted.height) + "'");
}

// The limit follows the direction of the layout: tile buttons are stacked, so the height
// collapses, while row buttons stand side by side, so the width does. On showing, 25 is the normal
// button height and 9999 amounts to no width limit.
void CMyDuiListviewUI::SetInsertVisible(ui::CControlUI* panel, bool visible, bool tile) {
    auto* container =
        panel != nullptr ? static_cast<ui::CContainerUI*>(panel->GetInterface("Container")) : nullptr;
    ui::CControlUI* insert = container != nullptr ? container->FindSubControl(kInsertButton) : nullptr;
    if (insert == nullptr)
        return;
    // Collapsed rather than hidden, as the other buttons keep their places.
    if (tile)
        insert->SetMaxHeight(visible ? 25 : 0);
    else
        insert->SetMaxWidth(visible ? 9999 : 0);
    insert->SetVisible(visible);
}

bool CMyDuiListviewUI::IsInsertVisible(ui::CControlUI* panel) {
    auto* container =
        panel != nullptr ? static_cast<ui::CContainerUI*>(panel->GetInterface("Container")) : nullptr;
    ui::CControlUI* insert = container != nullptr ? container->FindSubControl(kInsertButton) : nullptr;
    return insert != nullptr && insert->IsVisible();
}

// Resets the previous page before dressing the new one, so both indexes may be the same; the view
// switches rely on that to renew the current page. A negative previousIndex means there is none.
// An insertVisible of 0 or 1 sets the insert button, and a negative value leaves it as the panel
// has it.
void CMyDuiListviewUI::HighlightItem(int index, int previousIndex, int insertVisible) {
    ui::CTreeNodeUI* node = NodeOfItem(index);
    if (node == nullptr)
        return;
    const bool tile = m_nViewMode != 0;
    if (previousIndex >= 0)
        if (ui::CTreeNodeUI* previous = NodeOfItem(previousIndex)) {
            HideIfShown(Sub(previous, tile ? kTilePanel : kRowPanel));
            if (tile)
                ApplyTileLook(previous);
            else
                ApplyRowLook(previous);
        }
    if (tile)
        ApplyCurrentTileLook(node);
    else
        ApplyCurrentRowLook(node);
    ui::CControlUI* panel = Sub(node, tile ? kTilePanel : kRowPanel);
    // A panel is built the first time its page becomes current in this view, then only hidden and
    // shown again.
    if (panel == nullptr)
        panel = tile ? BuildThumbSelectedPanel(node) : BuildListSelectedPanel(node);
    if (panel != nullptr) {
        if (insertVisible >= 0)
            SetInsertVisible(panel, insertVisible != 0, tile);
        panel->SetVisible(true);
    }
    SelectItem(index, false);
    NeedUpdate();
    Invalidate();
}

void CMyDuiListviewUI::UnhighlightItem() {
    // The selection must be read before it is cleared at the end, or the page's node could no
    // longer be found.
    if (ui::CTreeNodeUI* node = NodeOfItem(GetCurSel())) {
        const bool tile = m_nViewMode != 0;
        HideIfShown(Sub(node, tile ? kTilePanel : kRowPanel));
        if (tile)
            ApplyTileLook(node);
        else
            ApplyRowLook(node);
        node->NeedUpdate();
    }
    SelectItem(-1, false);
}

void CMyDuiListviewUI::SwitchToListMode() {
    if (m_nViewMode == 0)
        return;
    // Set before any look or layout, because UpdateBuiltRows and BuildTilePartsOf take the row
    // height and the visibility of the parts from it.
    m_nViewMode = 0;
    int insertState = -1;
    const int selected = GetCurSel();
    for (int i = 0; i < GetCount(); ++i) {
        ui::CTreeNodeUI* node = GetNodeAt(i);
        if (ui::CControlUI* panel = Sub(node, kTilePanel)) {
            // The state is read before the panel is hidden, since a button inside a hidden
            // container may no longer report itself as visible. It stays -1 when the current page
            // had no panel, and the new panel then keeps its own default.
            if (i == selected)
                insertState = IsInsertVisible(panel) ? 1 : 0;
            HideIfShown(panel);
        }
        ApplyRowLook(node);
    }
    // Position and range are taken before the layout and scaled to the new range after it: 500 of
    // 2000 becomes 200 when the range shrinks to 800. A list that could not scroll starts at 0.
    const int p = GetScrollPos().cy, r = GetScrollRange().cy;
    LayOutHost();
    const int range = GetScrollRange().cy;
    // The base method is called directly, so this adjustment does not run through OnScrollChanged;
    // the position is recorded by hand on the next line.
    CTreeViewUI::SetScrollPos({0, r != 0 ? static_cast<int>(p * (double(range) / r)) : 0});
    m_nLastScrollPos = GetScrollPos().cy;
    NeedUpdate();
    // Passing the same index twice first resets the row and then gives it the current look, with
    // the insert button as it was in the other view.
    if (selected >= 0)
        HighlightItem(selected, selected, insertState);
}

void CMyDuiListviewUI::SwitchToThumbMode() {
    if (m_nViewMode == 1)
        return;
    m_nViewMode = 1;
    int insertState = -1;
    const int selected = GetCurSel();
    for (int i = 0; i < GetCount(); ++i) {
        ui::CTreeNodeUI* node = GetNodeAt(i);
        if (ui::CControlUI* panel = Sub(node, kRowPanel)) {
            if (i == selected)
                insertState = IsInsertVisible(panel) ? 1 : 0;
            HideIfShown(panel);
        }
        ApplyTileLook(node);
    }
    const int p = GetScrollPos().cy, r = GetScrollRange().cy;
    // The new node heights take effect here; without it the range read next would still be that of
    // the rows.
    LayOutHost();
    const int range = GetScrollRange().cy;
    CTreeViewUI::SetScrollPos({0, r != 0 ? static_cast<int>(p * (double(range) / r)) : 0});
    NeedUpdate();
    // Forced, because tiles need their pictures even when the scaled position equals the last one
    // recorded.
    OnScrollChanged(true);
    if (selected >= 0)
        HighlightItem(selected, selected, insertState);
}

void CMyDuiListviewUI::LayOutHost() {
    // The window is laid out now when a change asked for it, so node heights and the scroll range are
    // current; a window whose layout stands is not repainted for it (a scroll repaints only the list).
    if (ui::CPaintManagerUI* pm = GetManager())
        pm->Layout();
}

void CMyDuiListviewUI::OnScrollChanged(bool force) {
    const int pos = GetScrollPos().cy;
    if (pos == m_nLastScrollPos && !force)
        return;
    // Stored before the thumbnail pass, which lays the window out: if that sets the same position
    // again, the nested call returns at the test above.
    m_nLastScrollPos = pos;
    if (m_nViewMode == 1)
        RefreshVisibleThumbs();
}

void CMyDuiListviewUI::UseThinScrollBar() {
    ui::CScrollBarUI* bar = GetVerticalScrollBar();
    // Without a vertical scroll bar nothing is set, so the call has an effect only once the list
    // has one.
    if (bar == nullptr)
        return;
    bar->SetFixedWidth(6);
    bar->SetAttribute("showbutton1", "false");
    bar->SetAttribute("showbutton2", "false");
    for (const char* state : {"bknormalimage", "bkhotimage", "bkpushedimage", "bkdisabledimage"})
        bar->SetAttribute(state, "../FileListBK.png");
    for (const char* state : {"railnormalimage", "railhotimage", "railpushedimage", "raildisabledimage"})
        bar->SetAttribute(state, "");
    for (const char* state : {"thumbnormalimage", "thumbhotimage", "thumbpushedimage", "thumbdisabledimage"})
        bar->SetAttribute(state, "../FileListThumb.png");
}
