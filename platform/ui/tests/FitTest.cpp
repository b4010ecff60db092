// Texts that fit: text controls asking their layout for the width their text needs, and the fit
// check finding cut texts, texts over icons and controls outside their parent.
#include "FitCheck.h"
#include "UiTestSupport.h"
#include "ui/Combo.h"
#include "ui/Label.h"
#include "ui/TabLayout.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ui;
namespace uit = ui::testing;

namespace {

// Put before the controls of every skin opened here. TextWidth measures with font 0, so its
// numbers hold only for controls that use this default font.
constexpr const char* kFonts = R"(<Font id="0" name="微软雅黑" size="13" default="true"/>)";

// Each test opens a window around its own small skin, looks controls up by name and compares their
// places with widths measured at run time, so that the tests do not depend on the exact size of
// the font's letters.
class FitTest : public ::testing::Test {
protected:
    void SetUp() override { uit::EnsureApplication(); }
    // A test may have destroyed its window already or never opened one, so both the object and its
    // handle are checked.
    void TearDown() override {
        if (window && window->GetHWND())
            window->DestroyWindow();
    }
    // A window of that size around the root control.
    void Open(const std::string& root, const char* size = "400,200") {
        // An icon for those skins that name it as an image; the others simply do not use it.
        skin.Write(
            "i.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="8"/></svg>)");
        skin.Write("w.xml", std::string(R"(<Window size=")") + size + R"(">)" + kFonts + root + "</Window>");
        // Replaces the window of an earlier call, and with it all controls found there. Tests that
        // open several windows destroy the old one first.
        window = std::make_unique<uit::RecordingWindow>("w.xml");
        ASSERT_TRUE(window->Create(nullptr, "fit", UI_WNDSTYLE_FRAME, 0)) << window->GetSkinError();
        uit::RunUntilIdle();
        // Has the pending layout done now, so that positions can be read as soon as this returns.
        window->UpdateWindow();
    }
    CControlUI* Find(const std::string& name) { return window->PM().FindControl(name); }
    // What a text needs on one line in the default font.
    int TextWidth(const std::string& text) {
        // Rounds to the nearest pixel with exact halves going down: 100.4 and 100.5 give 100,
        // 100.6 gives 101. The tests compare widths for equality, so this has to agree with the
        // rounding that the controls use.
        return static_cast<int>(std::ceil(
            CRenderEngine::MeasureText(window->PM().GetFont(0), text, DT_SINGLELINE, 0).width - 0.5));
    }
    // Declared before the window, so it is destroyed after it.
    uit::TempSkin skin;
    std::unique_ptr<uit::RecordingWindow> window;
};

} // namespace

// Puts controls of several classes, all too narrow for their text but one, into a single row, so
// that the spacer at the end also shows the sum of what they took.
TEST_F(FitTest, TextControlsAskTheLayoutForTheirTextsWidth) {
    Open(R"(<HorizontalLayout name="row">)"
         R"(<Label name="grows" text="Storage folder" width="20" textpadding="4,0,6,0"/>)"
         R"(<Label name="roomy" text="Top" width="120"/>)"
         R"(<Control name="spacer"/>)"
         R"(<Label name="capped" text="Storage folder" width="20" maxwidth="30"/>)"
         R"(<Label name="elides" text="Storage folder" width="20" endellipsis="true"/>)"
         R"(<Edit name="edit" text="Storage folder" width="20"/>)"
         R"(<CheckBox name="check" text="Storage folder" width="20"/>)"
         R"(<Button name="button" text="Storage folder" width="20"/>)"
         R"(</HorizontalLayout>)",
         "600,40");
    const int need = TextWidth("Storage folder");
    // Makes sure that the text really is wider than the widths of 20 and 30 given in the skin;
    // otherwise nothing would have to grow and the checks below would prove nothing.
    ASSERT_GT(need, 60);
    EXPECT_EQ(Find("grows")->GetWidth(), need + 10) << "the text and its padding";
    EXPECT_EQ(Find("roomy")->GetWidth(), 120) << "a wide enough skin width stands";
    EXPECT_EQ(Find("capped")->GetWidth(), 30) << "maxwidth caps the growth";
    // Text that may be shortened asks for no more room, and neither does an edit field; both keep
    // the 20 of the skin.
    EXPECT_EQ(Find("elides")->GetWidth(), 20);
    EXPECT_EQ(Find("edit")->GetWidth(), 20);
    EXPECT_EQ(Find("check")->GetWidth(), need + 16 + 8) << "the box and its gap";
    EXPECT_EQ(Find("button")->GetWidth(), need);
    // The spacer gave the room up; the row's children still follow one another.
    EXPECT_EQ(Find("roomy")->GetPos().left, Find("grows")->GetPos().right);
    // The only child without a width gets what the others leave. The check box counts as need +
    // 24, its box of 16 and gap of 8 included.
    EXPECT_EQ(Find("spacer")->GetWidth(), 600 - (need + 10) - 120 - 30 - 20 - 20 - (need + 24) - need);
}

TEST_F(FitTest, AStretchingTextGetsAtLeastItsWidthAcrossAndAlong) {
    Open(R"(<VerticalLayout>)"
         R"(<HorizontalLayout name="row" height="30"><Label name="a" text="Shading removal"/>)"
         R"(<Control name="b"/><Control name="c"/><Control name="d"/></HorizontalLayout>)"
         R"(<VerticalLayout name="column" width="30"><Label name="e" text="Shading removal" height="20"/>)"
         R"(</VerticalLayout></VerticalLayout>)",
         "160,100");
    const int need = TextWidth("Shading removal");
    // An equal share of the row would be 160 / 4 = 40; the text has to need more than that for the
    // test to mean anything.
    ASSERT_GT(need, 160 / 4);
    EXPECT_EQ(Find("a")->GetWidth(), need);
    // Only the sum is compared, because what is left need not divide evenly by three.
    EXPECT_EQ(Find("b")->GetWidth() + Find("c")->GetWidth() + Find("d")->GetWidth(), 160 - need);
    // Across a column too narrow the text keeps its width: the fit check reports it as outside.
    EXPECT_EQ(Find("e")->GetWidth(), need);
}

TEST_F(FitTest, ANewTextLaysTheRowOutAgainOnlyWhenTheWidthItAsksChanges) {
    Open(R"(<HorizontalLayout><Label name="a" text="上" width="40"/><Control name="b"/></HorizontalLayout>)",
         "300,30");
    // SetText is called on the label itself, and the pointer stays good throughout, as the window
    // is not opened again.
    auto* a = static_cast<CLabelUI*>(Find("a"));
    EXPECT_EQ(a->GetWidth(), 40);
    a->SetText("下");
    EXPECT_FALSE(window->PM().IsUpdateNeeded()) << "a short text fits the skin's width";
    a->SetText("Whiten outside");
    EXPECT_TRUE(window->PM().IsUpdateNeeded());
    // Until this runs, the new text is set but the row still has its old widths.
    window->UpdateWindow();
    EXPECT_EQ(a->GetWidth(), TextWidth("Whiten outside"));
    EXPECT_EQ(Find("b")->GetPos().left, a->GetPos().right);
    // Growing must not overwrite the width from the skin; a short text afterwards has to find the
    // 40 again.
    a->SetText("左");
    window->UpdateWindow();
    EXPECT_EQ(a->GetWidth(), 40) << "back to the skin's width";
}

TEST_F(FitTest, ChineseTextsInTheSkinsWidthsKeepTheirLayout) {
    // Controls sized for their text by the skin lay out exactly as the skin says.
    Open(R"(<HorizontalLayout childpadding="8"><Label name="a" text="上" width="16"/>)"
         R"(<Option name="b" text="框外留白" width="84"/><Button name="c" text="保存" width="72"/>)"
         R"(<Control/></HorizontalLayout>)",
         "400,30");
    // With a gap of 8 the places follow from the skin alone: 0..16, then 24..108, then 116..188.
    // One grown text would shift everything after it.
    EXPECT_EQ(Find("a")->GetPos(), (Rect{0, 0, 16, 30}));
    EXPECT_EQ(Find("b")->GetPos(), (Rect{24, 0, 108, 30}));
    EXPECT_EQ(Find("c")->GetPos(), (Rect{116, 0, 188, 30}));
    EXPECT_TRUE(uit::FindFitFaults(*window).empty()) << uit::Describe(uit::FindFitFaults(*window));
}

// Covers nested layouts: one that is narrower or lower than its content grows, and its neighbours
// make room for it.
TEST_F(FitTest, LayoutsGiveTheirTextsRoom) {
    Open(
        R"(<VerticalLayout>)"
        // A row of the skin's width grows to its texts, a column to its texts' heights.
        R"(<HorizontalLayout height="30"><HorizontalLayout name="row" width="50"><Button width="40"/>)"
        R"(<Label text="Storage folder"/></HorizontalLayout><Control name="rest"/></HorizontalLayout>)"
        R"(<VerticalLayout name="column" height="20"><Label height="30"/><Label height="30"/></VerticalLayout>)"
        // A column without a height between stretching siblings gets at least its children's.
        R"(<VerticalLayout name="menu" childpadding="2"><Option height="40"/><Option height="40"/>)"
        R"(<Option height="40"/></VerticalLayout><Control name="spacer"/>)"
        R"(</VerticalLayout>)",
        "400,240");
    const int need = TextWidth("Storage folder");
    // The skin says 50, but the button of 40 and the text together need more.
    EXPECT_EQ(Find("row")->GetWidth(), 40 + need);
    EXPECT_EQ(Find("rest")->GetPos().left, Find("row")->GetPos().right);
    // Two labels of 30 in a column that the skin makes 20 high.
    EXPECT_EQ(Find("column")->GetHeight(), 60);
    // The window leaves 240 - 30 - 60 = 150 for two stretching children, which would be 75 each.
    // Three options of 40 and two gaps of 2 need 124, so the spacer gets the remaining 26.
    EXPECT_EQ(Find("menu")->GetHeight(), 124) << "three rows and two gaps, more than half of the 150 left";
    EXPECT_EQ(Find("spacer")->GetHeight(), 240 - 30 - 60 - 124);
    EXPECT_TRUE(uit::FindFitFaults(*window).empty()) << uit::Describe(uit::FindFitFaults(*window));
}

TEST_F(FitTest, AViewSizedByCodeDoesNotHoldItsParentAtItsSize) {
    // A picture area that code fits into its panel (as the scanning window's live view): the panel
    // still follows the window when it gets smaller.
    Open(
        R"(<VerticalLayout><HorizontalLayout name="row"><HorizontalLayout name="panel"><Control name="view"/>)"
        R"(</HorizontalLayout><Button name="side" width="100" text="Scan"/></HorizontalLayout></VerticalLayout>)",
        "600,300");
    // Wider than the panel will be after the resize, but within the 500 it has now. A width set by
    // code must not count as something the panel has to hold.
    Find("view")->SetFixedWidth(480);
    window->SetWindowPos(0, 0, 400, 300);
    window->UpdateWindow();
    EXPECT_EQ(Find("row")->GetWidth(), 400);
    // The row of 400 less the button's 100. If the view's 480 held the panel open, the button
    // would be pushed out of the window.
    EXPECT_EQ(Find("panel")->GetWidth(), 300);
    EXPECT_EQ(Find("side")->GetPos(), (Rect{300, 0, 400, 300}));
}

TEST_F(FitTest, AScrollingColumnGivesItsSectionsTheirHeightsAndScrolls) {
    // A side menu: two sections of choices in a scrolling column lower than both.
    Open(
        R"(<VerticalLayout name="menu" vscrollbar="true"><VerticalLayout name="first">)"
        R"(<Option height="40"/><Option height="40"/><Option height="40"/></VerticalLayout>)"
        R"(<VerticalLayout name="second"><Option height="40"/><Option name="last" height="40"/></VerticalLayout>)"
        R"(</VerticalLayout>)",
        "200,150");
    // In a column that scrolls, the sections are not squeezed into the 150 that can be seen: three
    // options give 120, two give 80.
    EXPECT_EQ(Find("first")->GetHeight(), 120);
    EXPECT_EQ(Find("second")->GetHeight(), 80);
    auto* menu = static_cast<CContainerUI*>(Find("menu")->GetInterface("Container"));
    // Content of 200 in a view of 150 leaves 50 to scroll.
    EXPECT_EQ(menu->GetScrollRange().cy, 50);
    // The last option lies below the view, but it can be scrolled to, so it is no fault.
    EXPECT_TRUE(uit::FindFitFaults(*window).empty()) << uit::Describe(uit::FindFitFaults(*window));
}

TEST_F(FitTest, AWrapLayoutStartsANewLineWhereTheNextChildDoesNotFit) {
    // Four choices of 72 to a line of 300 in Chinese; longer English texts take more lines.
    const std::string row =
        R"(<VerticalLayout><WrapLayout name="wrap" childpadding="4" childvalign="vcenter">)"
        R"(<Option name="a" text="%1" width="72" height="32"/><Option name="b" text="%2" width="72" height="32"/>)"
        R"(<Option name="c" text="%3" width="72" height="32"/><Option name="d" text="%4" width="72" height="28"/>)"
        R"(</WrapLayout><Control name="below"/></VerticalLayout>)";
    // Puts four texts in place of %1 to %4. The 2 is the length of a placeholder, and the list has
    // to hold at least four texts.
    auto fill = [&row](std::vector<std::string> texts) {
        std::string s = row;
        for (int i = 0; i < 4; ++i)
            s.replace(s.find("%" + std::to_string(i + 1)), 2, texts[static_cast<size_t>(i)]);
        return s;
    };
    Open(fill({"自动", "彩色", "黑白", "灰度"}), "300,200");
    // Four options and three gaps take 4*72 + 3*4 = 300, which fills the line exactly and still
    // counts as fitting.
    EXPECT_EQ(Find("a")->GetPos(), (Rect{0, 0, 72, 32}));
    // Three options with their gaps put it at 3*76 = 228. Its height of 28 in a line of 32 leaves
    // 2 above and 2 below.
    EXPECT_EQ(Find("d")->GetPos(), (Rect{228, 2, 300, 30})) << "centred in its line";
    EXPECT_EQ(Find("wrap")->GetHeight(), 32);
    EXPECT_EQ(Find("below")->GetPos().top, 32);
    // The second half opens another skin, so the first window is closed before it is replaced.
    window->DestroyWindow();

    Open(fill({"Auto", "Colour", "Black and white", "Shading removal"}), "300,200");
    const int bw = TextWidth("Black and white");
    // Anything above 72 breaks the line: even with 73 the fourth option would end at 152 + 73 + 4
    // + 72 = 301, one pixel past the width.
    ASSERT_GT(bw, 72);
    EXPECT_EQ(Find("c")->GetPos(), (Rect{152, 0, 152 + bw, 32}));
    EXPECT_EQ(Find("d")->GetPos().left, 0) << "the fourth goes to a new line";
    // The first line's 32 and the gap of 4, which applies between lines as well as between
    // children.
    EXPECT_EQ(Find("d")->GetPos().top, 36);
    EXPECT_EQ(Find("wrap")->GetHeight(), 32 + 4 + 28);
    EXPECT_EQ(Find("below")->GetPos().top, 64);
    EXPECT_TRUE(uit::FindFitFaults(*window).empty()) << uit::Describe(uit::FindFitFaults(*window));
}

namespace {

// One skin for the fit check: a description for the failure message, the controls that go into the
// window, and what the check should say about them.
struct FitCase {
    const char* what;
    const char* root;
    // The faults expected, as "kind where" ("cut a", "icon b", "outside c"); empty: none.
    std::vector<std::string> expect;
};

// Leaves out the rectangles and the text, which depend on the font, so that the expected faults
// can be written as fixed strings. Any kind other than the three named ones reads as outside.
std::string Short(const uit::FitFault& f) {
    const char* kind = f.kind == uit::FitFault::Kind::TextCut          ? "cut "
                       : f.kind == uit::FitFault::Kind::TextOverIcon   ? "icon "
                       : f.kind == uit::FitFault::Kind::TextUnreadable ? "unreadable "
                                                                       : "outside ";
    return kind + f.where;
}

// Text controls grow to their text, so a case that wants a cut text has to cap the control with
// maxwidth or maxheight, or place it as a float with a fixed pos. Most kinds of fault come with a
// near twin that must stay silent, so the table also guards against false alarms.
const FitCase kFitCases[] = {
    {"a text that fits",
     R"(<HorizontalLayout><Label name="a" text="Storage folder" width="200"/></HorizontalLayout>)",
     {}},
    {"a width capped below the text",
     R"(<HorizontalLayout><Label name="a" text="Storage folder" width="30" maxwidth="30"/></HorizontalLayout>)",
     {"cut a"}},
    {"a float control keeps its pos",
     R"(<Container><Button name="a" float="true" pos="10,10,50,40" text="Storage folder"/></Container>)",
     {"cut a"}},
    {"a centred text wider than its room is cut on both sides",
     R"(<HorizontalLayout><Option name="a" text="Whiten outside" width="60" maxwidth="60"/></HorizontalLayout>)",
     {"cut a"}},
    {"an eliding text shortens by design",
     R"(<HorizontalLayout><Label name="a" text="Storage folder" width="30" endellipsis="true"/></HorizontalLayout>)",
     {}},
    {"padding takes room from the text",
     R"(<HorizontalLayout><Label name="a" text="Top" width="60" maxwidth="60" textpadding="40,0,0,0"/></HorizontalLayout>)",
     {"cut a"}},
    {"the check box's box takes room from its text",
     R"(<HorizontalLayout><CheckBox name="a" text="Do not show this again" width="150" maxwidth="150"/></HorizontalLayout>)",
     {"cut a"}},
    {"wrapped text taller than its capped control",
     R"(<VerticalLayout><Text name="a" text="The cached pages will be cleared. Import the new folder?" width="120" height="20" maxheight="20"/></VerticalLayout>)",
     {"cut a"}},
    {"wrapped text with room for its lines",
     R"(<VerticalLayout><Text name="a" text="The cached pages will be cleared. Import the new folder?" width="120" height="120"/></VerticalLayout>)",
     {}},
    {"one line in a control lower than its letters",
     R"(<VerticalLayout><Label name="a" text="Quality" height="6"/></VerticalLayout>)",
     {"cut a"}},
    {"a text over its icon",
     R"(<HorizontalLayout><Button name="a" text="Import" width="120" height="32" bkimage="file='i.svg' dest='40,4,72,28'"/></HorizontalLayout>)",
     {"icon a"}},
    {"a text beside its icon",
     R"(<HorizontalLayout><Button name="a" text="Import" width="120" height="32" textpadding="32,0,0,0" align="left" bkimage="file='i.svg' dest='4,4,28,28'"/></HorizontalLayout>)",
     {}},
    {"fixed children wider than their capped row",
     R"(<VerticalLayout><HorizontalLayout name="row" width="100" maxwidth="100"><Control name="a" width="80"/><Control name="b" width="80"/><Control/></HorizontalLayout></VerticalLayout>)",
     {"outside b"}},
    {"an unnamed control is named by its place",
     R"(<VerticalLayout><HorizontalLayout name="row" width="100" maxwidth="100"><Control width="80"/><Control width="80"/></HorizontalLayout></VerticalLayout>)",
     {"outside row/Control[1]"}},
    {"rows below the view of a scrolling list",
     R"(<VerticalLayout vscrollbar="true" height="60"><Control height="50"/><Control height="50"/><Control height="50"/></VerticalLayout>)",
     {}},
    {"a hidden control is not seen",
     R"(<HorizontalLayout><Label name="a" text="Storage folder" width="30" maxwidth="30" visible="false"/></HorizontalLayout>)",
     {}},
    {"the chosen text of a combo box",
     R"(<HorizontalLayout><Combo name="a" width="60" selectedid="0"><ListLabelElement text="Single page"/></Combo></HorizontalLayout>)",
     {"cut a"}},
    {"a disabled button's text in its disabled fill",
     R"(<HorizontalLayout><Button name="a" text="Start" width="96" enabled="false" textcolor="#FFFFFFFF" disabledtextcolor="#FFB4BAC2" bkcolor="#FF2F6FEB" disabledbkcolor="#FFB4BAC2"/></HorizontalLayout>)",
     {"unreadable a"}},
    {"a disabled button's own text colour on its disabled fill",
     R"(<HorizontalLayout><Button name="a" text="Start" width="96" enabled="false" textcolor="#FFFFFFFF" disabledtextcolor="#FFFFFFFF" bkcolor="#FF2F6FEB" disabledbkcolor="#FFB4BAC2"/></HorizontalLayout>)",
     {}},
    {"an enabled button's text on its fill",
     R"(<HorizontalLayout><Button name="a" text="Start" width="96" textcolor="#FFFFFFFF" disabledtextcolor="#FFB4BAC2" bkcolor="#FF2F6FEB" disabledbkcolor="#FFB4BAC2"/></HorizontalLayout>)",
     {}},
    {"a white text on its parent's white fill",
     R"(<HorizontalLayout bkcolor="#FFFFFFFF"><Label name="a" text="Processed" width="96" textcolor="#FFFFFFFF"/></HorizontalLayout>)",
     {"unreadable a"}},
    {"a white text on its parent's blue fill",
     R"(<HorizontalLayout bkcolor="#FF2F6FEB"><Label name="a" text="Processed" width="96" textcolor="#FFFFFFFF"/></HorizontalLayout>)",
     {}},
    {"a chosen option's text in its chosen fill",
     R"(<HorizontalLayout><Option name="a" text="Book" width="96" selected="true" textcolor="#FF2B2F36" selectedtextcolor="#FFE8F0FE" selectedbkcolor="#FFE8F0FE"/></HorizontalLayout>)",
     {"unreadable a"}},
    {"a text on an image that covers its control",
     R"(<HorizontalLayout bkcolor="#FFFFFFFF"><Button name="a" text="Start" width="96" textcolor="#FFFFFFFF" normalimage="file='b.png'"/></HorizontalLayout>)",
     {}},
};

} // namespace

TEST_F(FitTest, TheCheckFindsWhatIsCutOff) {
    for (const FitCase& c : kFitCases) {
        // Adds the description of the case to every failure message, since all cases share the
        // same lines.
        SCOPED_TRACE(c.what);
        Open(c.root);
        std::vector<std::string> got;
        const auto faults = uit::FindFitFaults(*window);
        for (const auto& f : faults)
            got.push_back(Short(f));
        // The whole list is compared, so a fault too many fails the case just like a missing one,
        // and a case without faults has to give an empty list.
        EXPECT_EQ(got, c.expect) << uit::Describe(faults);
        // The next case opens its own window and should not find this one still there.
        window->DestroyWindow();
    }
}

TEST(FitContrast, IsTheRatioOfTheLuminances) {
    // Black and white are the two extremes. Getting 21 in both orders, and not 1/21 in one of
    // them, shows that the lighter colour is always divided by the darker.
    EXPECT_NEAR(uit::ContrastRatio(0xFF000000, 0xFFFFFFFF), 21.0, 1e-9);
    EXPECT_NEAR(uit::ContrastRatio(0xFFFFFFFF, 0xFF000000), 21.0, 1e-9);
    // A colour against itself has no contrast, which is 1 and not 0.
    EXPECT_NEAR(uit::ContrastRatio(0xFFB4BAC2, 0xFFB4BAC2), 1.0, 1e-9);
    // The grey of disabled texts on white is faint but readable; white on that grey as well.
    EXPECT_GT(uit::ContrastRatio(0xFFB4BAC2, 0xFFFFFFFF), uit::kLeastTextContrast);
    // A pale blue on white must count as unreadable, so this check and the one before it hold the
    // limit between two real pairs of colours.
    EXPECT_LT(uit::ContrastRatio(0xFFE8F0FE, 0xFFFFFFFF), uit::kLeastTextContrast);
}

// Looks at a single fault in full: the rectangle the text had, the one it takes and the sentence
// made from them.
TEST_F(FitTest, AFaultSaysWhatDoesNotFitWhere) {
    Open(
        R"(<HorizontalLayout><Label name="a" text="Storage folder" width="30" maxwidth="30"/></HorizontalLayout>)");
    const auto faults = uit::FindFitFaults(*window);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].text, "Storage folder");
    // The label has its capped width of 30 and, having no height of its own, the full 200 of the
    // default window.
    EXPECT_EQ(faults[0].room, (Rect{0, 0, 30, 200}));
    EXPECT_EQ(faults[0].taken.left, 0);
    // Only a lower bound, as the measured rectangle may be a little wider than the rounded text
    // width.
    EXPECT_GE(faults[0].taken.right, TextWidth("Storage folder"));
    // The text searched for stops after the first coordinates, because the numbers that follow
    // depend on the font.
    EXPECT_NE(uit::Describe(faults).find("a: text \"Storage folder\" needs (0,"), std::string::npos)
        << uit::Describe(faults);
}

