// The page list: records and nodes in slices of 20 on the host's timer and the messages that tell the
// host when they are in, removal and renaming of entries, the current entry's panel with its Insert
// button, and the switch between rows and tiles.
#include "ListTestSupport.h"

#include "lists/ThumbTreeNode.h"
#include "ui/Button.h"

using namespace listtest;

namespace {

// Drives a real list control inside a host window and checks what reaches the nodes, the records,
// the host and the log. Most tests fill the list through AddItem2List, wait until the timer slices
// have turned the records into nodes, and then read both by the same index, which is why the two
// must stay in step. Messages to the host collect in host.posted, and log lines are read back from
// the file. Thumbnails finish on their own later, so the test that reads finished pictures lets
// the jobs settle first.
struct TreeList : ListFixture {};

// A null node gives null, so a lookup can be nested in a check. Callers that use the result
// directly still need the part to exist, and tile parts exist only for entries near the view.
ui::CControlUI* Part(ui::CTreeNodeUI* node, const char* name) {
    return node != nullptr ? node->FindSubControl(name) : nullptr;
}

// The Insert button of the node's panel is offered (visible and not collapsed).
bool InsertOffered(ui::CTreeNodeUI* node, const char* panel) {
    // The cast is unchecked, so the name must belong to a container. A missing panel stays null
    // and counts as "not offered".
    auto* p = static_cast<ui::CContainerUI*>(Part(node, panel));
    ui::CControlUI* insert = p != nullptr ? p->FindSubControl(listview::kInsertButton) : nullptr;
    return insert != nullptr && insert->IsVisible();
}

} // namespace

// The loading flag decides whether WM_SELECTED_LIST_ITEM is posted between the other two messages.
// The second case adds over the rows of the first, so it also covers an add that replaces content.
TEST_F(TreeList, RowsArriveInSlicesAndTheHostIsTold) {
    struct Case {
        int loading;
        std::vector<ui::UINT> posted;
    };
    const Case cases[] = {
        {1, {WM_MAIN_ENABLE_ADD_FILE, WM_SELECTED_LIST_ITEM, WM_MAIN_FILE_LIST_LOADED}},
        {0, {WM_MAIN_ENABLE_ADD_FILE, WM_MAIN_FILE_LIST_LOADED}},
    };
    const std::vector<std::string> paths = Pages(45);
    for (const auto& c : cases) {
        // The host only appends and counts up, so both records start afresh in each case.
        host.posted.clear();
        host.ticks = 0;
        host.list->SetLoading(c.loading);
        host.list->AddItem2List(0, 0, paths);
        // The flag drops to 0 inside the call itself. WaitForRows relies on that: it waits for the
        // flag to come back to 1.
        EXPECT_EQ(g_bFileListReady.load(), 0);
        EXPECT_EQ(host.list->GetPendingItemCount(), 45);
        // In the second case 45 nodes are in the list before the add, so 0 here also shows that
        // the old rows go at once.
        EXPECT_EQ(host.list->GetCount(), 0); // the nodes come with the timer
        WaitForRows();
        // 45 entries in slices of 20 take three ticks: 20, 20 and 5. The short last slice also
        // ends the add, with no empty tick after it.
        EXPECT_EQ(host.ticks, 3);
        EXPECT_EQ(host.list->GetCount(), 45);
        EXPECT_EQ(host.posted, c.posted);
        // The first case set this to 1 and nothing in the test sets it back: the flag holds for
        // one add only.
        EXPECT_EQ(host.list->IsLoading(), 0);
        // Entry 44 comes from the short last slice. Its text and tooltip carry the file name
        // alone, its user data the full path.
        ui::CTreeNodeUI* node = host.list->GetNodeAt(44);
        EXPECT_EQ(node->GetItemText(), "image00045.jpg");
        EXPECT_EQ(node->GetUserData(), paths[44]);
        EXPECT_EQ(node->GetToolTip(), "image00045.jpg");
        EXPECT_EQ(node->GetFolderButton()->GetName(), "pic_list")
            << "check boxes report under the list's name";
        EXPECT_EQ(host.list->GetItemText(nullptr, 44, 0), paths[44]);
        EXPECT_EQ(host.list->GetItemText(nullptr, 44, 1), "");
    }
}

