// Window bases: a plain CWindowWnd with its own paint manager, geometry, states, opacity, shapes.
#include "UiTestSupport.h"
#include "ui/Button.h"
#include "ui/DialogBuilder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

using namespace ui;

namespace {

// The shape of a message box: CWindowWnd + INotifyUI with its own paint manager and frame dispatcher.
class PlainDialog : public CWindowWnd, public INotifyUI {
public:
    std::string GetWindowClassName() const override { return "PlainDialog"; }
    // Messages are tried in a fixed order: creation, the close command, the paint manager, then
    // the base class. The manager sees neither WM_CREATE nor SC_CLOSE, because both are answered
    // before it is asked.
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (uMsg == WM_CREATE) {
            // The manager is bound to this window before the builder receives it. The notifier is
            // added during creation too, which is early enough for "windowinit:root" to be the
            // first entry in seen.
            m_pm.Init(this);
            CDialogBuilder builder;
            CControlUI* root = builder.Create("plain.xml", nullptr, &m_pm);
            if (!root)
                return -1;
            m_pm.AttachDialog(root);
            m_pm.AddNotifier(this);
            return 0;
        }
        // The close command becomes a WM_CLOSE sent at once, with no result code of its own.
        // ShowModal then gives 0, which stays distinct from the button codes 1 and 2.
        if (uMsg == WM_SYSCOMMAND && wParam == SC_CLOSE) {
            SendMessage(WM_CLOSE, 0, 0);
            return 0;
        }
        LRESULT r = 0;
        // True means the manager has dealt with the message and r holds the answer; otherwise the
        // base class decides.
        if (m_pm.MessageHandler(uMsg, wParam, lParam, r))
            return r;
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }
    // Each notification is recorded before it is acted on, so the click that closes the dialog is
    // still the last entry in seen. The names compared here must match the skin's spelling
    // exactly, "CannelButton" included. The number given to Close is what ShowModal returns.
    void Notify(TNotifyUI& msg) override {
        seen.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : ""));
        if (msg.sType == "click" && msg.pSender->GetName() == "OkButton")
            Close(1);
        if (msg.sType == "click" && msg.pSender->GetName() == "CannelButton")
            Close(2);
    }
    // The window is taken down in the destructor body, while m_pm and seen still exist. Virtual
    // calls made from here reach PlainDialog's overrides, not those of a class derived from it.
    ~PlainDialog() override { DestroyQuietly(); }
    CPaintManagerUI m_pm;
    std::vector<std::string> seen;
};

// GoogleTest builds a new fixture for each test, so each one gets its own skin folder. The folder
// outlives the test body and TearDown, which lets leftover events run while the files are still
// there.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Widgets can only be made once a QApplication exists, so this comes before any test body.
        ui::testing::EnsureApplication();
        skin.Write("plain.xml", R"(<Window size="300,160" caption="0,0,0,30" roundcorner="10,10">
  <VerticalLayout name="root" bkcolor="#FFFFFFFF">
    <Label name="MsgContent" height="100" text="Hello"/>
    <HorizontalLayout childpadding="10">
      <Button name="OkButton" width="80" text="OK"/>
      <Button name="CannelButton" width="80" text="Cancel"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)");
    }
    void TearDown() override { ui::testing::RunUntilIdle(); }
    ui::testing::TempSkin skin;
};

} // namespace

TEST_F(WindowTest, PlainWindowWithItsOwnPaintManagerRunsModally) {
    struct Case {
        const char* button;
        UINT code;
    };
    for (const Case c : {Case{"OkButton", 1}, Case{"CannelButton", 2}}) {
        SCOPED_TRACE(c.button);
        PlainDialog dlg;
        ASSERT_TRUE(dlg.Create(nullptr, "", UI_WNDSTYLE_DIALOG, 0x100, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT));
        EXPECT_EQ(dlg.GetClientRect(), (Rect{0, 0, 300, 160})); // the skin sets the size
        dlg.CenterWindow();
        std::string name = c.button;
        // The click has to be scheduled before ShowModal, which does not return until the dialog
        // closes. The timer fires inside that modal loop.
        QTimer::singleShot(10, [&dlg, name] { ui::testing::Click(dlg, name); });
        EXPECT_EQ(dlg.ShowModal(), c.code);
        EXPECT_EQ(dlg.seen.front(), "windowinit:root");
        EXPECT_EQ(dlg.seen.back(), "click:" + name);
    }
    // The window system's close goes through the system command and answers 0.
    PlainDialog dlg;
    ASSERT_TRUE(dlg.Create(nullptr, "", UI_WNDSTYLE_DIALOG, 0));
    QTimer::singleShot(10, [&dlg] { dlg.GetWidget()->close(); });
    EXPECT_EQ(dlg.ShowModal(), 0u);
}

