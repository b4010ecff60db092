// The scan-style window and its multi-page panel.
#include "SettingsTestSupport.h"

#include "device/Capabilities.h"

using namespace settingstest;

namespace {

// Drives the scan-style window without its modal loop and checks three places a choice can land:
// the controls, the shared scan options and the settings file. SetUp puts the shared options at
// known values, a test changes those it cares about, and OpenStyle then builds the window, because
// the panels take their first state from those globals. Press activates a control by name and lets
// the message queue drain before anything is checked. Destroying the window is a step under test
// too, since its destructor writes settings. The multi-page tests use the same fixture under a
// second name.
class ScanStyleWindow : public SettingsFixture {
protected:
    void SetUp() override {
        // The base fixture is set up first, so the assignments below have the last word on the
        // values a test starts from.
        SettingsFixture::SetUp();
        g_SMStyle = 0;
        g_nColorMode = 1;
        g_bSingleEdgeCrop = 0;
        g_nSingleCropW = 0;
        g_nSingleCropH = 0;
        g_bBookEdgeCrop = 0;
        g_nBookCropW = 0;
        g_nBookCropH = 0;
        g_bSinglePageOptimizeBlackEdge = 1;
        g_bSynthSecondHalf = 1;
        g_nSynthPaper = 0;
        g_nSynthOrien = 0;
        g_nFingerMode = 0;
        g_bHalfBookMode = 0;
        g_bMulAutoFlatten = 1;
        g_bShowNoCotTip = 1;
        g_StartupSettings.AutoRotate = 0;
        g_StartupSettings.SingleAutoFill = 0;
        g_StartupSettings.MulAutoFill = 0;
        g_StartupSettings.PageStraighten = 0;
    }
    void TearDown() override {
        // The window's destructor writes to the settings file, so it has to run while the base
        // fixture is still up. Swapping the two lines would let that write happen after the base
        // teardown.
        window.reset();
        SettingsFixture::TearDown();
    }
    // The window as the scanning window opens it for a style, not modal, so the test drives it.
    CSynthesisWindow& OpenStyle(int style, int pageSelection = 0, int multTarget = 0) {
        // Set before the window is created, because it decides which panel the window shows: 2
        // single page, 1 multi page, 4 synthesis.
        g_ScanStyle = style;
        // The new window is constructed before the assignment destroys an old one, whose
        // destructor would then write settings after the new one exists. Tests that open twice
        // therefore reset the pointer first.
        window = std::make_unique<CSynthesisWindow>();
        // Both results go in between construction and Create, as they are inputs that the window
        // works on while it initialises; the rescan test sees its multi-target value already
        // changed after opening.
        window->m_nPageSelection = pageSelection;
        window->m_nMultTarget = multTarget;
        // The visible bit is masked out so that creation and showing are two steps, and the window
        // first appears through ShowWindow below.
        EXPECT_NE(window->Create(nullptr, "", 0x96C80000 & ~ui::WS_VISIBLE, 0x108), nullptr);
        window->ShowWindow(true, true);
        uit::RunUntilIdle();
        return *window;
    }
    // Gives null for a name the skin does not have. On, Usable and Press handle that; direct calls
    // such as W(name)->GetText() rely on the name being there.
    ui::CControlUI* W(const std::string& name) { return window->PM().FindControl(name); }
    // A missing control, or one that is not an option, counts as not selected. An expectation of
    // false therefore does not prove that the control exists.
    bool On(const std::string& name) {
        auto* o = dynamic_cast<ui::COptionUI*>(W(name));
        return o != nullptr && o->IsSelected();
    }
    // False for a missing control as well as for a disabled one.
    bool Usable(const std::string& name) { return W(name) != nullptr && W(name)->IsEnabled(); }
    // The assertions end this helper and not the calling test, so after a failed press the test
    // goes on and may report further failures. Draining the queue makes the effects of the press
    // visible to the next check.
    void Press(const std::string& name) {
        ASSERT_NE(W(name), nullptr) << name;
        ASSERT_TRUE(W(name)->Activate()) << name;
        uit::RunUntilIdle();
    }
    std::unique_ptr<CSynthesisWindow> window;
};

using MultiPagePanel = ScanStyleWindow;

} // namespace

