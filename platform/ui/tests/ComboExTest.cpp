// The program's combo box driven by event tables: opening and closing, the keys and the wheel that
// scroll but never select, choosing with the pointer, Escape, disabled and empty combos.
#include "ui/ComboEx.h"
#include "UiTestSupport.h"
#include "ui/ControlFactory.h"
#include "ui/ScrollBar.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ui;
using ui::testing::RecordingWindow;

namespace {

// The tests lean on these numbers. "cmb" has eight items of height 20, which cannot fit a drop box
// 100 high, so its list has something to scroll. Index 3 is disabled and index 1, "A5", starts out
// selected. "off" has two items but is disabled as a whole, and "empty" has none, so its selection
// is -1. Adding, removing or reordering items changes the indexes used in the tables below.
const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,400">
  <Font id="0" name="DejaVu Sans" size="13" default="true"/>
  <VerticalLayout name="root" bkcolor="#FFFFFFFF" inset="10,10,10,10" childpadding="8">
    <ComboEx name="cmb" height="28" width="160" itemheight="20" cursel="1" dropboxsize="0,100"
             dropbox="bordercolor=&quot;#FF2F6FEB&quot;">
      <ListLabelElement text="A4"/>
      <ListLabelElement text="A5"/>
      <ListLabelElement text="B5"/>
      <ListLabelElement text="Letter" enabled="false"/>
      <ListLabelElement text="Legal"/>
      <ListLabelElement text="A3"/>
      <ListLabelElement text="A6"/>
      <ListLabelElement text="Folio"/>
    </ComboEx>
    <ComboEx name="off" height="28" width="160" enabled="false" cursel="0">
      <ListLabelElement text="Colour"/>
      <ListLabelElement text="Grey"/>
    </ComboEx>
    <ComboEx name="empty" height="28" width="160"/>
    <Control/>
  </VerticalLayout>
</Window>)";

// The suffix tells where the input goes: Combo actions go to the main window, while List,
// ClickItem and ClickScrollBar actions go to the popup, so they need a list that an earlier step
// has opened.
enum class Act { ClickCombo, KeyCombo, WheelCombo, KeyList, WheelList, ClickItem, ClickScrollBar };
// Zero is an absolute position. Same, More and Less compare with the position read after the step
// just before, so they need a list that was open then as well.
enum class Scroll { Any, Zero, Same, More, Less };

// One row of an event table: the input, then the state expected once it has settled. ClickCombo
// and ClickScrollBar ignore arg, and their rows pass 0.
struct Step {
    const char* what;
    const char* combo;
    Act act;
    int arg; // a Qt key, a wheel delta or an item index
    bool open;
    int sel;
    Scroll scroll;
    // Compared exactly and in order, so an empty list demands that the step told the window
    // neither of the two recorded notifications.
    std::vector<std::string> notes; // what the window was told by this step
};

