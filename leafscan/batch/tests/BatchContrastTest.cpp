// The brightness and contrast window: the slider rules, the adjustment of real page files (pixel rows,
// the order of the steps, grey pages, nothing changed, a file that is not JPEG) and a run of the window
// over a fake host.
#include "batch/HueContrastWindow.h"
#include "batch/tests/BatchWindowTestBase.h"

#include "UiTestHarness.h"
#include "core/DailyLog.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/PaintManager.h"
#include "view/ImageControlEx2.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QTimer>
#include <QWidget>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;

// A 64 x 32 page: the left half at `left`, the right half at `right` (8-pixel blocks of one value
// survive the JPEG coding nearly exactly).
void MakeTwoToned(const fs::path& path, int left, int right, bool grey = false) {
    cv::Mat page(32, 64, CV_8UC3, cv::Scalar::all(left));
    page(cv::Rect(32, 0, 32, 32)).setTo(cv::Scalar::all(right));
    if (grey)
        cv::cvtColor(page, page, cv::COLOR_BGR2GRAY);
    cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 100});
}

// The mean of the inner part of a half (away from the edge between them).
double MeanOf(const fs::path& path, bool rightHalf) {
    const cv::Mat m = cv::imread(path.string(), cv::IMREAD_COLOR);
    return cv::mean(m(cv::Rect(rightHalf ? 44 : 8, 8, 12, 16)))[0];
}

struct BatchContrast : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    fs::path folder;
    void SetUp() override {
        g_Log.Open((home.root() / "log/").string());
        folder = home.root() / "pages";
        fs::create_directories(folder);
    }
    void TearDown() override { g_Log.Close(); }
};

TEST_F(BatchContrast, SliderRules) {
    struct Row {
        batch::HueContrastSettings before;
        const char* button;
        int contrast, sharpness, brightness;
        int preview; // what the click shows: the kind, 0 nothing, -1 not a slider
    } rows[] = {
        {{0, 0, 0, 0}, "sliderContrastR", 1, 0, 0, 1},
        {{-5, 0, 0, 0}, "sliderContrastL", -5, 0, 0, 1}, // at its end: still shown, contrast last
        {{5, 0, 0, 0}, "sliderContrastR", 5, 0, 0, 1},
        {{0, -5, 0, 0}, "sliderAcutanceL", 0, -5, 0, 0}, // sharpness at its end: nothing at all
        {{0, 5, 0, 0}, "sliderAcutanceR", 0, 5, 0, 0},
        {{0, 4, 0, 0}, "sliderAcutanceR", 0, 5, 0, 2},
        {{0, 0, -5, 0}, "sliderBrightL", 0, 0, -5, 3}, // shown at -5
        {{0, 0, 5, 0}, "sliderBrightR", 0, 0, 5, 0},   // not at 5
        {{0, 0, 4, 0}, "sliderBrightR", 0, 0, 5, 3},
        {{1, 1, 1, 0}, "closebtn", 1, 1, 1, -1},
    };
    for (const auto& row : rows) {
        batch::HueContrastSettings s = row.before;
        EXPECT_EQ(batch::ApplySliderClick(s, row.button), row.preview) << row.button;
        EXPECT_EQ(s.contrast, row.contrast) << row.button;
        EXPECT_EQ(s.sharpness, row.sharpness) << row.button;
        EXPECT_EQ(s.brightness, row.brightness) << row.button;
    }
    EXPECT_EQ(batch::SliderLabel(3), "+3");
    EXPECT_EQ(batch::SliderLabel(0), "0");
    EXPECT_EQ(batch::SliderLabel(-2), "-2");
}

TEST_F(BatchContrast, PixelRowsOfThePageFile) {
    struct Row {
        batch::HueContrastSettings settings;
        int left, right;            // the page
        double wantLeft, wantRight; // the inner means afterwards
    } rows[] = {
        // The middle of the page is 160, half way between its two levels.
        {{2, 0, 0, 1}, 100, 220, 88, 232},   // 1.2 times as far from it: the dark darker, the light lighter
        {{-5, 0, 0, 1}, 100, 220, 130, 190}, // half as far: drawn together
        {{5, 0, 0, 1}, 100, 220, 70, 250},   // 1.5 times as far
        {{2, 0, 0, 1}, 40, 250, 19, 255},    // clipped at 255
        {{0, 0, 0, 1}, 100, 220, 100, 220},  // contrast 0: the values stay
    };
    for (const auto& row : rows) {
        const fs::path p = folder / "page.jpg";
        MakeTwoToned(p, row.left, row.right);
        const batch::PageOutcome outcome = batch::AdjustPage(p.string(), row.settings);
        ASSERT_EQ(outcome.status, batch::PageStatus::Done) << outcome.reason;
        EXPECT_EQ(outcome.width, 64);
        EXPECT_EQ(outcome.height, 32);
        EXPECT_NEAR(MeanOf(p, false), row.wantLeft, 2.0) << row.settings.contrast;
        EXPECT_NEAR(MeanOf(p, true), row.wantRight, 2.0) << row.settings.contrast;
    }
}