// Covers steps that land inside, exactly on and beyond the limits: 89 + 10 = 99 is kept, 90 + 10 =
// 100 just reaches the limit, and 91 + 10 = 101 is cut to 100. On the other side -90 gives -100
// exactly and -91 is cut from -101. Stepping back from a limit is a full step, -100 to -90.
TEST_F(ScanStyleWindow, StepsAreClampedAtBothEnds) {
    struct Case {
        int value;
        bool plus;
        int after;
    };
    for (const Case& c :
         {Case{95, true, 100}, Case{100, true, 100}, Case{-95, false, -100}, Case{-100, false, -100},
          Case{-100, true, -90}, Case{0, true, 10}, Case{0, false, -10}, Case{91, true, 100},
          Case{90, true, 100}, Case{89, true, 99}, Case{-91, false, -100}, Case{-90, false, -100}})
        EXPECT_EQ(CSynthesisWindow::StepCrop(c.value, c.plus), c.after) << c.value << (c.plus ? " +" : " -");
}

// The width starts at 95, so one plus step would give 105 and is clamped to 100, in the shared
// value and in the edit alike. The height starts at the 0 from SetUp and goes to -10.
TEST_F(ScanStyleWindow, ButtonsStepTheSharedValues) {
    g_bSingleEdgeCrop = 1;
    g_nSingleCropW = 95;
    OpenStyle(2);
    Press("Single_Crop_W_Edit_Plus");
    EXPECT_EQ(g_nSingleCropW.load(), 100);
    EXPECT_EQ(W("Single_Crop_W_Edit")->GetText(), "100");
    Press("Single_Crop_H_Edit_Minus");
    EXPECT_EQ(g_nSingleCropH.load(), -10);
}

// Typed text follows another rule than the buttons: 150 is not clamped to 100 and does not fall
// back to the earlier 30, but becomes 0 after a message. The -40 that follows shows that a value
// in range is taken over as typed, sign included.
TEST_F(ScanStyleWindow, EditOutsideTheRangeBecomesZero) {
    g_bBookEdgeCrop = 1;
    g_nBookCropH = 30;
    OpenStyle(1);
    W("MulPage_Crop_H_Edit")->SetText("150");
    // The test raises the text-changed notice itself after SetText, so that the window's handler
    // runs for the new text.
    window->PM().SendNotify(W("MulPage_Crop_H_Edit"), ui::DUI_MSGTYPE_TEXTCHANGED);
    EXPECT_TRUE(Boxed("-100 <= px <= 100"));
    EXPECT_EQ(W("MulPage_Crop_H_Edit")->GetText(), "0");
    EXPECT_EQ(g_nBookCropH.load(), 0);
    W("MulPage_Crop_H_Edit")->SetText("-40");
    window->PM().SendNotify(W("MulPage_Crop_H_Edit"), ui::DUI_MSGTYPE_TEXTCHANGED);
    EXPECT_EQ(g_nBookCropH.load(), -40);
}

// In colour mode 8 the option is shown clear and disabled, yet the shared value keeps the 1 from
// SetUp. The look of the control must not be written back, or the user's choice would be lost for
// the other colour modes.
TEST_F(ScanStyleWindow, PictureModeLeavesBlackEdgeAlone) {
    g_nColorMode = 8;
    OpenStyle(2);
    EXPECT_FALSE(On("SingleOptimizeBlackEdge"));
    EXPECT_FALSE(Usable("SingleOptimizeBlackEdge"));
    EXPECT_EQ(g_bSinglePageOptimizeBlackEdge.load(), 1);
}

