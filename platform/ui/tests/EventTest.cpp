// Hit testing, event routing, capture, notifications in order, caption band, keys, input state.
#include "UiTestSupport.h"
#include "ui/InputState.h"
#include "ui/Option.h"

#include <gtest/gtest.h>

#include <QPixmap>
#include <QToolTip>

#include <algorithm>

using namespace ui;
using ui::testing::RecordingWindow;

namespace {

// An event type sent by hand through SendEvent; the test that uses it expects it last in the
// probe's record, with its two parameters unchanged.
constexpr int kInjectedEvent = 1390;

// Records every event it gets; set-cursor events only when it asks for them.
class ProbeUI : public CControlUI {
public:
    // The flags are handed back as they are by GetControlFlags, so one class serves both as the
    // plain probe (0) and as the one that asks for cursor events (UIFLAG_SETCURSOR).
    explicit ProbeUI(UINT flags) : m_flags(flags) {}
    std::string GetClass() const override { return "ProbeUI"; }
    UINT GetControlFlags() const override { return m_flags; }
    // Keeps a copy of the event and does not pass it on to CControlUI::DoEvent, so none of the
    // base class's reactions run for a probe. The copies stay readable after the dispatch is over.
    void DoEvent(TEventUI& e) override {
        events.push_back(e);
        if (e.Type == UIEVENT_SETCURSOR)
            m_pManager->SetCursor(UICURSOR_CROSS);
    }
    // Reduces the record to its event types, so a test can compare a whole sequence at once; an
    // extra or missing event fails as well as a wrong order.
    std::vector<int> Types() const {
        std::vector<int> t;
        for (auto& e : events)
            t.push_back(e.Type);
        return t;
    }
    // In order of arrival. Tests clear it after steps whose events do not matter to them.
    std::vector<TEventUI> events;
    UINT m_flags;
};

// The tests hard-code points taken from these sizes. The fixed widths of the body row add up to
// 100+60+60+50+60 = 330, so the cursor probe, which has no width, gets 330..400. The caption bar
// is as high as the caption band, 40. The float child is 100 by 100 in a parent of 50 by 50, so
// most of it is clipped. Changing a width here moves every control to its right.
const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300" caption="0,0,0,40">
  <Font id="0" name="DejaVu Sans" size="13" default="true"/>
  <VerticalLayout name="root" bkcolor="#FFFFFFFF">
    <HorizontalLayout name="captionbar" height="40">
      <Label name="title" text="Title"/>
      <Button name="closebtn" width="40" text="x"/>
    </HorizontalLayout>
    <HorizontalLayout name="body">
      <Button name="ok" width="100" height="30" text="OK"/>
      <Option name="o1" group="g" width="60" height="30" selected="true"/>
      <Option name="o2" group="g" width="60" height="30"/>
      <Container name="clip" width="50" height="50">
        <Control name="overflow" float="true" pos="30,30,130,130"/>
      </Container>
      <Probe name="probe" width="60"/>
      <CursorProbe name="cursorprobe"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

// Opens the skin anew for each test, as gtest makes a new fixture object every time; recorded
// events, notes and removed controls do not carry over from one test to the next.
class EventTest : public ::testing::Test {
protected:
    // The order matters: the application has to exist before a window does, and both the skin file
    // and the factory have to be in place before Create, which builds the controls from them.
    void SetUp() override {
        ui::testing::EnsureApplication();
        skin.Write("events.xml", kSkin);
        w = std::make_unique<RecordingWindow>("events.xml");
        // Makes the two classes that only this test knows; null for any other name leaves that
        // class to the others who can make it. The fixture never deletes what is made here.
        w->factory = [](const std::string& cls) -> CControlUI* {
            if (cls == "Probe")
                return new ProbeUI(0);
            if (cls == "CursorProbe")
                return new ProbeUI(UIFLAG_SETCURSOR);
            return nullptr;
        };
        ASSERT_TRUE(w->Create(nullptr, "events", UI_WNDSTYLE_FRAME, 0)) << w->GetSkinError();
        ui::testing::RunUntilIdle();
        probe = dynamic_cast<ProbeUI*>(w->PM().FindControl("probe"));
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests use the
        // probe without checking it again.
        ASSERT_TRUE(probe);
    }
    // The window goes first, then the event loop runs until idle, so that whatever is still queued
    // is dealt with before the next test begins.
    void TearDown() override {
        w.reset();
        ui::testing::RunUntilIdle();
    }
    ui::testing::TempSkin skin;
    std::unique_ptr<RecordingWindow> w;
    // Borrowed from the window's control tree; not to be used once the window is gone.
    ProbeUI* probe = nullptr;
};

} // namespace