// Holds one live window per test. Play walks a table, Run performs a single row's input, and the
// window's callback fills notes, which Play clears before each row and compares after it.
class ComboExTest : public ::testing::Test {
protected:
    // The order matters: the application must exist before a window, the skin file must be written
    // before the window that names it, and the callback is in place before Create so that it
    // misses nothing.
    void SetUp() override {
        ui::testing::EnsureApplication();
        skin.Write("combo.xml", kSkin);
        w = std::make_unique<RecordingWindow>("combo.xml");
        // Turns the two notifications into strings that the tables can compare. The new index
        // comes first and the previous one second: choosing item 7 while item 1 is selected gives
        // "itemselect:cmb:7:1". Other notification types are dropped here.
        w->onNotify = [this](TNotifyUI& m) {
            if (m.sType == DUI_MSGTYPE_ITEMSELECT)
                notes.push_back("itemselect:" + m.pSender->GetName() + ":" + std::to_string(int(m.wParam)) +
                                ":" + std::to_string(int(m.lParam)));
            else if (m.sType == DUI_MSGTYPE_DROPDOWN)
                notes.push_back("dropdown:" + m.pSender->GetName());
        };
        ASSERT_TRUE(w->Create(nullptr, "combo", UI_WNDSTYLE_FRAME, 0)) << w->GetSkinError();
        w->ShowWindow();
        ui::testing::RunUntilIdle();
        // The tests click at the centre of controls, so positions must be worked out before the
        // first step reads them.
        w->PM().Layout();
    }
    void TearDown() override {
        // The callback writes to notes, which is declared after w and would therefore be destroyed
        // before it. Dropping the window here, while the fixture is whole, keeps late
        // notifications from reaching a dead vector.
        w.reset();
        ui::testing::RunUntilIdle();
    }
    CComboEx* Get(const char* name) { return ui::testing::FindAs<CComboEx>(*w, name); }
    // Gives -1 when there is no list. That differs from a list resting at the top, so a
    // Scroll::Zero row also proves that the list exists.
    int ListScroll(CComboEx* c) {
        CListUI* list = c->GetDropList();
        return list ? list->GetScrollPos().cy : -1;
    }
    // Performs the input only; the checks are in Play. A failing ASSERT in here leaves Run alone,
    // and Play still goes on to its own checks for that row.
    void Run(CComboEx* c, const Step& s) {
        CWindowWnd* popup = c->GetDropWindow();
        switch (s.act) {
        case Act::ClickCombo:
            ui::testing::Click(*w, s.combo);
            break;
        case Act::KeyCombo:
            // Keys go to the window, so the combo must have the focus first. Clicking it to get
            // there would open the list and spoil the row.
            c->SetFocus();
            ui::testing::KeyDown(*w, s.arg);
            break;
        case Act::WheelCombo:
            ui::testing::Wheel(*w, c->GetPos().Center(), s.arg);
            break;
        case Act::KeyList:
            ASSERT_TRUE(popup) << s.what;
            ui::testing::KeyDown(*popup, s.arg);
            break;
        case Act::WheelList:
            ASSERT_TRUE(popup) << s.what;
            // The popup is a window of its own. Its centre is known in screen coordinates and has
            // to be converted to the popup's client coordinates for the wheel event.
            ui::testing::Wheel(*popup, popup->ScreenToClient(popup->GetWindowRect().Center()), s.arg);
            break;
        case Act::ClickItem: {
            ASSERT_TRUE(popup) << s.what;
            CListUI* list = c->GetDropList();
            // Two layouts are needed. The first gives the items positions for EnsureVisible to
            // work with, and the second moves them after the scroll, so that the centre read below
            // is where the item really is. Unscrolled, item 7 would begin 140 down the list,
            // outside a popup 100 high.
            list->GetManager()->Layout();
            list->EnsureVisible(s.arg);
            list->GetManager()->Layout();
            ui::testing::ClickAt(*popup, list->GetItemAt(s.arg)->GetPos().Center());
            break;
        }
        case Act::ClickScrollBar: {
            ASSERT_TRUE(popup) << s.what;
            CListUI* list = c->GetDropList();
            list->GetManager()->Layout();
            ASSERT_TRUE(list->GetVerticalScrollBar() && list->GetVerticalScrollBar()->IsVisible()) << s.what;
            Rect bar = list->GetVerticalScrollBar()->GetPos();
            // Aims 3 pixels above the lower end of the bar, where a click moves the list down. The
            // bar must be visible, or its rectangle would be no target.
            ui::testing::ClickAt(*popup, {bar.Center().x, bar.bottom - 3});
            break;
        }
        }
        ui::testing::RunUntilIdle();
    }
    // Rows share one window and are not reset between, so each row starts from the state the last
    // one left. Inserting or moving a row can change what the later ones should expect.
    void Play(const std::vector<Step>& steps) {
        int lastScroll = -1;
        for (const Step& s : steps) {
            CComboEx* c = Get(s.combo);
            ASSERT_TRUE(c) << s.combo;
            notes.clear();
            Run(c, s);
            // Opening and closing may finish only after further events, so the state is polled for
            // up to two seconds. The checks below rely on it having settled.
            ASSERT_TRUE(
                ui::testing::RunUntil([&] { return c->IsDropListOpen() == s.open; }, std::chrono::seconds(2)))
                << s.what;
            EXPECT_EQ(c->GetCurSel(), s.sel) << s.what;
            EXPECT_EQ(notes, s.notes) << s.what;
            int scroll = ListScroll(c);
            switch (s.scroll) {
            case Scroll::Any:
                break;
            case Scroll::Zero:
                EXPECT_EQ(scroll, 0) << s.what;
                break;
            case Scroll::Same:
                EXPECT_EQ(scroll, lastScroll) << s.what;
                break;
            case Scroll::More:
                EXPECT_GT(scroll, lastScroll) << s.what;
                break;
            case Scroll::Less:
                EXPECT_LT(scroll, lastScroll) << s.what;
                break;
            }
            // Updated for Scroll::Any rows too, so a comparison is against the immediately
            // preceding row and not the last one that checked its position.
            lastScroll = scroll;
        }
    }
    ui::testing::TempSkin skin;
    std::unique_ptr<RecordingWindow> w;
    std::vector<std::string> notes;
};

} // namespace

