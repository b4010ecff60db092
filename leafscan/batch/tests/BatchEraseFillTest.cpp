// Handwriting erase and hole fill: the staged conversion (only 0 replaces the page; any other result
// leaves its bytes and is reported), the radius field rules, and both windows run over a fake host with
// a recording stand-in for the pipeline.
#include "batch/ConvertPage.h"
#include "batch/FillHoleWindow.h"
#include "batch/HandwrittenEraseWindow.h"
#include "batch/tests/BatchTestPages.h"
#include "batch/tests/FakeBatchHost.h"

#include "UiTestHarness.h"
#include "core/DailyLog.h"
#include "core/Translation.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <mutex>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;

// The stand-in: writes the source turned upside down into the target (a visible change) and records
// the call; answers `result` (901 writes nothing useful, as the pipeline's failure).
struct Recorder {
    std::mutex lock;
    std::vector<std::tuple<std::string, std::string, int, int>> calls;
    int result = 0;
    int Run(const std::string& source, const std::string& target, int a, int b) {
        {
            std::lock_guard g(lock);
            calls.emplace_back(source, target, a, b);
        }
        if (result != 0)
            return result;
        cv::Mat m = cv::imread(source);
        cv::flip(m, m, 0);
        return cv::imwrite(target, m) ? 0 : -1;
    }
};

struct BatchErase : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    fs::path folder;
    Recorder recorder;
    void SetUp() override {
        g_Log.Open((home.root() / "log/").string());
        folder = home.root() / "pages";
        fs::create_directories(folder);
        batch::ConversionHooks::Erase() = [this](const std::string& s, const std::string& t, bool white) {
            return recorder.Run(s, t, white ? 1 : 0, 0);
        };
        batch::ConversionHooks::Fill() = [this](const std::string& s, const std::string& t, int a, int b) {
            return recorder.Run(s, t, a, b);
        };
    }
    void TearDown() override {
        batch::ConversionHooks::Erase() = nullptr;
        batch::ConversionHooks::Fill() = nullptr;
        CBatchFillHoleWindow::MessageHook() = nullptr;
        g_Log.Close();
    }
    std::string Page(int i, int w = 60, int h = 40) {
        const fs::path p = folder / ("image" + std::to_string(10001 + i) + ".jpg");
        batchtest::MakePage(p, w, h);
        return p.string();
    }
    std::vector<fs::path> HiddenFiles() const {
        std::vector<fs::path> hidden;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().front() == '.')
                hidden.push_back(e.path());
        return hidden;
    }
};
using BatchHoleFill = BatchErase;

TEST_F(BatchErase, OnlyAResultOfZeroReplacesThePage) {
    struct Row {
        int result;
        batch::PageStatus status;
    } rows[] = {
        {0, batch::PageStatus::Done}, {901, batch::PageStatus::Failed}, {-1, batch::PageStatus::Failed}};
    for (const auto& row : rows) {
        const std::string p = Page(row.result + 2000);
        const std::string before = batchtest::Bytes(p);
        recorder.result = row.result;
        fs::permissions(p, fs::perms(0644));
        const batch::PageOutcome outcome = batch::EraseHandwritingPage(p, true);
        EXPECT_EQ(outcome.status, row.status) << row.result;
        if (row.result == 0) {
            // The page keeps its permissions, not the staged file's 0600.
            EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms(0644));
            EXPECT_NE(batchtest::Bytes(p), before);
            EXPECT_EQ(outcome.width, 60);
            EXPECT_EQ(outcome.height, 40);
        } else {
            EXPECT_EQ(batchtest::Bytes(p), before) << row.result;
            EXPECT_NE(outcome.reason.find(std::to_string(row.result)), std::string::npos) << outcome.reason;
        }
        EXPECT_TRUE(HiddenFiles().empty()) << row.result;
    }
    // The page is the source, a staged file beside it the target, the flag passed on.
    ASSERT_EQ(recorder.calls.size(), 3u);
    const auto& [source, target, white, unused] = recorder.calls[0];
    EXPECT_EQ(fs::path(target).parent_path(), folder);
    EXPECT_NE(target, source);
    EXPECT_EQ(white, 1);
    EXPECT_EQ(batch::EraseHandwritingPage((folder / "missing.jpg").string(), false).status,
              batch::PageStatus::Failed);
    EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST_F(BatchHoleFill, RadiusFieldRules) {
    struct Row {
        bool minField;
        std::string text;
        int other;
        std::string shown;
        int value;
        bool message;
    } rows[] = {
        {true, "20", 80, "20", 20, false},  {true, "79", 80, "79", 79, false},
        {true, "19", 80, "20", 20, true},   {true, "80", 80, "20", 20, true},
        {true, "50", 40, "20", 20, true},   {true, "", 80, "20", 20, false},
        {true, "abc", 80, "20", 20, true},  {false, "80", 20, "80", 80, false},
        {false, "21", 20, "21", 21, false}, {false, "20", 10, "80", 80, true},
        {false, "81", 20, "80", 80, true},  {false, "30", 40, "80", 80, true},
        {false, "", 20, "80", 80, false},
    };
    for (const auto& row : rows) {
        const batch::RadiusCheck c = row.minField ? batch::CheckMinRadius(row.text, row.other)
                                                  : batch::CheckMaxRadius(row.text, row.other);
        EXPECT_EQ(c.text, row.shown) << row.minField << " " << row.text;
        EXPECT_EQ(c.value, row.value) << row.minField << " " << row.text;
        EXPECT_EQ(!c.message.empty(), row.message) << row.minField << " " << row.text;
        if (row.message)
            EXPECT_EQ(c.message, row.minField ? "20 <= px < 80" : "20 < px <= 80");
    }
}

