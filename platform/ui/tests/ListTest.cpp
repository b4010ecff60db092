// Lists and tree views from skins: selection, keys, scrolling, callbacks, large trees.
#include "ui/List.h"
#include "UiTestSupport.h"
#include "ui/InputState.h"
#include "ui/Option.h"
#include "ui/ScrollBar.h"
#include "ui/TreeView.h"

#include <gtest/gtest.h>

using namespace ui;
using ui::testing::RecordingWindow;

namespace {

// The tests rely on these sizes. The list lst shows five of its ten 20 px rows. The lists cb and
// tpl share one rectangle, so only one of them may be visible when a test clicks there. The
// folderattr of n1 names its folder button chk, which lets a test click it by name.
const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="420,320">
  <Font id="0" name="DejaVu Sans" size="13" default="true"/>
  <Container name="root" bkcolor="#FFFFFFFF">
    <List name="lst" float="true" pos="0,0,200,100" itemheight="20" scrollstepsize="20">
      <ListLabelElement name="i0" text="item 0"/>
      <ListLabelElement text="item 1"/>
      <ListLabelElement text="item 2"/>
      <ListLabelElement text="item 3"/>
      <ListLabelElement text="item 4"/>
      <ListLabelElement text="item 5"/>
      <ListLabelElement text="item 6"/>
      <ListLabelElement text="item 7"/>
      <ListLabelElement text="item 8"/>
      <ListLabelElement text="item 9"/>
    </List>
    <List name="cb" float="true" pos="210,0,410,100" itemheight="20"/>
    <List name="tpl" float="true" pos="210,0,410,100" visible="false">
      <ListContainerElement name="row0" height="30">
        <Label name="lab0" text="first"/>
        <CheckBox name="chkElement" width="30"/>
      </ListContainerElement>
      <ListContainerElement name="row1" height="30">
        <Label name="lab1" text="second"/>
      </ListContainerElement>
    </List>
    <TreeView name="tree" float="true" pos="0,110,200,310" itemheight="20">
      <TreeNode name="n0" text="Book" height="20">
        <TreeNode name="n00" text="Page 1" height="20" itemtextcolor="#FFFF0000"/>
        <TreeNode name="n01" text="Page 2" height="20"/>
      </TreeNode>
      <TreeNode name="n1" text="Loose" height="20" folderattr="name=&quot;chk&quot;"/>
    </TreeView>
    <TreeView name="big" float="true" pos="210,110,410,310" visiblefolderbtn="false"/>
  </Container>
</Window>)";

// One itemselect notification: the sending list, the new index from wParam and the previous one
// from lParam, where -1 stands for no selection. The defaulted comparison lets whole vectors of
// these be compared.
struct Select {
    std::string name;
    int index;
    int previous;
    bool operator==(const Select&) const = default;
};

// Shows the skin's window and gives each test a laid-out tree with an empty notes list. Selections
// are logged twice: by name in notes, and with their indices in selects.
class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::EnsureApplication();
        skin.Write("lists.xml", kSkin);
        w = std::make_unique<RecordingWindow>("lists.xml");
        w->onNotify = [this](TNotifyUI& m) {
            if (m.sType == DUI_MSGTYPE_ITEMSELECT)
                selects.push_back(
                    {m.pSender->GetName(), static_cast<int>(m.wParam), static_cast<int>(m.lParam)});
        };
        ASSERT_TRUE(w->Create(nullptr, "lists", UI_WNDSTYLE_FRAME, 0)) << w->GetSkinError();
        w->ShowWindow();
        ui::testing::RunUntilIdle();
        // Forces the layout, so that rows have positions before a test clicks at fixed points.
        w->PM().Layout();
        w->notes.clear();
        lst = ui::testing::FindAs<CListUI>(*w, "lst");
        ASSERT_TRUE(lst);
    }
    void TearDown() override {
        // A query set by a test may refer to locals of its body, which are gone by now. It is
        // dropped before closing the window can ask for the input state.
        SetInputStateQuery({});
        w.reset();
        ui::testing::RunUntilIdle();
    }
    ui::testing::TempSkin skin;
    std::unique_ptr<RecordingWindow> w;
    CListUI* lst = nullptr;
    std::vector<Select> selects;
};

