// Layout tables: fixed, stretch, padding, inset, float, min/max, hidden children, tabs.
#include "UiTestSupport.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/TabLayout.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ui;

namespace {

// One row of the table: a skin fragment, the rectangle given to its root, and the rectangles
// expected for named descendants. Rectangles are left, top, right, bottom in the parent's
// coordinate space, not relative to the root's corner. Children that are not listed are not
// checked.
struct LayoutCase {
    const char* what;
    const char* xml;
    Rect parent;
    std::vector<std::pair<std::string, Rect>> expect;
};

// Worked numbers: with fixed widths 100 and 50 in 400, b gets the other 250. Three equal children
// in 100 get 34, 33 and 33. With outer padding, a starts at 10+2 and 5+3 and ends at 200-10-4; b
// starts at 28+5+4 = 37, the bottom padding plus the child padding. With limits, an equal share
// would be 100 each; a is held at 50 and c at 200, which leaves 50 for b.
const LayoutCase kCases[] = {
    {"fixed and stretch share a row",
     R"(<HorizontalLayout><Control name="a" width="100"/><Control name="b"/><Control name="c" width="50"/></HorizontalLayout>)",
     {0, 0, 400, 100},
     {{"a", {0, 0, 100, 100}}, {"b", {100, 0, 350, 100}}, {"c", {350, 0, 400, 100}}}},
    {"stretch remainder goes to the first children",
     R"(<HorizontalLayout><Control name="a"/><Control name="b"/><Control name="c"/></HorizontalLayout>)",
     {0, 0, 100, 10},
     {{"a", {0, 0, 34, 10}}, {"b", {34, 0, 67, 10}}, {"c", {67, 0, 100, 10}}}},
    {"inset, child padding and outer padding",
     R"(<VerticalLayout inset="10,5,10,5" childpadding="4"><Control name="a" height="20" padding="2,3,4,5"/><Control name="b"/></VerticalLayout>)",
     {0, 0, 200, 100},
     {{"a", {12, 8, 186, 28}}, {"b", {10, 37, 190, 95}}}},
    {"float child is placed by pos relative to the parent and takes no room",
     R"(<HorizontalLayout inset="7,7,7,7"><Control name="a" width="50"/><Control name="f" float="true" pos="10,20,40,60"/><Control name="b"/></HorizontalLayout>)",
     {100, 100, 400, 300},
     {{"a", {107, 107, 157, 293}}, {"f", {110, 120, 140, 160}}, {"b", {157, 107, 393, 293}}}},
    {"min and max pin stretching children and hand the rest on",
     R"(<HorizontalLayout><Control name="a" maxwidth="50"/><Control name="b"/><Control name="c" minwidth="200"/></HorizontalLayout>)",
     {0, 0, 300, 20},
     {{"a", {0, 0, 50, 20}}, {"b", {50, 0, 100, 20}}, {"c", {100, 0, 300, 20}}}},
    {"hidden child takes no room",
     R"(<VerticalLayout><Control name="a" height="30" visible="false"/><Control name="b"/></VerticalLayout>)",
     {0, 0, 100, 100},
     {{"b", {0, 0, 100, 100}}}},
    {"fixed cross size centred",
     R"(<HorizontalLayout childvalign="vcenter"><Control name="a" width="10" height="20"/></HorizontalLayout>)",
     {0, 0, 100, 100},
     {{"a", {0, 40, 10, 60}}}},
    {"max height limits the cross axis",
     R"(<HorizontalLayout><Control name="a" maxheight="30"/></HorizontalLayout>)",
     {0, 0, 100, 100},
     {{"a", {0, 0, 100, 30}}}},
    {"nested layouts",
     R"(<VerticalLayout><HorizontalLayout height="40"><Control name="x" width="30"/><Control name="y"/></HorizontalLayout><Control name="z"/></VerticalLayout>)",
     {0, 0, 120, 100},
     {{"x", {0, 0, 30, 40}}, {"y", {30, 0, 120, 40}}, {"z", {0, 40, 120, 100}}}},
    {"plain container stacks children at its inset",
     R"(<Container inset="5,5,5,5"><Control name="a"/><Control name="b" width="20" height="10"/></Container>)",
     {0, 0, 50, 50},
     {{"a", {5, 5, 45, 45}}, {"b", {5, 5, 25, 15}}}},
    {"fixed sizes larger than the room overflow instead of shrinking",
     R"(<HorizontalLayout><Control name="a" width="80"/><Control name="b"/></HorizontalLayout>)",
     {0, 0, 50, 10},
     {{"a", {0, 0, 80, 10}}, {"b", {80, 0, 80, 10}}}},
};

} // namespace