// With g_SMStyle at 1 the multi-target flag passed in is dropped to 0 for this run. The stored 1
// has to survive the destructor, so that 0 must not reach the file.
TEST_F(ScanStyleWindow, RescanHidesMultiTargetAndDoesNotStoreIt) {
    g_ConfigIni.WriteInt("ScanStyle", "ScanMultTarget", 1);
    g_SMStyle = 1;
    OpenStyle(2, 0, 1);
    EXPECT_FALSE(W("SingleMultiTarget")->IsVisible());
    EXPECT_EQ(window->m_nMultTarget, 0);
    window.reset();
    EXPECT_EQ(Ini("ScanStyle", "ScanMultTarget"), "1");
}

TEST_F(ScanStyleWindow, DestructorWritesItsKeysInOneCommit) {
    OpenStyle(2);
    Press("SingleCredentialsRounded");
    EXPECT_EQ(window->m_nCornerWhite, 1);
    Press("SingleMultiTarget");
    // Changed behind the window's back: the destructor is expected to store the shared value as it
    // stands when the window goes, here 0, and not the 1 the window opened with.
    g_bSinglePageOptimizeBlackEdge = 0;
    const std::string before = FileBytes();
    window.reset();
    EXPECT_NE(FileBytes(), before);
    EXPECT_EQ(Ini("ScanStyle", "CornerWhiteByCut"), "1");
    EXPECT_EQ(Ini("ScanStyle", "ScanMultTarget"), "1");
    EXPECT_EQ(Ini("ScanStyle", "SinglePageOptimizeBlackEdge"), "0");
    // A file that cannot be replaced gets none of them, and the failure is logged.
    OpenStyle(2);
    Press("SingleCredentialsRounded");
    const fs::path path = g_ConfigIni.Path();
    const fs::path lock = path.parent_path() / ("." + path.filename().string() + ".lock");
    // A lock file may remain from the earlier commit, and a folder cannot be created under a name
    // that a file holds.
    fs::remove(lock);
    fs::create_directory(lock);
    // Taken after the press and just before the destructor, so that the comparison covers the
    // failed commit alone.
    const std::string kept = FileBytes();
    window.reset();
    EXPECT_EQ(FileBytes(), kept);
    EXPECT_EQ(Count("Scan-style settings not written"), 1);
    fs::remove(lock);
}

TEST_F(ScanStyleWindow, OpenersSetAndReadTheirValues) {
    // "SinglePageSetting": the multi-target flag goes in, corner white and multi target come out.
    g_ScanStyle = 2;
    // Open does not return until the window has closed, so the checks and the closing run in this
    // hook, before the modal loop.
    CSynthesisWindow::ShownHook() = [this](CSynthesisWindow& w) {
        EXPECT_EQ(w.m_nMultTarget, 1);
        EXPECT_TRUE(w.PM().FindControl("SinglePageSetLayout")->IsVisible());
        ASSERT_TRUE(w.PM().FindControl("SingleCredentialsRounded")->Activate());
        // Cancel ends the window but undoes nothing: the corner-white choice made above still
        // comes back as 1 and is in the file when Open returns.
        w.Close(ui::IDCANCEL);
    };
    CSynthesisWindow::Results r = CSynthesisWindow::Open(nullptr, "SinglePageSetting", 1, 0);
    EXPECT_EQ(r.modalResult, ui::IDCANCEL);
    EXPECT_EQ(r.multTarget, 1);
    EXPECT_EQ(r.cornerWhite, 1);
    EXPECT_EQ(Ini("ScanStyle", "CornerWhiteByCut"), "1");
    EXPECT_EQ(Ini("ScanStyle", "ScanMultTarget"), "1");
    // "MulPageSetting": the live view's page selection goes in and comes out.
    g_ScanStyle = 1;
    g_bAutoPageBreak = 1;
    CSynthesisWindow::ShownHook() = [](CSynthesisWindow& w) {
        EXPECT_EQ(w.m_nPageSelection, 2);
        w.Close(ui::IDOK);
    };
    r = CSynthesisWindow::Open(nullptr, "MulPageSetting", 0, 2);
    EXPECT_EQ(r.pageSelection, 2);
    // "SynthSetting": corner white comes out and the first capture of the page is forgotten.
    g_ScanStyle = 4;
    g_bSynthSecondHalf = 1;
    CSynthesisWindow::ShownHook() = [](CSynthesisWindow& w) { w.Close(ui::IDCANCEL); };
    r = CSynthesisWindow::Open(nullptr, "SynthSetting", 0, 0);
    // Nothing in this part chooses corner white; the 1 comes from the value the first part left in
    // the settings file.
    EXPECT_EQ(r.cornerWhite, 1);
    // Opening and cancelling is enough to drop the first capture, as no synthesis option was
    // pressed.
    EXPECT_EQ(g_bSynthSecondHalf.load(), 0);
    // The hook is static and would otherwise still be installed for later users of Open.
    CSynthesisWindow::ShownHook() = nullptr;
}