class RowTexts : public IListCallbackUI {
public:
    // Logs each request in order, so a test can see exactly which rows were asked for. The list
    // holds only a pointer to this object, so it must be unset before the object goes.
    std::string GetItemText(CControlUI*, int index, int subItem) override {
        asked.push_back(index);
        return "row " + std::to_string(index) + "/" + std::to_string(subItem);
    }
    std::vector<int> asked;
};

// A node that counts how often it is painted.
class CountingNode : public CTreeNodeUI {
public:
    // The counter belongs to the test and is only borrowed here; all nodes of the tree share it.
    explicit CountingNode(int* counter) : m_counter(counter) {}
    // Counts first, then paints as an ordinary node does, so counting does not change the picture.
    void DoPaint(QPainter& p, const Rect& paint) override {
        ++*m_counter;
        CTreeNodeUI::DoPaint(p, paint);
    }
    int* m_counter;
};

} // namespace

TEST_F(ListTest, ClicksAndKeysSelectWithThePreviousIndex) {
    EXPECT_EQ(lst->GetCount(), 10);
    EXPECT_EQ(lst->GetCurSel(), -1);
    // Ten rows of 20 px make 200 px, less the 100 px view.
    EXPECT_EQ(lst->GetScrollRange().cy, 100);
    ui::testing::ClickAt(*w, {50, 50}); // item 2
    EXPECT_EQ(lst->GetCurSel(), 2);
    // The empty names belong to the clicked row, which has no name in the skin. The list itself
    // reports the selection, and it does so before the row reports its click.
    EXPECT_EQ(w->notes, (std::vector<std::string>{"setfocus:", "itemselect:lst", "itemclick:"}));
    struct Key {
        int qtKey;
        int sel;
        int scroll;
    };
    // 100 px view of 20 px rows: a page is 4 rows.
    const Key keys[] = {
        {Qt::Key_Down, 3, 0},     {Qt::Key_End, 9, 100},     {Qt::Key_Up, 8, 100},    {Qt::Key_Home, 0, 0},
        {Qt::Key_PageDown, 4, 0}, {Qt::Key_PageDown, 8, 80}, {Qt::Key_PageUp, 4, 80}, {Qt::Key_Up, 3, 60},
    };
    int previous = 2;
    // The view scrolls just far enough to show the selected row. Page Down from 4 to 8 needs the
    // bottom at 180, so the offset becomes 180-100 = 80. Page Up back to 4 leaves it at 80, as
    // that row starts there, and Up to 3 moves it to 60. Each key must give exactly one
    // notification with the index before it.
    for (const auto& k : keys) {
        selects.clear();
        ui::testing::KeyDown(*w, k.qtKey);
        EXPECT_EQ(lst->GetCurSel(), k.sel) << k.qtKey;
        EXPECT_EQ(lst->GetScrollPos().cy, k.scroll) << k.qtKey;
        EXPECT_EQ(selects, (std::vector<Select>{{"lst", k.sel, previous}})) << k.qtKey;
        previous = k.sel;
    }
    w->notes.clear();
    ui::testing::KeyDown(*w, Qt::Key_Return);
    EXPECT_EQ(w->notes, (std::vector<std::string>{"itemactivate:"}));
    // Same item again: nothing to tell.
    selects.clear();
    // Selecting the current row again succeeds without a notification, so true does not mean that
    // something changed.
    EXPECT_TRUE(lst->SelectItem(3));
    EXPECT_TRUE(selects.empty());
    // Index 10 is one past the last row and is refused, while -1 is accepted and clears the
    // selection.
    EXPECT_FALSE(lst->SelectItem(10));
    EXPECT_TRUE(lst->SelectItem(-1));
    EXPECT_EQ(selects, (std::vector<Select>{{"lst", -1, 3}}));
}

