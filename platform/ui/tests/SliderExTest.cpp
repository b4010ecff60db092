// Two-thumb slider: geometry, dragging either thumb, limits, per-thumb state, attributes, painting.
#include "ui/SliderEx.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

using namespace ui;
using ui::testing::RecordingWindow;

namespace {

// Drives two-thumb sliders from a small skin and checks what they report, notify and paint. The
// fixture writes the skin and four plain-coloured images to a temporary folder, opens a window on
// them and lays it out, so each windowed test starts from known pixel positions. Simulated mouse
// input goes through the window to a slider, and its value-changed messages come back as entries
// in `notes`, which also hold both values at that moment. Tests that need no window build a bare
// slider instead. Since the window and `notes` live for one whole test, steps inside a test build
// on each other unless they reset values first.
const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,260">
  <Container name="root" bkcolor="#FFFFFFFF">
    <SliderEx name="hs" float="true" pos="10,20,210,40" min="0" max="100" thumbsize="10,20" thumbsize1="10,20"/>
    <SliderEx name="vs" float="true" pos="300,10,320,210" hor="false" min="0" max="100" thumbsize="20,10" thumbsize1="20,10"/>
    <SliderEx name="one" float="true" pos="10,60,210,80" min="50" max="50" thumbsize="10,20" thumbsize1="10,20"/>
    <SliderEx name="img" float="true" pos="10,100,210,130" min="0" max="100" value="0" value1="100"
        thumbsize="20,30" thumbsize1="20,30" forecolor="#00000000"
        thumbimage="file='red.png'" thumbimage1="file='blue.png'"
        thumbdisableimage="file='grey.png'" thumbdisableimage1="file='green.png'"/>
  </Container>
</Window>)";

class SliderExTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::EnsureApplication();
        skin.Write("sliderex.xml", kSkin);
        for (auto [name, colour] : {std::pair{"red.png", Qt::red}, std::pair{"blue.png", Qt::blue},
                                    std::pair{"grey.png", Qt::gray}, std::pair{"green.png", Qt::green}}) {
            // The image has the size of the thumbs of `img`, 20 by 30, so it is painted unscaled
            // and a pixel in the middle of a thumb has exactly the fill colour.
            QImage img(20, 30, QImage::Format_ARGB32);
            img.fill(QColor(colour));
            ASSERT_TRUE(img.save(QString::fromStdString(skin.Path() + "/" + name)));
        }
        w = std::make_unique<RecordingWindow>("sliderex.xml");
        // Both values are read while the message is being delivered, so a note shows the state at
        // that moment and not the state after the drag. The cast is unchecked: it relies on
        // sliders being the only senders of this message in the skin, so a control of another kind
        // that sends it would need a check here.
        w->onNotify = [this](TNotifyUI& m) {
            if (m.sType == DUI_MSGTYPE_VALUECHANGED) {
                auto* s = static_cast<CSliderExUI*>(m.pSender);
                notes.push_back(
                    {m.pSender->GetName(), static_cast<int>(m.wParam), s->GetValue(), s->GetValue1()});
            }
        };
        // The skin and the images must be on disk by now, because creating the window loads them.
        // A fatal failure in SetUp makes the test framework skip the test body, so tests can use
        // `hs` without checking it.
        ASSERT_TRUE(w->Create(nullptr, "sliderex", UI_WNDSTYLE_FRAME, 0)) << w->GetSkinError();
        w->ShowWindow();
        ui::testing::RunUntilIdle();
        // Thumb rectangles and mouse positions depend on the laid-out position of each slider, so
        // the layout is settled before a test computes either.
        w->PM().Layout();
        hs = ui::testing::FindAs<CSliderExUI>(*w, "hs");
        ASSERT_TRUE(hs);
    }
    void TearDown() override {
        // The window goes first, while `notes` and the skin folder still exist. Left to the
        // destructor, `notes` would be destroyed before `w`, as it is declared after it, and a
        // late message would write into a dead vector. The idle run then finishes deferred work.
        w.reset();
        ui::testing::RunUntilIdle();
    }
    CSliderExUI* Get(const char* name) { return ui::testing::FindAs<CSliderExUI>(*w, name); }
    // Presses at `from`, makes two moves and releases at `to`. The halfway move is what lets a
    // test see more than one notification during a drag; it already has the target's y. Changing
    // the number of moves changes the notes expected with notify-while-dragging on.
    void Drag(Point from, Point to) {
        ui::testing::MouseMove(*w, from);
        ui::testing::MouseDown(*w, from);
        ui::testing::MouseMove(*w, {(from.x + to.x) / 2, to.y});
        ui::testing::MouseMove(*w, to);
        ui::testing::MouseUp(*w, to);
    }
    struct Note {
        std::string name;
        int why;
        int value;
        int value1;
        // Member-wise equality lets a whole vector of notes be compared at once, so a missing,
        // extra or reordered message fails as well as a wrong value.
        bool operator==(const Note&) const = default;
    };
    ui::testing::TempSkin skin;
    std::unique_ptr<RecordingWindow> w;
    CSliderExUI* hs = nullptr;
    std::vector<Note> notes;
};

} // namespace