TEST_F(EventTest, HitTestFindsTheTopmostVisibleControlInsideItsParentsClip) {
    struct Hit {
        Point pt;
        const char* name;
    };
    // body starts at y=40; ok 0..100, o1 100..160, o2 160..220, clip 220..270, probe 270..330.
    const Hit hits[] = {
        {{10, 10}, "title"},
        {{380, 10}, "closebtn"},
        {{50, 55}, "ok"},
        {{130, 55}, "o1"},
        {{255, 75}, "overflow"}, // inside the float child and inside its clipping
                                 // parent
        {{230, 50}, "clip"},     // inside the parent, outside the float child
        {{300, 60}, "probe"},
        {{50, 200}, "body"},
        {{350, 200}, "cursorprobe"},
    };
    for (const auto& h : hits) {
        CControlUI* c = w->PM().FindControl(h.pt);
        // Without a control there is no name to compare, so a miss ends the test here rather than
        // at a null pointer.
        ASSERT_TRUE(c) << h.name;
        EXPECT_EQ(c->GetName(), h.name) << h.pt.x << "," << h.pt.y;
    }
    // The float child reaches beyond its parent there, but parents clip children.
    CControlUI* outside = w->PM().FindControl(Point{285, 120});
    ASSERT_TRUE(outside);
    // The float child spans 250..350 by 70..170 in the window, so 285,120 lies inside its own
    // rectangle; its parent ends at 270 and 90, which takes the point away from it.
    EXPECT_NE(outside->GetName(), "overflow");
    // A hidden control is not hit; what is under it is.
    w->PM().FindControl("ok")->SetVisible(false);
    // Painting brings the layout up to date. The hidden button gives up its 100 pixels, so o1
    // moves from 100..160 to 0..60 and now lies under x = 50.
    w->SendMessage(WM_PAINT);
    EXPECT_EQ(w->PM().FindControl(Point{50, 55})->GetName(), "o1");
}

TEST_F(EventTest, PointerEventsGoToTheControlUnderThePointerOrTheOnePressed) {
    using ui::testing::MouseDown;
    using ui::testing::MouseMove;
    using ui::testing::MouseUp;
    // The probe covers 270..330, so the first two points are on it, while 10,200 is over the body
    // row's empty part.
    MouseMove(*w, {300, 60});
    MouseMove(*w, {301, 61});
    MouseDown(*w, {301, 61});
    MouseMove(*w, {10, 200}); // outside, button held: still the pressed control
    // The release still goes to the pressed control although the pointer is elsewhere, and ends
    // the capture; the leave event waits for the next move.
    MouseUp(*w, {10, 200});
    MouseMove(*w, {10, 201}); // now it left
    // The first move gives two events, enter and move; the second gives one. The press gives focus
    // first, then the button, which puts the press at index 4, the captured move at 5 and the
    // release at 6.
    std::vector<int> expected = {UIEVENT_MOUSEENTER, UIEVENT_MOUSEMOVE,  UIEVENT_MOUSEMOVE,
                                 UIEVENT_SETFOCUS,   UIEVENT_BUTTONDOWN, UIEVENT_MOUSEMOVE,
                                 UIEVENT_BUTTONUP,   UIEVENT_MOUSELEAVE};
    EXPECT_EQ(probe->Types(), expected);
    // Points are in client coordinates.
    ASSERT_GE(probe->events.size(), 7u);
    EXPECT_EQ(probe->events[4].ptMouse, (Point{301, 61}));
    EXPECT_EQ(probe->events[5].ptMouse, (Point{10, 200}));
    EXPECT_EQ(probe->events[6].ptMouse, (Point{10, 200}));
    EXPECT_EQ(probe->events[0].pSender, probe);
}

