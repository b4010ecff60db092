// The scanning window as the program opens it: "preview1" of the real main window on the simulated
// scanner, a capture, the window closed, and the page handed to the main window's list.
#include "ScanFromMainWindowFixture.h"

#include "lists/MyDuiPreviewListUI.h"

#include <QTimer>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

using namespace mwtest;

TEST_F(ScanFromMainWindow, Preview1CapturesAPageThatJoinsTheMainWindowsList) {
    std::unique_ptr<QTimer> script;
    int step = 0;
    int opens = 0;
    bool busy = false;
    bool countersEqual = false;
    std::string title;
    auto since = std::chrono::steady_clock::now();
    ScanPreviewShownHook() = [&](ScanPreviewWindow& scan) {
        script = std::make_unique<QTimer>();
        script->setInterval(50);
        QObject::connect(script.get(), &QTimer::timeout, [&] {
            if (busy || step >= 2)
                return;
            busy = true;
            ui::CPaintManagerUI& pm = scan.GetPaintManagerUI();
            auto click = [&](const char* name) {
                pm.SendNotify(pm.FindControl(name), ui::DUI_MSGTYPE_CLICK);
            };
            const bool open = scan.IsInitialised() && g_bCameraClosed.load() == 0 && !scan.IsWaitWindowOpen();
            if (step == 0 && open) {
                ++opens;
                ShowFlatSheet();
                click("GetPhoto");
                step = 1;
            } else if (step == 1 && scan.GetPageRecords().size() == 1 && scan.IsProcessIdle() != 0) {
                countersEqual = g_nCaptureCount.load() == 1 && g_nProcessedCount.load() == 1 &&
                                pm.FindControl("setpath_btn")->IsEnabled();
                if (scan.GetPreviewList() != nullptr && scan.GetPreviewList()->GetCount() == 1)
                    title = scan.GetPreviewList()->GetItem(0)->GetUserData();
                click("closebtn");
                step = 2;
            } else if (std::chrono::steady_clock::now() - since > 150s) {
                scan.Close(ui::IDCANCEL); // give up: the checks below fail
                step = 2;
            }
            busy = false;
        });
        script->start();
    };
    uit::Click(*window, "preview1");
    script.reset();
    ASSERT_EQ(step, 2);
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(countersEqual);
    EXPECT_EQ(fs::path(title), pages / "image00001.jpg");
    // The end of the scan runs on the pool and reports to the main window, which loads its list.
    ASSERT_TRUE(uit::RunUntil(
        [&] {
            auto lock = window->Pages().Hold();
            return window->Pages().Records().size() == 1;
        },
        30s))
        << Log();
    uit::RunUntil([&] { return window->PathList().size() == 1; }, 30s);
    ASSERT_EQ(window->PathList().size(), 1u);
    EXPECT_EQ(fs::path(window->PathList()[0]), pages / "image00001.jpg");
    EXPECT_TRUE(fs::is_regular_file(window->PathList()[0]));
    // The raw pair is kept beside the pages.
    int sources = 0, lines = 0;
    for (const auto& e : fs::directory_iterator(pages / "cache")) {
        const std::string name = e.path().filename().string();
        sources += name.ends_with("_src.jpg") ? 1 : 0;
        lines += name.ends_with("_line.jpg") ? 1 : 0;
    }
    EXPECT_EQ(sources, 1);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(Count("OpenCamera Successful"), 1) << "the camera was opened once\n" << Log();
}

} // namespace
