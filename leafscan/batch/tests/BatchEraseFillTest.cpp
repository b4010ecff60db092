// Handwriting erase and hole fill: the staged conversion (only 0 replaces the page; any other result
// leaves its bytes and is reported), the radius field rules, and both windows run over a fake host with
// a recording stand-in for the pipeline.
#include "batch/ConvertPage.h"
#include "batch/FillHoleWindow.h"
#include "batch/HandwrittenEraseWindow.h"
#include "batch/PagePreview.h"
#include "batch/tests/BatchWindowTestBase.h"

#include "UiTestHarness.h"
#include "core/DailyLog.h"
#include "core/PrivateTempFolder.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "view/ImageControlEx2.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;

// The stand-in: writes the source turned upside down into the target (a visible change) and records
// the call; answers `result` (901 writes nothing useful, as the pipeline's failure).
struct Recorder {
    // Guards calls, because the window runs convert with two worker threads that may record at the
    // same moment.
    std::mutex lock;
    // Source, target and two numbers: the white flag and 0 for an erase, the two radii for a fill.
    // With two workers the order of entries need not be the page order.
    std::vector<std::tuple<std::string, std::string, int, int>> calls;
    // Read without the lock, so a test may change it only while no conversion is running.
    int result = 0;
    // The call is recorded before the result is looked at, so failing conversions count in calls
    // as well.
    int Run(const std::string& source, const std::string& target, int a, int b) {
        {
            // The lock is held for the record alone; the slow image work below runs outside it, so
            // that two workers can convert at once.
            std::lock_guard g(lock);
            calls.emplace_back(source, target, a, b);
        }
        // Nothing is written on this path: the target stays as the caller left it.
        if (result != 0)
            return result;
        cv::Mat m = cv::imread(source);
        // Flip code 0 mirrors about the horizontal axis: in a page 400 rows high, row 0 becomes
        // row 399. The size stays the same.
        cv::flip(m, m, 0);
        // A target that cannot be written gives -1, which callers treat as a failure like any
        // other result that is not 0.
        return cv::imwrite(target, m) ? 0 : -1;
    }
};

// Keeps the pages and the log under a temporary home and routes both conversions to the recorder.
// The home is declared first, so it is destroyed after the members that depend on it.
struct BatchErase : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    fs::path folder;
    Recorder recorder;
    void SetUp() override {
        g_Log.Open((home.root() / "log/").string());
        folder = home.root() / "pages";
        fs::create_directories(folder);
        // The hooks are global and capture this fixture, so they must not outlive it; TearDown()
        // clears them. An erase has one flag, and the fourth recorded value is a constant 0.
        batch::ConversionHooks::Erase() = [this](const std::string& s, const std::string& t, bool white) {
            return recorder.Run(s, t, white ? 1 : 0, 0);
        };
        batch::ConversionHooks::Fill() = [this](const std::string& s, const std::string& t, int a, int b) {
            return recorder.Run(s, t, a, b);
        };
    }
    // Also runs after a failed ASSERT, so no hook that refers to this fixture or to a test's local
    // variables is left for the next test.
    void TearDown() override {
        batch::ConversionHooks::Erase() = nullptr;
        batch::ConversionHooks::Fill() = nullptr;
        CBatchFillHoleWindow::MessageHook() = nullptr;
        g_Log.Close();
    }
    // Numbers start at 10001: index 0 makes image10001.jpg. The same index again writes to the
    // same path.
    std::string Page(int i, int w = 60, int h = 40) {
        const fs::path p = folder / ("image" + std::to_string(10001 + i) + ".jpg");
        batchtest::MakePage(p, w, h);
        return p.string();
    }
    // Finds names that begin with a dot in the page folder, which is how a staged file left behind
    // would show up.
    std::vector<fs::path> HiddenFiles() const {
        std::vector<fs::path> hidden;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().front() == '.')
                hidden.push_back(e.path());
        return hidden;
    }
};
using BatchHoleFill = BatchErase;

