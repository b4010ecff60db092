// Edits, progress bars, sliders and scroll bars driven through the real event path of a skin.
#include "UiTestSupport.h"
#include "ui/Edit.h"
#include "ui/List.h"
#include "ui/Progress.h"
#include "ui/ScrollBar.h"
#include "ui/Slider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace ui;
using ui::testing::RecordingWindow;

namespace {

// Controls sit at fixed positions because the tests click, drag and read pixels at coordinates
// worked out from them. Moving or resizing one here means recalculating the numbers in its test.
const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="420,320">
  <Font id="0" name="DejaVu Sans" size="13" default="true"/>
  <Container name="root" bkcolor="#FFFFFFFF">
    <Edit name="edt" float="true" pos="10,10,210,34" text="start" textcolor="#FF102030"/>
    <Edit name="num" float="true" pos="10,40,210,64" numberonly="true" maxchar="4"/>
    <Edit name="pwd" float="true" pos="10,70,210,94" password="true" text="secret"/>
    <Edit name="ro" float="true" pos="220,10,410,34" readonly="true" text="fixed"/>
    <Edit name="memo" float="true" pos="10,180,210,250" multiline="true" maxchar="12" text="one"
        textpadding="6,4,6,4" textcolor="#FF000000"/>
    <Button name="other" float="true" pos="220,40,300,64" text="other"/>
    <Progress name="prg" float="true" pos="10,100,210,110" min="0" max="200" value="50"/>
    <Progress name="vprg" float="true" pos="220,100,230,200" hor="false" max="10" value="5"/>
    <Slider name="sld" float="true" pos="10,120,210,140" min="0" max="100" thumbsize="10,20"/>
    <Slider name="stp" float="true" pos="10,150,210,170" min="0" max="100" step="10" thumbsize="10,20" sendmove="false"/>
    <VerticalLayout name="pane" float="true" pos="240,100,400,200" vscrollbar="true" scrollstepsize="10"
        vscrollbarstyle="width=&quot;8&quot; showbutton1=&quot;true&quot; showbutton2=&quot;true&quot;">
      <Control name="c0" height="100"/>
      <Control name="c1" height="100"/>
      <Control name="c2" height="100"/>
    </VerticalLayout>
  </Container>
</Window>)";

// Each test gets its own window and two records: `notes` on the window, with notices as text in
// the order they came, and `values`, with the value changes of the sliders.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::EnsureApplication();
        skin.Write("controls.xml", kSkin);
        w = std::make_unique<RecordingWindow>("controls.xml");
        w->onNotify = [this](TNotifyUI& m) {
            // The sender is cast without a check, so this relies on value changes coming from
            // sliders only. The value is read while the notice is handled, which shows that the
            // slider already holds it when the window is told.
            if (m.sType == DUI_MSGTYPE_VALUECHANGED)
                values.push_back({m.pSender->GetName(), static_cast<int>(m.wParam),
                                  static_cast<CSliderUI*>(m.pSender)->GetValue()});
        };
        ASSERT_TRUE(w->Create(nullptr, "controls", UI_WNDSTYLE_FRAME, 0)) << w->GetSkinError();
        w->ShowWindow();
        ui::testing::RunUntilIdle();
        w->PM().Layout();
        // Forgets what creation and the first layout reported, so that the expected lists start
        // with the test's own input.
        w->notes.clear();
    }
    void TearDown() override {
        // Destroys the window before `values`, which its handler fills, and then lets deferred
        // deletions run.
        w.reset();
        ui::testing::RunUntilIdle();
    }
    template <class T> T* Get(const char* name) { return ui::testing::FindAs<T>(*w, name); }
    // Sends a key press straight to the Qt editor, bypassing the window. The text matters as much
    // as the key: Qt's editors insert the event's text, so an empty one moves the cursor or does
    // nothing visible.
    static void Type(QWidget* e, int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(e, &press);
    }
    struct Value {
        std::string name;
        // The notice's wParam. In the slider tests it is 9 while the thumb is pressed or dragged
        // and 14 on release, wheel and keys.
        int why;
        int value;
        // Lets whole lists of notices be compared in one expectation, order included.
        bool operator==(const Value&) const = default;
    };
    ui::testing::TempSkin skin;
    std::unique_ptr<RecordingWindow> w;
    std::vector<Value> values;
};

} // namespace