template <class Window> struct WindowRun : BatchErase {
    FakeBatchHost host;
    std::vector<std::string> pages;
    void SetUp() override {
        BatchErase::SetUp();
        uit::EnsureApplication();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        InstallTranslationMap(nullptr);
        for (int i = 0; i < 3; ++i)
            pages.push_back(Page(i, 300 + 40 * i, 400));
        host.SetPages(pages, 0, 0);
    }
    void TearDown() override {
        uit::RunUntilIdle();
        BatchErase::TearDown();
    }
    unsigned Run(Window& window, std::function<void()> action) {
        window.SetThreadCount(2);
        EXPECT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
        QTimer::singleShot(0, window.GetWidget(), [action] {
            uit::RunUntilIdle();
            action();
        });
        const ui::HWND h = window.GetHWND();
        QTimer::singleShot(20000, window.GetWidget(), [h] { ui::PostMessage(h, ui::WM_CLOSE, 99, 0); });
        return window.ShowModal();
    }
};
using BatchEraseWindow = WindowRun<CBatchHandwrittenEraseWindow>;
using BatchHoleFillWindow = WindowRun<CBatchFillHoleWindow>;

TEST_F(BatchEraseWindow, TheWhiteChoiceReachesEveryCallAndAFailedPageIsReported) {
    fs::remove(pages[1]); // deleted from disk after it was listed
    CBatchHandwrittenEraseWindow window(&host);
    const unsigned result = Run(window, [&] {
        EXPECT_EQ(uit::Find(window, "HueContrast_Picid")->GetText(), "1");
        auto* check = dynamic_cast<ui::COptionUI*>(uit::Find(window, "chk_bk_white"));
        ASSERT_NE(check, nullptr);
        check->Selected(true, true);
        uit::RunUntilIdle();
        EXPECT_TRUE(window.GetWhiteBackground());
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/BatchEraseHandwritten.png");
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "ScanCheckButton"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(window.GetReport().Done(), 2);
    EXPECT_EQ(window.GetReport().Failed(), 1);
    ASSERT_EQ(recorder.calls.size(), 2u);
    for (const auto& call : recorder.calls)
        EXPECT_EQ(std::get<2>(call), 1);
}

TEST_F(BatchHoleFillWindow, TheFillUsesWhatTheFieldsShow) {
    std::vector<std::string> messages;
    CBatchFillHoleWindow::MessageHook() = [&](const std::string& m) { messages.push_back(m); };
    CBatchFillHoleWindow window(&host);
    const unsigned result = Run(window, [&] {
        EXPECT_EQ(window.GetMinRadius(), 20);
        EXPECT_EQ(window.GetMaxRadius(), 80);
        // Typed but never left: the start reads it.
        uit::Find(window, "MinRadius")->SetText("30");
        uit::Find(window, "MaxRadius")->SetText("90");
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "MaxRadius"), "killfocus");
        uit::RunUntilIdle();
        EXPECT_EQ(uit::Find(window, "MaxRadius")->GetText(), "80");
        uit::Find(window, "MaxRadius")->SetText("60");
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/BatchFillHole.png");
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "ScanCheckButton"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(messages, std::vector<std::string>{"20 < px <= 80"});
    ASSERT_EQ(recorder.calls.size(), 3u);
    for (const auto& call : recorder.calls) {
        EXPECT_EQ(std::get<2>(call), 30);
        EXPECT_EQ(std::get<3>(call), 60);
    }
    EXPECT_EQ(window.GetReport().Done(), 3);
}

} // namespace
