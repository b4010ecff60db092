// Container button and option controls driven by event tables.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "UiTestHarness.h"
#include "dialogs/ContainerButton.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"

#include <QPainter>

using namespace ui;

namespace {

// Builds small control trees from skin text, sends them mouse events or direct activations, and
// checks the notifications, state bits and painted pixels that result. Tree owns the paint manager
// and registers a Recorder with it, which keeps clicks and selection changes as "type:name"
// strings in order of arrival. Tests clear that list between steps so that each comparison covers
// one action only.
struct Recorder : INotifyUI {
    std::vector<std::string> seen;
    void Notify(TNotifyUI& msg) override {
        if (msg.sType == DUI_MSGTYPE_CLICK || msg.sType == DUI_MSGTYPE_SELECTCHANGED)
            seen.push_back(msg.sType + ":" + msg.pSender->GetName());
    }
};

struct Tree {
    CPaintManagerUI pm;
    Recorder rec;
    explicit Tree(const std::string& xml) {
        ui::testing::EnsureApplication();
        CDialogBuilder builder;
        CControlUI* root = builder.CreateFromString(xml, nullptr, &pm);
        if (!root) {
            ADD_FAILURE() << builder.GetError();
            return;
        }
        pm.AttachDialog(root);
        // The root gets its 300 by 40 rectangle by hand, since no window lays it out. The event
        // coordinates and pixel checks below rely on this size.
        root->SetPos({0, 0, 300, 40});
        // The recorder joins after the dialog is attached, so it hears only what is sent from here
        // on.
        pm.AddNotifier(&rec);
    }
    // Null when the skin did not build or has no such control; callers assert it.
    template <class T> T* Get(const std::string& name) {
        CControlUI* control = pm.FindControl(name);
        if (!control)
            return nullptr;
        // The interface name must match T, because the static cast from the returned pointer
        // checks nothing.
        return static_cast<T*>(control->GetInterface(
            std::is_same_v<T, CContainerOption> ? "ContainerOption" : "ContainerButton"));
    }
};

struct Step {
    int type;
    Point pt;
};

} // namespace

TEST(ContainerButton, PressDragRelease) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int clicks;
    };
    // The button is 100 wide, so x 50 lies on it and x 250 lies on the plain control beside it.
    const Point in{50, 20}, out{250, 20};
    // A click needs a press and a release that both fall on the button; leaving in between does no
    // harm if the pointer comes back. A double click does not count as a press, so the release
    // after it gives no click.
    const Case cases[] = {
        {"press and release inside", {{UIEVENT_BUTTONDOWN, in}, {UIEVENT_BUTTONUP, in}}, 1},
        {"drag out before release",
         {{UIEVENT_BUTTONDOWN, in}, {UIEVENT_MOUSEMOVE, out}, {UIEVENT_BUTTONUP, out}},
         0},
        {"drag out and back in",
         {{UIEVENT_BUTTONDOWN, in},
          {UIEVENT_MOUSEMOVE, out},
          {UIEVENT_MOUSEMOVE, in},
          {UIEVENT_BUTTONUP, in}},
         1},
        {"release without press", {{UIEVENT_BUTTONUP, in}}, 0},
        {"double click is the container's", {{UIEVENT_DBLCLICK, in}, {UIEVENT_BUTTONUP, in}}, 0},
    };
    for (const auto& c : cases) {
        // Each case gets a new tree, so no click or pressed state carries over from the one
        // before.
        Tree t(
            R"(<HorizontalLayout><ContainerButton name="b" width="100"><Label text="x"/></ContainerButton>)"
            R"(<Control/></HorizontalLayout>)");
        auto* b = t.Get<CContainerButton>("b");
        ASSERT_TRUE(b);
        for (const auto& s : c.steps)
            ui::testing::SendEvent(b, s.type, s.pt);
        EXPECT_EQ(t.rec.seen.size(), static_cast<size_t>(c.clicks)) << c.what;
        // However the sequence ends, the button must hold neither the pushed nor the captured bit
        // afterwards.
        EXPECT_EQ(b->GetButtonState() & (UISTATE_PUSHED | UISTATE_CAPTURED), 0u) << c.what;
    }
}