TEST_F(ControlsTest, EditOpensALineEditWhileFocusedAndReportsEdits) {
    auto* edt = Get<CEditUI>("edt");
    ASSERT_TRUE(edt);
    // The Qt editor exists only while the edit has the focus; until then the control paints its
    // text itself.
    EXPECT_EQ(edt->GetEditWidget(), nullptr);
    ASSERT_TRUE(ui::testing::Click(*w, "edt"));
    QLineEdit* line = edt->GetEditWidget();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), "start");
    // The box 10..210 by 10..34 less 4 on the left and right: x is 14, the width 200 - 8 = 192,
    // and the full height of 24 stays.
    EXPECT_EQ(line->geometry(), QRect(14, 10, 192, 24));
    EXPECT_EQ(w->notes, (std::vector<std::string>{"setfocus:edt"}));
    line->clear(); // from code: no notification
    Type(line, Qt::Key_A, "a");
    Type(line, Qt::Key_B, "b");
    Type(line, Qt::Key_Return, "\r");
    EXPECT_EQ(edt->GetText(), "ab");
    ASSERT_TRUE(ui::testing::Click(*w, "other"));
    // Two text changes for the two typed letters and none for the clear. The old control loses the
    // focus before the new one gets it, and the click is reported last.
    EXPECT_EQ(w->notes,
              (std::vector<std::string>{"setfocus:edt", "textchanged:edt", "textchanged:edt", "return:edt",
                                        "killfocus:edt", "setfocus:other", "click:other"}));
    EXPECT_EQ(edt->GetEditWidget(), nullptr);
    EXPECT_EQ(edt->GetText(), "ab");
    // Text set from code while the editor is open reaches it.
    ASSERT_TRUE(ui::testing::Click(*w, "edt"));
    edt->SetText("new");
    ASSERT_TRUE(edt->GetEditWidget());
    EXPECT_EQ(edt->GetEditWidget()->text(), "new");
}

TEST_F(ControlsTest, EditModesLimitWhatTheUserCanType) {
    struct Case {
        const char* edit;
        std::vector<std::pair<int, QString>> keys;
        std::string expected;
    };
    // "num" drops the letter in its first row and the fifth digit, beyond its maximum of 4, in its
    // second. The End key in the "pwd" row carries no text and so adds nothing.
    const Case cases[] = {
        {"num", {{Qt::Key_1, "1"}, {Qt::Key_A, "a"}, {Qt::Key_2, "2"}}, "12"},
        {"num",
         {{Qt::Key_1, "1"}, {Qt::Key_2, "2"}, {Qt::Key_3, "3"}, {Qt::Key_4, "4"}, {Qt::Key_5, "5"}},
         "1234"},
        {"ro", {{Qt::Key_X, "x"}}, "fixed"},
        {"pwd", {{Qt::Key_End, ""}, {Qt::Key_X, "x"}}, "secretx"},
    };
    for (const auto& c : cases) {
        auto* e = Get<CEditUI>(c.edit);
        ASSERT_TRUE(e);
        ASSERT_TRUE(ui::testing::Click(*w, c.edit));
        QLineEdit* line = e->GetEditWidget();
        ASSERT_TRUE(line) << c.edit;
        // "num" is used by two rows, and the second would otherwise start with the "12" of the
        // first.
        if (e->GetName() == "num")
            line->clear();
        // Puts the cursor at the end without selecting, since a selection would be replaced by the
        // first key.
        line->end(false);
        for (auto& [key, text] : c.keys)
            Type(line, key, text);
        // Moving the focus away closes the editor, so the text checked next is what the control
        // itself kept.
        ASSERT_TRUE(ui::testing::Click(*w, "other"));
        EXPECT_EQ(e->GetText(), c.expected) << c.edit;
    }
    EXPECT_TRUE(Get<CEditUI>("pwd")->IsPasswordMode());
    // Code is held to the maximum length too.
    Get<CEditUI>("num")->SetText("987654");
    EXPECT_EQ(Get<CEditUI>("num")->GetText(), "9876");
}