// Messages are counted over the whole log of the test, which only grows, so each count has to be
// taken before a later step can log the same text again.
TEST_F(TreeList, WhatAnAddQueuesAndLogs) {
    std::vector<std::string> many = Pages(201);
    host.list->AddItem2List(0, 0, many);
    EXPECT_EQ(host.list->GetPendingItemCount(), 201) << "200 is a warning, not a limit";
    WaitForRows();
    EXPECT_EQ(Count("AddItem2List: Too many items (201), potential resource exhaustion"), 1);
    EXPECT_EQ(Count("AddItem2List: Queued 201 items for batch add"), 1);

    // Empty first and last paths: one record, numbered 0.
    host.list->AddItem2List(0, 0, {"", many[0], ""});
    WaitForRows();
    // Still 1 after the rows are in: this counts the records the list keeps, not those waiting for
    // a node.
    ASSERT_EQ(host.list->GetPendingItemCount(), 1);
    EXPECT_EQ(host.list->m_vecItems[0].nIndex, 0);
    EXPECT_EQ(host.list->m_vecItems[0].pList, host.list);
    // The counter does not advance for a skipped path: the trailing one is logged at 1.
    EXPECT_EQ(Count("AddItem2List: Empty path at index 0"), 1);
    EXPECT_EQ(Count("AddItem2List: Empty path at index 1"), 1);

    // Nothing at all: logged, and the content stays.
    host.posted.clear();
    // An empty vector and a vector of empty paths end differently: the first returns before the
    // old content is touched, the second has already dropped it.
    host.list->AddItem2List(0, 0, {});
    uit::RunUntilIdle();
    EXPECT_EQ(Count("AddItem2List: Empty image path vector"), 1);
    EXPECT_EQ(host.list->GetCount(), 1);
    // Only empty paths: the old content is gone, nothing starts.
    host.list->AddItem2List(0, 0, {"", ""});
    // Posted messages arrive only when the loop runs. Without this the check of host.posted would
    // pass even if the list had posted something.
    uit::RunUntilIdle();
    EXPECT_EQ(Count("AddItem2List: No valid items to process"), 1);
    // The record was cleared before the empty vector was added, so this covers both adds: neither
    // tells the host anything, and the ready flag must be 1 again for whoever waits on it.
    EXPECT_TRUE(host.posted.empty());
    EXPECT_EQ(g_bFileListReady.load(), 1);
}

TEST_F(TreeList, ASecondAddStopsTheFirstWithoutPostingOrWaiting) {
    const std::vector<std::string> first = Pages(500), second = Pages(30, "scan");
    host.list->AddItem2List(0, 0, first);
    // At least two slices are in and at most a few more, out of 25 needed for 500 entries, so the
    // second add really interrupts a running one.
    ASSERT_TRUE(uit::RunUntil([&] { return host.list->GetCount() >= 40; }));
    // Drops what the first add posted so far. The final check then sees one pair of messages, from
    // the second add, and would show a late one from the first.
    host.posted.clear();
    const auto before = std::chrono::steady_clock::now();
    host.list->AddItem2List(0, 0, second);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500))
        << "a stop on the host's thread does not wait";
    WaitForRows();
    // Exactly 30: no slice of the stopped add may land among the new rows.
    EXPECT_EQ(host.list->GetCount(), 30);
    EXPECT_EQ(host.list->GetNodeAt(0)->GetUserData(), second[0]);
    EXPECT_EQ(host.posted, (std::vector<ui::UINT>{WM_MAIN_ENABLE_ADD_FILE, WM_MAIN_FILE_LIST_LOADED}));
}