TEST_F(WindowTest, AWindowRunModallyIsTheActiveModalOneHoweverItWasCreated) {
    // One created hidden, a second created shown (as most dialogs are) over it: the window whose loop
    // runs is the one that blocks the others and the one a watcher finds on top.
    PlainDialog outer;
    // Without WS_VISIBLE the window starts hidden, so showing it and making it modal is left to
    // ShowModal.
    ASSERT_TRUE(outer.Create(nullptr, "", UI_WNDSTYLE_DIALOG & ~WS_VISIBLE, 0));
    QWidget* const outerWidget = outer.GetWidget();
    PlainDialog inner;
    QWidget* innerWidget = nullptr;
    QWidget* onTopOfOuter = nullptr;
    QWidget* onTopOfInner = nullptr;
    QWidget* onTopAfterInner = nullptr;
    // This callback runs inside outer's modal loop and starts inner's loop within it. Inner closes
    // with 1, control comes back here, and only then does outer close with 2. The widgets seen on
    // top are stored and compared after both loops have ended.
    QTimer::singleShot(10, [&] {
        onTopOfOuter = QApplication::activeModalWidget();
        // If inner cannot be created, outer is closed with 3, so its loop ends and the check for 2
        // fails instead of the test hanging.
        if (!inner.Create(outer.GetHWND(), "", UI_WNDSTYLE_DIALOG, 0))
            return outer.Close(3);
        innerWidget = inner.GetWidget();
        QTimer::singleShot(10, [&] {
            onTopOfInner = QApplication::activeModalWidget();
            inner.Close(1);
        });
        EXPECT_EQ(inner.ShowModal(), 1u);
        onTopAfterInner = QApplication::activeModalWidget();
        outer.Close(2);
    });
    EXPECT_EQ(outer.ShowModal(), 2u);
    EXPECT_EQ(onTopOfOuter, outerWidget);
    // Without this check, two null pointers would compare equal below and the test would pass
    // without inner ever having been on top.
    ASSERT_NE(innerWidget, nullptr);
    EXPECT_EQ(onTopOfInner, innerWidget);
    EXPECT_EQ(onTopAfterInner, outerWidget);
}