// Calls the page conversion directly, with no window or worker threads, so the recorded calls
// follow the order of the rows.
TEST_F(BatchErase, OnlyAResultOfZeroReplacesThePage) {
    struct Row {
        int result;
        batch::PageStatus status;
    } rows[] = {
        {0, batch::PageStatus::Done}, {901, batch::PageStatus::Failed}, {-1, batch::PageStatus::Failed}};
    for (const auto& row : rows) {
        // Gives each row a file of its own: result 0 makes image12001.jpg, 901 makes
        // image12902.jpg and -1 makes image12000.jpg.
        const std::string p = Page(row.result + 2000);
        const std::string before = batchtest::Bytes(p);
        recorder.result = row.result;
        // Set explicitly, so that the expected permissions do not depend on the umask of the test
        // run.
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
            // The reason has to carry the number itself, so that a report tells 901 from -1.
            EXPECT_NE(outcome.reason.find(std::to_string(row.result)), std::string::npos) << outcome.reason;
        }
        // Checked after failures too: the staged file must go whether or not it replaced the page.
        EXPECT_TRUE(HiddenFiles().empty()) << row.result;
    }
    // The page is the source, a staged file beside it the target, the flag passed on.
    ASSERT_EQ(recorder.calls.size(), 3u);
    // The first call belongs to the row with result 0, the one whose target became the page.
    const auto& [source, target, white, unused] = recorder.calls[0];
    EXPECT_EQ(fs::path(target).parent_path(), folder);
    EXPECT_NE(target, source);
    EXPECT_EQ(white, 1);
    // A page that is not on disk fails before the conversion is called, which is why the count
    // below is still 3.
    EXPECT_EQ(batch::EraseHandwritingPage((folder / "missing.jpg").string(), false).status,
              batch::PageStatus::Failed);
    EXPECT_EQ(recorder.calls.size(), 3u);
}

// The minimum must be at least 20 and below both 80 and the other field; the maximum must be above
// 20 and the other field, and at most 80. A refused text falls back to 20 or 80 with a message, an
// empty one does so silently. So a minimum of 50 beside a maximum of 40 becomes 20, and a maximum
// of 30 beside a minimum of 40 becomes 80.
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
        // The message names the fixed limits even when the other field caused the refusal, as with
        // a maximum of 30 beside a minimum of 40.
        if (row.message)
            EXPECT_EQ(c.message, row.minField ? "20 <= px < 80" : "20 < px <= 80");
    }
}

// Runs a batch window of the given type over three listed pages, with the conversions still going
// to the recorder.
template <class Window> struct WindowRun : BatchErase {
    FakeBatchHost host;
    std::vector<std::string> pages;
    void SetUp() override {
        // Must come first: Page() writes into the folder that the base creates.
        BatchErase::SetUp();
        batchtest::OpenShippedSkin();
        // The pages are 300, 340 and 380 wide and all 400 high, so neighbouring pages differ in
        // size.
        for (int i = 0; i < 3; ++i)
            pages.push_back(Page(i, 300 + 40 * i, 400));
        host.SetPages(pages, 0, 0);
    }
    void TearDown() override {
        // Lets pending window events finish while the hooks are still installed; the base clears
        // them next.
        uit::RunUntilIdle();
        BatchErase::TearDown();
    }
    // Runs the action inside the window's modal loop and returns the window's result. An ASSERT
    // that fails in the action leaves only that lambda and skips whatever would have closed the
    // window at its end.
    unsigned Run(Window& window, std::function<void()> action) {
        window.SetThreadCount(2);
        EXPECT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
        return uit::RunModal(window, action, std::chrono::milliseconds(20000));
    }
};
using BatchEraseWindow = WindowRun<CBatchHandwrittenEraseWindow>;
using BatchHoleFillWindow = WindowRun<CBatchFillHoleWindow>;

TEST_F(BatchEraseWindow, TheWhiteChoiceReachesEveryCallAndAFailedPageIsReported) {
    // Three pages are listed but two exist, so the run makes two calls and reports one failure.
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
        // The test does not close the window itself: the run ends it with result 1, even though
        // one page failed.
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "ScanCheckButton"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(window.GetReport().Done(), 2);
    EXPECT_EQ(window.GetReport().Failed(), 1);
    ASSERT_EQ(recorder.calls.size(), 2u);
    // The workers may finish in either order, so the flag is checked on every call and not by
    // page.
    for (const auto& call : recorder.calls)
        EXPECT_EQ(std::get<2>(call), 1);
}