TEST_F(BatchContrast, StrokeWeightWidensOrThinsTheDarkPart) {
    // A dark bar 8 pixels wide on white: +1 erodes with a 2 x 2 square (one pixel wider), -5 dilates
    // with a 6 x 6 square (five pixels narrower).
    struct Row {
        int brightness;
        int wantWidth;
    } rows[] = {{1, 9}, {-5, 3}, {3, 11}};
    for (const auto& row : rows) {
        const fs::path p = folder / "bar.png.jpg";
        cv::Mat page(40, 64, CV_8UC3, cv::Scalar::all(255));
        page(cv::Rect(24, 0, 8, 40)).setTo(cv::Scalar::all(0));
        cv::imwrite(p.string(), page, {cv::IMWRITE_JPEG_QUALITY, 100});
        ASSERT_EQ(batch::AdjustPage(p.string(), {0, 0, row.brightness, 3}).status, batch::PageStatus::Done);
        const cv::Mat m = cv::imread(p.string(), cv::IMREAD_GRAYSCALE);
        int dark = 0;
        for (int x = 0; x < m.cols; ++x)
            dark += m.at<uchar>(20, x) < 128 ? 1 : 0;
        EXPECT_EQ(dark, row.wantWidth) << row.brightness;
    }
}

TEST_F(BatchContrast, GreyPagesNothingChangedAndFilesThatAreNotJpeg) {
    // A grey page is written with three channels and keeps its scan block.
    const fs::path grey = folder / "grey.jpg";
    MakeTwoToned(grey, 100, 200, true);
    ASSERT_EQ(cv::imread(grey.string(), cv::IMREAD_UNCHANGED).channels(), 1);
    QuomScanExifInfo info;
    info.StdDpi = 300;
    info.RealDpi = 300;
    info.ScanType = 2;
    ASSERT_TRUE(WriteQuomScanExifInfo(grey.string(), info));
    ASSERT_EQ(batch::AdjustPage(grey.string(), {1, 0, 0, 1}).status, batch::PageStatus::Done);
    EXPECT_EQ(cv::imread(grey.string(), cv::IMREAD_UNCHANGED).channels(), 3);
    QuomScanExifInfo after;
    ASSERT_TRUE(ReadQuomScanExifInfo(grey.string(), after));
    EXPECT_EQ(after.RealDpi, 300);
    EXPECT_NEAR(MeanOf(grey, false), 95, 2.0); // 1.1 times as far from the middle, 150

    // Nothing changed yet: nothing is written.
    const fs::path page = folder / "page.jpg";
    batchtest::MakePage(page, 60, 40);
    const std::string before = batchtest::Bytes(page);
    EXPECT_EQ(batch::AdjustPage(page.string(), {3, 2, 1, 0}).status, batch::PageStatus::Unchanged);
    EXPECT_EQ(batchtest::Bytes(page), before);

    // A PNG under a page name and a missing page: reported, the file as it was.
    const fs::path png = folder / "picture.jpg";
    cv::imwrite((folder / "p.png").string(), cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(90)));
    fs::rename(folder / "p.png", png);
    const std::string pngBytes = batchtest::Bytes(png);
    const batch::PageOutcome notJpeg = batch::AdjustPage(png.string(), {2, 0, 0, 1});
    EXPECT_EQ(notJpeg.status, batch::PageStatus::Failed);
    EXPECT_EQ(notJpeg.reason, "not a JPEG file");
    EXPECT_EQ(batchtest::Bytes(png), pngBytes);
    EXPECT_EQ(batch::AdjustPage((folder / "gone.jpg").string(), {2, 0, 0, 1}).status,
              batch::PageStatus::Failed);
    // No staged file is left beside the pages.
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

struct BatchContrastWindow : BatchContrast {
    FakeBatchHost host;
    std::vector<std::string> pages;
    void SetUp() override {
        BatchContrast::SetUp();
        batchtest::OpenShippedSkin();
        for (int i = 0; i < 3; ++i) {
            const fs::path p = folder / ("image" + std::to_string(10001 + i) + ".jpg");
            MakeTwoToned(p, 100, 180);
            pages.push_back(p.string());
        }
        host.SetPages(pages, 64, 32);
    }
    void TearDown() override {
        uit::RunUntilIdle();
        BatchContrast::TearDown();
    }
    unsigned Run(CHueContrastWindow& window, std::function<void()> action) {
        window.SetThreadCount(2);
        EXPECT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
        return uit::RunModal(window, action, std::chrono::milliseconds(20000));
    }
};

