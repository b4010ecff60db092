// The exit: a background task keeps the program open, Cancel leaves it working, OK ends it through
// the confirmed close; close requests while the question is open do not ask twice; the window waits
// for its folder loader only within a bound.
#include "MainWindowTestSupport.h"

#include "lists/FileListLoadThread.h"
#include "lists/FileListLoader.h"
#include "mainwindow/BackgroundTasks.h"
#include "mainwindow/SmokeSnapshot.h"

using namespace mwtest;

TEST_F(MainWindowFixture, ExitWithAWaitingRecognitionTaskIsRefused) {
    ASSERT_TRUE(OpenWindow());
    SetOcrTaskSource([] { return std::vector<OcrTaskState>{{0, {"/p/a.jpg"}}}; });
    uit::Click(*window, "closebtn");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "后台任务尚未执行完毕，不可退出软件。");
    EXPECT_FALSE(boxes[0].cancel);
    EXPECT_FALSE(window->IsExitConfirmed());
    EXPECT_EQ(loopEnds, 0);
    EXPECT_TRUE(window->IsPathInOcrTask("/p/a.jpg"));
    EXPECT_FALSE(window->IsPathInOcrTask("/p/b.jpg"));
    // The engine busy alone refuses as well.
    SetOcrTaskSource([] { return std::vector<OcrTaskState>{{5, {"/p/a.jpg"}}}; });
    EXPECT_FALSE(window->IsPathInOcrTask("/p/a.jpg"));
    g_bRecognitionBusy = 1;
    window->SendMessage(ui::WM_CLOSE, 0, 0);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, boxes[0].text);
    g_bRecognitionBusy = 0;
    // With the tasks done a later close asks.
    SetOcrTaskSource(nullptr);
    answers = {kMsgResultCancel};
    window->SendMessage(ui::WM_CLOSE, 0, 0);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, "缓存数据将被清空，确定退出？");
    EXPECT_TRUE(boxes[2].cancel);
    EXPECT_FALSE(window->IsExitConfirmed());
    EXPECT_EQ(g_pMainWindow, window);
}

TEST_F(MainWindowFixture, CancelKeepsAWorkingProgramAndOkEndsIt) {
    ASSERT_TRUE(OpenWindow());
    answers = {kMsgResultCancel};
    // The window system's close asks just as the close button does.
    window->SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
    ASSERT_EQ(boxes.size(), 1u);
    uit::RunUntilIdle();
    EXPECT_EQ(g_pMainWindow, window);
    EXPECT_EQ(loopEnds, 0);
    EXPECT_EQ(Count("]Exit confirmed"), 0);
    // Still working: a click is handled.
    window->GetPaintManagerUI().SendNotify(Find("pic_gray"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    EXPECT_EQ(Count("Colour mode option pic_gray: task 6"), 1);

    answers = {kMsgResultOk};
    uit::Click(*window, "closebtn");
    ASSERT_TRUE(uit::RunUntil([this] { return g_pMainWindow == nullptr && loopEnds > 0; }));
    window = nullptr;
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(loopEnds, 1);
    // The confirmed close released the back end.
    EXPECT_EQ(Count("]Exit confirmed: the processing back end is released\n"), 1);
}

TEST_F(MainWindowFixture, SmokeSnapshotWritesTheWindowAndLeaves) {
    ASSERT_TRUE(OpenWindow());
    const std::string shot = (env.root() / "smoke.png").string();
    ArmSmokeSnapshot(*window, shot);
    ASSERT_TRUE(
        uit::RunUntil([this] { return g_pMainWindow == nullptr && loopEnds > 0; }, std::chrono::seconds(10)));
    window = nullptr;
    QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1920, 1080));
    EXPECT_FALSE(fs::exists(shot + ".part"));
    // No question: the smoke run leaves through the confirmed exit.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(loopEnds, 1);
}

namespace {

// The program's loader, recording its stop and its end; a stuck one reports a thread that did not
// end (a folder on a hung share), so that the test sees what the main window then does with it.
class RecordingLoader final : public IFileListLoader {
public:
    struct Seen {
        std::vector<std::chrono::milliseconds> stopLimits;
        bool destroyed = false;
    };
    RecordingLoader(std::shared_ptr<Seen> seen, bool stuck) : seen_(std::move(seen)), stuck_(stuck) {}
    ~RecordingLoader() override { seen_->destroyed = true; }
    void StartLoadFolder(const std::string& folder, std::vector<LoaderNotice> notices,
                         ui::HWND progressWindow, ui::UINT progressMessage) override {
        real_->StartLoadFolder(folder, std::move(notices), progressWindow, progressMessage);
    }
    void AddNotifyWindow(ui::HWND window, ui::UINT message) override {
        real_->AddNotifyWindow(window, message);
    }
    void StartFillList(CMyDuiListviewUI* list, int viewMode, ui::HWND window, ui::UINT itemMessage,
                       ui::UINT doneMessage) override {
        real_->StartFillList(list, viewMode, window, itemMessage, doneMessage);
    }
    std::vector<std::string> GetFileList() const override { return real_->GetFileList(); }
    std::vector<ImageItemInfo> GetPageList() const override { return real_->GetPageList(); }
    std::vector<CRulesAndCount> GetNameGroups() const override { return real_->GetNameGroups(); }
    void ClearResults() override { real_->ClearResults(); }
    bool StopAndWait(std::chrono::milliseconds limit) override {
        seen_->stopLimits.push_back(limit);
        return real_->StopAndWait(limit) && !stuck_;
    }

private:
    std::shared_ptr<Seen> seen_;
    bool stuck_;
    std::unique_ptr<IFileListLoader> real_ = std::make_unique<CFileListLoadThread>();
};

} // namespace

TEST_F(MainWindowFixture, TheWindowWaitsForTheFolderLoaderOnlyWithinItsBound) {
    for (const bool stuck : {true, false}) {
        auto seen = std::make_shared<RecordingLoader::Seen>();
        FileListLoaderFactory() = [seen, stuck] { return std::make_unique<RecordingLoader>(seen, stuck); };
        ASSERT_TRUE(OpenWindow());
        FileListLoaderFactory() = nullptr;
        CloseWindow();
        // One bounded wait. A loader whose thread did not end is kept, never destroyed under its
        // thread; one that ended goes with the window.
        EXPECT_EQ(seen->stopLimits, std::vector<std::chrono::milliseconds>{kFileListLoaderStopBound});
        EXPECT_EQ(seen->destroyed, !stuck);
        EXPECT_EQ(Count("The folder loader did not end within 10000 ms"), 1);
    }
}