TEST_F(SliderExTest, IsMadeFromTheSkinAndAnswersItsInterface) {
    EXPECT_EQ(hs->GetClass(), "SliderExUI");
    EXPECT_EQ(hs->GetInterface("SliderEx"), hs);
    EXPECT_NE(hs->GetInterface("Progress"), nullptr);
    // The second value starts at the maximum.
    EXPECT_EQ(hs->GetValue1(), 100);
    EXPECT_EQ(hs->GetValue(), 0);
}

TEST_F(SliderExTest, SecondThumbGeometryAndValueUnderAPoint) {
    auto* vs = Get("vs");
    ASSERT_TRUE(vs);
    struct Row {
        CSliderExUI* slider;
        int value1;
        Rect rect;
    };
    // Horizontal: left = 190 * v / 100 + 10. Vertical: top = 210 - 10 - 190 * v / 100.
    Row rects[] = {
        {hs, 0, {10, 20, 20, 40}},     {hs, 50, {105, 20, 115, 40}},  {hs, 100, {200, 20, 210, 40}},
        {hs, 33, {72, 20, 82, 40}},    {vs, 0, {300, 200, 320, 210}}, {vs, 25, {300, 153, 320, 163}},
        {vs, 100, {300, 10, 320, 20}},
    };
    for (const Row& r : rects) {
        // The rectangle is read straight after the value is set, with no layout between, so it has
        // to follow from the current value. The division rounds down: 33 gives 190 * 33 / 100 =
        // 62, so left is 72, and on the vertical slider 25 gives 47, so top is 200 - 47 = 153.
        r.slider->SetValue1(r.value1);
        EXPECT_EQ(r.slider->GetThumb1Rect(), r.rect) << r.slider->GetName() << " " << r.value1;
    }
    struct Pt {
        CSliderExUI* slider;
        Point pt;
        int value;
    };
    // Half the thumb size passed in is taken off first, so the point stands for the middle of the
    // thumb. At x = 16 one pixel of travel is left, and 100 / 190 rounds down to 0. The vertical
    // slider counts from the bottom: y = 16 leaves 210 - 5 - 16 = 189, and 18900 / 190 gives 99.
    Pt points[] = {
        {hs, {205, 30}, 100},                      // at R - w/2
        {hs, {400, 30}, 100}, {hs, {110, 30}, 50}, // 100 * 95 / 190
        {hs, {16, 30}, 0},    {hs, {15, 30}, 0},    {hs, {0, 30}, 0},    {vs, {310, 205}, 0},
        {vs, {310, 110}, 50}, {vs, {310, 15}, 100}, {vs, {310, 16}, 99},
    };
    for (const Pt& p : points)
        EXPECT_EQ(p.slider->ValueFromPoint(p.pt, {10, 10}), p.value) << p.slider->GetName() << " " << p.pt;
}

