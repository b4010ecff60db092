// The page list's first body: records and rows in slices of 20 on the host's timer, the messages that
// tell the host when the rows are in, removal and renaming of entries, the current entry's look.
#include "lists/MyDuiListviewUI.h"
#include "UiTestHarness.h"
#include "common/CustomMessages.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uit = ui::testing;

namespace {

// The list's host: passes its batch timer on and records the messages the list posts.
class HostWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "HostWindow"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        // FindControl in the next step searches the tree attached here, so the skin must be
        // attached before the list can be added to its root.
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="300,600"><VerticalLayout name="root"/></Window>)", this, &m_pm));
        list = new CMyDuiListviewUI;
        static_cast<ui::CContainerUI*>(m_pm.FindControl("root"))->Add(list);
        return 0;
    }
    // Without the call to OnBatchAddTimer no rows would come in and WaitForRows would fail. The
    // other messages are only noted, and every message still goes on to the base class.
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        if (msg == ui::WM_TIMER && w == TIMER_LIST_BATCH_ADD) {
            ++ticks;
            list->OnBatchAddTimer();
        } else if (msg == WM_MAIN_ENABLE_ADD_FILE || msg == WM_SELECTED_LIST_ITEM ||
                   msg == WM_MAIN_FILE_LIST_LOADED) {
            posted.push_back(msg);
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
    CMyDuiListviewUI* list = nullptr;
    // Kept in order of arrival. The tests compare the whole vector, so an extra, missing or
    // swapped message fails them.
    std::vector<ui::UINT> posted;
    int ticks = 0;
};

// Counting from 10001 keeps the number five digits wide: Paths(3) ends with /pages/image10003.jpg.
// The files are not created, as these tests look only at records and rows.
std::vector<std::string> Paths(int n) {
    std::vector<std::string> paths;
    for (int i = 1; i <= n; ++i)
        paths.push_back("/pages/image" + std::to_string(10000 + i) + ".jpg");
    return paths;
}

struct ListFixture : ::testing::Test {
    HostWindow host;
    void SetUp() override {
        uit::EnsureApplication();
        ASSERT_NE(host.Create(nullptr, "host", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 600), nullptr);
        uit::RunUntilIdle();
    }
    // The list being done and the ready flag being set are both needed; the idle run after them
    // lets messages still in the queue reach the host before a test compares them. A failed ASSERT
    // here leaves this helper, not the calling test.
    void WaitForRows() {
        ASSERT_TRUE(uit::RunUntil([this] { return !host.list->IsAdding() && g_bFileListReady == 1; }));
        uit::RunUntilIdle();
    }
};

} // namespace

TEST_F(ListFixture, RowsArriveInSlicesAndTheHostIsTold) {
    struct Case {
        int loading;
        std::vector<ui::UINT> posted;
    };
    // The loading flag decides whether WM_SELECTED_LIST_ITEM is posted, and it comes between the
    // other two messages.
    const Case cases[] = {
        {1, {WM_MAIN_ENABLE_ADD_FILE, WM_SELECTED_LIST_ITEM, WM_MAIN_FILE_LIST_LOADED}},
        {0, {WM_MAIN_ENABLE_ADD_FILE, WM_MAIN_FILE_LIST_LOADED}},
    };
    for (const auto& c : cases) {
        // Both cases share one host and one list, so the records of the first must go. The second
        // add replaces the 45 rows: the count is 45 again, not 90.
        host.posted.clear();
        host.ticks = 0;
        host.list->SetLoading(c.loading);
        host.list->AddItem2List(0, 0, Paths(45));
        // Checked before the event loop runs: the records are complete at once while the rows are
        // still to come, and the ready flag is down for that time.
        EXPECT_EQ(g_bFileListReady.load(), 0);
        EXPECT_EQ(host.list->GetPendingItemCount(), 45);
        EXPECT_EQ(host.list->GetCount(), 0); // the rows come with the timer
        WaitForRows();
        // 45 rows in slices of 20 make 20 + 20 + 5, so the third tick adds the last rows and no
        // fourth one follows.
        EXPECT_EQ(host.ticks, 3);
        EXPECT_EQ(host.list->GetCount(), 45);
        EXPECT_EQ(host.posted, c.posted);
        // The flag set by SetLoading lasts for one load and is 0 again afterwards.
        EXPECT_EQ(host.list->IsLoading(), 0);
        // Index 44 is the last row, from the short third slice. The text and tooltip carry the
        // file name, the user data the full path.
        ui::CTreeNodeUI* node = host.list->GetNodeAt(44);
        EXPECT_EQ(node->GetItemText(), "image10045.jpg");
        EXPECT_EQ(node->GetUserData(), "/pages/image10045.jpg");
        EXPECT_EQ(node->GetToolTip(), "image10045.jpg");
    }
}

