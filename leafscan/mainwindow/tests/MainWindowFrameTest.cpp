// The main window's frame: the splitter of the side menu and the stored display type.
#include "MainWindowTestSupport.h"

#include "mainwindow/MainWindowUtils.h"

using namespace mwtest;

namespace {

TEST_F(MainWindowFixture, TheSplitterStopsAtItsEndsAndRemembersTheWidth) {
    ASSERT_TRUE(OpenWindow());
    ui::CControlUI* splitter = Find("MouseArea");
    ASSERT_NE(splitter, nullptr);
    const struct {
        int dx;
        int menu;
        int mask;
    } cases[] = {{-5000, 70, 40}, {5000, 1000, 970}, {0, 1000, 970}};
    for (const auto& c : cases) {
        // The splitter stands beside the menu once the window has been laid out (the side panel is
        // placed by the relayout timer, and after a drag by the next paint); a loaded machine may not
        // have got there yet.
        ASSERT_TRUE(uit::RunUntil([&] {
            uit::Render(*window);
            const ui::Rect p = splitter->GetPos();
            return splitter->IsVisible() && p.bottom > p.top &&
                   p.left == Find("TelescopicMenu")->GetWidth() + 1;
        })) << c.dx;
        const ui::Rect r = splitter->GetPos();
        const ui::Point at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        window->SendMessage(ui::WM_LBUTTONDOWN, 0, ui::MakeLParam(at.x, at.y));
        window->SendMessage(ui::WM_MOUSEMOVE, 0,
                            ui::MakeLParam(std::clamp(at.x + c.dx, -30000, 30000), at.y));
        // A relayout while the button is still down keeps the width dragged so far.
        window->PlaceSidePanel();
        uit::RunUntilIdle();
        EXPECT_EQ(Find("TelescopicMenu")->GetFixedWidth(), c.menu) << c.dx;
        EXPECT_EQ(Find("TelescopicMenuMask")->GetPos().left, c.mask) << c.dx;
        // Released far from the splitter: the width is still stored.
        window->SendMessage(ui::WM_LBUTTONUP, 0, ui::MakeLParam(1500, 900));
        uit::RunUntilIdle();
        EXPECT_EQ(g_ConfigIni.ReadInt("TelescopicMenu", "TelescopicMenuWidth", -1), c.menu) << c.dx;
    }
    // A press elsewhere drags nothing.
    window->SendMessage(ui::WM_LBUTTONDOWN, 0, ui::MakeLParam(1500, 900));
    window->SendMessage(ui::WM_MOUSEMOVE, 0, ui::MakeLParam(100, 900));
    window->SendMessage(ui::WM_LBUTTONUP, 0, ui::MakeLParam(100, 900));
    uit::RunUntilIdle();
    EXPECT_EQ(Find("TelescopicMenu")->GetFixedWidth(), 1000);
}

TEST(MainWindowFrame, WritePicShowTypeStoresOnlyTheFourTypes) {
    leafscan::testing::ScopedTestHome env;
    const std::string data = (env.root() / "data/").string();
    fs::create_directories(data);
    ASSERT_EQ(g_ConfigIni.CopyConfigIni(kStageShare, data, "config.ini"), 0);
    WritePicShowType(1);
    EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "MainWindowPicShowType", -1), 1);
    for (const int bad : {4, -1, 99}) {
        WritePicShowType(bad);
        EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "MainWindowPicShowType", -1), 1) << bad;
    }
}

} // namespace