TEST_F(SliderExTest, DraggingEitherThumbAndWhatIsTold) {
    hs->SetFirstValueSilent(20); // thumb 48..58
    hs->SetValue1(60);           // thumb 124..134
    struct Step {
        const char* what;
        Point from, to;
        int notifyWhileDragging;
        int value, value1;
        std::vector<Note> told;
    };
    // The steps share one slider, so each starts where the last one ended, and their order
    // matters. In the third step the halfway move is at x = (205 + 82) / 2 = 143, giving 12800 /
    // 190 = 67, and the end at 82 gives 6700 / 190 = 35; each move is told with 9 and the release
    // with 14. In the last step the thumbs are at 105..115 and 76..86, so a press at 180 hits
    // neither.
    Step steps[] = {
        {"first thumb to 50", {53, 30}, {110, 30}, 0, 50, 60, {{"hs", 14, 50, 60}}},
        {"second thumb to the end", {129, 30}, {300, 30}, 0, 50, 100, {{"hs", 14, 50, 100}}},
        {"second thumb back, told while dragging",
         {205, 30},
         {82, 30},
         1,
         50,
         35,
         {{"hs", 9, 50, 67}, {"hs", 9, 50, 35}, {"hs", 14, 50, 35}}},
        {"press beside both thumbs moves nothing", {180, 30}, {190, 30}, 0, 50, 35, {}},
    };
    for (const Step& s : steps) {
        hs->SetNotifyWhileDragging(s.notifyWhileDragging);
        notes.clear();
        Drag(s.from, s.to);
        EXPECT_EQ(hs->GetValue(), s.value) << s.what;
        EXPECT_EQ(hs->GetValue1(), s.value1) << s.what;
        EXPECT_EQ(notes, s.told) << s.what;
        // The release must end the capture on both thumbs, including after a press that took
        // neither; a leftover flag would let the next step move the wrong thumb.
        EXPECT_FALSE(hs->GetThumbState() & UISTATE_CAPTURED) << s.what;
        EXPECT_FALSE(hs->GetThumb1State() & UISTATE_CAPTURED) << s.what;
    }
}

TEST_F(SliderExTest, BothThumbsOnOneSpotPressTakesTheFirstUnlessItIsDisabled) {
    hs->SetFirstValueSilent(50);
    hs->SetValue1(50);
    // Both thumbs cover 105..115, so the press at 110 lies on each of them, and only the order of
    // the hit test decides which one moves.
    Drag({110, 30}, {205, 30});
    EXPECT_EQ(hs->GetValue(), 100);
    EXPECT_EQ(hs->GetValue1(), 50);

    // The first drag left the first thumb at 100, so it is put back over the second before the
    // same press is repeated with the first thumb disabled.
    hs->SetFirstValueSilent(50);
    hs->SetAttribute("buttonEnable", "false");
    Drag({110, 30}, {205, 30});
    EXPECT_EQ(hs->GetValue(), 50);
    EXPECT_EQ(hs->GetValue1(), 100);
}

TEST_F(SliderExTest, LimitsHoldEveryDraggedValue) {
    struct Range {
        int upper, lower;
        bool on;
        int upperLimit, lowerLimit;
    };
    // Range 0..100: a bound outside the range is not taken.
    Range ranges[] = {
        {80, 20, true, 80, 20},
        {150, 20, true, 0, 20},
        {150, -5, false, 0, 0},
        {100, 0, true, 100, 0},
    };
    for (const Range& r : ranges) {
        // A fresh slider for each row keeps a bound accepted in one row out of the next. The
        // bounds are judged separately: 150 is refused and the upper limit stays 0, while 20
        // beside it is accepted and is enough to turn the limits on.
        CSliderExUI s;
        s.SetValueRange(r.upper, r.lower);
        EXPECT_EQ(s.HasLimits(), r.on) << r.upper << "/" << r.lower;
        EXPECT_EQ(s.GetUpperLimit(), r.upperLimit) << r.upper << "/" << r.lower;
        EXPECT_EQ(s.GetLowerLimit(), r.lowerLimit) << r.upper << "/" << r.lower;
    }
    // Limits 80 and 20 through the window; the second thumb starts at 60 (124..134).
    hs->SetValueRange(80, 20);
    struct Drop {
        Point to;
        int value1;
    };
    // Values inside the limits pass unchanged and the others stop at the nearer limit: x = 110
    // gives 50, x = 0 gives 0 and becomes 20. x = 167 gives 152 * 100 / 190 = 80, exactly the
    // upper limit.
    Drop drops[] = {{{400, 30}, 80}, {{0, 30}, 20}, {{110, 30}, 50}, {{167, 30}, 80}};
    for (const Drop& d : drops) {
        hs->SetFirstValueSilent(0);
        // Back to 124..134, so that the press at 129 finds this thumb again whatever the previous
        // drop did.
        hs->SetValue1(60);
        notes.clear();
        Drag({129, 30}, d.to);
        EXPECT_EQ(hs->GetValue1(), d.value1) << d.to;
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back(), (Note{"hs", 14, 0, d.value1})) << d.to;
    }
    // A drag of the first thumb ending right of the track gives the maximum, which becomes 80.
    hs->SetValue1(30);
    hs->SetFirstValueSilent(50);
    Drag({110, 30}, {400, 30});
    EXPECT_EQ(hs->GetValue(), 80);
}