TEST_F(WindowTest, GeometryAndCoordinates) {
    PlainDialog dlg;
    // The last four arguments are x, y, width and height, while a Rect holds edges: 40 + 200 gives
    // right 240 and 50 + 100 gives bottom 150.
    ASSERT_TRUE(dlg.Create(nullptr, "", UI_WNDSTYLE_FRAME, 0, 40, 50, 200, 100));
    dlg.ShowWindow(true, false);
    EXPECT_EQ(dlg.GetWindowRect(), (Rect{40, 50, 240, 150}));
    dlg.SetWindowPos(70, 80, 320, 200);
    EXPECT_EQ(dlg.GetWindowRect(), (Rect{70, 80, 390, 280}));
    EXPECT_EQ(dlg.GetClientRect(), (Rect{0, 0, 320, 200}));
    Point screen = dlg.ClientToScreen({5, 6});
    // The client area starts at the window's own corner, so the point is 70 + 5 and 80 + 6.
    EXPECT_EQ(screen, (Point{75, 86}));
    EXPECT_EQ(dlg.ScreenToClient(screen), (Point{5, 6}));
    Rect work = dlg.GetMonitorWorkArea();
    EXPECT_FALSE(work.IsEmpty());
    dlg.CenterWindow();
    Rect centred = dlg.GetWindowRect();
    // The sums are twice the centres, so a difference of 2 allows one pixel of rounding.
    EXPECT_LE(std::abs((centred.left + centred.right) - (work.left + work.right)), 2);
    dlg.Maximize();
    EXPECT_EQ(dlg.GetWindowRect(), work);
    ui::testing::RunUntilIdle();
    // The layout follows the new client size.
    dlg.SendMessage(WM_PAINT);
    ASSERT_TRUE(dlg.m_pm.GetRoot());
    EXPECT_EQ(dlg.m_pm.GetRoot()->GetPos(), dlg.GetClientRect());
    dlg.Minimize();
    EXPECT_TRUE(dlg.IsMinimized());
    dlg.Restore();
    EXPECT_FALSE(dlg.IsMinimized());
    dlg.FullScreen(true);
    EXPECT_TRUE(dlg.IsFullScreen());
    dlg.FullScreen(false);
    EXPECT_FALSE(dlg.IsFullScreen());
    dlg.SetOpacity(128);
    EXPECT_NEAR(dlg.GetWidget()->windowOpacity(), 128 / 255.0, 0.01);
    // The rounded region leaves the corner pixel out and keeps the middle.
    dlg.SetWindowPos(0, 0, 100, 60);
    // The arguments are the full width and height of the corner ellipse, so the radius is 10 and
    // the top edge is straight from x = 10. With a radius of 20, the point (10, 0) checked below
    // would fall outside.
    dlg.SetRoundRegion(20, 20);
    QRegion mask = dlg.GetWidget()->mask();
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_TRUE(mask.contains(QPoint(50, 30)));
    EXPECT_TRUE(mask.contains(QPoint(10, 0)));
}

TEST_F(WindowTest, HandlesOfGoneWindowsTestInvalid) {
    HWND h = nullptr;
    {
        PlainDialog dlg;
        h = dlg.Create(nullptr, "", UI_WNDSTYLE_FRAME, 0);
        ASSERT_TRUE(h);
        EXPECT_TRUE(IsWindow(h));
        EXPECT_EQ(CWindowWnd::FromHandle(h), &dlg);
    }
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(CWindowWnd::FromHandle(h), nullptr);
    EXPECT_FALSE(PostMessage(h, kCustomMessageBase + 4));
    // Handles are never reused.
    PlainDialog again;
    HWND h2 = again.Create(nullptr, "", UI_WNDSTYLE_FRAME, 0);
    // A stale handle therefore cannot come to mean a newer window.
    EXPECT_NE(h2, h);
    EXPECT_FALSE(IsWindow(nullptr));
}

TEST_F(WindowTest, HoverFollowsARestingPointer) {
    ui::testing::RecordingWindow w("plain.xml");
    ASSERT_TRUE(w.Create(nullptr, "", UI_WNDSTYLE_FRAME, 0));
    struct Probe : CControlUI {
        void DoEvent(TEventUI& e) override { types.push_back(e.Type); }
        std::vector<int> types;
    };
    auto* probe = new Probe;
    probe->SetFloat(true);
    probe->SetFloatPos({200, 10, 260, 40});
    ASSERT_TRUE(w.PM().GetRoot());
    static_cast<CContainerUI*>(w.PM().GetRoot()->GetInterface("Container"))->Add(probe);
    // Painting lays out the controls, so the probe has its place before the pointer moves to its
    // centre, (230, 25).
    w.SendMessage(WM_PAINT);
    ui::testing::MouseMove(w, {230, 25});
    EXPECT_EQ(w.PM().GetHover(), probe);
    // Hover is set by the move itself, but the MOUSEHOVER event comes later, so the event loop has
    // to run until it arrives.
    EXPECT_TRUE(ui::testing::RunUntil([&] {
        return std::find(probe->types.begin(), probe->types.end(), int(UIEVENT_MOUSEHOVER)) !=
               probe->types.end();
    }));
    // Buttons show their hot state while hovered.
    auto* ok = dynamic_cast<CButtonUI*>(w.PM().FindControl("OkButton"));
    ASSERT_TRUE(ok);
    ui::testing::MouseMove(w, ok->GetPos().Center());
    EXPECT_TRUE(ok->GetButtonState() & UISTATE_HOT);
    EXPECT_EQ(probe->types.back(), int(UIEVENT_MOUSELEAVE));
    ui::testing::MouseMove(w, {5, 5});
    EXPECT_FALSE(ok->GetButtonState() & UISTATE_HOT);
}