TEST_F(BatchContrastWindow, TheSettingsShowOnThePreviewAndTheRunAdjustsEveryPage) {
    fs::remove(pages[2]); // gone from disk after it was listed
    CHueContrastWindow window(&host);
    const unsigned result = Run(window, [&] {
        ImageControlEx2* image = window.GetPane().GetImageControl();
        ASSERT_NE(image, nullptr);
        ASSERT_FALSE(image->GetPreview().empty());
        // The preview's dark and light halves, away from the edge between them.
        const auto halves = [](const cv::Mat& m) {
            const int w = m.cols / 2;
            return std::pair{cv::mean(m(cv::Rect(0, 0, w - 4, m.rows)))[0],
                             cv::mean(m(cv::Rect(w + 4, 0, m.cols - w - 4, m.rows)))[0]};
        };
        const auto [darkBefore, lightBefore] = halves(image->GetPreview());
        auto click = [&](const char* name) {
            window.GetPaintManagerUI().SendNotify(uit::Find(window, name), ui::DUI_MSGTYPE_CLICK);
        };
        click("sliderBrightR");
        click("sliderContrastR");
        click("sliderContrastR");
        EXPECT_EQ(uit::Find(window, "sliderContrast")->GetText(), "+2");
        EXPECT_EQ(uit::Find(window, "sliderBright")->GetText(), "+1");
        EXPECT_EQ(uit::Find(window, "sliderAcutance")->GetText(), "0");
        EXPECT_EQ(window.GetSettings().lastChanged, 1);
        // The preview shows the levels spread apart; the page file is not changed by it.
        const auto [dark, light] = halves(image->GetPreview());
        EXPECT_LT(dark, darkBefore - 5);
        EXPECT_GT(light, lightBefore + 5);
        EXPECT_NEAR(MeanOf(pages[0], false), 100, 2.0);
        // The next page is shown with the settings in force.
        click("HueContrast_Nextview");
        uit::RunUntilIdle();
        EXPECT_EQ(uit::Find(window, "HueContrast_Picid")->GetText(), "2");
        EXPECT_LT(halves(image->GetPreview()).first, darkBefore - 5);
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/BatchHueContrast.png");
        click("ScanCheckButton");
        EXPECT_FALSE(uit::Find(window, "sliderContrastR")->IsEnabled());
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(window.GetReport().Done(), 2);
    EXPECT_EQ(window.GetReport().Failed(), 1);
    for (int i = 0; i < 2; ++i) {
        // 1.2 times as far from the middle, 140.
        EXPECT_NEAR(MeanOf(pages[static_cast<std::size_t>(i)], false), 92, 2.0) << i;
        EXPECT_NEAR(MeanOf(pages[static_cast<std::size_t>(i)], true), 188, 2.0) << i;
    }
}

TEST_F(BatchContrastWindow, ARunWithNothingChangedWritesNothing) {
    const std::string before = batchtest::Bytes(pages[0]);
    CHueContrastWindow window(&host);
    const unsigned result = Run(window, [&] {
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "sliderBrightR"), ui::DUI_MSGTYPE_CLICK);
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "sliderBrightL"), ui::DUI_MSGTYPE_CLICK);
        // Back at 0 with the stroke weight changed last: the order is set, every step neutral.
        EXPECT_EQ(window.GetSettings().lastChanged, 3);
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "ScanCheckButton"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(window.GetReport().Failed(), 0);
    // A window where nothing was changed: every page counts, no file is written.
    EXPECT_NE(batchtest::Bytes(pages[0]), before); // the first run rewrote it (neutral steps)
    std::vector<std::string> written;
    for (const auto& p : pages)
        written.push_back(batchtest::Bytes(p));
    CHueContrastWindow untouched(&host);
    const unsigned second = Run(untouched, [&] {
        EXPECT_EQ(untouched.GetSettings().lastChanged, 0);
        untouched.GetPaintManagerUI().SendNotify(uit::Find(untouched, "ScanCheckButton"),
                                                 ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(untouched.GetReport().Done(), 0);
    EXPECT_EQ(untouched.GetReport().Unchanged(), 3);
    EXPECT_EQ(untouched.GetReport().Failed(), 0);
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(batchtest::Bytes(pages[i]), written[i]) << i;
}

} // namespace