TEST(Layout, Table) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CDialogBuilder builder;
        // No window is involved: both other arguments are null, and the unique_ptr owns the tree
        // built from the string.
        std::unique_ptr<CControlUI> root(builder.CreateFromString(c.xml, nullptr, nullptr));
        ASSERT_TRUE(root) << builder.GetError();
        // Placing the root places its whole subtree before the call returns, so the positions can
        // be read at once.
        root->SetPos(c.parent);
        auto* container = static_cast<CContainerUI*>(root->GetInterface("Container"));
        ASSERT_TRUE(container);
        for (const auto& [name, rect] : c.expect) {
            // The search reaches nested levels too; the nested case finds x and y inside the inner
            // row.
            CControlUI* child = container->FindSubControl(name);
            ASSERT_TRUE(child) << name;
            EXPECT_EQ(child->GetPos(), rect) << name << " got " << child->GetPos();
        }
    }
}

TEST(Layout, TabLayoutShowsOnlyTheSelectedPage) {
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(builder.CreateFromString(
        R"(<TabLayout selectedid="1" inset="2,2,2,2"><Control name="p0"/><Control name="p1"/></TabLayout>)",
        nullptr, nullptr));
    ASSERT_TRUE(root) << builder.GetError();
    auto* tab = static_cast<CTabLayoutUI*>(root->GetInterface("TabLayout"));
    ASSERT_TRUE(tab);
    // An inset of 2 on each side turns 100 by 50 into the page rectangle 2,2,98,48 checked below.
    tab->SetPos({0, 0, 100, 50});
    EXPECT_EQ(tab->GetCurSel(), 1);
    EXPECT_FALSE(tab->FindSubControl("p0")->IsVisible());
    EXPECT_TRUE(tab->FindSubControl("p1")->IsVisible());
    EXPECT_EQ(tab->FindSubControl("p1")->GetPos(), (Rect{2, 2, 98, 48}));
    ASSERT_TRUE(tab->SelectItem(0));
    tab->SetPos({0, 0, 100, 50});
    EXPECT_TRUE(tab->FindSubControl("p0")->IsVisible());
    EXPECT_FALSE(tab->FindSubControl("p1")->IsVisible());
    // There are two pages, so index 5 is refused and the selection stays as it was.
    EXPECT_FALSE(tab->SelectItem(5));
    // Removing the page before the selection keeps the same page selected.
    ASSERT_TRUE(tab->SelectItem(1));
    // Page p1 moves from index 1 to 0, and the stored selection has to move with it; an unchanged
    // 1 would point past the end.
    tab->Remove(tab->GetItemAt(0));
    EXPECT_EQ(tab->GetCurSel(), 0);
    EXPECT_EQ(tab->GetItemAt(0)->GetName(), "p1");
}