TEST_F(WindowTest, SizeBoxEdgesResizeInsteadOfReachingControls) {
    skin.Write("sized.xml", R"(<Window size="200,100" sizebox="4,4,4,4"><HorizontalLayout name="root">)"
                            R"(<Button name="b" text="B"/></HorizontalLayout></Window>)");
    ui::testing::RecordingWindow w("sized.xml");
    ASSERT_TRUE(w.Create(nullptr, "", UI_WNDSTYLE_FRAME, 0));
    struct Case {
        Point pt;
        Qt::CursorShape cursor;
    };
    // With a 4 pixel size box on a 200 x 100 window, x from 196 and y from 96 belong to the right
    // and bottom edges. Two edges together give a diagonal cursor, and (100, 50) lies inside, over
    // the button.
    const Case cases[] = {{{199, 50}, Qt::SizeHorCursor},
                          {{100, 1}, Qt::SizeVerCursor},
                          {{199, 99}, Qt::SizeFDiagCursor},
                          {{0, 99}, Qt::SizeBDiagCursor},
                          {{100, 50}, Qt::PointingHandCursor}};
    for (const auto& c : cases) {
        ui::testing::MouseMove(w, c.pt);
        EXPECT_EQ(w.GetWidget()->cursor().shape(), c.cursor) << c.pt;
    }
    // Earlier notifications are dropped so that the emptiness check covers the edge click alone.
    w.notes.clear();
    ui::testing::ClickAt(w, {199, 50});
    EXPECT_TRUE(w.notes.empty()); // the edge press went to the window manager
    ui::testing::ClickAt(w, {100, 50});
    EXPECT_EQ(w.notes.back(), "click:b");
}

TEST_F(WindowTest, OwnedWindowGoesWithItsOwner) {
    // A popup that deletes itself, as toasts do; it records what it was told.
    struct SelfDeleting : PlainDialog {
        // The log lives in the test because the popup is already deleted when the entries are
        // checked.
        std::vector<std::string>* log = nullptr;
        LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
            if (uMsg == WM_DESTROY)
                log->push_back("destroy");
            return PlainDialog::HandleMessage(uMsg, wParam, lParam);
        }
        void OnFinalMessage(HWND) override {
            log->push_back("final");
            // This must stay the last statement, since no member, log included, may be used
            // afterwards.
            delete this;
        }
    };
    std::vector<std::string> log;
    auto owner = std::make_unique<PlainDialog>();
    ASSERT_TRUE(owner->Create(nullptr, "", UI_WNDSTYLE_FRAME, 0));
    auto* popup = new SelfDeleting;
    popup->log = &log;
    const HWND h = popup->Create(owner->GetHWND(), "", UI_WNDSTYLE_DIALOG, 0);
    ASSERT_TRUE(h);
    // A running timer is left on the popup so that its window goes away with one still active.
    ASSERT_TRUE(popup->SetTimer(5, 10));
    // A kept one (owned elsewhere) loses its window and can still be deleted by its keeper.
    PlainDialog kept;
    const HWND k = kept.Create(owner->GetHWND(), "", UI_WNDSTYLE_DIALOG, 0);
    ASSERT_TRUE(k);
    // Both owned windows go within this call, with no event loop needed. From here popup dangles,
    // so only its handle h may be used.
    owner->DestroyWindow();
    EXPECT_EQ(log, (std::vector<std::string>{"destroy", "final"}));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(IsWindow(k));
    EXPECT_EQ(kept.GetHWND(), nullptr);
    EXPECT_EQ(kept.GetWidget(), nullptr);
    // With no window left, ShowModal returns 0 instead of waiting in a loop.
    EXPECT_EQ(kept.ShowModal(), 0u);
    ui::testing::RunUntilIdle();
}