TEST_F(ComboExTest, IsMadeForItsSkinName) {
    EXPECT_TRUE(ControlFactory::Instance().Has("ComboEx"));
    CComboEx* c = Get("cmb");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetClass(), "CComboEx");
    EXPECT_EQ(c->GetText(), "A5");
    // The skin's "0,100" is width, then height. Width 0 sets no width of its own: the popup then
    // takes the combo's 160.
    EXPECT_EQ(c->GetDropHeight(), 100);
    EXPECT_EQ(c->GetDropBoxWidth(), 0);
}

// The selection column stays at 1 throughout, and the only notifications are the two openings. In
// the list, down then up returns to 0, and one more up stays there instead of going negative.
// Return in the list closes it without choosing.
TEST_F(ComboExTest, KeysAndWheelNeverSelectOpenOrClosed) {
    Play({
        {"wheel down over the closed combo", "cmb", Act::WheelCombo, -120, false, 1, Scroll::Any, {}},
        {"wheel up over the closed combo", "cmb", Act::WheelCombo, 120, false, 1, Scroll::Any, {}},
        {"down arrow, closed", "cmb", Act::KeyCombo, Qt::Key_Down, false, 1, Scroll::Any, {}},
        {"up arrow, closed", "cmb", Act::KeyCombo, Qt::Key_Up, false, 1, Scroll::Any, {}},
        {"a click opens the list", "cmb", Act::ClickCombo, 0, true, 1, Scroll::Zero, {"dropdown:cmb"}},
        {"down arrow scrolls one line", "cmb", Act::KeyList, Qt::Key_Down, true, 1, Scroll::More, {}},
        {"up arrow scrolls back", "cmb", Act::KeyList, Qt::Key_Up, true, 1, Scroll::Zero, {}},
        {"up arrow at the top stays", "cmb", Act::KeyList, Qt::Key_Up, true, 1, Scroll::Zero, {}},
        {"wheel down scrolls the list", "cmb", Act::WheelList, -120, true, 1, Scroll::More, {}},
        {"wheel up scrolls it back", "cmb", Act::WheelList, 120, true, 1, Scroll::Less, {}},
        {"Escape closes, nothing changed", "cmb", Act::KeyList, Qt::Key_Escape, false, 1, Scroll::Any, {}},
        {"Return opens the list",
         "cmb",
         Act::KeyCombo,
         Qt::Key_Return,
         true,
         1,
         Scroll::Any,
         {"dropdown:cmb"}},
        {"Return in the list closes it", "cmb", Act::KeyList, Qt::Key_Return, false, 1, Scroll::Any, {}},
    });
}