TEST_F(TreeList, RemoveAndRenameEntries) {
    const std::vector<std::string> paths = Pages(5);
    Fill(0, paths);
    host.list->RemoveItemAt(1);
    ASSERT_EQ(host.list->GetCount(), 4);
    ASSERT_EQ(host.list->GetPendingItemCount(), 4);
    // Entry 1 was taken out of the records and the nodes alike, so paths[2] moved up to index 1 in
    // both. If only one side shrank, each later index would name two different pages.
    EXPECT_EQ(host.list->m_vecItems[1].csPath, paths[2]);
    EXPECT_EQ(host.list->GetNodeAt(1)->GetUserData(), paths[2]);
    // An index past the end is ignored.
    host.list->RemoveItemAt(9);
    EXPECT_EQ(host.list->GetCount(), 4);

    // Set by hand, because rows load no thumbnail and the 0 expected below would otherwise prove
    // nothing.
    host.list->m_vecItems[0].nThumbLoaded = 1;
    const std::string cover = (env.root() / "pages" / "cover.jpg").string();
    // A rename has to reach the record, the row text, the user data and the caption of the hidden
    // tile. No cover.jpg is written in this test, so only the path changes hands.
    host.list->UpdateItemPath(paths[0], cover);
    EXPECT_EQ(host.list->m_vecItems[0].csPath, cover);
    EXPECT_EQ(host.list->m_vecItems[0].nThumbLoaded, 0);
    EXPECT_EQ(host.list->GetNodeAt(0)->GetItemText(), "cover.jpg");
    EXPECT_EQ(host.list->GetNodeAt(0)->GetUserData(), cover);
    EXPECT_EQ(Part(host.list->GetNodeAt(0), listview::kThumbName)->GetText(), "cover.jpg");
    // Paths are compared exactly; an unknown one changes nothing.
    std::string shouted = paths[2];
    // Searching from the end changes the file name even if a folder above it contains the same
    // word.
    shouted.replace(shouted.rfind("image"), 5, "IMAGE");
    host.list->UpdateItemPath(shouted, cover);
    host.list->UpdateItemPath("/nowhere/x.jpg", cover);
    EXPECT_EQ(host.list->m_vecItems[1].csPath, paths[2]);

    host.list->RemoveAllItems();
    EXPECT_EQ(host.list->GetCount(), 0);
    EXPECT_EQ(host.list->GetPendingItemCount(), 0);
}