TEST_F(SliderExTest, AttributesTable) {
    struct Row {
        const char* name;
        const char* value;
        std::function<bool(CSliderExUI&)> holds;
    };
    // Only the exact text "true" enables a thumb; "True" and "1" disable it. A size may be
    // separated by a comma or an x, and a lone number leaves the 10 by 10 size as it was. `value1`
    // is stored as given, even outside the range.
    Row rows[] = {
        {"buttonEnable", "true", [](CSliderExUI& s) { return !(s.GetThumbState() & UISTATE_DISABLED); }},
        {"buttonEnable", "True", [](CSliderExUI& s) { return (s.GetThumbState() & UISTATE_DISABLED) != 0; }},
        {"buttonEnable", "1", [](CSliderExUI& s) { return (s.GetThumbState() & UISTATE_DISABLED) != 0; }},
        {"button1Enable", "false",
         [](CSliderExUI& s) { return (s.GetThumb1State() & UISTATE_DISABLED) != 0; }},
        {"button1Enable", "true", [](CSliderExUI& s) { return !(s.GetThumb1State() & UISTATE_DISABLED); }},
        {"thumbsize1", "7,9",
         [](CSliderExUI& s) {
             return s.GetThumb1Size() == Size{7, 9};
         }},
        {"thumbsize1", "12x30",
         [](CSliderExUI& s) {
             return s.GetThumb1Size() == Size{12, 30};
         }},
        {"thumbsize1", "12",
         [](CSliderExUI& s) {
             return s.GetThumb1Size() == Size{10, 10};
         }},
        {"value1", "250", [](CSliderExUI& s) { return s.GetValue1() == 250; }},
        {"value1", "-3", [](CSliderExUI& s) { return s.GetValue1() == -3; }},
        {"thumbimage1", "file='a.png'", [](CSliderExUI& s) { return s.GetThumb1Image() == "file='a.png'"; }},
        {"thumbdisableimage", "file='d.png'",
         [](CSliderExUI& s) { return s.GetThumbDisabledImage() == "file='d.png'"; }},
        {"min", "10", [](CSliderExUI& s) { return s.GetMinValue() == 10; }},
    };
    for (const Row& r : rows) {
        CSliderExUI s;
        s.SetAttribute(r.name, r.value);
        EXPECT_TRUE(r.holds(s)) << r.name << "=" << r.value;
    }
    // An unclamped second value holds until it is set again.
    CSliderExUI s;
    s.SetAttribute("value1", "250");
    // SetValue1 does clamp, so passing the stored 250 back in brings it down to the maximum of
    // 100.
    s.SetValue1(s.GetValue1());
    EXPECT_EQ(s.GetValue1(), 100);
}

TEST_F(SliderExTest, ARangeOfOneValuePutsBothThumbsAtTheStart) {
    auto* one = Get("one");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->GetThumbRect(), (Rect{10, 60, 20, 80}));
    EXPECT_EQ(one->GetThumb1Rect(), (Rect{10, 60, 20, 80}));
    // With min equal to max there is no span to scale by, so any point has to give that one value
    // instead of a share of the track.
    EXPECT_EQ(one->ValueFromPoint({150, 70}, {10, 20}), 50);
    // The second value keeps the construction's maximum until it is set again.
    EXPECT_EQ(one->GetValue1(), 100);
    one->SetValue1(one->GetValue1());
    EXPECT_EQ(one->GetValue1(), 50);
    Drag({15, 70}, {200, 70});
    EXPECT_EQ(one->GetValue(), 50);
    // Both thumbs lie on the same spot, where the first takes the press, so it is disabled to let
    // the second be dragged.
    one->SetAttribute("buttonEnable", "false");
    notes.clear();
    Drag({15, 70}, {200, 70});
    EXPECT_EQ(one->GetValue1(), 50);
    // The release is told even though the value did not change.
    EXPECT_EQ(notes, (std::vector<Note>{{"one", 14, 50, 50}}));
    CSliderExUI vertical;
    vertical.SetHorizontal(false);
    vertical.SetMinValue(5);
    vertical.SetMaxValue(5);
    vertical.SetPos({0, 0, 20, 100}, false);
    // The start of a vertical slider is its bottom end: top is 100 - 10 = 90, and the 10-wide
    // thumb is centred in the 20-wide slider, at 5..15.
    EXPECT_EQ(vertical.GetThumb1Rect(), (Rect{5, 90, 15, 100}));
    EXPECT_EQ(vertical.ValueFromPoint({10, 50}, {10, 10}), 5);
}