// Covers the ways a click can end. Item 7 selects and reports, the disabled item 3 closes the list
// but leaves 7 selected, and item 0 chosen a second time closes without a report because nothing
// changed.
TEST_F(ComboExTest, PointerChoosesAndTheScrollBarKeepsTheListOpen) {
    Play({
        {"open", "cmb", Act::ClickCombo, 0, true, 1, Scroll::Zero, {"dropdown:cmb"}},
        {"scroll bar click", "cmb", Act::ClickScrollBar, 0, true, 1, Scroll::More, {}},
        {"item 7 chosen", "cmb", Act::ClickItem, 7, false, 7, Scroll::Any, {"itemselect:cmb:7:1"}},
        {"open again", "cmb", Act::ClickCombo, 0, true, 7, Scroll::Any, {"dropdown:cmb"}},
        {"a click on the disabled item only closes", "cmb", Act::ClickItem, 3, false, 7, Scroll::Any, {}},
        {"open", "cmb", Act::ClickCombo, 0, true, 7, Scroll::Any, {"dropdown:cmb"}},
        {"item 0 chosen", "cmb", Act::ClickItem, 0, false, 0, Scroll::Any, {"itemselect:cmb:0:7"}},
        {"open", "cmb", Act::ClickCombo, 0, true, 0, Scroll::Any, {"dropdown:cmb"}},
        {"choosing the selected item tells nothing", "cmb", Act::ClickItem, 0, false, 0, Scroll::Any, {}},
        {"open once more", "cmb", Act::ClickCombo, 0, true, 0, Scroll::Any, {"dropdown:cmb"}},
        {"a click on the open combo closes", "cmb", Act::ClickCombo, 0, false, 0, Scroll::Any, {}},
    });
    // The text follows the selection, here the last choice, index 0.
    EXPECT_EQ(Get("cmb")->GetText(), "A4");
}

// The two combos refuse for different reasons: "off" keeps its selection 0 but takes no input,
// while "empty" is enabled and has nothing to show.
TEST_F(ComboExTest, DisabledAndEmptyCombosStayClosed) {
    Play({
        {"disabled: click", "off", Act::ClickCombo, 0, false, 0, Scroll::Any, {}},
        {"disabled: Return", "off", Act::KeyCombo, Qt::Key_Return, false, 0, Scroll::Any, {}},
        {"disabled: wheel", "off", Act::WheelCombo, -120, false, 0, Scroll::Any, {}},
        {"empty: click", "empty", Act::ClickCombo, 0, false, -1, Scroll::Any, {}},
        {"empty: down arrow", "empty", Act::KeyCombo, Qt::Key_Down, false, -1, Scroll::Any, {}},
    });
    EXPECT_FALSE(Get("off")->Activate());
    EXPECT_FALSE(Get("empty")->Activate());
    // An index past the end is normally pulled back to the last item, but with no items there is
    // none to fall back on, so the call fails.
    EXPECT_FALSE(Get("empty")->SelectItem(0));
    EXPECT_EQ(Get("empty")->GetText(), "");
}

// The result tells whether an item was selected, not whether anything changed: -1 returns false
// and still clears the selection, without a notification. Reselecting item 1 returns true and is
// silent too.
TEST_F(ComboExTest, SelectItemByIndex) {
    struct Case {
        int index;
        bool result;
        int sel;
        std::vector<std::string> notes;
    };
    // Each case starts from item 1.
    const Case cases[] = {
        {1, true, 1, {}},
        {2, true, 2, {"itemselect:cmb:2:1"}},
        {99, true, 7, {"itemselect:cmb:7:1"}}, // past the end: the last item
        {3, false, 1, {}},                     // disabled
        {-1, false, -1, {}},                   // clears the selection
    };
    CComboEx* c = Get("cmb");
    for (const Case& k : cases) {
        // Puts the start state back after the previous case. The notes are cleared afterwards, so
        // nothing from this reset can be counted for the case.
        c->SelectItem(1, false, false);
        notes.clear();
        EXPECT_EQ(c->SelectItem(k.index), k.result) << k.index;
        EXPECT_EQ(c->GetCurSel(), k.sel) << k.index;
        EXPECT_EQ(notes, k.notes) << k.index;
        // The items carry their own selected flag, which must agree with the combo's index. For
        // the -1 case no i matches, so the loop demands that no item is left marked.
        for (int i = 0; i < c->GetCount(); ++i) {
            auto* item = static_cast<CListContainerElementUI*>(c->GetItemAt(i)->GetInterface("ListItem"));
            EXPECT_EQ(item->IsSelected(), i == k.sel) << k.index << " item " << i;
        }
    }
}