// A window that wants a tooltip now (a help mark) sends WM_MOUSEHOVER: the hovered control gets its
// hover event and its tooltip on the next turn of the event loop, once, with no wait for the rest.
TEST_F(EventTest, MouseHoverMessageShowsTheHoveredControlsTipAtOnce) {
    // The tooltip belongs to the whole application, so one left from before could make the
    // visibility check pass for the wrong reason.
    QToolTip::hideText();
    probe->SetToolTip("probe tip");
    ui::testing::MouseMove(*w, {300, 60});
    // Drops the enter and move events, so that only what follows the message is looked at.
    probe->events.clear();
    w->SendMessage(WM_MOUSEHOVER);
    ui::testing::RunUntilIdle();
    // Counts over the whole record since the last clear; the ordinary hover further down is
    // therefore waited for as a count of 2, not 1.
    auto hovers = [&] {
        const std::vector<int> types = probe->Types();
        return std::count(types.begin(), types.end(), int(UIEVENT_MOUSEHOVER));
    };
    EXPECT_EQ(hovers(), 1);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "probe tip");
    ASSERT_FALSE(probe->events.empty());
    // The message was sent without a position, so the event has to carry the point of the last
    // mouse move.
    EXPECT_EQ(probe->events.back().ptMouse, (Point{300, 60}));
    QToolTip::hideText();
    // Once shown, the pointer's next rest on the control is the ordinary one.
    ui::testing::MouseMove(*w, {302, 62});
    // The ordinary hover needs the pointer to rest for a while. The wait ends as soon as the
    // second event is there; five seconds is only the limit.
    EXPECT_TRUE(ui::testing::RunUntil([&] { return hovers() == 2; }, std::chrono::seconds(5)));
    QToolTip::hideText();
}

TEST_F(EventTest, WheelDoubleClickContextMenuAndInjectedEvents) {
    probe->events.clear();
    ui::testing::Wheel(*w, {300, 60}, 120);
    ui::testing::Wheel(*w, {300, 60}, -120);
    ui::testing::DoubleClick(*w, {300, 60});
    ui::testing::MouseUp(*w, {300, 60});
    ui::testing::ContextMenu(*w, {302, 62});
    ui::testing::SendEvent(probe, kInjectedEvent, {5, 6}, 77, 88);
    // Wheel events are split off so that the order of the remaining ones can be compared by
    // itself.
    std::vector<TEventUI> wheel, other;
    for (auto& e : probe->events)
        (e.Type == UIEVENT_SCROLLWHEEL ? wheel : other).push_back(e);
    ASSERT_EQ(wheel.size(), 2u);
    EXPECT_EQ(LoWord(wheel[0].wParam), 0); // forward
    EXPECT_EQ(LoWord(wheel[1].wParam), 1); // back
    EXPECT_EQ(wheel[0].ptMouse, (Point{300, 60}));
    std::vector<int> types;
    for (auto& e : other)
        types.push_back(e.Type);
    // The second press of a double click arrives as its own type, with no button-down before it,
    // and takes the focus first. The button-up comes from the separate MouseUp call.
    std::vector<int> expected = {UIEVENT_SETFOCUS, UIEVENT_DBLCLICK, UIEVENT_BUTTONUP, UIEVENT_CONTEXTMENU,
                                 kInjectedEvent};
    EXPECT_EQ(types, expected);
    EXPECT_EQ(other[3].ptMouse, (Point{302, 62}));
    EXPECT_EQ(other[4].wParam, 77u);
    EXPECT_EQ(other[4].lParam, 88);
}