TEST_F(ListFixture, EmptyPathsAreSkippedAndAStoppedAddPostsNothing) {
    std::vector<std::string> paths = Paths(3);
    // The input is now image10001, an empty path, image10002, image10003 and an empty path.
    paths.insert(paths.begin() + 1, "");
    paths.push_back("");
    host.list->AddItem2List(0, 0, paths);
    WaitForRows();
    ASSERT_EQ(host.list->GetCount(), 3);
    // nIndex counts the records kept: image10002 stood at position 2 of the input but gets index
    // 1.
    EXPECT_EQ(host.list->m_vecItems[1].nIndex, 1);
    EXPECT_EQ(host.list->m_vecItems[1].csPath, "/pages/image10002.jpg");
    // A new content while one is added stops the first silently.
    host.posted.clear();
    // The event loop does not run between the two calls, so the 500 are still being added when the
    // 30 replace them. Had the first add also reported its end, the messages below would appear
    // twice.
    host.list->AddItem2List(0, 0, Paths(500));
    host.list->AddItem2List(0, 0, Paths(30));
    WaitForRows();
    EXPECT_EQ(host.list->GetCount(), 30);
    EXPECT_EQ(host.posted, (std::vector<ui::UINT>{WM_MAIN_ENABLE_ADD_FILE, WM_MAIN_FILE_LIST_LOADED}));
    // Nothing to add: nothing starts.
    host.posted.clear();
    host.list->AddItem2List(0, 0, {"", ""});
    uit::RunUntilIdle();
    EXPECT_TRUE(host.posted.empty());
    // The flag stays at 1, since a list of empty paths must not leave the host waiting for rows
    // that never come.
    EXPECT_EQ(g_bFileListReady.load(), 1);
}

TEST_F(ListFixture, RemoveRenameAndTheCurrentEntry) {
    host.list->AddItem2List(0, 0, Paths(5));
    WaitForRows();
    // The first argument is the new current entry, the second the one that loses the look; -1
    // means there was none before.
    host.list->HighlightItem(2, -1);
    EXPECT_EQ(host.list->GetNodeAt(2)->GetBkColor(), 0xFFE8F0FEu);
    host.list->HighlightItem(3, 2);
    EXPECT_EQ(host.list->GetNodeAt(2)->GetBkColor(), 0xFFFFFFFFu);
    EXPECT_EQ(host.list->GetNodeAt(3)->GetBkColor(), 0xFFE8F0FEu);

    // Removing index 1 moves image10003 from 2 to 1 and the highlighted row from 3 to 2. Records
    // and rows must shrink together, as they are matched by index.
    host.list->RemoveItemAt(1);
    ASSERT_EQ(host.list->GetCount(), 4);
    ASSERT_EQ(host.list->GetPendingItemCount(), 4);
    EXPECT_EQ(host.list->m_vecItems[1].csPath, "/pages/image10003.jpg");
    EXPECT_EQ(host.list->GetNodeAt(2)->GetBkColor(), 0xFFE8F0FEu); // the current entry moved up with it
    // An index past the end, here 9 of 4, changes nothing.
    host.list->RemoveItemAt(9);
    EXPECT_EQ(host.list->GetCount(), 4);

    // Set by hand so that the reset is visible: a renamed entry counts as not loaded and its
    // thumbnail is due again.
    host.list->m_vecItems[0].nThumbLoaded = 1;
    host.list->UpdateItemPath("/pages/image10001.jpg", "/pages/cover.jpg");
    EXPECT_EQ(host.list->m_vecItems[0].csPath, "/pages/cover.jpg");
    EXPECT_EQ(host.list->m_vecItems[0].nThumbLoaded, 0);
    EXPECT_EQ(host.list->GetNodeAt(0)->GetItemText(), "cover.jpg");
    EXPECT_EQ(host.list->GetNodeAt(0)->GetUserData(), "/pages/cover.jpg");
    // Paths are compared exactly.
    host.list->UpdateItemPath("/pages/IMAGE10003.jpg", "/pages/x.jpg");
    EXPECT_EQ(host.list->m_vecItems[1].csPath, "/pages/image10003.jpg");

    host.list->RemoveAllItems();
    EXPECT_EQ(host.list->GetCount(), 0);
    EXPECT_EQ(host.list->GetPendingItemCount(), 0);
}
