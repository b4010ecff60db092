// The main window fits its texts as it opens on a full-HD screen (maximised): empty and with pages,
// with each page tool's bar, the windows of its batch tools and title bar, and the popups of a page.
#include "WindowFit.h"

#include "batch/BatchTools.h"
#include "batch/BlankPageCheckDialog.h"
#include "common/CustomMessages.h"
#include "core/OcrTaskInfo.h"
#include "lists/FilePickers.h"
#include "mainwindow/PageDeleteHost.h"
#include "mainwindow/SkinFrame.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <set>
#include <thread>
#include <utility>

using namespace fittest;

namespace {

class MainWindowFit : public WindowFit {
protected:
    void SetUp() override {
        WindowFit::SetUp();
        // A model that offers every tool and choice.
        savedSeries = std::exchange(g_nSeries, 1);
        savedModel = std::exchange(g_nCurrentModel, 64);
    }
    void TearDown() override {
        SetFolderDialogHook(nullptr);
        batch::BlankTestHook() = nullptr;
        WindowFit::TearDown();
        g_nSeries = savedSeries;
        g_nCurrentModel = savedModel;
    }
    int savedSeries = 0, savedModel = 0;
    // Pages from a folder through the import button, the first one shown.
    void Import(int pages) {
        const fs::path folder = env.root() / ("book-" + language);
        fs::create_directories(folder);
        for (int i = 1; i <= pages; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "image%05d.jpg", i);
            cv::Mat page(800, 600, CV_8UC3, cv::Scalar(235, 240, 245));
            cv::rectangle(page, {40, 40}, {240, 200}, cv::Scalar(40, 40, 40), cv::FILLED);
            cv::imwrite((folder / name).string(), page);
        }
        SetFolderDialogHook(
            [folder](ui::HWND, const std::string&, const std::string&) { return folder.string(); });
        Notify(*window, "AddFile");
        ASSERT_TRUE(uit::RunUntil(
            [&] { return g_bFileListReady == 1 && window->PageListView()->GetCount() == pages; },
            std::chrono::seconds(20)));
        ASSERT_TRUE(uit::RunUntil([&] { return window->PageView()->HasImage(); }));
        uit::RunUntilIdle();
    }
};

} // namespace

TEST_F(MainWindowFit, EmptyAsItOpens) {
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        ASSERT_TRUE(OpenWindow());
        Settle();
        Check(*window, "MainWindowEmpty");
        CloseWindow();
    }
}

TEST_F(MainWindowFit, EveryPageToolsBar) {
    const char* const tools[] = {"t2_rect",        "t2_cut",     "t2_Rotate",        "t2_Parameter",
                                 "t2_NoiseManual", "t2_Formula", "Toolbar_ColorMode"};
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        ASSERT_TRUE(OpenWindow());
        Import(3);
        Settle();
        Check(*window, "MainWindowPages");
        for (const char* tool : tools) {
            Notify(*window, tool);
            Settle();
            Check(*window, std::string("MainWindowTool-") + tool);
            Notify(*window, "t2_arrow");
        }
        CloseWindow();
    }
}

namespace {

// The batch tools' windows over four pages, the first two a book's spread (as the edge clipping
// wants), all checked: each window as its tab opens it, the recognition tools' prompt through their
// tabs. In three parts, which run side by side.
class BatchToolsFit : public MainWindowFit {
protected:
    void OpenWithPages() {
        ASSERT_TRUE(OpenWindow());
        Import(4);
        auto lock = window->Pages().Hold();
        for (int i = 0; i < 2; ++i) {
            window->Pages().Records()[static_cast<std::size_t>(i)].nPagePairIndex = 1;
            window->Pages().Records()[static_cast<std::size_t>(i)].bRight = i;
        }
    }
    void CheckAllPages(bool checked = true) {
        for (int i = 0; i < window->PageListView()->GetCount(); ++i)
            window->PageListView()->GetNodeAt(i)->SetChecked(checked, false);
    }
    void CheckTools(const std::set<std::string>& names) {
        int found = 0;
        for (const BatchToolEntry& tool : BatchToolTable()) {
            if (!names.count(tool.name))
                continue;
            ++found;
            SCOPED_TRACE(tool.name);
            CheckAllPages();
            const std::string label = std::string("Batch-") + tool.name;
            if (const BatchToolFactory* factory = FindBatchToolFactory(tool.name))
                CheckOpened(label, [&] { (*factory)(*window, tool); });
            else
                CheckOpened(label,
                            [&] { ASSERT_TRUE(uit::FindAs<ui::COptionUI>(*window, tool.name)->Activate()); });
            Settle();
        }
        EXPECT_EQ(found, static_cast<int>(names.size()));
    }
};

} // namespace

TEST_F(BatchToolsFit, ThePageTools) {
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        OpenWithPages();
        CheckTools({"batch_modal", "batch_standard", "optBatchEdgeClipping", "batch_procut",
                    "batch_HueContrast", "batch_FillHole", "batch_EraseHandwritten", "batch_flip"});
        CloseWindow();
    }
}

TEST_F(BatchToolsFit, TheOutputTools) {
    // The blank check starts as it opens and closes when its pages are tested, which for these small
    // pages can be before the check of its window has looked: each page takes a while here.
    batch::BlankTestHook() = [](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return 1;
    };
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        OpenWithPages();
        CheckTools({"batch_watermark", "batch_rename", "batch_blankpage", "batch_Print", "batch_Resize",
                    "batch_TIFF", "batch_PNG", "batch_BMP", "pdf_quick"});
        CloseWindow();
    }
}