TEST_F(BatchHoleFillWindow, TheFillUsesWhatTheFieldsShow) {
    std::vector<std::string> messages;
    // Takes the place of the message display, so a refused radius is collected here.
    CBatchFillHoleWindow::MessageHook() = [&](const std::string& m) { messages.push_back(m); };
    CBatchFillHoleWindow window(&host);
    const unsigned result = Run(window, [&] {
        EXPECT_EQ(window.GetMinRadius(), 20);
        EXPECT_EQ(window.GetMaxRadius(), 80);
        // Typed but never left: the start reads it.
        uit::Find(window, "MinRadius")->SetText("30");
        uit::Find(window, "MaxRadius")->SetText("90");
        // Leaving the field applies the rules: 90 is above 80, so the text becomes 80 and one
        // message is sent.
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "MaxRadius"), "killfocus");
        uit::RunUntilIdle();
        EXPECT_EQ(uit::Find(window, "MaxRadius")->GetText(), "80");
        // Typed without leaving the field, like the 30 above, so the start itself has to read
        // both.
        uit::Find(window, "MaxRadius")->SetText("60");
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/BatchFillHole.png");
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "ScanCheckButton"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    // Exactly one message, from the 90: the values 30 and 60 are accepted at the start without
    // another.
    EXPECT_EQ(messages, std::vector<std::string>{"20 < px <= 80"});
    ASSERT_EQ(recorder.calls.size(), 3u);
    // The batch converts the full pages, so the radii arrive as typed; the preview reduces them
    // along with its copy.
    for (const auto& call : recorder.calls) {
        EXPECT_EQ(std::get<2>(call), 30);
        EXPECT_EQ(std::get<3>(call), 60);
    }
    EXPECT_EQ(window.GetReport().Done(), 3);
}