TEST_F(SliderExTest, EnablingAndHotThumbs) {
    hs->SetFirstValueSilent(0);
    hs->SetValue1(100);
    // The event goes straight to the slider, bypassing the window's own hover tracking, so the
    // test controls the exact point each event carries.
    ui::testing::SendEvent(hs, UIEVENT_MOUSEENTER, {205, 30});
    EXPECT_TRUE(hs->GetThumb1State() & UISTATE_HOT);
    EXPECT_FALSE(hs->GetThumbState() & UISTATE_HOT);
    // Leaving at a point off the thumb keeps it hot; leaving on it clears it.
    ui::testing::SendEvent(hs, UIEVENT_MOUSELEAVE, {110, 30});
    EXPECT_TRUE(hs->GetThumb1State() & UISTATE_HOT);
    ui::testing::SendEvent(hs, UIEVENT_MOUSELEAVE, {205, 30});
    EXPECT_FALSE(hs->GetThumb1State() & UISTATE_HOT);

    hs->SetEnabled(false);
    EXPECT_TRUE(hs->GetThumbState() & UISTATE_DISABLED);
    EXPECT_TRUE(hs->GetThumb1State() & UISTATE_DISABLED);
    notes.clear();
    // The press is on the first thumb, at 10..20, so only the disabled state can be what keeps the
    // value and the notes unchanged.
    Drag({15, 30}, {110, 30});
    EXPECT_EQ(hs->GetValue(), 0);
    EXPECT_TRUE(notes.empty());
    hs->SetEnabled(true);
    EXPECT_FALSE(hs->GetThumbState() & UISTATE_DISABLED);
    EXPECT_FALSE(hs->GetThumb1State() & UISTATE_DISABLED);
}

TEST_F(SliderExTest, PaintsBothThumbsWithTheirImages) {
    auto* img = Get("img");
    ASSERT_TRUE(img);
    // Renders the window anew on each call, so a colour reflects the values and states set just
    // before it.
    auto colourAt = [&](Point p) {
        QImage shot = ui::testing::Render(*w);
        return shot.pixelColor(p.x, p.y);
    };
    // First thumb at 0: 10..30; second at 100: 190..210; both 100..130 high.
    EXPECT_EQ(colourAt({20, 115}), QColor(Qt::red));
    EXPECT_EQ(colourAt({200, 115}), QColor(Qt::blue));
    ui::testing::Render(*w).save("/tmp/colour_sliderex.png");
    img->SetFirstValueSilent(50); // 10 + 180 * 50 / 100 = 100
    img->SetValue1(25);           // 55
    EXPECT_EQ(colourAt({110, 115}), QColor(Qt::red));
    EXPECT_EQ(colourAt({65, 115}), QColor(Qt::blue));
    // The second thumb covered this point when it stood at 190..210. White shows that it left
    // nothing behind, as the fore colour is transparent and the container behind is white.
    EXPECT_EQ(colourAt({200, 104}), QColor(Qt::white));
    img->SetEnabled(false);
    EXPECT_EQ(colourAt({110, 115}), QColor(Qt::gray));
    EXPECT_EQ(colourAt({65, 115}), QColor(Qt::green));
    // An image that cannot be drawn is forgotten.
    img->SetEnabled(true);
    img->SetThumb1Image("file='missing.png'");
    // Called for the painting alone, its colour is not used: the missing file is only noticed when
    // the thumb is drawn.
    colourAt({65, 115});
    EXPECT_TRUE(img->GetThumb1Image().empty());
}