TEST_F(BatchToolsFit, RecognitionBlankPagesAndDelete) {
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        OpenWithPages();
        CheckTools({"batch_txt", "batch_ocr", "batch_ocr_excel", "pdf_double"});
        // The blank-page check's results, then the batch delete with no page chosen: it starts as it
        // opens, so with pages chosen it may be done and closed before it is looked at; without, it
        // stays and tells the user to choose pages.
        {
            auto lock = window->Pages().Hold();
            g_vecBlankPagePaths = {window->Pages().Records()[1].csDst, window->Pages().Records()[3].csDst};
        }
        CheckOpened("BlankPages",
                    [&] { (*FindBlankPagesWindow())(*window, *MakeMainWindowDeleteHost(*window)); });
        Settle();
        CheckAllPages(false);
        CheckOpened("BatchDelete",
                    [&] { (*FindBatchDeleteWindow())(*window, *MakeMainWindowDeleteHost(*window), false); });
        Settle();
        CloseWindow();
    }
}

TEST_F(MainWindowFit, PageListLooksAndThePopupsOfAPage) {
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        ASSERT_TRUE(OpenWindow());
        Import(3);
        Settle();
        CheckOpened("PageDetails", [&] { Notify(*window, "TreeNode_Details"); });
        // Scanners that also take files ask where inserted pages come from.
        g_nSeries = 6;
        CheckOpened("InsertSource", [&] { Notify(*window, "TreeNode_Insert"); });
        g_nSeries = 1;
        Opened menu;
        menu.skin = "PictureListMenu.xml";
        CheckOpened(
            "PageMenu",
            [&] {
                ui::CControlUI* row = window->PageListView()->GetNodeAt(1);
                ui::TNotifyUI msg;
                msg.sType = ui::DUI_MSGTYPE_MENU;
                msg.pSender = row;
                msg.ptMouse = row->GetPos().Center();
                window->Notify(msg);
            },
            menu);
        Opened display;
        display.skin = "ToolbarDisplayOptions.xml";
        CheckOpened(
            "DisplayPopup", [&] { Notify(*window, "t4_ud"); }, display);
        Opened colours;
        colours.skin = "ToolbarColorMode.xml";
        CheckOpened(
            "ColourModePopup",
            [&] {
                new CSkinFrame(window->GetHWND(), Find("Toolbar_ColorMode"), "ToolbarColorMode.xml", 1,
                               CSkinFrame::kColorModes, &window->Pages());
            },
            colours);
        Notify(*window, "Thumbnail");
        Settle();
        Check(*window, "MainWindowTiles");
        Notify(*window, "Queue");
        CloseWindow();
    }
}

TEST_F(MainWindowFit, TheWindowsOfTheTitleBar) {
    // The report windows, the settings (each page through its choices), help and the task list.
    const char* const buttons[] = {"SignUpload", "ReportQuestion", "SettingBtn1", "btnHelp",
                                   "MainTaskNoneBtn"};
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        ASSERT_TRUE(OpenWindow());
        for (const char* button : buttons) {
            Opened how;
            if (std::string(button) == "SettingBtn1")
                how.skin = "SettingsWindow.xml";
            CheckOpened(
                std::string("TitleBar-") + button, [&] { Notify(*window, button); }, how);
        }
        CloseWindow();
    }
}

TEST_F(MainWindowFit, TheTaskWindowWithRowsOfEachKind) {
    // Rows the recogniser never takes: finished, failed and half-read text tasks, formula tasks.
    auto text = [](std::int32_t state, const char* title, const char* file) {
        OcrTaskInfo t;
        t.ExportType = kOcrDocx;
        t.TaskState = state;
        t.TaskTitle = TranslateText(title);
        t.OutputFileName = file;
        t.LanguageNames = {"English", "Chinese (Simplified)"};
        t.ImageFiles = {"/pages/image00001.jpg", "/pages/image00002.jpg"};
        return t;
    };
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        ASSERT_TRUE(OpenWindow());
        Opened how;
        how.prepare = [&](ui::CWindowWnd& tasks) {
            OcrTaskInfo formula;
            formula.ExportType = kOcrFormula;
            formula.TaskTitle = TranslateText("公式识别") + "1";
            formula.TaskState = kTaskRunning;
            formula.PageResults.resize(3);
            formula.OutputFileName = "formulas.docx";
            for (const OcrTaskInfo& t : {text(kTaskFinished, "Word文档", "A book of many pages.docx"),
                                         text(kTaskFailed, "Word文档", "failed.docx"),
                                         text(kTaskPagesMissed, "双层PDF", "missed.pdf"), formula}) {
                const int index = AppendOcrTask(t);
                tasks.SendMessage(WM_TASK_ITEM_UPDATE, static_cast<ui::WPARAM>(index), 0);
                tasks.SendMessage(WM_TASK_ITEM_PROGRESS, static_cast<ui::WPARAM>(index), 0);
            }
            Settle();
        };
        CheckOpened(
            "TaskRows", [&] { Notify(*window, "MainTaskNoneBtn"); }, how);
        CloseWindow();
        std::lock_guard lock(g_csTasks);
        g_vstuTasks.clear();
    }
}