TEST_F(ScanStyleWindow, SynthesisChoicesAlwaysClearTheFirstCapture) {
    OpenStyle(4);
    EXPECT_TRUE(W("SynthPageSetLayout")->IsVisible());
    EXPECT_TRUE(On("PaperTypeA4"));
    EXPECT_TRUE(On("SynOrienVer"));
    struct Case {
        const char* option;
        int paper, orien;
    };
    // Paper and orientation are independent, so A3 keeps orientation 0 and the next orientation
    // press keeps paper 1. A4 at the start and the second A3 press choose what is already chosen,
    // and even then the flag must drop to 0.
    for (const Case& c :
         {Case{"PaperTypeA4", 0, 0}, Case{"PaperTypeA3", 1, 0}, Case{"PaperTypeA3", 1, 0},
          Case{"SynOrienHor", 1, 1}, Case{"SynOrienVer3", 1, 0}, Case{"SynOrienHor3", 1, 1}}) {
        g_bSynthSecondHalf = 1;
        Press(c.option);
        EXPECT_EQ(g_bSynthSecondHalf.load(), 0) << c.option;
        EXPECT_EQ(g_nSynthPaper.load(), c.paper) << c.option;
        EXPECT_EQ(g_nSynthOrien.load(), c.orien) << c.option;
    }
    // The last press was on the option ending in 3, yet both horizontal options are on: the two
    // orientation rows mirror one shared value.
    EXPECT_TRUE(On("SynOrienHor"));
    EXPECT_TRUE(On("SynOrienHor3"));
    EXPECT_FALSE(On("SynOrienVer"));
}

TEST_F(ScanStyleWindow, SinglePageSwitchesAreStoredAtOnce) {
    g_nCurrentModel = 47;
    OpenStyle(2);
    Press("SingleAutoRotate");
    EXPECT_EQ(g_StartupSettings.AutoRotate.load(), 1);
    // Checked while the window is still open, so this value does not wait for the destructor's
    // commit.
    EXPECT_EQ(Ini("ScanParam", "AutoRotate"), "1");
    // Asks the capability function instead of assuming an answer for this model, so the fill
    // option is pressed just where the model offers it.
    if (IsModelSupportSynthesisCheck(g_nCurrentModel) != 0) {
        Press("SinglePageFill");
        EXPECT_EQ(g_StartupSettings.SingleAutoFill.load(), 1);
        EXPECT_EQ(Ini("ScanParam", "SingleAutoFill"), "1");
    }
    window.reset();
    g_bOverseas = 1;
    OpenStyle(2);
    EXPECT_FALSE(W("SingleAutoRotate")->IsVisible());
}

TEST_F(ScanStyleWindow, RendersEveryPanel) {
    for (const int style : {2, 1, 4}) {
        OpenStyle(style);
        const QImage image = Render(*window, "scanstyle-" + std::to_string(style));
        EXPECT_FALSE(image.isNull());
        // Lets each window write and go before the next style is set and opened.
        window.reset();
    }
}

// ---- the multi-page panel ----