// The processed preview: the switch shows the reduced page as the stand-in converted it (turned upside
// down), both of its files in the private folder are gone afterwards, the page file is untouched, and a
// conversion that fails shows the page unprocessed with the message.
template <class Window> struct PreviewRun : WindowRun<Window> {
    // A first page with smooth gradients, so that the picture turned upside down is far from itself and
    // a reduction of it stays close to the page shrunk.
    static void SmoothPage(const fs::path& path, int w, int h) {
        // In BGR order, blue rises from 40 to about 190 across the page, green from 20 to about
        // 240 down it, and red stays 90. No value leaves the range of a byte.
        cv::Mat page(h, w, CV_8UC3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                page.at<cv::Vec3b>(y, x) =
                    cv::Vec3b(static_cast<uchar>(40 + 150 * x / w), static_cast<uchar>(20 + 220 * y / h), 90);
        cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 90});
    }
    void SetUp() override {
        // Has to run before the first page is redrawn, since it fills the page list. The base
        // depends on the template argument, so its members are reached through this->.
        WindowRun<Window>::SetUp();
        SmoothPage(this->pages[0], 300, 400);
        // The dialog's worker: the step runs on a thread of its own while the window waits.
        ProcessedPagePreview::WaitDialogHook() = [](std::function<void()> step) { std::thread(step).join(); };
    }
    // The wait hook goes first, then the base lets pending events finish and clears the conversion
    // hooks.
    void TearDown() override {
        ProcessedPagePreview::WaitDialogHook() = nullptr;
        WindowRun<Window>::TearDown();
    }
    // The mean absolute difference per channel, averaged over three channels: means of 0, 110 and
    // 0 give about 36.7. Pictures of different size or type count as very far apart, which fails a
    // "less than" check and satisfies a "greater than" one.
    static double Difference(const cv::Mat& a, const cv::Mat& b) {
        if (a.size() != b.size() || a.type() != b.type())
            return 1e9;
        cv::Mat diff;
        cv::absdiff(a, b, diff);
        const cv::Scalar m = cv::mean(diff);
        return (m[0] + m[1] + m[2]) / 3;
    }
    // Switches the preview on, checks what it showed, and switches it off again.
    void SwitchOnAndOff(Window& window, std::size_t callsBefore) {
        ImageControlEx2* image = window.GetPane().GetImageControl();
        ASSERT_NE(image, nullptr);
        // A copied cv::Mat shares its pixels, so a clone is needed to keep this picture whatever
        // the control does with its own.
        const cv::Mat plain = image->GetPreview().clone();
        ASSERT_FALSE(plain.empty());
        const std::string bytes = batchtest::Bytes(this->pages[0]);
        auto* option = dynamic_cast<ui::COptionUI*>(uit::Find(window, "OptOpenPreview"));
        ASSERT_NE(option, nullptr);
        option->Selected(true, true);
        uit::RunUntilIdle();
        ASSERT_EQ(this->recorder.calls.size(), callsBefore + 1);
        // These names refer into the vector's last element and hold only while no call is added;
        // switching off below must add none.
        const auto& [source, target, a, b] = this->recorder.calls.back();
        const std::string folder = PrivateTempFolder();
        ASSERT_FALSE(folder.empty());
        for (const std::string& file : {source, target}) {
            EXPECT_EQ(fs::path(file).parent_path(), fs::path(folder)) << file;
            // The control shows the picture from memory, so neither file is needed once the
            // preview is up.
            EXPECT_FALSE(fs::exists(file)) << file;
        }
        // Unlike the batch run, which converts from the page file itself, the preview converts
        // from a copy.
        EXPECT_NE(source, this->pages[0]);
        EXPECT_EQ(batchtest::Bytes(this->pages[0]), bytes);
        cv::Mat flipped;
        // The expected picture is the plain preview flipped; the small tolerance below leaves room
        // for the copy being scaled and stored.
        cv::flip(plain, flipped, 0);
        const cv::Mat& shown = image->GetPreview();
        auto* message = uit::Find(window, "PreviewMsg");
        ASSERT_NE(message, nullptr);
        EXPECT_LT(Difference(shown, flipped), 3.0);
        // Turned upside down, green differs by about 110 on average and the other channels hardly
        // at all, which gives about 36.7, well above 30.
        EXPECT_GT(Difference(shown, plain), 30.0);
        EXPECT_EQ(window.GetPreview().GetPreviewsShown(), 1);
        EXPECT_FALSE(message->IsVisible());
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                     ".png");
        option->Selected(false, true);
        uit::RunUntilIdle();
        // Going back to the plain page needs no conversion.
        EXPECT_EQ(this->recorder.calls.size(), callsBefore + 1);
        EXPECT_LT(Difference(image->GetPreview(), plain), 1.0);
        EXPECT_FALSE(message->IsVisible());
    }
    // A preview that worked on the first page, then a conversion that fails on the next one: the next
    // page is shown as it is (not the last processed picture) with the message.
    void FailOnTheNextPage(Window& window, int code) {
        // Expects a fresh window and an empty recorder that answers 0, since the counts below
        // start from nothing.
        ImageControlEx2* image = window.GetPane().GetImageControl();
        ASSERT_NE(image, nullptr);
        auto* option = dynamic_cast<ui::COptionUI*>(uit::Find(window, "OptOpenPreview"));
        ASSERT_NE(option, nullptr);
        option->Selected(true, true);
        uit::RunUntilIdle();
        ASSERT_EQ(window.GetPreview().GetPreviewsShown(), 1);
        const cv::Mat processed = image->GetPreview().clone();
        const std::string bytes = batchtest::Bytes(this->pages[1]);
        // The first preview has finished, its worker joined by the wait hook, so the result can be
        // changed here without a race.
        this->recorder.result = code;
        // Turning the page with the switch still on is enough to ask for a new preview.
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "HueContrast_Nextview"),
                                              ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
        ASSERT_EQ(this->recorder.calls.size(), 2u);
        for (const std::string& file :
             {std::get<0>(this->recorder.calls.back()), std::get<1>(this->recorder.calls.back())})
            EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_EQ(batchtest::Bytes(this->pages[1]), bytes);
        EXPECT_EQ(window.GetPreview().GetFailures(), 1);
        // Still 1: the failed preview counts as a failure and not as one shown.
        EXPECT_EQ(window.GetPreview().GetPreviewsShown(), 1);
        EXPECT_EQ(image->GetImageFile(), this->pages[1]);
        auto* message = uit::Find(window, "PreviewMsg");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->IsVisible());
        EXPECT_EQ(message->GetText(), ProcessedPagePreview::kFailedText);
        const cv::Mat failed = image->GetPreview().clone();
        // Rules out that the processed picture of the first page is still on display.
        EXPECT_GT(Difference(failed, processed), 5.0);
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                     ".png");
        // Off: the page file itself, which is what the failed preview showed.
        option->Selected(false, true);
        uit::RunUntilIdle();
        EXPECT_LT(Difference(image->GetPreview(), failed), 1.0);
        EXPECT_FALSE(message->IsVisible());
    }
};
using FillPreview = PreviewRun<CBatchFillHoleWindow>;
using ErasePreview = PreviewRun<CBatchHandwrittenEraseWindow>;