TEST_F(ComboExTest, TheListShowsTheItemsAndASelectionClosesIt) {
    CComboEx* c = Get("cmb");
    ASSERT_TRUE(c->Activate());
    // Activating an open combo counts as success and does not toggle it, unlike a click.
    EXPECT_TRUE(c->Activate()); // open already
    CComboWndEx* popup = c->GetDropWindow();
    ASSERT_TRUE(popup);
    // The popup remembers the selection as it was at opening, so it can tell a new choice from the
    // old one.
    EXPECT_EQ(popup->GetOldSelection(), 1);
    EXPECT_EQ(c->GetDropList()->GetCount(), 8);
    EXPECT_EQ(c->GetDropList()->GetCurSel(), 1);
    EXPECT_EQ(c->GetDropList()->GetBorderColor(), 0xFF2F6FEB); // the skin's drop box attributes
    // A selection made from code also closes the list. The popup pointer taken above is not used
    // after this; the next opening asks for the window again.
    EXPECT_TRUE(c->SelectItem(4));
    ASSERT_TRUE(ui::testing::RunUntil([&] { return !c->IsDropListOpen(); }));
    EXPECT_EQ(c->GetCurSel(), 4);
    // The next opening marks the new choice and starts from it.
    ASSERT_TRUE(c->Activate());
    EXPECT_EQ(c->GetDropWindow()->GetOldSelection(), 4);
    EXPECT_EQ(c->GetDropList()->GetCurSel(), 4);
    EXPECT_FALSE(c->GetDropList()->GetItemAt(3)->IsEnabled());
    QImage list = ui::testing::Render(*c->GetDropWindow());
    EXPECT_EQ(list.size(), QSize(160, 100));
    // The drop box's own border colour from the skin, and the marked item's tint.
    EXPECT_EQ(list.pixel(80, 0), QColor(0x2F, 0x6F, 0xEB).rgb());
    // With this environment variable set to a directory, both pictures are kept there for viewing.
    // Without it the test writes no images.
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR")) {
        list.save(QString::fromUtf8(out) + "/ComboExList.png");
        ui::testing::Render(*w).save(QString::fromUtf8(out) + "/ComboEx.png");
    }
    c->CloseDropList();
    ASSERT_TRUE(ui::testing::RunUntil([&] { return !c->IsDropListOpen(); }));
}

TEST_F(ComboExTest, ListOpensBelowOrAboveByTheWorkArea) {
    CComboEx* c = Get("cmb");
    // DropRect answers in screen coordinates, so the combo's upper and lower left corners are
    // converted before building expectations.
    Point top = w->ClientToScreen({c->GetPos().left, c->GetPos().top});
    Point bottom = w->ClientToScreen({c->GetPos().left, c->GetPos().bottom});
    // Eight items of 20 and the frame are 164, more than the drop box's 100.
    struct Case {
        int workBottom;
        Rect expected;
    };
    // The list needs 100 below the combo. A work area ending exactly 100 below is still enough,
    // while at 99 the list flips, and its lower edge then touches the combo's top.
    const Case cases[] = {
        {bottom.y + 500, {bottom.x, bottom.y, bottom.x + 160, bottom.y + 100}},
        {bottom.y + 100, {bottom.x, bottom.y, bottom.x + 160, bottom.y + 100}},
        {bottom.y + 99, {top.x, top.y - 100, top.x + 160, top.y}},
    };
    for (const auto& k : cases) {
        // A margin of 1000 on the other three sides leaves only the lower edge to decide the
        // outcome.
        Rect work{top.x - 1000, top.y - 1000, top.x + 1000, k.workBottom};
        EXPECT_EQ(c->DropRect(work), k.expected) << k.workBottom;
    }
    // A short list is as high as its items (24 without an item height); a drop box width wins.
    CComboEx* off = Get("off");
    off->SetAttribute("dropboxsize", "240,300");
    Point ob = w->ClientToScreen({off->GetPos().left, off->GetPos().bottom});
    // Two items of 24 and the frame of 4 make 52, well under the permitted 300, so the list
    // shrinks to them. The width 240 replaces the combo's 160. The empty work area does not push
    // the list above.
    EXPECT_EQ(off->DropRect({}), (Rect{ob.x, ob.y, ob.x + 240, ob.y + 2 * 24 + 4}));
    // A single value is the height alone.
    off->SetAttribute("dropboxsize", "30");
    EXPECT_EQ(off->GetDropHeight(), 30);
    // Now 30 is less than the 52 the items need, so the height is cut to 30, while the width 240
    // from the earlier setting stays.
    EXPECT_EQ(off->DropRect({}), (Rect{ob.x, ob.y, ob.x + 240, ob.y + 30}));
}