TEST_F(MultiPagePanel, OpensAfterTheSharedValues) {
    // Finger mode 3 must show as two selected options, the main box and the bare-finger choice
    // beneath it. Order 2 likewise selects the reverse option in both order rows, and page
    // selection 0 selects both pages.
    g_nFingerMode = 3;
    g_bAutoPageBreak = 1;
    g_nPageCutOrder = 2;
    OpenStyle(1);
    EXPECT_TRUE(W("MulPageSetLayout")->IsVisible());
    EXPECT_FALSE(W("SinglePageSetLayout")->IsVisible());
    EXPECT_TRUE(On("MulAutoFlatten"));
    EXPECT_FALSE(Usable("MulAutoFlatten"));
    EXPECT_TRUE(On("MulRemoveFinger"));
    EXPECT_TRUE(On("RemoveNoFinger"));
    EXPECT_TRUE(On("MulPageBreak"));
    EXPECT_TRUE(On("MulPageSelectBoth"));
    EXPECT_TRUE(On("MulPageSmartCutReverse1"));
    EXPECT_TRUE(On("MulPageSmartCutReverse2"));
}

TEST_F(MultiPagePanel, TransitionTable) {
    g_nCurrentModel = 65; // offers the choice of pages and the half-page mode
    g_bAutoPageBreak = 1;
    g_nPageCutOrder = 2;
    OpenStyle(1);
    ASSERT_TRUE(W("MulPageSelectLeft")->IsVisible());
    EXPECT_EQ(W("MulPageBreakLayout")->GetFixedHeight(), 199);
    struct Step {
        const char* press;
        int pageBreak, halfPage, order, selection;
        bool orderRowsUsable;
    };
    // Each press, then the scan options and the page selection the panel leaves.
    const Step steps[] = {
        {"MulPageSelectLeft", 1, 0, 1, 1, false}, // one page only: positive order, rows off
        {"MulPageSelectBoth", 1, 0, 1, 0, true},  // both pages: rows back after the order
        {"MulPageSmartCutReverse2", 1, 0, 2, 0, true},
        {"MulPageSelectRight", 1, 0, 1, 2, false},
        {"MulPageSelectBoth", 1, 0, 1, 0, true},
        {"MulPageSmartCutReverse1", 1, 0, 2, 0, true}, // an order choice always means both pages
        {"MulPageHalfPage", 1, 1, 2, 0, false},        // half page on: split box clear, page break 1
        {"MulPageBreak", 1, 0, 1, 0, true},            // split on again: half page ends
        {"MulPageBreak", 0, 0, 1, 0, false},           // split off
    };
    // The steps share one window, so each row starts from the state the row before left, and
    // reordering them changes the expected values. For example, the left page turns order 2 into
    // 1, and choosing both pages afterwards leaves it at 1 instead of bringing 2 back.
    for (const Step& s : steps) {
        Press(s.press);
        EXPECT_EQ(g_bAutoPageBreak.load(), s.pageBreak) << s.press;
        EXPECT_EQ(g_bHalfBookMode.load(), s.halfPage) << s.press;
        EXPECT_EQ(g_nPageCutOrder.load(), s.order) << s.press;
        EXPECT_EQ(window->m_nPageSelection, s.selection) << s.press;
        // One option from each order row is enough to show that the two rows are enabled and
        // disabled together.
        EXPECT_EQ(Usable("MulPageSmartCutPositive1"), s.orderRowsUsable) << s.press;
        EXPECT_EQ(Usable("MulPageSmartCutReverse2"), s.orderRowsUsable) << s.press;
    }
    // With the split off, the order options are cleared as well as disabled, although the shared
    // order keeps its 1.
    EXPECT_FALSE(On("MulPageBreak"));
    EXPECT_FALSE(On("MulPageHalfPage"));
    EXPECT_FALSE(On("MulPageSmartCutPositive1"));
}

