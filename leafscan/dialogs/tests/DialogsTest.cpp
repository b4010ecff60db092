// The picture-properties and insert-source dialogs on the offscreen platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include <QTimer>

#include "UiTestHarness.h"
#include "core/ConctrlIni.h"
#include "dialogs/InfoDialog.h"
#include "dialogs/InsertSelDialog.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

namespace fs = std::filesystem;
namespace uit = ui::testing;

namespace {

// Runs the two dialogs in their own modal loops and checks their results, the texts they show and
// the settings they store. The fixture gives a test its own home folder and a new copy of
// config.ini. RunModal queues the test's action before it enters ShowModal, so the action clicks
// from inside the loop while the test body waits. The action copies control values into locals,
// and the expectations run once the loop has ended.
struct DialogsFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    void SetUp() override {
        uit::EnsureApplication();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        const std::string data = (env.dataHome() / "QuomInfo/").string();
        fs::create_directories(data);
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(std::string(LEAFSCAN_SOURCE_DIR) + "/", data, "config.ini"), 0);
    }
    std::string Path(const std::string& name) { return (env.root() / name).string(); }
};

// Runs the window modally; the action answers it once it has initialised.
unsigned RunModal(ui::WindowImplBase& w, std::function<void()> action) {
    // A window that fails to build returns 0, a result none of the cases expects, so the caller's
    // checks fail too.
    if (w.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0x100) == nullptr) {
        ADD_FAILURE() << "the window did not build: " << w.GetSkinError();
        return 0;
    }
    // Has to be queued before ShowModal, which blocks until the window closes. Capturing the
    // window by reference holds because the caller keeps it alive throughout that call.
    QTimer::singleShot(0, [&w, action] {
        uit::RunUntilIdle();
        action();
        // Without this a window left open would keep ShowModal waiting for good; 99 differs from
        // the results 1 and 2 that the cases expect.
        if (w.GetHWND() && ui::IsWindow(w.GetHWND()))
            w.Close(99); // the action did not close it
    });
    return w.ShowModal();
}

// A JPEG whose frame header claims the given size: the properties come from the header.
void WriteJpegClaiming(const std::string& path, int width, int height) {
    std::vector<uchar> bytes;
    cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), bytes);
    // Stopping at i + 8 keeps all four patched bytes inside the buffer. FF C0 is the baseline
    // frame marker; a two-byte length and one precision byte follow it, which puts the height at
    // offset 5 and the width at offset 7.
    for (size_t i = 0; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            // JPEG stores sizes high byte first: 25000 is 0x61A8, written as 61 then A8. The
            // picture data stays 8 by 8.
            bytes[i + 5] = static_cast<uchar>(height >> 8);
            bytes[i + 6] = static_cast<uchar>(height);
            bytes[i + 7] = static_cast<uchar>(width >> 8);
            bytes[i + 8] = static_cast<uchar>(width);
            break;
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

TEST_F(DialogsFixture, InformationDialogOnFixturePictures) {
    WriteJpegClaiming(Path("small.jpg"), 640, 480);
    WriteJpegClaiming(Path("huge.jpg"), 25000, 3000);
    ASSERT_TRUE(cv::imwrite(Path("page.png"), cv::Mat(30, 40, CV_8UC3, cv::Scalar(9, 9, 9))));
    struct Case {
        const char* file;
        const char* width;
        const char* height;
        bool rows;
        int infoRead;
    };
    // The oversized JPEG still counts as read and keeps its rows, but both texts stay empty. The
    // PNG leaves infoRead at 0 and hides both rows.
    const Case cases[] = {
        {"small.jpg", "640", "480", true, 1}, {"huge.jpg", "", "", true, 1}, {"page.png", "", "", false, 0}};
    for (const auto& c : cases) {
        CInfoDialog dlg("InformationDialog.xml", nullptr);
        dlg.picturePath = Path(c.file);
        std::string w, h, time, size, file, fileTip;
        bool widthRow = false, heightRow = false;
        unsigned r = RunModal(dlg, [&] {
            file = uit::Find(dlg, "FilePath")->GetText();
            fileTip = uit::Find(dlg, "FilePath")->GetToolTip();
            w = uit::Find(dlg, "Width")->GetText();
            h = uit::Find(dlg, "Height")->GetText();
            time = uit::Find(dlg, "UpdateTime")->GetText();
            size = uit::Find(dlg, "FileSize")->GetText();
            widthRow = uit::Find(dlg, "WidthHor")->IsVisible();
            heightRow = uit::Find(dlg, "HeightHor")->IsVisible();
            uit::Click(dlg, "closebtn");
        });
        EXPECT_EQ(r, 1u) << c.file;
        EXPECT_EQ(w, c.width) << c.file;
        EXPECT_EQ(h, c.height) << c.file;
        EXPECT_EQ(widthRow, c.rows) << c.file;
        EXPECT_EQ(heightRow, c.rows) << c.file;
        EXPECT_FALSE(time.empty()) << c.file;
        EXPECT_FALSE(size.empty()) << c.file;
        EXPECT_EQ(dlg.infoRead, c.infoRead) << c.file;
        EXPECT_EQ(file, Path(c.file)) << "the page's file is named";
        EXPECT_EQ(fileTip, Path(c.file));
    }
}

TEST_F(DialogsFixture, InsertSourceQuestion) {
    struct Case {
        const char* stored; // nullptr: missing
        const char* choose; // option to click first, or nullptr
        const char* press;
        unsigned result;
        int source;
        const char* after;
        bool scanSelected, localSelected;
    };
    // With nothing stored, or with the unknown value "odd", neither option starts selected, and OK
    // on an untouched dialog means source 0, stored as "true". In the second case closebtn keeps
    // the chosen source 1 in the dialog but leaves the setting empty.
    const Case cases[] = {
        {nullptr, nullptr, "OkButton", 1, 0, "true", false, false},
        {nullptr, "LocalFile", "closebtn", 2, 1, "", false, false},
        {"false", nullptr, "OkButton", 1, 1, "false", false, true},
        {"true", "LocalFile", "OkButton", 1, 1, "false", true, false},
        {"odd", "ScaNewFile", "OkButton", 1, 0, "true", false, false},
    };
    for (const auto& c : cases) {
        // The settings outlive each turn, so every case writes its own starting value; otherwise
        // it would load the answer of the case before it.
        g_ConfigIni.WriteString("SettingInfo", "InsertType", c.stored ? c.stored : "");
        InsertSelDialog dlg("InsertSelDialog.xml");
        bool scan = false, local = false;
        unsigned r = RunModal(dlg, [&] {
            // Read before any click, so these show what the stored setting selected and not what
            // the case chooses.
            scan = uit::FindAs<ui::COptionUI>(dlg, "ScaNewFile")->IsSelected();
            local = uit::FindAs<ui::COptionUI>(dlg, "LocalFile")->IsSelected();
            if (c.choose)
                uit::Click(dlg, c.choose);
            uit::Click(dlg, c.press);
        });
        EXPECT_EQ(r, c.result) << c.press;
        EXPECT_EQ(dlg.GetInsertSource(), c.source);
        EXPECT_EQ(scan, c.scanSelected);
        EXPECT_EQ(local, c.localSelected);
        EXPECT_EQ(g_ConfigIni.ReadString("SettingInfo", "InsertType", ""),
                  c.after ? c.after : (c.stored ? c.stored : ""));
    }
}