TEST_F(ListTest, WheelScrollsAndHitTestingFollows) {
    ui::testing::Wheel(*w, {50, 50}, -120);
    // One wheel notch moves the list by 60 px, three rows of 20, which brings row 3 to the top.
    EXPECT_EQ(lst->GetScrollPos().cy, 60);
    EXPECT_EQ(lst->GetItemAt(3)->GetPos().top, 0);
    ui::testing::ClickAt(*w, {50, 5});
    EXPECT_EQ(lst->GetCurSel(), 3);
    ui::testing::Wheel(*w, {50, 50}, -120);
    EXPECT_EQ(lst->GetScrollPos().cy, 100); // clamped to the range
    ui::testing::Wheel(*w, {50, 50}, 120);
    // Counted from the clamped 100 and not from the 120 that two notches would add up to.
    EXPECT_EQ(lst->GetScrollPos().cy, 40);
    lst->SetScrollPos({0, -5});
    EXPECT_EQ(lst->GetScrollPos().cy, 0);
}

TEST_F(ListTest, MultipleSelectionWithCtrlAndShift) {
    lst->SetMultiSelect(true);
    bool ctrl = false, shift = false;
    // Both flags are held by reference, so the loop below changes the simulated keys just by
    // assigning to them.
    SetInputStateQuery(
        [&](InputKey k) { return (k == InputKey::Control && ctrl) || (k == InputKey::Shift && shift); });
    struct Step {
        int row;
        bool ctrl;
        bool shift;
        std::vector<int> selected;
    };
    // A plain click replaces the selection, Ctrl toggles one row, and Shift selects from the
    // anchor to the clicked row. The anchor is the last row clicked without Shift: Ctrl on 3 sets
    // it, so Shift on 4 gives 3..4 and Shift on 1 then gives 1..3, not 1..4.
    const Step steps[] = {
        {1, false, false, {1}},      {3, true, false, {1, 3}}, {4, false, true, {3, 4}},
        {1, false, true, {1, 2, 3}}, {2, true, false, {1, 3}}, {0, false, false, {0}},
    };
    for (const auto& s : steps) {
        ctrl = s.ctrl;
        shift = s.shift;
        // Aims at the middle of the row, which holds while the list is not scrolled.
        ui::testing::ClickAt(*w, {50, s.row * 20 + 10});
        EXPECT_EQ(lst->GetSelectedIndices(), s.selected) << s.row;
    }
    lst->SetMultiSelect(false);
    EXPECT_EQ(lst->GetSelectCount(), 1);
}

TEST_F(ListTest, TextCallbackIsAskedOnlyForRowsInView) {
    auto* cb = ui::testing::FindAs<CListUI>(*w, "cb");
    RowTexts texts;
    cb->SetTextCallback(&texts);
    for (int i = 0; i < 50; ++i)
        cb->Add(new CListTextElementUI);
    ui::testing::Render(*w);
    // Of 50 rows only the 100/20 = 5 in view are asked for, each once and from top to bottom.
    EXPECT_EQ(texts.asked, (std::vector<int>{0, 1, 2, 3, 4}));
    texts.asked.clear();
    cb->EndDown();
    ui::testing::Render(*w);
    // At the end the offset is 50*20-100 = 900, so the first row in view is 900/20 = 45.
    EXPECT_EQ(texts.asked, (std::vector<int>{45, 46, 47, 48, 49}));
    // Removing renumbers the rows after it.
    cb->RemoveAt(0);
    EXPECT_EQ(static_cast<CListTextElementUI*>(cb->GetItemAt(0))->GetIndex(), 0);
    EXPECT_EQ(static_cast<CListTextElementUI*>(cb->GetItemAt(48))->GetIndex(), 48);
    // The callback object is a local of this test while the list lives on until TearDown, so the
    // pointer has to be taken back.
    cb->SetTextCallback(nullptr);
}