// In half-page mode the split box and the page-break option disagree on purpose: the box is clear
// while the option stays 1. Leaving the mode follows the box, so page break ends at 0 and the
// split that was on before is not restored.
TEST_F(MultiPagePanel, HalfPageClearsTheSplitBoxButKeepsPageBreak) {
    g_nCurrentModel = 65;
    g_bAutoPageBreak = 1;
    OpenStyle(1);
    ASSERT_TRUE(W("MulPageHalfPage")->IsVisible());
    Press("MulPageHalfPage");
    EXPECT_EQ(g_bHalfBookMode.load(), 1);
    EXPECT_EQ(g_bAutoPageBreak.load(), 1);
    EXPECT_FALSE(On("MulPageBreak"));
    EXPECT_FALSE(Usable("MulPageSelectBoth"));
    Press("MulPageHalfPage"); // off again with the split box clear: no page break
    EXPECT_EQ(g_bHalfBookMode.load(), 0);
    EXPECT_EQ(g_bAutoPageBreak.load(), 0);
}

// Ticking the main box picks mode 1 and enables both choices; clearing it sets mode 0 and disables
// them again.
TEST_F(MultiPagePanel, FingerOptions) {
    OpenStyle(1);
    EXPECT_FALSE(Usable("RemoveFinger"));
    Press("MulRemoveFinger");
    EXPECT_EQ(g_nFingerMode.load(), 1);
    EXPECT_TRUE(On("RemoveFinger"));
    EXPECT_TRUE(Usable("RemoveNoFinger"));
    Press("MulRemoveFinger");
    EXPECT_EQ(g_nFingerMode.load(), 0);
    EXPECT_FALSE(Usable("RemoveFinger"));
}

TEST_F(MultiPagePanel, BareFingerTipUntilNotAgainIsTicked) {
    g_nFingerMode = 1;
    OpenStyle(1);
    int shown = 0;
    bool tick = false;
    // Answers the tip from inside: it counts the showing, ticks the check box when the test asks
    // for it, and closes the box.
    CMsgDialog::ShownHook() = [&](CMsgDialog& box) {
        ++shown;
        EXPECT_EQ(box.text, "无指套去手指提示");
        EXPECT_EQ(box.checkText, "不再提示");
        if (tick)
            ui::testing::Click(box, "PromptCheckBox");
        box.Close(kMsgResultOk);
    };
    Press("RemoveNoFinger");
    EXPECT_EQ(g_nFingerMode.load(), 3);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(g_bShowNoCotTip, 1);
    // Moves away from bare-finger removal so that the next press is a fresh choice and can show
    // the tip again.
    Press("RemoveFinger");
    tick = true;
    Press("RemoveNoFinger");
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(g_bShowNoCotTip, 0);
    Press("RemoveFinger");
    Press("RemoveNoFinger");
    // The third choice shows no box, because ticking the check box set the flag to 0.
    EXPECT_EQ(shown, 2);
}

TEST_F(MultiPagePanel, FillAndStraightenAreStoredAtOnce) {
    g_nCurrentModel = 65;
    OpenStyle(1);
    Press("PageStraighten");
    EXPECT_EQ(g_StartupSettings.PageStraighten.load(), 1);
    EXPECT_EQ(Ini("ScanParam", "PageStraighten"), "1");
    ASSERT_TRUE(W("MulPageFill")->IsVisible());
    Press("MulPageFill");
    EXPECT_EQ(g_StartupSettings.MulAutoFill.load(), 1);
    EXPECT_EQ(Ini("ScanParam", "MulAutoFill"), "1");
}

TEST_F(MultiPagePanel, ModelWithoutPageSelectionKeepsItsSize) {
    g_nCurrentModel = 47;
    const bool select = IsModelSupportMulPageSelect(g_nCurrentModel) != 0;
    OpenStyle(1);
    // The choice of pages takes 60 units of the panel's height, 199 with it and 139 without. The
    // expected value follows the capability function, so the test holds for either answer.
    EXPECT_EQ(W("MulPageBreakLayout")->GetFixedHeight(), select ? 199 : 139);
    EXPECT_EQ(W("MulPageSelectLeft")->IsVisible(), select);
    if (!select) {
        // Without the choice of pages the client area keeps the initial height that the skin gives
        // it.
        EXPECT_EQ(window->GetClientRect().GetHeight(), window->PM().GetInitSize().cy);
    }
}