// A multi-line edit: a plain-text editor while focused, Enter a new line (not "return"), the
// length limit held for typing and code alike, and its lines painted from the top when closed.
TEST_F(ControlsTest, MultiLineEditTakesLinesWithinItsLimit) {
    auto* memo = Get<CEditUI>("memo");
    ASSERT_TRUE(memo);
    EXPECT_TRUE(memo->IsMultiLine());
    EXPECT_FALSE(Get<CEditUI>("edt")->IsMultiLine());
    ASSERT_TRUE(ui::testing::Click(*w, "memo"));
    // A multi-line edit opens the other kind of editor, so the single-line accessor stays null.
    EXPECT_EQ(memo->GetEditWidget(), nullptr);
    QPlainTextEdit* area = memo->GetTextEditWidget();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->toPlainText(), "one");
    // The box 10..210 by 180..250 less the text padding of 6 and 4 on either side: 200 - 12 = 188
    // wide and 70 - 8 = 62 high.
    EXPECT_EQ(area->geometry(), QRect(16, 184, 188, 62));
    EXPECT_TRUE(area->hasFocus());
    struct Key {
        int key;
        QString text;
    };
    // The cursor starts at the end; 12 characters at most, the line break counted.
    const Key keys[] = {{Qt::Key_Return, "\r"}, {Qt::Key_T, "t"}, {Qt::Key_W, "w"}, {Qt::Key_O, "o"},
                        {Qt::Key_Return, "\r"}, {Qt::Key_T, "t"}, {Qt::Key_H, "h"}, {Qt::Key_R, "r"},
                        {Qt::Key_E, "e"},       {Qt::Key_E, "e"}};
    for (const Key& k : keys)
        Type(area, k.key, k.text);
    // Three letters, a break, three letters, a break and four letters make 12, so the last "e" is
    // turned away.
    EXPECT_EQ(area->toPlainText(), "one\ntwo\nthre");
    EXPECT_EQ(memo->GetText(), "one\ntwo\nthre");
    // Code that sets a text tells nobody and is held to the limit too.
    memo->SetText("abcdefghijklmnop");
    // Text set from code reaches the open editor already cut from 16 letters to 12.
    EXPECT_EQ(area->toPlainText(), "abcdefghijkl");
    ASSERT_TRUE(ui::testing::Click(*w, "other"));
    EXPECT_EQ(memo->GetTextEditWidget(), nullptr);
    EXPECT_EQ(memo->GetText(), "abcdefghijkl");
    std::vector<std::string> expected{"setfocus:memo"};
    // Ten keys were typed but nine took effect. The SetText above adds no entry, and neither does
    // Enter as a "return".
    expected.insert(expected.end(), 9, "textchanged:memo"); // the last key went past the limit
    expected.insert(expected.end(), {"killfocus:memo", "setfocus:other", "click:other"});
    EXPECT_EQ(w->notes, expected);

    // Closed, each line is painted on a row of its own from the top of the text room.
    memo->SetText("top\nsecond");
    const QImage shown = ui::testing::Render(*w);
    // Counts the pixel rows between two heights that hold at least one dark pixel, leaving a row
    // at its first hit so that it counts once. The columns 16..204 are the text room, the box less
    // 6 on each side.
    auto inkRows = [&](int top, int bottom) {
        int rows = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 16; x < 204; ++x)
                if (qGray(shown.pixel(x, y)) < 100) {
                    ++rows;
                    break;
                }
        return rows;
    };
    // Taken from the font the skin sets as number 0, so the row limits follow the font actually
    // installed.
    const int lineHeight = QFontMetrics(w->PM().GetFont(0)).lineSpacing();
    EXPECT_GT(inkRows(184, 184 + lineHeight), 0) << "first line at the top";
    EXPECT_GT(inkRows(184 + lineHeight, 184 + 2 * lineHeight), 0) << "second line below it";
    // Starts two pixels below the second line to allow for descenders, and ends at 246, the lower
    // edge of the text room.
    EXPECT_EQ(inkRows(184 + 2 * lineHeight + 2, 246), 0) << "nothing further down";
    // Switched to one line, the same text is centred on one row instead.
    memo->SetMultiLine(false);
    EXPECT_EQ(memo->GetLayoutMinHeight(), 0);
    ASSERT_TRUE(ui::testing::Click(*w, "memo"));
    // The next click opens the editor that fits the new mode.
    EXPECT_TRUE(memo->GetEditWidget());
    EXPECT_EQ(memo->GetTextEditWidget(), nullptr);
}