// Moves the pointer from control to control and reads the cursor back from the widget, so each
// step also shows that the cursor of the step before was replaced.
TEST_F(EventTest, SetCursorEventsOnlyForControlsThatAskForThem) {
    auto* cursorProbe = dynamic_cast<ProbeUI*>(w->PM().FindControl("cursorprobe"));
    ASSERT_TRUE(cursorProbe);
    ui::testing::MouseMove(*w, {300, 60});
    ui::testing::MouseMove(*w, {350, 200});
    // True if the control recorded at least one event of that type; how many there were does not
    // matter here.
    auto has = [](const ProbeUI* p, int type) {
        for (auto& e : p->events)
            if (e.Type == type)
                return true;
        return false;
    };
    EXPECT_FALSE(has(probe, UIEVENT_SETCURSOR));
    EXPECT_TRUE(has(cursorProbe, UIEVENT_SETCURSOR));
    EXPECT_EQ(w->GetWidget()->cursor().shape(), Qt::CrossCursor);
    ui::testing::MouseMove(*w, {50, 55}); // buttons show the hand
    EXPECT_EQ(w->GetWidget()->cursor().shape(), Qt::PointingHandCursor);
    // A window's own cursor (a round pen tip) by number.
    QPixmap tip(16, 16);
    tip.fill(Qt::transparent);
    // The hot spot 8,8 is the middle of the 16 by 16 pixmap. The number has to be registered
    // before a control that uses it is pointed at.
    CPaintManagerUI::RegisterCursor(144, QCursor(tip, 8, 8));
    w->PM().FindControl("body")->SetCursor(144);
    ui::testing::MouseMove(*w, {50, 200});
    // Qt reports this shape for any cursor made from a pixmap, which tells it apart from all the
    // standard ones.
    EXPECT_EQ(w->GetWidget()->cursor().shape(), Qt::BitmapCursor);
    ui::testing::MouseMove(*w, {230, 50}); // a plain control without a cursor of its own
    // This control sits inside the body, which has cursor 144 by now; the arrow shows that a child
    // does not take over its parent's cursor.
    EXPECT_EQ(w->GetWidget()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(EventTest, NotificationsArriveInOrder) {
    w->notes.clear();
    ASSERT_TRUE(ui::testing::Click(*w, "ok"));
    ASSERT_TRUE(ui::testing::Click(*w, "o2"));
    // The focus moves before the click is reported. Choosing o2 unselects o1, the other member of
    // its group, and the one losing the selection is reported before the one gaining it.
    std::vector<std::string> expected = {"setfocus:ok", "click:ok",         "killfocus:ok",    "setfocus:o2",
                                         "click:o2",    "selectchanged:o1", "selectchanged:o2"};
    EXPECT_EQ(w->notes, expected);
    auto* o1 = dynamic_cast<COptionUI*>(w->PM().FindControl("o1"));
    auto* o2 = dynamic_cast<COptionUI*>(w->PM().FindControl("o2"));
    EXPECT_FALSE(o1->IsSelected());
    EXPECT_TRUE(o2->IsSelected());
    const auto* group = w->PM().GetOptionGroup("g");
    ASSERT_TRUE(group);
    // The group lists its members in the order in which the skin names them.
    EXPECT_EQ(*group, (std::vector<CControlUI*>{o1, o2}));
    // A grouped option clicked again stays selected and says nothing new.
    w->notes.clear();
    ui::testing::Click(*w, "o2");
    EXPECT_EQ(w->notes, (std::vector<std::string>{"click:o2"}));
    // Synchronous notification from code.
    w->notes.clear();
    // Without the asynchronous argument the handler has run by the time the call returns, so no
    // turn of the event loop is needed before looking at the notes.
    w->PM().SendNotify(w->PM().FindControl("ok"), DUI_MSGTYPE_CLICK);
    EXPECT_EQ(w->notes, (std::vector<std::string>{"click:ok"}));
}

TEST_F(EventTest, AsynchronousNotificationsArriveLaterInOrder) {
    w->notes.clear();
    CControlUI* ok = w->PM().FindControl("ok");
    CControlUI* o1 = w->PM().FindControl("o1");
    w->PM().SendNotify(ok, DUI_MSGTYPE_TIMER, 1, 0, true);
    w->PM().SendNotify(o1, DUI_MSGTYPE_TIMER, 2, 0, true);
    // Still empty right after both calls: the notifications are queued and need the event loop to
    // be delivered.
    EXPECT_TRUE(w->notes.empty());
    ui::testing::RunUntilIdle();
    EXPECT_EQ(w->notes, (std::vector<std::string>{"timer:ok", "timer:o1"}));
    // A queued notification of a control that is gone is dropped with it.
    w->notes.clear();
    w->PM().SendNotify(ok, DUI_MSGTYPE_TIMER, 3, 0, true);
    // The control is removed between queueing and delivery. The pointer must not be used from here
    // on.
    static_cast<CContainerUI*>(ok->GetParent()->GetInterface("Container"))->Remove(ok);
    ui::testing::RunUntilIdle();
    EXPECT_TRUE(w->notes.empty());
}

TEST_F(EventTest, ReleaseOutsideThePressedButtonIsNoClick) {
    w->notes.clear();
    CControlUI* ok = w->PM().FindControl("ok");
    ui::testing::MouseDown(*w, ok->GetPos().Center());
    // This point is over the probe, so the button is released on another control than the one it
    // was pressed on.
    ui::testing::MouseMove(*w, {300, 250});
    ui::testing::MouseUp(*w, {300, 250});
    // Focus notes may well appear here, so only the click is ruled out instead of comparing the
    // whole list.
    for (auto& n : w->notes)
        EXPECT_NE(n, "click:ok");
    // Disabled buttons do not click either.
    ok->SetEnabled(false);
    w->notes.clear();
    ui::testing::Click(*w, "ok");
    for (auto& n : w->notes)
        EXPECT_NE(n, "click:ok");
}

TEST_F(EventTest, ReturnKeyOnTheFocusedButtonClicks) {
    // The click is only a way to give the button the focus; its own notes are dropped before the
    // key is sent.
    ui::testing::Click(*w, "ok");
    w->notes.clear();
    ui::testing::KeyDown(*w, Qt::Key_Return);
    EXPECT_EQ(w->notes, (std::vector<std::string>{"click:ok"}));
    probe->SetFocus();
    // Taking the focus is an event too; without this the key event would not be the only one.
    probe->events.clear();
    ui::testing::KeyDown(*w, Qt::Key_PageDown);
    ASSERT_EQ(probe->events.size(), 1u);
    EXPECT_EQ(probe->events[0].Type, UIEVENT_KEYDOWN);
    // The control sees the Windows virtual key code, not the Qt key that was sent.
    EXPECT_EQ(probe->events[0].chKey, VK_NEXT);
}

TEST_F(EventTest, CaptionBandDragsExceptOverButtonsOptionsAndTexts) {
    struct Case {
        Point pt;
        LRESULT hit;
    };
    // The first two points are both within the 40 pixels of the band: the label lets the window be
    // dragged, the button keeps its place for clicks. The third lies below the band.
    const Case cases[] = {{{10, 10}, HTCAPTION}, {{380, 10}, HTCLIENT}, {{10, 100}, HTCLIENT}};
    for (const auto& c : cases) {
        // WM_NCHITTEST carries screen coordinates, so the client point has to be converted first.
        Point screen = w->ClientToScreen(c.pt);
        EXPECT_EQ(w->SendMessage(WM_NCHITTEST, 0, MakeLParam(screen.x, screen.y)), c.hit)
            << c.pt.x << "," << c.pt.y;
    }
    // A press in the caption band moves the window instead of reaching the controls.
    w->notes.clear();
    ui::testing::ClickAt(*w, {10, 10});
    EXPECT_TRUE(w->notes.empty());
}

TEST_F(EventTest, ControlRemovedInsideItsOwnClickIsSafe) {
    w->onNotify = [this](TNotifyUI& msg) {
        if (msg.sType == "click" && msg.pSender->GetName() == "ok") {
            auto* parent = static_cast<CContainerUI*>(msg.pSender->GetParent()->GetInterface("Container"));
            // The control leaves the tree while its own click is still being reported, so the code
            // that sent the notification may not touch it afterwards.
            parent->Remove(msg.pSender);
        }
    };
    ASSERT_TRUE(ui::testing::Click(*w, "ok"));
    EXPECT_EQ(w->PM().FindControl("ok"), nullptr);
    // The click had given the button the focus; the manager must not go on pointing at a control
    // that was removed.
    EXPECT_EQ(w->PM().GetFocus(), nullptr);
    // An option removed by its own click or selection handler (ASan sees any later touch).
    for (const char* type : {"click", "selectchanged"}) {
        std::string t = type;
        // The text is captured by value, since the handler stays set on the window after the loop
        // and its local string have ended.
        w->onNotify = [t](TNotifyUI& msg) {
            if (msg.sType == t && msg.pSender->GetName() == "o2")
                static_cast<CContainerUI*>(msg.pSender->GetParent()->GetInterface("Container"))
                    ->Remove(msg.pSender);
        };
        // The first round uses the option from the skin and removes it; the second round needs a
        // new one in the same group.
        if (!w->PM().FindControl("o2")) {
            auto* o2 = new COptionUI;
            o2->SetName("o2");
            o2->SetGroup("g");
            o2->SetFixedWidth(60);
            // The button was removed above, so o1 is at index 0 and index 1 is the old place right
            // after it.
            static_cast<CContainerUI*>(w->PM().FindControl("body")->GetInterface("Container"))->AddAt(o2, 1);
            // The new option has no position until the layout has run, and the click is aimed at
            // its position.
            w->SendMessage(WM_PAINT);
        }
        ASSERT_TRUE(ui::testing::Click(*w, "o2")) << t;
        EXPECT_EQ(w->PM().FindControl("o2"), nullptr) << t;
        const auto* group = w->PM().GetOptionGroup("g");
        ASSERT_TRUE(group);
        // Only o1 is left: a removed option also has to leave the list of its group.
        EXPECT_EQ(group->size(), 1u) << t;
    }
    // Another move and an idle turn bring out any use of a removed control that was still
    // remembered as hovered, pressed or queued.
    ui::testing::MouseMove(*w, {50, 55});
    ui::testing::RunUntilIdle();
}

TEST(InputState, QueryIsInjectable) {
    bool ctrl = true;
    // The query refers to the local variable, so changing the variable below changes the answer
    // without setting a new query.
    SetInputStateQuery([&](InputKey k) { return k == InputKey::Control && ctrl; });
    EXPECT_TRUE(IsInputDown(InputKey::Control));
    EXPECT_FALSE(IsInputDown(InputKey::Shift));
    ctrl = false;
    EXPECT_FALSE(IsInputDown(InputKey::Control));
    // An empty function takes the query out again. This has to happen before the test ends, as the
    // query refers to a local variable.
    SetInputStateQuery({});
    ui::testing::EnsureApplication();
    EXPECT_FALSE(IsInputDown(InputKey::LeftButton));
}

TEST(ControlShortcut, AltAndTheKeyActivateTheFirstEnabledVisibleControl) {
    ui::testing::EnsureApplication();
    ui::testing::TempSkin skin;
    // Four buttons with the key Z stand around the one that should win: a hidden one, a disabled
    // one and one in a disabled panel come before it and have to be passed over, and a usable one
    // comes after it. Both cases of the letter appear, since they must mean the same key.
    skin.Write("shortcuts.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,200">
  <Font id="0" name="DejaVu Sans" size="13" default="true"/>
  <HorizontalLayout bkcolor="#FFFFFFFF">
    <Button name="hiddenZ" width="40" shortcut="z" visible="false"/>
    <Button name="disabledZ" width="40" shortcut="Z" enabled="false"/>
    <HorizontalLayout name="offPanel" width="80" enabled="false">
      <Button name="insideOffPanelZ" width="40" shortcut="Z"/>
    </HorizontalLayout>
    <Button name="firstZ" width="40" shortcut="z"/>
    <Button name="secondZ" width="40" shortcut="Z"/>
    <Option name="optionK" width="40" shortcut="K"/>
    <Button name="digit7" width="40" shortcut="7"/>
  </HorizontalLayout>
</Window>)");
    RecordingWindow w("shortcuts.xml");
    // The focus moves to the activated control; only the activations matter here.
    auto actions = [&w] {
        std::vector<std::string> out;
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // the prefix.
        for (const auto& n : w.notes)
            if (n.rfind("setfocus:", 0) != 0 && n.rfind("killfocus:", 0) != 0)
                out.push_back(n);
        return out;
    };
    ASSERT_TRUE(w.Create(nullptr, "shortcuts", UI_WNDSTYLE_FRAME, 0)) << w.GetSkinError();
    ui::testing::RunUntilIdle();
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        std::vector<std::string> notes;
    };
    // The key without Alt does nothing, nor does a letter that no control has. Shift held along
    // with Alt makes no difference. An option is selected as well as clicked, so it gives two
    // notes.
    const Case cases[] = {
        {Qt::Key_Z, Qt::AltModifier, {"click:firstZ"}},
        {Qt::Key_Z, Qt::NoModifier, {}},
        {Qt::Key_Z, Qt::AltModifier | Qt::ShiftModifier, {"click:firstZ"}},
        {Qt::Key_K, Qt::AltModifier, {"click:optionK", "selectchanged:optionK"}},
        {Qt::Key_7, Qt::AltModifier, {"click:digit7"}},
        {Qt::Key_Q, Qt::AltModifier, {}},
    };
    for (const auto& c : cases) {
        w.notes.clear();
        ui::testing::KeyDown(w, c.key, c.mods);
        ui::testing::KeyUp(w, c.key, c.mods);
        ui::testing::RunUntilIdle();
        EXPECT_EQ(actions(), c.notes) << c.key;
    }
    EXPECT_EQ(w.PM().FindControl("secondZ")->GetShortcut(), 'Z');
    // The first one is hidden: the next in tree order takes the key.
    w.PM().FindControl("firstZ")->SetVisible(false);
    w.notes.clear();
    ui::testing::KeyDown(w, Qt::Key_Z, Qt::AltModifier);
    ui::testing::RunUntilIdle();
    // The same key now finds the second button, so the search is made at each key press and
    // follows the present visibility.
    EXPECT_EQ(actions(), (std::vector<std::string>{"click:secondZ"}));
}