TEST_F(TreeList, TheCurrentEntryGetsItsPanelAndInsertOnlyForASeries) {
    fs::create_directories(env.root() / "pages");
    // Pages fills indexes 0 to 5; the loop below adds scan_12.jpg as 6, cover.jpg as 7 and
    // image00007.jpeg as 8, the numbers used in the calls.
    std::vector<std::string> paths = Pages(6);
    for (const char* name : {"scan_12.jpg", "cover.jpg", "image00007.jpeg"}) {
        paths.push_back((env.root() / "pages" / name).string());
        cv::imwrite(paths.back(), cv::Mat(40, 30, CV_8UC3, cv::Scalar(1, 2, 3)));
    }
    struct Case {
        int view;
        const char* panel;
    };
    for (const Case c : {Case{0, listview::kRowPanel}, Case{1, listview::kTilePanel}}) {
        Fill(c.view, paths);
        CMyDuiListviewUI& list = *host.list;
        // The second argument is the entry that was current before and loses its panel; -1 means
        // there was none.
        list.HighlightItem(6, -1);
        EXPECT_TRUE(InsertOffered(list.GetNodeAt(6), c.panel)) << "scan_12.jpg is part of a series";
        EXPECT_TRUE(Part(list.GetNodeAt(6), c.panel)->IsVisible());
        EXPECT_EQ(list.GetCurSel(), 6);
        list.HighlightItem(7, 6);
        EXPECT_FALSE(InsertOffered(list.GetNodeAt(7), c.panel)) << "cover.jpg is not";
        EXPECT_FALSE(Part(list.GetNodeAt(6), c.panel)->IsVisible()) << "the previous entry lost its panel";
        list.HighlightItem(8, 7);
        EXPECT_TRUE(InsertOffered(list.GetNodeAt(8), c.panel)) << "a .jpeg page of a series too";
        // -1 leaves the button as it is, 0 hides it, 1 shows it.
        list.HighlightItem(5, 8);
        // Entry 5 is both the new and the previous one here, so taking the panel from the previous
        // entry must not strip the new one.
        list.HighlightItem(5, 5, -1);
        EXPECT_TRUE(InsertOffered(list.GetNodeAt(5), c.panel));
        list.HighlightItem(5, 5, 0);
        EXPECT_FALSE(InsertOffered(list.GetNodeAt(5), c.panel));
        // image00006.jpg belongs to a series, so its name would earn it the button. That it stays
        // hidden shows -1 keeps the present state and does not work it out again.
        list.HighlightItem(5, 5, -1);
        EXPECT_FALSE(InsertOffered(list.GetNodeAt(5), c.panel));
        // Only rows grow to make room for the panel; a tile keeps its height.
        EXPECT_EQ(list.GetNodeAt(5)->GetFixedHeight(),
                  c.view == 0 ? listview::kCurrentRowHeight : listview::kTileHeight);
        // The panel's buttons carry the names the host handles.
        for (const char* name : {"TreeNode_Delete", "TreeNode_ReScanning", "TreeNode_Details"})
            EXPECT_NE(static_cast<ui::CContainerUI*>(Part(list.GetNodeAt(5), c.panel))->FindSubControl(name),
                      nullptr)
                << name;
        list.UnhighlightItem();
        EXPECT_EQ(list.GetCurSel(), -1);
        EXPECT_FALSE(Part(list.GetNodeAt(5), c.panel)->IsVisible());
        EXPECT_EQ(list.GetNodeAt(5)->GetFixedHeight(),
                  c.view == 0 ? listview::kRowHeight : listview::kTileHeight);
        list.HighlightItem(99, -1); // no such entry: nothing
        EXPECT_EQ(list.GetCurSel(), -1);
    }
}

TEST_F(TreeList, SwitchingViewsKeepsTheInsertStateAndScalesTheScrollPosition) {
    Fill(0, Pages(60));
    CMyDuiListviewUI& list = *host.list;
    list.HighlightItem(30, -1, 0); // a series page whose Insert the host hid
    // The scroll range comes from the layout, so the window is rendered before the position is
    // set.
    uit::Render(host);
    list.SetScrollPos({0, list.GetScrollRange().cy / 2});
    // Rows and tiles differ in height, so the pixel position cannot carry over. The fraction of
    // the range can, and it is what the checks after each switch compare.
    const double rowRatio = double(list.GetScrollPos().cy) / list.GetScrollRange().cy;
    list.SwitchToThumbMode();
    EXPECT_EQ(list.GetViewMode(), 1);
    ui::CTreeNodeUI* current = list.GetNodeAt(30);
    EXPECT_TRUE(Part(current, listview::kTilePanel)->IsVisible());
    EXPECT_FALSE(Part(current, listview::kRowPanel)->IsVisible());
    EXPECT_FALSE(InsertOffered(current, listview::kTilePanel)) << "the hidden Insert stays hidden";
    // Tiles near the view show their parts; a tile far above it has none until it comes near.
    ASSERT_NE(Part(list.GetNodeAt(32), listview::kThumbPanel), nullptr);
    EXPECT_TRUE(Part(list.GetNodeAt(32), listview::kThumbPanel)->IsVisible());
    EXPECT_EQ(Part(list.GetNodeAt(3), listview::kThumbPanel), nullptr);
    // In tile view the row text is empty; the name shows in the tile's caption instead.
    EXPECT_EQ(list.GetNodeAt(3)->GetItemText(), "");
    EXPECT_NEAR(double(list.GetScrollPos().cy) / list.GetScrollRange().cy, rowRatio, 0.02);
    list.SwitchToThumbMode(); // already tiles: nothing
    EXPECT_EQ(list.GetViewMode(), 1);

    list.SwitchToListMode();
    EXPECT_EQ(list.GetViewMode(), 0);
    // The node pointer was taken in tile view, so the switch back must keep the node objects and
    // change only what they show.
    EXPECT_FALSE(InsertOffered(current, listview::kRowPanel));
    EXPECT_TRUE(Part(current, listview::kRowPanel)->IsVisible());
    // Tile parts once built stay in the node and are merely hidden in row view.
    ASSERT_NE(Part(list.GetNodeAt(32), listview::kThumbPanel), nullptr);
    EXPECT_FALSE(Part(list.GetNodeAt(32), listview::kThumbPanel)->IsVisible());
    // Entry 3 had no tile parts, yet its row text is back: the switch reaches entries outside the
    // view too.
    EXPECT_EQ(list.GetNodeAt(3)->GetItemText(), "image00004.jpg");
    EXPECT_NEAR(double(list.GetScrollPos().cy) / list.GetScrollRange().cy, rowRatio, 0.02);
    EXPECT_EQ(list.GetCurSel(), 30);
}