TEST_F(ListTest, TreeFromSkinNestsCollapsesMovesAndChecks) {
    auto* tree = ui::testing::FindAs<CTreeViewUI>(*w, "tree");
    ASSERT_TRUE(tree);
    // The tree keeps its nodes in one flat list, parents before their children, so nested nodes
    // count and have an index of their own.
    ASSERT_EQ(tree->GetCount(), 4);
    const char* order[] = {"n0", "n00", "n01", "n1"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tree->GetItemAt(i)->GetName(), order[i]);
    auto* n0 = tree->GetNodeAt(0);
    auto* n00 = tree->GetNodeAt(1);
    auto* n1 = tree->GetNodeAt(3);
    EXPECT_EQ(n0->GetCountChild(), 2);
    EXPECT_EQ(n00->GetParentNode(), n0);
    EXPECT_EQ(n00->GetTreeLevel(), 1);
    EXPECT_EQ(n00->GetItemText(), "Page 1");
    EXPECT_EQ(n00->GetItemTextColor(), 0xFFFF0000u);
    EXPECT_EQ(n00->GetDottedLine()->GetFixedWidth(), 16);
    // The tree starts at y 110, and the three rows above n1 take 60 px.
    EXPECT_EQ(n1->GetPos().top, 110 + 60);
    EXPECT_EQ(n0->GetClass(), "TreeNodeUI");
    // A top-level row starts at its left edge; a child row is indented by one step.
    EXPECT_EQ(n1->GetFolderButton()->GetPos().left, n1->GetTreeNodeHoriznotal()->GetPos().left);
    // The step of 16 is the width of the dotted line checked above.
    EXPECT_EQ(n00->GetFolderButton()->GetPos().left, n0->GetFolderButton()->GetPos().left + 16);

    n0->SetExpanded(false);
    // Collapsing moves the rows below only at the next layout. Then n1 follows directly after n0,
    // 20 px down.
    w->PM().Layout();
    EXPECT_FALSE(n00->IsVisible());
    EXPECT_EQ(n1->GetPos().top, 110 + 20);
    n0->SetExpanded(true);
    w->PM().Layout();
    EXPECT_EQ(n1->GetPos().top, 110 + 60);

    // The folder button is the node's check box.
    ASSERT_EQ(n1->GetFolderButton()->GetName(), "chk");
    ui::testing::Click(*w, "chk");
    EXPECT_TRUE(n1->GetChecked());
    EXPECT_NE(std::find(w->notes.begin(), w->notes.end(), "selectchanged:chk"), w->notes.end());
    tree->SetVisibleFolderBtn(false);
    w->PM().Layout();
    EXPECT_FALSE(n1->GetVisibleFolderBtn());

    // Clicking the text selects the node.
    ui::testing::ClickAt(*w, {100, 110 + 30});
    EXPECT_EQ(tree->GetCurSel(), 1);
    // Moving a node keeps the selection on it.
    EXPECT_TRUE(tree->SetItemIndex(n1, 0));
    EXPECT_EQ(tree->GetItemAt(0), n1);
    // The order is now n1, n0, n00, n01. The selected n00 went from index 1 to 2, and the stored
    // selection and the node's own index both follow.
    EXPECT_EQ(tree->GetCurSel(), 2);
    EXPECT_EQ(n00->GetIndex(), 2);
    // Removing a parent removes its subtree.
    EXPECT_TRUE(tree->Remove(n0));
    EXPECT_EQ(tree->GetCount(), 1);
    EXPECT_EQ(tree->GetCurSel(), -1);
}