TEST_F(ControlsTest, PasswordEditPaintsBulletsNotTheText) {
    auto* pwd = Get<CEditUI>("pwd");
    // The edit has no focus here, so the picture shows the control's own painting and not a Qt
    // line edit on top of it.
    QImage shown = ui::testing::Render(*w);
    pwd->SetPasswordMode(false);
    QImage plain = ui::testing::Render(*w);
    QRect area(14, 70, 190, 24);
    // Compares only the text room in both modes. Equal pixels would mean that password mode
    // painted the plain text.
    EXPECT_NE(shown.copy(area), plain.copy(area));
}

TEST_F(ControlsTest, ProgressFillsItsShareInBothDirections) {
    auto* prg = Get<CProgressUI>("prg");
    auto* vprg = Get<CProgressUI>("vprg");
    EXPECT_EQ(prg->GetMaxValue(), 200);
    EXPECT_EQ(prg->GetValue(), 50);
    // A value above the maximum is held at the maximum, here 200.
    prg->SetValue(500);
    EXPECT_EQ(prg->GetValue(), 200);
    // 100 of 200 fills the bar from x 10 to 110, so 60 lies inside the fill and 160 outside it.
    prg->SetValue(100);
    QImage img = ui::testing::Render(*w);
    // Horizontal: the left half is filled, the right half is not.
    EXPECT_NE(img.pixel(60, 105), img.pixel(160, 105));
    EXPECT_EQ(img.pixel(160, 105), qRgb(255, 255, 255));
    // Vertical: filled from the bottom.
    EXPECT_NE(img.pixel(225, 190), qRgb(255, 255, 255));
    // 5 of 10 fills the lower half of 100..200, so y 190 is filled and y 110 is still background.
    EXPECT_EQ(img.pixel(225, 110), qRgb(255, 255, 255));
    EXPECT_TRUE(vprg->GetInterface("Progress"));
}

TEST_F(ControlsTest, SliderFillsOnlyItsRailUpToTheThumb) {
    auto* sld = Get<CSliderUI>("sld");
    ASSERT_TRUE(sld);
    // Rail x 15..205, y 128..132; the thumb's centre is at 15 + 190 * value / 100.
    const QRgb fore = qRgb(0x2F, 0x6F, 0xEB), rail = qRgb(0xE1, 0xE4, 0xE8), white = qRgb(255, 255, 255);
    struct Case {
        int value;
        int x, y;
        QRgb expected;
        const char* what;
    };
    // The sample points keep clear of the thumb, which is 10 wide: at 50 it covers 105..115, at 0
    // it covers 10..20 and at 100 it covers 200..210. The rows 122, 123 and 137 lie within the
    // slider but outside the rail.
    const Case cases[] = {
        {50, 40, 130, fore, "rail left of the thumb is filled"},
        {50, 40, 122, white, "above the rail stays empty"},
        {50, 40, 137, white, "below the rail stays empty"},
        {50, 180, 130, rail, "rail right of the thumb is not filled"},
        {0, 40, 130, rail, "nothing filled at the minimum"},
        {100, 180, 130, fore, "rail filled to the end at the maximum"},
        {100, 180, 123, white, "still only the rail at the maximum"},
    };
    for (const Case& c : cases) {
        sld->SetValue(c.value);
        // Converted to a format without alpha, so that pixels compare equal to the opaque colours
        // above.
        QImage img = ui::testing::Render(*w).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(img.pixel(c.x, c.y), c.expected)
            << c.what << " (value " << c.value << ", " << c.x << "," << c.y << ")";
    }
}