TEST_F(FillPreview, TheSwitchShowsTheFilledReducedPageWithTheRadiiReducedToo) {
    // A page larger than the pane, so that the copy is a reduction of it.
    SmoothPage(pages[0], 1904, 1600);
    CBatchFillHoleWindow window(&host);
    Run(window, [&] {
        uit::Find(window, "MinRadius")->SetText("40");
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "MinRadius"), "killfocus");
        uit::RunUntilIdle();
        // Leaving a radius field while the switch is off must not start a conversion.
        ASSERT_TRUE(recorder.calls.empty()); // off: nothing converted
        SwitchOnAndOff(window, 0);
        // Refers into the vector, so it is read before the switch goes on again and adds a call
        // that may move the elements.
        const auto& call = recorder.calls.front();
        // The control reports the size of the page file, not that of the reduced copy it shows.
        const cv::Size shownSource = window.GetPane().GetImageControl()->GetSrcSize();
        EXPECT_EQ(shownSource, cv::Size(1904, 1600));
        // The pane of 476 x 400 shows the page at a quarter of its width: so are the radii 40 and 80.
        EXPECT_EQ(std::get<2>(call), 10);
        // The factor is 476 / 1904 = 0.25, so the default maximum of 80 becomes 20.
        EXPECT_EQ(std::get<3>(call), 20);
        // Leaving a radius field remakes the preview while the switch is on.
        auto* option = dynamic_cast<ui::COptionUI*>(uit::Find(window, "OptOpenPreview"));
        option->Selected(true, true);
        uit::RunUntilIdle();
        ASSERT_EQ(recorder.calls.size(), 2u);
        uit::Find(window, "MaxRadius")->SetText("60");
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "MaxRadius"), "killfocus");
        uit::RunUntilIdle();
        ASSERT_EQ(recorder.calls.size(), 3u);
        EXPECT_EQ(std::get<2>(recorder.calls.back()), 10);
        // The new maximum is reduced by the same quarter, 60 to 15, while the minimum stays at 10.
        EXPECT_EQ(std::get<3>(recorder.calls.back()), 15);
        // No batch is started here, so the test has to end the modal loop itself.
        window.Close(2);
    });
}

TEST_F(FillPreview, AFailedFillShowsThePageAsItIsWithTheMessage) {
    CBatchFillHoleWindow window(&host);
    Run(window, [&] {
        FailOnTheNextPage(window, 901);
        window.Close(2);
    });
}

TEST_F(ErasePreview, TheSwitchShowsTheErasedPageAndFollowsTheWhiteChoice) {
    CBatchHandwrittenEraseWindow window(&host);
    Run(window, [&] {
        SwitchOnAndOff(window, 0);
        // The white choice is off in a new window, so the first preview passes 0.
        EXPECT_EQ(std::get<2>(recorder.calls.back()), 0);
        auto* option = dynamic_cast<ui::COptionUI*>(uit::Find(window, "OptOpenPreview"));
        option->Selected(true, true);
        uit::RunUntilIdle();
        // Changing the choice while the switch is on remakes the preview, which is the third call.
        dynamic_cast<ui::COptionUI*>(uit::Find(window, "chk_bk_white"))->Selected(true, true);
        uit::RunUntilIdle();
        ASSERT_EQ(recorder.calls.size(), 3u);
        EXPECT_EQ(std::get<2>(recorder.calls.back()), 1);
        // The next page is previewed too.
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "HueContrast_Nextview"),
                                              ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
        ASSERT_EQ(recorder.calls.size(), 4u);
        // One for each of the four conversions: the count runs on over switching off and turning
        // the page.
        EXPECT_EQ(window.GetPreview().GetPreviewsShown(), 4);
        window.Close(2);
    });
}

TEST_F(ErasePreview, AFailedEraseShowsThePageAsItIsWithTheMessage) {
    CBatchHandwrittenEraseWindow window(&host);
    Run(window, [&] {
        // A negative result must lead to the same plain page and message as the 901 of the fill
        // test.
        FailOnTheNextPage(window, -1);
        window.Close(2);
    });
}

} // namespace