TEST(ContainerButton, StatesAndDisabling) {
    Tree t(
        R"(<HorizontalLayout><ContainerButton name="b" width="100" hotbordercolor="#FF2F6FEB"/></HorizontalLayout>)");
    auto* b = t.Get<CContainerButton>("b");
    EXPECT_EQ(b->GetClass(), "ContainerButtonUI");
    ui::testing::SendEvent(b, UIEVENT_MOUSEENTER, {10, 10});
    ui::testing::SendEvent(b, UIEVENT_BUTTONDOWN, {10, 10});
    EXPECT_EQ(b->GetButtonState() & (UISTATE_HOT | UISTATE_PUSHED | UISTATE_CAPTURED),
              UISTATE_HOT | UISTATE_PUSHED | UISTATE_CAPTURED);
    b->SetEnabled(false);
    // Disabling in the middle of a press clears hot, pushed and captured together, so no release
    // is needed to reset the button.
    EXPECT_EQ(b->GetButtonState(), 0u);
    // A full press and release on the disabled button must record nothing.
    ui::testing::SendEvent(b, UIEVENT_BUTTONDOWN, {10, 10});
    ui::testing::SendEvent(b, UIEVENT_BUTTONUP, {10, 10});
    EXPECT_TRUE(t.rec.seen.empty());
}

TEST(ContainerOption, GroupsAndToggles) {
    Tree t(R"(<HorizontalLayout>)"
           R"(<ContainerOption name="o1" width="50" group="g" selected="true"/>)"
           R"(<ContainerOption name="o2" width="50" group="g"/>)"
           R"(<ContainerOption name="o3" width="50" group="g"/>)"
           R"(<ContainerOption name="t" width="50"/>)"
           R"(</HorizontalLayout>)");
    auto *o1 = t.Get<CContainerOption>("o1"), *o2 = t.Get<CContainerOption>("o2"),
         *o3 = t.Get<CContainerOption>("o3"), *solo = t.Get<CContainerOption>("t");
    EXPECT_EQ(o1->GetClass(), "CContainerOptionUI");
    EXPECT_TRUE(o1->IsSelected());
    t.rec.seen.clear();
    o2->Activate();
    // The click comes before the selection change. The option that loses its selection, o1, adds
    // no entry of its own.
    EXPECT_EQ(t.rec.seen, (std::vector<std::string>{"click:o2", "selectchanged:o2"}));
    EXPECT_FALSE(o1->IsSelected());
    EXPECT_TRUE(o2->IsSelected());
    EXPECT_FALSE(o3->IsSelected());
    t.rec.seen.clear();
    o2->Activate();
    // Activating the selected member of a group again still reports a click, but it stays selected
    // and no change is reported.
    EXPECT_EQ(t.rec.seen, (std::vector<std::string>{"click:o2"}));
    t.rec.seen.clear();
    solo->Activate();
    solo->Activate();
    // Without a group the option toggles: the first activation selects it, the second unselects
    // it, and both report a change.
    EXPECT_EQ(t.rec.seen,
              (std::vector<std::string>{"click:t", "selectchanged:t", "click:t", "selectchanged:t"}));
    EXPECT_FALSE(solo->IsSelected());
    // A disabled selected option keeps its selected state bit only.
    o2->SetEnabled(false);
    EXPECT_EQ(o2->GetButtonState(), UISTATE_SELECTED);
}

TEST(ContainerOption, SkinSelectedLaterMemberUnselectsTheEarlierOnes) {
    Tree t(R"(<HorizontalLayout>)"
           R"(<ContainerOption name="a" width="50" group="g" selected="true"/>)"
           R"(<ContainerOption name="b" width="50" group="g" selected="true"/>)"
           R"(</HorizontalLayout>)");
    // Both options ask to be selected in the skin; the group rule already holds while the tree is
    // built, so the later one wins.
    EXPECT_FALSE(t.Get<CContainerOption>("a")->IsSelected());
    EXPECT_TRUE(t.Get<CContainerOption>("b")->IsSelected());
}

TEST(ContainerOption, PaintsSelectedFillAndBorder) {
    ui::testing::EnsureApplication();
    Tree t(R"(<HorizontalLayout><ContainerOption name="o" width="100" selectedbkcolor="#FFE8F0FE")"
           R"( bordersize="1" selectedbordercolor="#FF2F6FEB"/></HorizontalLayout>)");
    auto* o = t.Get<CContainerOption>("o");
    o->Selected(true);
    QImage canvas(300, 40, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        o->DoPaint(p, {0, 0, 300, 40});
    }
    // The mask drops the alpha byte. At x 50 the fill shows, at x 0 the border of width 1, and x
    // 150 lies outside the 100 wide option and must stay white.
    EXPECT_EQ(canvas.pixel(50, 20) & 0xFFFFFF, 0xE8F0FEu);
    EXPECT_EQ(canvas.pixel(0, 20) & 0xFFFFFF, 0x2F6FEBu);
    EXPECT_EQ(canvas.pixel(150, 20) & 0xFFFFFF, 0xFFFFFFu);
}