TEST_F(ControlsTest, SliderEventTable) {
    auto* sld = Get<CSliderUI>("sld");
    ASSERT_TRUE(sld);
    // Track 10..210, thumb 10 wide: value = (x - 15) * 100 / 190.
    EXPECT_EQ(sld->GetThumbRect(), (Rect{10, 120, 20, 140}));
    struct Step {
        const char* what;
        std::function<void()> act;
        int value;
        UINT stateBits;           // bits that must be set
        std::vector<Value> notes; // new notifications
    };
    // The rows form one gesture sequence, each relying on the value and capture left by the one
    // before; none can be moved or dropped alone. The drag to x 110 gives (110 - 15) * 100 / 190 =
    // 50.
    Step steps[] = {
        {"hover thumb",
         [&] {
             ui::testing::MouseMove(*w, {15, 130});
         },
         0,
         UISTATE_HOT,
         {}},
        {"press thumb",
         [&] {
             ui::testing::MouseDown(*w, {15, 130});
         },
         0,
         UISTATE_CAPTURED,
         {}},
        {"drag",
         [&] {
             ui::testing::MouseMove(*w, {110, 130});
         },
         50,
         UISTATE_CAPTURED,
         {{"sld", 9, 50}}},
        {"drag same",
         [&] {
             ui::testing::MouseMove(*w, {110, 131});
         },
         50,
         UISTATE_CAPTURED,
         {}},
        {"drag past end",
         [&] {
             // The point is outside the slider. The captured slider still gets the move and holds
             // the value at its maximum.
             ui::testing::MouseMove(*w, {400, 130});
         },
         100,
         UISTATE_CAPTURED,
         {{"sld", 9, 100}}},
        {"release",
         [&] {
             ui::testing::MouseUp(*w, {400, 130});
         },
         100,
         0,
         {{"sld", 14, 100}}},
        {"press beside",
         [&] {
             // The thumb is at the right end by now, so this press hits the rail. The thumb jumps
             // under the pointer, is captured at once, and the change to 0 is reported before the
             // release.
             ui::testing::MouseDown(*w, {15, 130});
         },
         0,
         UISTATE_CAPTURED,
         {{"sld", 9, 0}}},
        {"release there",
         [&] {
             ui::testing::MouseUp(*w, {15, 130});
         },
         0,
         0,
         {{"sld", 14, 0}}},
        {"wheel forward",
         [&] {
             ui::testing::Wheel(*w, {100, 130}, 120);
         },
         1,
         0,
         {{"sld", 14, 1}}},
        {"key right", [&] { ui::testing::KeyDown(*w, Qt::Key_Right); }, 2, 0, {{"sld", 14, 2}}},
        {"key end", [&] { ui::testing::KeyDown(*w, Qt::Key_End); }, 100, 0, {{"sld", 14, 100}}},
    };
    for (auto& s : steps) {
        size_t before = values.size();
        s.act();
        EXPECT_EQ(sld->GetValue(), s.value) << s.what;
        EXPECT_EQ(sld->GetThumbState() & s.stateBits, s.stateBits) << s.what;
        // A mask cannot demand that a bit is clear, so rows that do not list the capture are
        // checked for its absence here.
        if (!(s.stateBits & UISTATE_CAPTURED)) {
            EXPECT_FALSE(sld->GetThumbState() & UISTATE_CAPTURED) << s.what;
        }
        // Only the notices this step added; a step that should be silent has to yield an empty
        // list.
        std::vector<Value> got(values.begin() + static_cast<long>(before), values.end());
        EXPECT_EQ(got, s.notes) << s.what;
    }
    // At 100 the thumb has travelled the track less its own width: 10 + (200 - 10) = 200.
    EXPECT_EQ(sld->GetThumbRect(), (Rect{200, 120, 210, 140}));
    sld->SetEnabled(false);
    EXPECT_EQ(sld->GetThumbState(), UISTATE_DISABLED);
    size_t before = values.size();
    ui::testing::MouseDown(*w, {15, 130});
    ui::testing::MouseUp(*w, {15, 130});
    // A disabled slider ignores the press: no notice is added and the value stays at 100.
    EXPECT_EQ(values.size(), before);
    EXPECT_EQ(sld->GetValue(), 100);
}