TEST_F(ListTest, FiveThousandNodesScrollAndPaintOnlyTheRowsInView) {
    auto* big = ui::testing::FindAs<CTreeViewUI>(*w, "big");
    int painted = 0;
    for (int i = 0; i < 5000; ++i) {
        auto* node = new CountingNode(&painted);
        node->SetItemText("page " + std::to_string(i));
        node->SetFixedHeight(20);
        ASSERT_TRUE(big->Add(node));
    }
    ui::testing::Render(*w);
    EXPECT_EQ(big->GetScrollRange().cy, 5000 * 20 - 200);
    // Out of 5000 nodes just the 200/20 rows in view are painted.
    EXPECT_EQ(painted, 10);
    painted = 0;
    // Row 2500 starts at 50000, so this offset cuts it in half. Ten full rows of space then touch
    // eleven rows, 2500 to 2510.
    big->SetScrollPos({0, 50000 + 10});
    ui::testing::Render(*w);
    EXPECT_EQ(painted, 11); // a half row at each edge
    // Row 2500 now spans y 100..120 on screen, partly above the tree's top edge at 110; the point
    // is in its visible lower half.
    CControlUI* hit = w->PM().FindControl(Point{300, 115});
    ASSERT_TRUE(hit);
    EXPECT_EQ(big->GetNodeAt(2500)->GetItemText(), "page 2500");
    EXPECT_TRUE(big->GetNodeAt(2500)->GetPos().Contains({300, 115}));
    // Rows that scrolled into view have their contents placed with them.
    Rect row = big->GetNodeAt(2500)->GetPos();
    Rect text = big->GetNodeAt(2500)->GetItemButton()->GetPos();
    EXPECT_EQ(text.top, row.top);
    EXPECT_EQ(text.bottom, row.bottom);
    EXPECT_EQ(text.right, row.right);
    // The hit gives the innermost layout of the row and not the node itself, so code that needs
    // the node has to climb from there.
    EXPECT_EQ(w->PM().FindControl(Point{300, 115}), big->GetNodeAt(2500)->GetTreeNodeHoriznotal());
    painted = 0;
    big->EndDown();
    ui::testing::Render(*w);
    EXPECT_EQ(painted, 10);
    // The last row ends exactly at the lower edge of the view, 110+200.
    EXPECT_EQ(big->GetNodeAt(4999)->GetPos().bottom, 310);
    // The skin turns folder buttons off for this tree, and nodes added from code follow that as
    // well.
    EXPECT_FALSE(big->GetNodeAt(4999)->GetFolderButton()->IsVisible());
    big->SelectItem(0);
    // Selecting a row outside the view scrolls to it, here all the way back to the top.
    EXPECT_EQ(big->GetScrollPos().cy, 0);
}

TEST_F(ListTest, ContainerItemsSelectThroughTheirChildrenButLeaveCheckBoxesTheirClicks) {
    // This list covers the same rectangle as tpl and would be in the way of the clicks.
    ui::testing::FindAs<CListUI>(*w, "cb")->SetVisible(false);
    auto* tpl = ui::testing::FindAs<CListUI>(*w, "tpl");
    tpl->SetVisible(true);
    // The template list was hidden until now, so its rows and the check box need a layout before
    // their positions are read.
    w->PM().Layout();
    auto* chk = ui::testing::FindAs<CCheckBoxUI>(*w, "chkElement");
    ASSERT_TRUE(chk);
    // Unchecked and checked boxes look different without any images of their own.
    Point c = chk->GetPos().Center();
    // Taken before the click, as the unchecked picture that the later pixel comparison needs.
    QImage off = ui::testing::Render(*w);
    w->notes.clear();
    ASSERT_TRUE(ui::testing::Click(*w, "chkElement"));
    EXPECT_TRUE(chk->GetCheck());
    // The check box uses the click itself: its state changes, but the row around it is not
    // selected.
    EXPECT_EQ(tpl->GetCurSel(), -1);
    EXPECT_NE(std::find(w->notes.begin(), w->notes.end(), "selectchanged:chkElement"), w->notes.end());
    EXPECT_NE(ui::testing::Render(*w).pixel(c.x, c.y), off.pixel(c.x, c.y));
    // A label has no use for the click, so the row that contains it is selected.
    ASSERT_TRUE(ui::testing::Click(*w, "lab1"));
    EXPECT_EQ(tpl->GetCurSel(), 1);
    EXPECT_EQ(selects.back(), (Select{"tpl", 1, -1}));
    ASSERT_TRUE(ui::testing::Click(*w, "lab0"));
    EXPECT_EQ(selects.back(), (Select{"tpl", 0, 1}));
    // Selecting row0 through its label leaves the check box in the same row as it was.
    EXPECT_TRUE(chk->GetCheck());
}
