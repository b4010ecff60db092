// The keys of the main window: the Ctrl hand tool, the rotation keys, right clicks, Escape and Alt+F4
// for the scanning window, one reaction per key wherever the focus is, shortcuts.
#include "MainWindowTestAccess.h"
#include "MainWindowTestSupport.h"

#include "common/CustomMessages.h"
#include "core/SharedValues.h"
#include "device/Capabilities.h"
#include "mainwindow/KeyFilter.h"
#include "settings/ShortcutKeys.h"
#include "ui/Edit.h"
#include "ui/InputState.h"
#include "ui/Slider.h"
#include "view/ImageControlEx.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

using namespace mwtest;

namespace {

// The scanning window as the key filter sees it.
class StandInScanWindow : public IScanWindow {
public:
    ui::HWND GetScanWindowHandle() const override { return nullptr; }
    void SimulateClose() override { ++closes; }
    int closes = 0;
};

} // namespace

TEST_F(MainWindowFixture, CtrlSwitchesTheHandToolInTheBoxCropAndSeveralBoxModes) {
    ASSERT_TRUE(OpenWindow());
    struct Case {
        int model;
        int mode;
        bool hand; // Ctrl held turns the view to mode 0
    };
    const Case cases[] = {{64, 1, true}, {64, 2, true},  {1, 1, false},  {1, 2, false},
                          {1, 15, true}, {64, 15, true}, {64, 3, false}, {64, 0, false}};
    ASSERT_TRUE(IsModelSupportRectCtrlPress(64) && !IsModelSupportRectCtrlPress(1));
    for (const auto& c : cases) {
        g_nCurrentModel = c.model;
        MainWindowTestAccess::SetEditMode(*window, c.mode);
        window->PageView()->SetMode(c.mode);
        uit::KeyDown(*window, Qt::Key_Control, Qt::ControlModifier);
        EXPECT_EQ(window->PageView()->GetMode(), c.hand ? 0 : c.mode) << c.model << " " << c.mode;
        // Released with no other key: back to the window's tool.
        uit::KeyUp(*window, Qt::Key_Control);
        EXPECT_EQ(window->PageView()->GetMode(), c.mode) << c.model << " " << c.mode;
    }
    g_nCurrentModel = 0;
}

TEST_F(MainWindowFixture, RotationKeysStopAtFifteenDegreesAndWaitWhileBusy) {
    ASSERT_TRUE(OpenWindow());
    window->ToolTab()->SetVisible(true);
    window->RotatePane()->SetVisible(true);
    auto* slider = window->RotateSlider();
    struct Case {
        int start;
        int key;
        int busy;
        int after;
        int previews;
    };
    const Case cases[] = {{14, Qt::Key_Right, 0, 15, 1},  {15, Qt::Key_Right, 0, 15, 0},
                          {-15, Qt::Key_Left, 0, -15, 0}, {-14, Qt::Key_Left, 0, -15, 1},
                          {3, Qt::Key_Left, 1, 3, 0},     {3, Qt::Key_Right, 0, 4, 1}};
    for (const auto& c : cases) {
        slider->SetValue(c.start);
        window->RotateAngleLabel()->SetText("unchanged");
        MainWindowTestAccess::SetRotateBusy(*window, c.busy != 0);
        uit::KeyDown(*window, c.key);
        EXPECT_EQ(slider->GetValue(), c.after) << c.start;
        // A preview shows its angle in the pane.
        EXPECT_EQ(window->RotateAngleLabel()->GetText(),
                  c.previews != 0 ? std::to_string(c.after) + "°" : std::string("unchanged"))
            << c.start;
    }
    MainWindowTestAccess::SetRotateBusy(*window, false);
}