TEST_F(ControlsTest, SliderWithStepSnapsAndReportsOnlyTheEndWhenNotSendingMoves) {
    auto* stp = Get<CSliderUI>("stp");
    EXPECT_EQ(stp->GetRealValue(44), 40);
    // Halves round up, so 45 goes to 50 while 44 goes to 40; values outside the range end at its
    // limits.
    EXPECT_EQ(stp->GetRealValue(45), 50);
    EXPECT_EQ(stp->GetRealValue(-3), 0);
    EXPECT_EQ(stp->GetRealValue(1000), 100);
    ui::testing::MouseDown(*w, {15, 160});
    ui::testing::MouseMove(*w, {85, 160}); // raw 37 -> 40
    // The value follows the drag even though no notice is sent for it.
    EXPECT_EQ(stp->GetValue(), 40);
    ui::testing::MouseUp(*w, {85, 160});
    // A single notice, sent on release and carrying the snapped value.
    EXPECT_EQ(values, (std::vector<Value>{{"stp", 14, 40}}));
}

TEST_F(ControlsTest, ScrollingPaneEventTable) {
    auto* pane = Get<CContainerUI>("pane");
    CScrollBarUI* bar = pane->GetVerticalScrollBar();
    ASSERT_TRUE(bar);
    // Three children of 100 in a pane 100 high leave 200 to scroll.
    EXPECT_EQ(pane->GetScrollRange().cy, 200);
    EXPECT_EQ(bar->GetPos(), (Rect{392, 100, 400, 200}));
    // The bar takes 8 from the right, so the children end at 392 and not at 400.
    EXPECT_EQ(Get<CControlUI>("c0")->GetPos(), (Rect{240, 100, 392, 200}));
    struct Step {
        const char* what;
        std::function<void()> act;
        int pos;
    };
    // Each row starts from the position the row before left. A wheel notch moves three steps of
    // 10, an arrow one step, and a click on the rail a page of 100, the pane's height.
    Step steps[] = {
        {"wheel back",
         [&] {
             ui::testing::Wheel(*w, {300, 150}, -120);
         },
         30},
        {"wheel forward",
         [&] {
             ui::testing::Wheel(*w, {300, 150}, 120);
         },
         0},
        {"arrow down", [&] { ui::testing::ClickAt(*w, bar->GetButton2Rect().Center()); }, 10},
        {"arrow up", [&] { ui::testing::ClickAt(*w, bar->GetButton1Rect().Center()); }, 0},
        {"rail below thumb",
         [&] {
             ui::testing::ClickAt(*w, {396, 190});
         },
         100},
        {"drag thumb to the end",
         [&] {
             // The thumb is looked up when the step runs, since the earlier rows have moved it.
             // Dragging it 200 down goes past the end, and the position stops at 200.
             Point c = bar->GetThumbRect().Center();
             ui::testing::MouseDown(*w, c);
             ui::testing::MouseMove(*w, {c.x, c.y + 200});
             ui::testing::MouseUp(*w, {c.x, c.y + 200});
         },
         200},
        {"end down", [&] { pane->HomeUp(); }, 0},
        {"end", [&] { pane->EndDown(); }, 200},
    };
    for (auto& s : steps) {
        s.act();
        EXPECT_EQ(pane->GetScrollPos().cy, s.pos) << s.what;
        // Pane and bar each answer a position, and the two must agree after every step.
        EXPECT_EQ(bar->GetScrollPos(), s.pos) << s.what;
    }
    // Children moved with the position and hit testing follows them.
    EXPECT_EQ(Get<CControlUI>("c2")->GetPos().top, 100);
    // Before scrolling this point lay in "c0". Scrolled by 200, "c2" occupies that place, its top
    // at 100 + 200 - 200 = 100.
    EXPECT_EQ(w->PM().FindControl(Point{300, 150})->GetName(), "c2");
}