TEST_F(TreeList, ARightClickOnAnEntryTellsTheHostWhichEntry) {
    for (int view : {0, 1}) {
        Fill(view, Pages(5));
        uit::Render(host);
        // The position is valid only after the render above, and the click point is worked out
        // from it.
        const ui::Rect row = host.list->GetNodeAt(2)->GetPos();
        host.notes.clear();
        host.noteSenders.clear();
        uit::ContextMenu(host, {row.left + 60, row.top + 10});
        uit::RunUntilIdle();
        ASSERT_FALSE(host.notes.empty());
        // Each note is the type, a colon and the sender's name. Only the start is compared, since
        // the name depends on which control was hit.
        EXPECT_EQ(host.notes.back().rfind("menu:", 0), 0u);
        // Notify fills both vectors together, so the last sender belongs to the last note checked
        // above.
        EXPECT_EQ(host.list->IndexOfControl(host.noteSenders.back()), 2) << "view " << view;
    }
    // The list itself and null are no entries and give -1.
    EXPECT_EQ(host.list->IndexOfControl(host.list), -1);
    EXPECT_EQ(host.list->IndexOfControl(nullptr), -1);
}

namespace {
// Groups the direct calls of CreateThumbTreeNode, which go past the add and its timer.
struct ImportRecordNode : ListFixture {};
} // namespace

TEST_F(ImportRecordNode, ARowNodeHidesItsTileAndLoadsNoThumbnail) {
    const std::vector<std::string> paths = Pages(2);
    CMyDuiListviewUI& list = *host.list;
    // A null node is refused with 1; 0 means success.
    EXPECT_EQ(CreateThumbTreeNode(paths[0], nullptr, 1, &list), 1);
    for (int kind : {0, 1}) {
        list.RemoveAllItems();
        list.SetViewMode(kind);
        // The record must be in place before the call, because the pending thumbnail is counted in
        // it, as the check further down reads.
        stu_ListItem& record = list.m_vecItems.emplace_back();
        record.nIndex = 0;
        record.csPath = paths[kind];
        record.pList = &list;
        auto* node = new ui::CTreeNodeUI;
        ASSERT_EQ(CreateThumbTreeNode(paths[kind], node, kind, &list), 0);
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetNodeAt(0), node);
        EXPECT_EQ(node->GetUserData(), paths[kind]);
        EXPECT_EQ(Part(node, listview::kThumbPanel)->IsVisible(), kind == 1);
        EXPECT_EQ(Part(node, listview::kThumbName)->GetText(), fs::path(paths[kind]).filename().string());
        EXPECT_EQ(node->GetItemText(), kind == 0 ? fs::path(paths[kind]).filename().string() : "");
        EXPECT_EQ(node->GetFixedHeight(), kind == 0 ? listview::kRowHeight : listview::kTileHeight);
        // Read before the message loop runs again, so no result can have lowered the count yet.
        // The kind doubles as the expected number: 0 for a row, 1 for a tile.
        EXPECT_EQ(list.m_vecItems[0].nThumbPending, kind) << "only a tile starts its thumbnail";
        ASSERT_TRUE(JobsSettled());
    }
}