TEST_F(MainWindowFixture, RightClickDoesNothing) {
    ASSERT_TRUE(OpenWindow());
    ui::Rect button = Find("batch_modal")->GetPos();
    uit::MouseDown(*window, button.Center(), true);
    uit::MouseUp(*window, button.Center(), true);
    uit::ContextMenu(*window, button.Center());
    uit::RunUntilIdle();
    EXPECT_EQ(Count("]DUI_MSGTYPE_"), 0);
    EXPECT_EQ(
        window->HandleMessage(ui::WM_RBUTTONDOWN, 0, ui::MakeLParam(button.Center().x, button.Center().y)),
        0);
}

TEST_F(MainWindowFixture, EscapeAndAltF4WithTheScanningWindow) {
    ASSERT_TRUE(OpenWindow());
    StandInScanWindow scan;
    // Without a scanning window neither key does anything of its own.
    uit::KeyDown(*window, Qt::Key_Escape);
    uit::KeyDown(*window, Qt::Key_F4, Qt::AltModifier);
    EXPECT_FALSE(window->AltF4Pending());
    MainWindowTestAccess::SetScanWindow(*window, &scan);
    uit::KeyDown(*window, Qt::Key_Escape);
    uit::KeyUp(*window, Qt::Key_Escape);
    // It acts on presses and releases alike.
    EXPECT_EQ(scan.closes, 2);
    uit::KeyDown(*window, Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(window->AltF4Pending());
    EXPECT_EQ(scan.closes, 2);
    // F4 alone is another key.
    window->ClearAltF4();
    uit::KeyDown(*window, Qt::Key_F4);
    EXPECT_FALSE(window->AltF4Pending());
    MainWindowTestAccess::SetScanWindow(*window, nullptr);
}

TEST_F(MainWindowFixture, OneReactionPerKeyWhereverTheFocusIsAndNoneWhileRemoved) {
    ASSERT_TRUE(OpenWindow());
    StandInScanWindow scan;
    MainWindowTestAccess::SetScanWindow(*window, &scan);
    // An edit of the crop pane with its line edit open: Escape is passed up to the window.
    window->ToolTab()->SetVisible(true);
    window->CropPane()->SetVisible(true);
    uit::RunUntilIdle();
    ASSERT_TRUE(uit::Click(*window, "Edit_left_up"));
    auto* edit = uit::FindAs<ui::CEditUI>(*window, "Edit_left_up");
    QLineEdit* line = edit->GetEditWidget();
    ASSERT_NE(line, nullptr);
    const int before = g_hhook->ReactionCount();
    uit::KeyDown(line, Qt::Key_Escape);
    EXPECT_EQ(scan.closes, 1);
    uit::KeyUp(line, Qt::Key_Escape);
    EXPECT_EQ(scan.closes, 2);
    // A letter the line edit takes.
    uit::KeyDown(line, Qt::Key_A);
    uit::KeyDown(window->GetWidget(), Qt::Key_Escape);
    EXPECT_EQ(scan.closes, 3);
    EXPECT_EQ(g_hhook->ReactionCount() - before, 4);
    // Removed around a modal dialog: no reaction at all.
    window->SendMessage(WM_MAIN_UNHOOK_KEYBOARD, 0, 0);
    uit::KeyDown(line, Qt::Key_Escape);
    uit::KeyDown(window->GetWidget(), Qt::Key_Escape);
    EXPECT_EQ(scan.closes, 3);
    window->PostMessage(WM_MAIN_HOOK_KEYBOARD, 0, 0);
    uit::RunUntilIdle();
    uit::KeyDown(window->GetWidget(), Qt::Key_Escape);
    EXPECT_EQ(scan.closes, 4);
    MainWindowTestAccess::SetScanWindow(*window, nullptr);
}

TEST_F(MainWindowFixture, AKeyAfterItsLastReceiverWasDeletedIsANewKey) {
    ASSERT_TRUE(OpenWindow());
    StandInScanWindow scan;
    MainWindowTestAccess::SetScanWindow(*window, &scan);
    // A synthesised key has no time stamp, and the next one may be built at the same address: the
    // filter must not look at the widget the previous key went to once that widget is gone.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    auto* parent = new QWidget;
    auto* gone = new QWidget(parent);
    const int before = g_hhook->ReactionCount();
    g_hhook->eventFilter(gone, &key);
    delete parent;
    g_hhook->eventFilter(window->GetWidget(), &key);
    EXPECT_EQ(g_hhook->ReactionCount() - before, 2);
    EXPECT_EQ(scan.closes, 2);
    MainWindowTestAccess::SetScanWindow(*window, nullptr);
}

TEST_F(MainWindowFixture, ShortcutsAboveSevenGoToTheirControls) {
    ASSERT_TRUE(OpenWindow());
    // From the table: Alt+Z is the box tool's key.
    EXPECT_EQ(Find("t2_rect")->GetShortcut(), 'Z');
    EXPECT_EQ(Find("preview1")->GetShortcut(), 'B');
    EXPECT_EQ(Find("batch_TIFF")->GetShortcut(), 'T');
    window->EnableEditTools(true);
    uit::KeyDown(*window, Qt::Key_Z, Qt::AltModifier);
    uit::RunUntilIdle();
    EXPECT_EQ(Count("]DUI_MSGTYPE_CLICK, Sender = t2_rect\n"), 1);
    // Without a current page the box tool does not open.
    EXPECT_EQ(Count("]Not in this build: t2_rect\n"), 0);
    EXPECT_EQ(window->EditMode(), 0);
    // Ids up to 7 belong to the scanning window; disabled ids give nothing.
    struct Case {
        std::vector<int> disabled;
        char rect, cut;
    };
    const Case cases[] = {{{}, 'N', 0}, {{8}, 0, 0}};
    for (const auto& c : cases) {
        Find("t2_rect")->SetShortcut(0);
        Find("t2_cut")->SetShortcut(0);
        g_vShortcutKeys = {{7, "K", {"t2_cut"}, 2, {}, {}, {}, {}}, {8, "N", {"t2_rect"}, 2, {}, {}, {}, {}}};
        g_vShortcutDisabled = c.disabled;
        window->ApplyShortcutKeys();
        EXPECT_EQ(Find("t2_rect")->GetShortcut(), c.rect);
        EXPECT_EQ(Find("t2_cut")->GetShortcut(), c.cut);
    }
    g_vShortcutDisabled.clear();
}

TEST_F(MainWindowFixture, SidePanelWidthFromTheSettings) {
    struct Case {
        const char* stored;
        int width;
    };
    const Case cases[] = {{nullptr, 200}, {"0", 200}, {"", 200}, {"320", 320}};
    for (const auto& c : cases) {
        if (c.stored == nullptr)
            g_ConfigIni.DeleteKey("TelescopicMenu", "TelescopicMenuWidth");
        else
            g_ConfigIni.WriteString("TelescopicMenu", "TelescopicMenuWidth", c.stored);
        ASSERT_TRUE(OpenWindow());
        EXPECT_EQ(Find("TelescopicMenu")->GetFixedWidth(), c.width);
        EXPECT_EQ(Find("TelescopicMenu")->GetWidth(), c.width);
        const int h = Find("background")->GetHeight();
        EXPECT_EQ(Find("TelescopicMenuMask")->GetFloatPos(), (ui::Rect{c.width - 30, 50, c.width, h}));
        EXPECT_EQ(Find("MouseArea")->GetFloatPos(), (ui::Rect{c.width + 1, 50, c.width + 7, h}));
        EXPECT_EQ(Find("FileListShadowVer")->GetFloatPos(), (ui::Rect{1920 - 260, 40, 1920 - 254, h}));
        // Labels as wide as their texts.
        EXPECT_GT(Find("BatchProcessLabel")->GetFixedWidth(), 4);
        EXPECT_GT(Find("auxProcess")->GetFixedWidth(), 40);
        CloseWindow();
    }
}