TEST(Layout, ContainerChildManagement) {
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(builder.CreateFromString(
        R"(<HorizontalLayout><Control name="a"/><Control name="b"/></HorizontalLayout>)", nullptr, nullptr));
    auto* c = static_cast<CContainerUI*>(root->GetInterface("Container"));
    ASSERT_TRUE(c);
    // Made with new and handed to the container, which owns its children from AddAt until Detach
    // gives one back.
    auto* x = new CControlUI;
    x->SetName("x");
    ASSERT_TRUE(c->AddAt(x, 1));
    EXPECT_EQ(c->GetCount(), 3);
    EXPECT_EQ(c->GetItemAt(1), x);
    EXPECT_EQ(x->GetParent(), c);
    // An out-of-range insert still takes the control over (and frees it).
    EXPECT_FALSE(c->AddAt(new CControlUI, 9));
    // The index is the control's final position: the order becomes a, b, x.
    EXPECT_TRUE(c->SetItemIndex(x, 2));
    EXPECT_EQ(c->GetItemIndex(x), 2);
    // Detach hands ownership back and clears the parent, whereas Remove gives nothing back. From
    // here the local unique_ptr frees x.
    auto detached = c->Detach(x);
    EXPECT_EQ(detached.get(), x);
    EXPECT_EQ(x->GetParent(), nullptr);
    EXPECT_TRUE(c->Remove(c->GetItemAt(0)));
    EXPECT_EQ(c->GetCount(), 1);
    EXPECT_EQ(c->GetItemAt(0)->GetName(), "b");
    c->RemoveAll();
    EXPECT_EQ(c->GetCount(), 0);
    // An index outside the list gives null, so asking an empty container for its first child is
    // allowed.
    EXPECT_EQ(c->GetItemAt(0), nullptr);
}

TEST(Layout, ChangesAskTheWindowForALayoutAndApplyOnForcedLayout) {
    ui::testing::EnsureApplication();
    ui::testing::TempSkin skin;
    skin.Write("w.xml",
               R"(<Window size="300,100"><HorizontalLayout name="row"><Control name="a" width="100"/>)"
               R"(<Control name="b"/></HorizontalLayout></Window>)");
    ui::testing::RecordingWindow w("w.xml");
    ASSERT_TRUE(w.Create(nullptr, "t", UI_WNDSTYLE_FRAME, 0)) << w.GetSkinError();
    ui::testing::RunUntilIdle();
    CControlUI* a = w.PM().FindControl("a");
    CControlUI* b = w.PM().FindControl("b");
    EXPECT_EQ(b->GetPos(), (Rect{100, 0, 300, 100}));
    // The setter only marks the window as needing an update; b keeps its old position until a
    // layout runs.
    a->SetFixedWidth(150);
    EXPECT_TRUE(w.PM().IsUpdateNeeded());
    // A sent paint message lays out at once, as windows rely on before reading positions.
    w.SendMessage(WM_PAINT);
    EXPECT_FALSE(w.PM().IsUpdateNeeded());
    EXPECT_EQ(b->GetPos(), (Rect{150, 0, 300, 100}));
    a->SetVisible(false);
    // UpdateWindow applies the pending layout as the sent paint message does. With a hidden, b
    // takes the whole row.
    w.UpdateWindow();
    EXPECT_EQ(b->GetPos(), (Rect{0, 0, 300, 100}));
    // The window grows from 300 to 400 px and b, the only visible child, stretches with it.
    w.SetWindowPos(0, 0, 400, 100, false, true);
    w.SendMessage(WM_PAINT);
    EXPECT_EQ(b->GetPos(), (Rect{0, 0, 400, 100}));
    // A subtree taken out of the window outlives it without pointing back at it.
    auto* row = static_cast<CContainerUI*>(w.PM().FindControl("row")->GetInterface("Container"));
    // The detached control is held here past DestroyWindow below, so it must no longer refer to
    // the window's manager, and the manager must no longer find it by name.
    std::unique_ptr<CControlUI> kept = row->Detach(b);
    EXPECT_EQ(kept->GetManager(), nullptr);
    EXPECT_EQ(w.PM().FindControl("b"), nullptr);
    w.DestroyWindow();
}