namespace {

// The rows whose tiles the list shows now.
std::vector<int> RowsInView(CMyDuiListviewUI& list) {
    // Positions are those of the last layout, so callers render first.
    std::vector<int> shown;
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetNodeAt(i)->GetPos().Intersects(list.GetPos()))
            shown.push_back(i);
    return shown;
}

} // namespace

TEST_F(TreeList, ALongListHoldsTilePartsOnlyNearTheScreenAndKeepsTheirPictures) {
    const std::vector<std::string> paths = Pages(2000);
    Fill(1, paths);
    CMyDuiListviewUI& list = *host.list;
    ASSERT_EQ(list.GetCount(), 2000);
    // The marks sit on entries 0 and 1, which leave the built range when the list scrolls away.
    // They must outlive the tile parts.
    list.HighlightItem(1, -1);
    list.GetNodeAt(0)->SetChecked(true, false);
    uit::Render(host);
    ASSERT_TRUE(JobsSettled());
    // A 640 pixel list shows four tiles; a screen of margin either side is a few more.
    const int bound = 3 * (640 / listview::kTileHeight + 1) + 3;
    const std::string firstPicture = listview::ThumbFileOf(Part(list.GetNodeAt(0), listview::kThumbImage));
    ASSERT_FALSE(firstPicture.empty());
    struct Stop {
        const char* where;
        int pos; // scroll position, in 1/1000 of the range
    };
    // The top comes last, so that the first tile has lost its parts and must be given them again.
    for (const Stop& stop : {Stop{"middle", 500}, Stop{"end", 1000}, Stop{"top", 0}}) {
        SCOPED_TRACE(stop.where);
        list.SetScrollPos({0, list.GetScrollRange().cy * stop.pos / 1000});
        // This render lays out the new position, the jobs it started are then awaited, and the
        // second render works with their results.
        uit::Render(host);
        ASSERT_TRUE(JobsSettled());
        uit::Render(host);
        // The bound depends on the window height only, not on the 2000 entries.
        EXPECT_LE(list.CountBuiltTiles(), bound);
        const std::vector<int> shown = RowsInView(list);
        ASSERT_FALSE(shown.empty());
        for (int i : shown) {
            ui::CTreeNodeUI* node = list.GetNodeAt(i);
            ui::CControlUI* caption = Part(node, listview::kThumbName);
            ASSERT_NE(caption, nullptr) << "row " << i;
            EXPECT_EQ(caption->GetText(), fs::path(paths[static_cast<size_t>(i)]).filename().string());
            // The current tile shows its selection panel instead.
            EXPECT_EQ(Part(node, listview::kThumbPanel)->IsVisible(), i != 1) << "row " << i;
            EXPECT_FALSE(listview::ThumbFileOf(Part(node, listview::kThumbImage)).empty()) << "row " << i;
        }
        if (stop.pos != 0)
            EXPECT_EQ(Part(list.GetNodeAt(0), listview::kThumbPanel), nullptr);
    }
    // Back at the top the first tile has its picture again without a new job, and the rows kept their
    // check and the current entry.
    EXPECT_EQ(listview::ThumbFileOf(Part(list.GetNodeAt(0), listview::kThumbImage)), firstPicture);
    EXPECT_TRUE(list.GetNodeAt(0)->GetChecked());
    EXPECT_EQ(list.GetCurSel(), 1);
    EXPECT_TRUE(Part(list.GetNodeAt(1), listview::kTilePanel)->IsVisible());
}
