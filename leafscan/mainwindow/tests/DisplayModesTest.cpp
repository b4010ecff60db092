// The display modes of the main window: the mode options, the display buttons, the centring of the
// views, the formula tool of the overseas edition, the brush preview and the laser-line choice.
#include "MainWindowTestSupport.h"
#include "view/CorrectionControls.h"

#include "mainwindow/MainWindowUtils.h"
#include "ui/Option.h"

using namespace mwtest;

namespace {

// Opens the main window for the fixture tests and checks what its display calls leave behind: the
// mode number in memory and in the settings, the button that is visible, the selected options and
// the state of the laser view. The fixture saves the global edition flag before the window opens
// and restores it on teardown, so a test may change it freely. The centring cases call a static
// function and need no window.
struct DisplayModes : MainWindowFixture {
    int overseas = 0;
    void SetUp() override {
        MainWindowFixture::SetUp();
        overseas = g_bOverseas;
        ASSERT_TRUE(OpenWindow());
    }
    void TearDown() override {
        g_bOverseas = overseas;
        MainWindowFixture::TearDown();
    }
    // Joins the names of all visible buttons, so equality with a single name also proves that the
    // other three are hidden.
    std::string ShownButton() {
        std::string shown;
        for (const char* name : {"t4_121", "t4_lr", "t4_ud", "t4_screen"})
            if (Find(name) != nullptr && Find(name)->IsVisible())
                shown += name;
        return shown;
    }
};

TEST_F(DisplayModes, EachOptionSetsItsModeAndAnUnknownOneNothing) {
    const struct {
        const char* option;
        int mode;
        const char* button;
    } cases[] = {{"Display_lr", 1, "t4_lr"},
                 {"Display_screen", 3, "t4_screen"},
                 {"Display_121", 0, "t4_121"},
                 {"Display_ud", 2, "t4_ud"},
                 {"display_lr", 2, "t4_ud"},
                 {"Display_LR", 2, "t4_ud"},
                 {"", 2, "t4_ud"}};
    // The cases share one window and depend on their order: the last three are unknown or wrongly
    // cased options and must leave the mode 2 set by Display_ud.
    for (const auto& c : cases) {
        window->SetDisplayMode(c.option);
        EXPECT_EQ(window->PicShowType(), c.mode) << c.option;
        EXPECT_EQ(ReadPicShowType(), c.mode) << c.option;
        EXPECT_EQ(ShownButton(), c.button) << c.option;
    }
    // Out of range is never stored.
    WritePicShowType(7);
    EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "MainWindowPicShowType", -1), 2);
    // The stored mode is still 2 here. Passing false shows the button of mode 3, and passing true
    // brings back the button of the stored mode.
    window->EnableDisplayButtons(3, false);
    EXPECT_EQ(ShownButton(), "t4_screen");
    window->EnableDisplayButtons(3, true);
    EXPECT_EQ(ShownButton(), "t4_ud");
    window->EnableDisplayButtons(9, false);
    EXPECT_EQ(ShownButton(), "t4_ud");
    EXPECT_TRUE(Find("t4_lr")->IsEnabled());
}

TEST(DisplayModesCentring, OddSizesAndOverhangs) {
    // An odd width rounds down: 101 / 2 = 50, so a width of 51 starts at 10 + 50 - 25 = 35. A
    // picture larger than its area gets negative edges (50 - 150 = -100) and is not clipped.
    const struct {
        ui::Rect area;
        ui::Size size;
        ui::Rect placed;
    } cases[] = {{{10, 20, 111, 120}, {51, 40}, {10 + 50 - 25, 20 + 50 - 20, 10 + 50 + 25, 20 + 50 + 20}},
                 {{0, 0, 100, 100}, {300, 200}, {-100, -50, 200, 150}},
                 {{0, 0, 100, 100}, {100, 100}, {0, 0, 100, 100}}};
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::CenterInArea(c.area, c.size), c.placed);
}

TEST_F(DisplayModes, TheOverseasEditionHidesTheFormulaTool) {
    // Hiding comes first, so the second round proves that the tool comes back.
    for (const int edition : {1, 0}) {
        g_bOverseas = edition;
        EXPECT_EQ(window->UpdateFormulaButton(), 0);
        EXPECT_EQ(Find("t2_Formula")->IsVisible(), edition == 0);
        EXPECT_EQ(Find("t2_Formula_padding")->IsVisible(), edition == 0);
    }
}

TEST_F(DisplayModes, BrushPreviewAndLaserLine) {
    // The control's sides are twice the given number: 12 gives 24.
    window->ShowRoundSize(12);
    EXPECT_EQ(Find("ShowRoundSize")->GetFixedWidth(), 24);
    EXPECT_EQ(Find("ShowRoundSize")->GetFixedHeight(), 24);
    dynamic_cast<ui::COptionUI*>(Find("Adjust_LaserLine11"))->Selected(true, false);
    Find("DragLineBtn")->SetEnabled(false);
    ImageControlEx3* laser = window->LaserLineView();
    ASSERT_NE(laser, nullptr);
    laser->SetLineTool(1);
    window->ManualCorrection().SelectLaserLinePair(3);
    // The skin puts all twelve options in one group: the line's second option stays selected.
    EXPECT_TRUE(dynamic_cast<ui::COptionUI*>(Find("Adjust_LaserLine32"))->IsSelected());
    EXPECT_FALSE(dynamic_cast<ui::COptionUI*>(Find("Adjust_LaserLine11"))->IsSelected());
    EXPECT_TRUE(Find("DragLineBtn")->IsEnabled());
    EXPECT_EQ(laser->GetSelectedLine(), 3);
    EXPECT_EQ(laser->GetLineTool(), -1);
    // A number that is no line selects nothing, keeps the view's line and still drops the tool.
    for (const int bad : {0, 7, -1}) {
        // Set again in each round, so the checks below can't pass on what the round before left.
        laser->SetLineTool(2);
        Find("DragLineBtn")->SetEnabled(false);
        window->ManualCorrection().SelectLaserLinePair(bad);
        EXPECT_EQ(laser->GetSelectedLine(), 3) << bad;
        EXPECT_EQ(laser->GetLineTool(), -1) << bad;
        EXPECT_TRUE(Find("DragLineBtn")->IsEnabled()) << bad;
    }
}

} // namespace
