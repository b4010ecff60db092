// The batch crop window against a fake host: opening, typed reference lines, page turns, a frame drawn
// on the first page, and the crop run with its result.
#include "batch/ProCutWindow.h"
#include "batch/tests/BatchTestPages.h"
#include "batch/tests/FakeBatchHost.h"

#include "UiTestHarness.h"
#include "core/AppStartup.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/Translation.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "view/ImageControlEx2.h"
#include "view/RubberBandControl.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;

struct BatchCrop : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    FakeBatchHost host;
    std::vector<std::string> pages;
    void SetUp() override {
        uit::EnsureApplication();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        InstallTranslationMap(nullptr);
        g_StartupSettings.ShowProCutDetail = 0; // the tip has its own tests
        g_Log.Open((home.root() / "log/").string());
        const std::string data = (home.root() / "data/").string();
        fs::create_directories(data);
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/", data,
                                            "config.ini"),
                  0);
        const fs::path folder = home.root() / "pages";
        fs::create_directories(folder);
        const cv::Size sizes[] = {{400, 300}, {300, 400}, {500, 500}};
        for (int i = 0; i < 3; ++i) {
            pages.push_back((folder / ("image" + std::to_string(10001 + i) + ".jpg")).string());
            batchtest::MakePage(pages.back(), sizes[i].width, sizes[i].height);
        }
        host.SetPages(pages);
    }
    void TearDown() override {
        uit::RunUntilIdle();
        g_Log.Close();
    }
    unsigned Run(CProCutWindow& window, std::function<void()> action) {
        window.SetThreadCount(2);
        EXPECT_NE(window.Create(nullptr, "专业裁剪", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
        QTimer::singleShot(0, window.GetWidget(), [&window, action] {
            uit::RunUntilIdle();
            EXPECT_TRUE(Loaded(window));
            action();
        });
        const ui::HWND h = window.GetHWND();
        QTimer::singleShot(20000, window.GetWidget(), [h] { ui::PostMessage(h, ui::WM_CLOSE, 99, 0); });
        return window.ShowModal();
    }
    // Pages are decoded on the window's loader: waits until the page on show has its first paint.
    static bool Loaded(CProCutWindow& window) {
        return uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(10));
    }
    static void Notify(CProCutWindow& window, const char* name, const char* type) {
        window.GetPaintManagerUI().SendNotify(uit::Find(window, name), type);
        uit::RunUntilIdle();
        EXPECT_TRUE(Loaded(window)) << name;
    }
    static void Type(CProCutWindow& window, const char* name, const std::string& text) {
        uit::Find(window, name)->SetText(text);
        Notify(window, name, "killfocus");
    }
    static std::string Text(CProCutWindow& window, const char* name) {
        return uit::Find(window, name)->GetText();
    }
    static void Choose(CProCutWindow& window, const char* name) {
        dynamic_cast<ui::COptionUI*>(uit::Find(window, name))->Selected(true, true);
        uit::RunUntilIdle();
    }
};

TEST_F(BatchCrop, OpensOnTheFirstPageAndShowsSizesAndLines) {
    CProCutWindow window(&host);
    const unsigned result = Run(window, [&] {
        EXPECT_EQ(Text(window, "txt_info"), "（1/3）");
        EXPECT_EQ(Text(window, "labFileName"), "image10001");
        EXPECT_EQ(Text(window, "Label_InfoSrc1Temp"), "400*300");
        Choose(window, "CutOutOfChoice");
        EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "cut_type_batch", 0), 1);
        Type(window, "Edit_left_up", "10");
        Type(window, "Edit_left_down", "20");
        Type(window, "Edit_left_left", "30");
        Type(window, "Edit_left_right", "40");
        EXPECT_EQ(Text(window, "Label_InfoDes1Temp"), "330*270");
        // The frame follows the lines on the preview.
        const ui::Rect c = window.GetPreview()->GetPos();
        const ui::Rect f = window.GetFrame()->GetPos();
        const double s = static_cast<double>(c.GetWidth()) / 400;
        EXPECT_NEAR(f.left - c.left, 30 * s, 1.0);
        EXPECT_NEAR(c.bottom - f.bottom, 20 * s, 1.0);
        // A value that leaves nothing goes back to the last accepted one.
        Type(window, "Edit_left_up", "290");
        EXPECT_EQ(Text(window, "Edit_left_up"), "10");
        // Page turns.
        Notify(window, "ProCut_Nextview", ui::DUI_MSGTYPE_CLICK);
        EXPECT_EQ(Text(window, "txt_info"), "（2/3）");
        EXPECT_EQ(Text(window, "Label_InfoSrc1Temp"), "300*400");
        // While a page loads the turns wait for it.
        Notify(window, "ProCut_Nextview", ui::DUI_MSGTYPE_CLICK);
        EXPECT_EQ(Text(window, "txt_info"), "（3/3）");
        Notify(window, "ProCut_Preview", ui::DUI_MSGTYPE_CLICK);
        EXPECT_EQ(Text(window, "txt_info"), "（2/3）");
        Type(window, "ProCut_Picid", "9");
        EXPECT_EQ(Text(window, "ProCut_Picid"), "2");
        Type(window, "ProCut_Picid", "3");
        EXPECT_EQ(Text(window, "txt_info"), "（3/3）");
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/BatchProCut.png");
        Notify(window, "closebtn", ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 2u);
}

TEST_F(BatchCrop, AFrameDrawnOnTheFirstPageIsCutAndTheRestFollowTheLines) {
    CProCutWindow window(&host);
    ui::Rect reference, frame;
    const unsigned result = Run(window, [&] {
        Choose(window, "CutOutOfChoice");
        Type(window, "Edit_left_up", "10");
        Type(window, "Edit_left_down", "10");
        Type(window, "Edit_left_left", "10");
        Type(window, "Edit_left_right", "10");
        // The user drags the first page's frame: a smaller one in its top-left quarter.
        reference = window.GetPreview()->GetPos();
        frame = {reference.left + 20, reference.top + 20, reference.left + reference.GetWidth() / 2,
                 reference.top + reference.GetHeight() / 2};
        window.GetFrame()->SetPosAndNotify(frame);
        uit::RunUntilIdle();
        ASSERT_EQ(window.GetCutData().at(0).bCustom, 1);
        Notify(window, "ProCutButtonOK", ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    const ui::Rect expected = batch::FrameToSourceRect(frame, reference, 400, 300);
    EXPECT_EQ(batchtest::SizeOf(pages[0]), cv::Size(expected.GetWidth(), expected.GetHeight()));
    EXPECT_EQ(batchtest::SizeOf(pages[1]), cv::Size(280, 380));
    EXPECT_EQ(batchtest::SizeOf(pages[2]), cv::Size(480, 480));
    std::lock_guard lock(g_ImagesLock);
    EXPECT_EQ(g_vstuImages[2].nWidth, 480);
}

} // namespace