// The cut texts are on pages that are not shown at first, one of them two tab layouts deep, while
// the page that is shown has no fault.
TEST_F(FitTest, EveryTabPageIsCheckedAndTheShownPagesStay) {
    Open(
        R"(<VerticalLayout><TabLayout name="tabs" selectedid="1">)"
        R"(<HorizontalLayout><Label name="cut" text="Storage folder" width="30" maxwidth="30"/></HorizontalLayout>)"
        R"(<HorizontalLayout><Label name="fits" text="Top"/></HorizontalLayout>)"
        R"(<HorizontalLayout><TabLayout name="inner"><Control/><HorizontalLayout>)"
        R"(<Label name="deep" text="Stroke weight" width="20" maxwidth="20"/></HorizontalLayout></TabLayout>)"
        R"(</HorizontalLayout></TabLayout></VerticalLayout>)");
    // The plain check looks only at what can be seen, and the page chosen by the skin fits.
    EXPECT_TRUE(uit::FindFitFaults(*window).empty());
    std::vector<std::string> got;
    for (const auto& f : uit::FindFitFaultsOnEveryTab(*window))
        got.push_back(Short(f));
    // The second one sits on a hidden page of the inner tabs, which are themselves on a hidden
    // page, so the pages of both layouts have to be gone through.
    EXPECT_EQ(got, (std::vector<std::string>{"cut cut", "cut deep"}));
    auto* tabs = static_cast<CTabLayoutUI*>(Find("tabs")->GetInterface("TabLayout"));
    auto* inner = static_cast<CTabLayoutUI*>(Find("inner")->GetInterface("TabLayout"));
    // Visiting the pages changes what is shown for a time; afterwards both layouts have to be back
    // at the page they had, 1 outside and 0 inside.
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_EQ(inner->GetCurSel(), 0);
    // The index alone would not show whether the page itself is visible again, so a control on it
    // is asked too.
    EXPECT_TRUE(Find("fits")->IsVisible());
}
