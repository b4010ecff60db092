// The batch watermark window against a fake host: presets and the saved choice, page turns and the
// typed page number, the preset pictures by language, the preview drawn with the watermark, and a run.
#include "export/WatermarkWindow.h"
#include "batch/tests/BatchWindowTestBase.h"

#include "UiTestHarness.h"
#include "batch/BatchTools.h"
#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/Startup.h"
#include "export/WatermarkSetWindow.h"
#include "export/WatermarkSettings.h"
#include "lists/FilePickers.h"
#include "ui/Combo.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <opencv2/imgcodecs.hpp>

#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;
using batchtest::Save;
using batchtest::Send;

// Each test starts from the same set-up: its own home folder, its own settings location and three
// numbered pages. Run opens the window and plays a test's steps inside its modal loop, so values
// needed after the window has gone are copied out through the lambda's captures.
struct WatermarkWindowTest : BatchWindowTestBase {
    void SetUp() override {
        OpenWindowHome();
        ASSERT_NO_FATAL_FAILURE(CopyConfigIni());
        // The page count matters below: the label （1/3）, the wrap from page 0 to page 2 and the
        // clamp of a typed 9 to 3 all rest on three pages.
        MakeNumberedPages({{800, 1000}, {800, 1000}, {800, 1000}});
        // The settings file goes into this test's own user data folder.
        UseHomeKnownFolders();
        // Checked before a test body runs, because the tests write to this path: a settings file
        // outside the test's home would be shared with other runs.
        ASSERT_EQ(fs::path(WatermarkSettingsPath()).parent_path().parent_path(), home.root() / "appdata");
    }
    // Returns the modal result, which the run tests compare with 1. A window that fails to open is
    // recorded as a failure and gives 0. ADD_FAILURE is used because gtest's ASSERT macros need a
    // function that returns void.
    unsigned Run(CWatermarkWindow& window, std::function<void()> action) {
        window.SetThreadCount(1);
        if (window.Create(nullptr, "水印", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr) {
            ADD_FAILURE() << "the window did not open";
            return 0;
        }
        return uit::RunModal(window, action);
    }
    // A preset counts as selected only when both of its options are, for example Watermark3_1 and
    // Watermark3_2 for preset 3. A click on one half must therefore also switch the other.
    static bool Selected(CWatermarkWindow& window, int preset) {
        return uit::FindAs<ui::COptionUI>(window, "Watermark" + std::to_string(preset) + "_1")
                   ->IsSelected() &&
               uit::FindAs<ui::COptionUI>(window, "Watermark" + std::to_string(preset) + "_2")->IsSelected();
    }
};

TEST_F(WatermarkWindowTest, PresetsPagesAndPreview) {
    CWatermarkWindow window(&host);
    Run(window, [&] {
        Save(window, "watermark-window.png");
        EXPECT_EQ(window.GetChosenPreset(), 1);
        EXPECT_TRUE(Selected(window, 1));
        EXPECT_EQ(window.GetTemplate().text, QString("机密"));
        EXPECT_EQ(window.GetTemplate().format, 45);
        EXPECT_EQ(uit::Find(window, "txt_info")->GetText(), "（1/3）");
        // The preview holds the scaled page with the watermark on it: not a plain copy of the page.
        const QImage shown = window.PreviewPicture();
        ASSERT_FALSE(shown.isNull());
        const double scale = window.GetPreviewScale();
        // The expected width is cut to a whole number, not rounded: a scale of 0.3337 gives 266.96
        // and so 266.
        EXPECT_EQ(shown.width(), static_cast<int>(800 * scale));
        // The click alone has to select both halves, release preset 1, load the template and write
        // the choice to the settings file. WatermarkOK is not pressed here.
        Send(window, "Watermark3_2", "click");
        EXPECT_TRUE(Selected(window, 3));
        EXPECT_FALSE(Selected(window, 1));
        EXPECT_EQ(window.GetTemplate().text, QString("副本"));
        EXPECT_EQ(window.GetTemplate().format, 0);
        EXPECT_EQ(ReadSelectedModel(WatermarkSettingsPath()), 3);
        EXPECT_NE(window.PreviewPicture(), shown); // another text drawn
        Save(window, "watermark-window-preset3.png");
        // Page turns wrap, a typed number is clamped.
        Send(window, "Watermark_Preview", "click");
        // Page indexes count from 0 and the window starts on page 0, so one step back lands on 2
        // and the next step forward returns to 0.
        EXPECT_EQ(window.GetCurrentPage(), 2);
        Send(window, "Watermark_Nextview", "click");
        EXPECT_EQ(window.GetCurrentPage(), 0);
        struct Case {
            const char* typed;
            const char* shown;
            int page;
        } cases[] = {{"0", "1", 0}, {"9", "3", 2}, {"2", "2", 1}};
        // Typed numbers count from 1 while page indexes count from 0: "9" becomes "3", index 2.
        // The number is taken over on killfocus. For "0" the window is already on page 0, so it is
        // the corrected text that shows the clamp.
        for (const Case& c : cases) {
            uit::Find(window, "Watermark_Picid")->SetText(c.typed);
            Send(window, "Watermark_Picid", "killfocus");
            EXPECT_EQ(uit::Find(window, "Watermark_Picid")->GetText(), c.shown);
            EXPECT_EQ(window.GetCurrentPage(), c.page);
        }
        Send(window, "closebtn", "click");
    });
}

TEST_F(WatermarkWindowTest, SavedModelNineOpensTheCustomTemplate) {
    {
        // The two transparency values differ on purpose. The window must report 40, which proves
        // that a text template takes textTransparency and not the 50 stored in the template.
        WatermarkCustomSettings values;
        values.tpl.type = 1;
        values.tpl.text = "CUSTOM";
        values.tpl.font = "DejaVu Sans";
        values.tpl.size = 60;
        values.tpl.transparency = 50;
        values.textTransparency = 40;
        std::string error;
        ASSERT_TRUE(SaveWatermarkSettings(WatermarkSettingsPath(), values, error)) << error;
        // The saved file is read back and only selectedModel is changed, so the custom template
        // written above stays in it. The temporary stream closes at the end of its statement, and
        // the file is complete before the window is built.
        Json::Value root;
        ASSERT_TRUE(ReadSettingsRoot(WatermarkSettingsPath(), root));
        root["selectedModel"] = 9;
        std::ofstream(WatermarkSettingsPath(), std::ios::binary) << SerializeSettingsRoot(root);
    }
    CWatermarkWindow window(&host);
    Run(window, [&] {
        // A stored 9 shows up as preset 7, the custom one, with both of its options selected.
        EXPECT_EQ(window.GetChosenPreset(), 7);
        EXPECT_TRUE(Selected(window, 7));
        EXPECT_EQ(window.GetTemplate().text, QString("CUSTOM"));
        EXPECT_EQ(window.GetTemplate().transparency, 40);
        Send(window, "closebtn", "click");
    });
}

TEST_F(WatermarkWindowTest, PresetPicturesFollowTheLanguage) {
    // Only zho has no suffix and zho_nan has its own. Japanese shares the _EN pictures with
    // English.
    struct Case {
        const char* language;
        const char* suffix;
    } cases[] = {{"zho", ""}, {"zho_nan", "_TW"}, {"jpn", "_EN"}, {"eng", "_EN"}};
    for (const Case& c : cases)
        EXPECT_EQ(CWatermarkWindow::PresetImageSuffix(c.language), c.suffix) << c.language;
    // The flag picks Select or NotSelect, then come the preset number and the suffix. The 128 x
    // 150 rectangles match the picture size that the skin test below checks.
    EXPECT_EQ(CWatermarkWindow::PresetImage(3, true, "_TW"),
              "file='../WatermarkSelect3_TW.png' source='0,0,128,150' dest='0,0,128,150'");
    EXPECT_EQ(CWatermarkWindow::PresetImage(1, false, "_EN"),
              "file='../WatermarkNotSelect1_EN.png' source='0,0,128,150' dest='0,0,128,150'");
}

TEST_F(WatermarkWindowTest, OnePageRunAndRegistration) {
    host.SetPages({pages[0]});
    // Read before the run, because the run writes its result over the same page file.
    const std::string before = batchtest::Bytes(pages[0]);
    CWatermarkWindow window(&host);
    std::string status;
    const unsigned result = Run(window, [&] {
        Send(window, "WatermarkOK", "click");
        // The click only starts the work. Events are pumped until IsRunning turns false, for 20
        // seconds at most, and the status is read while the window's controls still exist.
        uit::RunUntil([&] { return !window.IsRunning(); }, std::chrono::seconds(20));
        status = uit::Find(window, "Status")->GetText();
        Save(window, "watermark-window-done.png");
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(status, "正在添加水印   1/1");
    EXPECT_EQ(window.GetReport().Done(), 1);
    EXPECT_NE(batchtest::Bytes(pages[0]), before);
    // The width is still 800, so the mark was drawn on the page at full size and not on the scaled
    // preview.
    const cv::Mat page = cv::imread(pages[0]);
    EXPECT_EQ(page.cols, 800);
    RegisterWatermarkTool();
    EXPECT_NE(FindBatchToolFactory("batch_watermark"), nullptr);
}

TEST_F(WatermarkWindowTest, TheSkinShipsEveryPresetPictureAndTheLanguagePicksThem) {
    const fs::path skin = fs::path(LEAFSCAN_STAGE_DIR) / "share/leafscan/skin";
    // Three suffixes, six presets and two looks make 36 pictures. The custom preset 7 is not among
    // them. For a file that can't be read, imread gives an empty matrix, so the size check fails
    // and prints the path.
    for (const char* suffix : {"", "_EN", "_TW"})
        for (int preset = 1; preset <= 6; ++preset)
            for (const char* look : {"NotSelect", "Select"}) {
                const fs::path file =
                    skin / ("Watermark" + std::string(look) + std::to_string(preset) + suffix + ".png");
                EXPECT_EQ(cv::imread(file.string(), cv::IMREAD_UNCHANGED).size(), cv::Size(128, 150)) << file;
            }
    // The language is a global, so it is kept here and put back at the end; otherwise later tests
    // would run in the last language of the list.
    const std::string language = g_strLanguage;
    struct Case {
        const char* language;
        const char* normal;
    } cases[] = {{"zho_nan", "WatermarkNotSelect2_TW.png"},
                 {"jpn", "WatermarkNotSelect2_EN.png"},
                 {"zho", "WatermarkNotSelect2.png"}};
    for (const Case& c : cases) {
        g_strLanguage = c.language;
        CWatermarkWindow window(&host);
        Run(window, [&] {
            const std::string image = uit::FindAs<ui::COptionUI>(window, "Watermark2_1")->GetNormalImage();
            // The search includes the ending, so "WatermarkNotSelect2.png" does not match a name
            // with _TW or _EN after the 2.
            EXPECT_NE(image.find(c.normal), std::string::npos) << c.language << ": " << image;
            Send(window, "closebtn", "click");
        });
    }
    g_strLanguage = language;
}

TEST_F(WatermarkWindowTest, TheCustomTemplateIsEditedInTheEditor) {
    host.SetPages({pages[0]});
    const std::string mark = (home.root() / "mark.png").string();
    // cv::Mat takes rows before columns, so the picture is 400 wide and 200 high. Colours are in
    // blue, green, red order, which makes it red.
    cv::imwrite(mark, cv::Mat(200, 400, CV_8UC3, cv::Scalar(0, 0, 230)));
    SetFileDialogHook([&](ui::HWND, const FileDialogRequest&) { return std::vector<std::string>{mark}; });
    bool cancel = false;
    int opened = 0;
    CWatermarkWindow::EditorHook() = [&](CWatermarkSetWindow& editor) {
        ++opened;
        // The steps are queued, not run at once, so that they play when the editor's event loop is
        // turning. The cancel flag is captured by reference and read at that moment, which lets
        // one hook serve both openings.
        QTimer::singleShot(0, editor.GetWidget(), [&editor, &cancel] {
            uit::RunUntilIdle();
            auto send = [&](const char* name, const char* type) {
                editor.GetPaintManagerUI().SendNotify(uit::Find(editor, name), type);
                uit::RunUntilIdle();
            };
            if (cancel)
                return send("WatermarkCancelButton", "click");
            send("Watermark_Pic2", "click");
            send("Watermark_SelectPic", "click");
            // The value is typed and then confirmed with killfocus, as with the page number in the
            // main window.
            uit::Find(editor, "Edit_PicTrans")->SetText("0");
            send("Edit_PicTrans", "killfocus");
            uit::FindAs<ui::CComboUI>(editor, "Combo_Pic_AlignHor")->SelectItem(9);
            uit::RunUntilIdle();
            // The page (800 x 1000) is shown at half size: the box 200 x 100, moved to the top left.
            editor.GetPreview()->m_rcPicture.left = 20;
            editor.GetPreview()->m_rcPicture.top = 50;
            send("WatermarkOKButton", "click");
        });
    };
    CWatermarkWindow window(&host);
    const unsigned result = Run(window, [&] {
        Send(window, "Watermark7_1", "click");
        // The editor has opened, played its steps and closed by the time the click returns, so its
        // result can be checked right away.
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(window.GetChosenPreset(), 7);
        EXPECT_TRUE(Selected(window, 7));
        EXPECT_EQ(ReadSelectedModel(WatermarkSettingsPath()), 7);
        EXPECT_EQ(window.GetTemplate().type, 0);
        EXPECT_EQ(window.GetTemplate().picturePath, QString::fromStdString(mark));
        EXPECT_EQ(window.GetTemplate().pictureAlign, 9);
        EXPECT_EQ(window.GetTemplate().transparency, 0);
        // The placement is kept as shares of the page: 20/400 = 0.05, 50/500 = 0.1, 200/400 = 0.5
        // and 100/500 = 0.2. Shares fit the editor, this preview and the full page alike, whatever
        // their sizes.
        const cv::Rect2f f = window.GetPlacementFractions();
        EXPECT_FLOAT_EQ(f.x, 20.0F / 400);
        EXPECT_FLOAT_EQ(f.y, 50.0F / 500);
        EXPECT_FLOAT_EQ(f.width, 200.0F / 400);
        EXPECT_FLOAT_EQ(f.height, 100.0F / 500);
        // The same share of this window's preview.
        const int shownW = window.PreviewPicture().width();
        const int shownH = window.PreviewPicture().height();
        // Each edge is cut to a whole pixel on its own. A preview 300 wide would give a left edge
        // of 15 and a width of 150.
        EXPECT_EQ(window.GetPreviewBox(),
                  cv::Rect(static_cast<int>(shownW * f.x), static_cast<int>(shownH * f.y),
                           static_cast<int>(shownW * f.width), static_cast<int>(shownH * f.height)));
        Save(window, "watermark-window-custom.png");
        // Cancelling the editor keeps the batch template.
        cancel = true;
        // A copy taken before the second opening, so that a change made by the cancelled editor
        // would show in the comparison.
        const WatermarkTemplate kept = window.GetTemplate();
        Send(window, "Watermark7_2", "click");
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(window.GetTemplate(), kept);
        Send(window, "WatermarkOK", "click");
        uit::RunUntil([&] { return !window.IsRunning(); }, std::chrono::seconds(20));
    });
    // Both hooks outlive this test but hold references to its local variables, so they are cleared
    // before those go out of scope.
    CWatermarkWindow::EditorHook() = nullptr;
    SetFileDialogHook(nullptr);
    EXPECT_EQ(result, 1u);
    // The page carries the picture where the editor put it: 40, 100, 400 x 200 page pixels.
    const cv::Mat page = cv::imread(pages[0]);
    // at takes row before column, so this is x 240, y 200: the centre of the box that spans x 40
    // to 440 and y 100 to 300. The limits leave room for small colour changes.
    const cv::Vec3b inside = page.at<cv::Vec3b>(200, 240);
    EXPECT_GT(inside[2], 180);
    EXPECT_LT(inside[0], 70);
    // One point lies 10 pixels beyond each edge: left, top, right and bottom. Unlike the call
    // above, a cv::Point gives x first.
    for (const cv::Point outside :
         {cv::Point(30, 200), cv::Point(240, 90), cv::Point(450, 200), cv::Point(240, 310)}) {
        const cv::Vec3b v = page.at<cv::Vec3b>(outside);
        EXPECT_FALSE(v[2] > 180 && v[0] < 70) << outside;
    }
}

} // namespace
