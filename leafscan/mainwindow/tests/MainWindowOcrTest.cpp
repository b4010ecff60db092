// The main window's text recognition: the quick command's option window over the shown page, the
// task it hands to the task window, the checked pages through the page-order window, closing without
// a task; and the print and account controls whose windows are not in this build.
#include "MainWindowTestSupport.h"

#include "core/OcrTaskInfo.h"
#include "core/Translation.h"
#include "export/PrintDialog.h"
#include "lists/FilePickers.h"
#include "lists/PdfListWindow.h"
#include "mainwindow/BackgroundTasks.h"
#include "mainwindow/MainWindowOpeners.h"
#include "ocr/MainTaskWindow.h"
#include "ocr/OcrPromptWindowBefore.h"
#include "ui/Combo.h"
#include "ui/TreeView.h"
#include "view/ImageControlEx.h"

#include <opencv2/imgcodecs.hpp>

#include <QTimer>
#include <QWidget>

using namespace mwtest;

namespace {

class MainWindowOcr : public MainWindowFixture {
protected:
    std::vector<std::string> pages;
    // Answers for the file dialog, used up from the front. When it is empty the dialog returns no
    // file.
    std::vector<std::string> saves;
    int prompts = 0;

    void SetUp() override {
        MainWindowFixture::SetUp();
        {
            std::lock_guard lock(g_csTasks);
            g_vstuTasks.clear();
        }
        g_stuTaskTemplate = OcrTaskInfo{};
        g_vecLanguageCodes = {"eng"};
        SetFileDialogHook([this](ui::HWND, const FileDialogRequest&) {
            std::vector<std::string> chosen;
            if (!saves.empty()) {
                chosen.push_back(saves.front());
                saves.erase(saves.begin());
            }
            return chosen;
        });
    }
    void TearDown() override {
        OcrPromptShownHook() = nullptr;
        OcrPageOrderShownHook() = nullptr;
        SetFileDialogHook({});
        MainWindowFixture::TearDown();
        std::lock_guard lock(g_csTasks);
        g_vstuTasks.clear();
    }
    void OpenWithPages() {
        ASSERT_TRUE(OpenWindow());
        const fs::path folder = env.root() / "pages";
        fs::create_directories(folder);
        {
            auto lock = window->Pages().Hold();
            for (int i = 1; i <= 3; ++i) {
                const std::string path = (folder / ("image0000" + std::to_string(i) + ".jpg")).string();
                cv::imwrite(path, cv::Mat(400, 300, CV_8UC3, cv::Scalar(230, 230, 230)));
                ImageItemInfo record;
                record.csDst = path;
                record.nWidth = 300;
                record.nHeight = 400;
                window->Pages().Records().push_back(record);
                pages.push_back(path);
            }
            window->Pages().SetSelection(0);
        }
        window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
        ASSERT_TRUE(
            uit::RunUntil([this] { return window->CurrentIndex() == 0 && window->PageView()->HasImage(); }));
        uit::RunUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    // Answers the option window from inside its loop.
    void AnswerPrompt(std::function<void(COcrPromptWindowBefore&)> answer) {
        OcrPromptShownHook() = [this, answer](COcrPromptWindowBefore& prompt) {
            ++prompts;
            QTimer::singleShot(0, prompt.GetWidget(), [&prompt, answer] {
                uit::RunUntilIdle();
                answer(prompt);
            });
        };
    }
    static void Press(COcrPromptWindowBefore& w, const char* name) {
        w.GetPaintManagerUI().SendNotify(uit::Find(w, name), ui::DUI_MSGTYPE_CLICK);
    }
};

// The whole path of the quick command: the click opens the option window, its confirmation asks
// for a file name, and one task for the shown page is queued and the task window appears.
TEST_F(MainWindowOcr, QuickRecognitionOfTheShownPage) {
    OpenWithPages();
    ASSERT_NE(window->GetMainTaskWindow(), nullptr);
    saves = {(env.root() / "quick.pdf").string()};
    int offered = 0;
    AnswerPrompt([&](COcrPromptWindowBefore& w) {
        // Counts only the visible entries, since the combo may hold formats that are hidden for
        // this command.
        auto* combo = static_cast<ui::CComboUI*>(uit::Find(w, "Combo_OCR")->GetInterface("Combo"));
        for (int i = 0; i < combo->GetCount(); ++i)
            offered += combo->GetItemAt(i)->IsVisible() ? 1 : 0;
        // A single page has no order to choose.
        EXPECT_FALSE(uit::Find(w, "SortCheckBox")->IsVisible());
        Press(w, "OcrPromptCheckButton");
    });
    // The runner stays out until the task is checked and cancelled.
    std::unique_lock hold(g_csOcrRunner);
    window->GetPaintManagerUI().SendNotify(Find("QuickOcr"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(offered, 8);
    ASSERT_EQ(OcrTaskCount(), 1);
    const auto task = ReadOcrTask(0);
    EXPECT_EQ(task->ImageFiles, std::vector<std::string>{pages[0]});
    EXPECT_TRUE(task->bSinglePage);
    EXPECT_EQ(task->ExportType, kOcrPdf);
    EXPECT_EQ(task->LanguageNames, std::vector<std::string>{"English"});
    EXPECT_EQ(task->OutputPath, (env.root() / "quick.pdf").string());
    EXPECT_TRUE(window->GetMainTaskWindow()->IsVisible());
    // The task must be cancelled before the lock is released, or the runner could take it up and
    // start a real recognition.
    WriteOcrTaskState(0, kTaskCancelled);
    hold.unlock();
    // The exit question counts the waiting task no more.
    EXPECT_FALSE(window->IsPathInOcrTask(pages[0]));
}

TEST_F(MainWindowOcr, CheckedPagesInTheOrderOfThePageOrderWindow) {
    OpenWithPages();
    window->PageListView()->GetNodeAt(0)->SetChecked(true, false);
    window->PageListView()->GetNodeAt(2)->SetChecked(true, false);
    saves = {(env.root() / "two.docx").string()};
    int orders = 0;
    OcrPageOrderShownHook() = [&](CPdfListWindow& order) {
        ++orders;
        QTimer::singleShot(0, order.GetWidget(), [&order] {
            ASSERT_TRUE(uit::RunUntil([&] { return order.IsReady(); }, std::chrono::seconds(10)));
            order.MoveItem(1, 0);
            order.GetPaintManager()->SendNotify(uit::Find(order, "ScanCheckButton"), ui::DUI_MSGTYPE_CLICK);
        });
    };
    g_stuTaskTemplate.ExportType = kOcrDocx;
    std::unique_lock hold(g_csOcrRunner);
    window->StartOcrTask(11909, 16834, 0, 1);
    uit::RunUntilIdle();
    EXPECT_EQ(orders, 1);
    ASSERT_EQ(OcrTaskCount(), 1);
    const auto task = ReadOcrTask(0);
    EXPECT_EQ(task->ImageFiles, (std::vector<std::string>{pages[2], pages[0]}));
    EXPECT_FALSE(task->bSinglePage);
    EXPECT_EQ(task->PaperWidth, 11909);
    EXPECT_EQ(task->PaperHeight, 16834);
    EXPECT_EQ(task->TaskTitle, "Word识别1");
    // While it waits, its pages are in a task.
    EXPECT_TRUE(window->IsPathInOcrTask(pages[2]));
    WriteOcrTaskState(0, kTaskCancelled);
    hold.unlock();
}

TEST_F(MainWindowOcr, TheScannerMenuToolsOfferTheirFormatsForTheCheckedPages) {
    OpenWithPages();
    struct Row {
        const char* tool;
        std::vector<std::int32_t> types;
    };
    const Row rows[] = {{"batch_txt", {kOcrTxt}},
                        {"batch_ocr", {kOcrDocx, kOcrDoc}},
                        {"batch_ocr_excel", {kOcrXlsx, kOcrXls}},
                        {"pdf_double", {kOcrPdf, kOcrPdfA1a, kOcrPdfA1b}}};
    // Without a checked page the tools only say so.
    AnswerPrompt([](COcrPromptWindowBefore& w) { Press(w, "closebtn"); });
    boxes.clear();
    uit::Click(*window, "batch_txt");
    uit::RunUntilIdle();
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(boxes.size(), 1u);

    window->PageListView()->GetNodeAt(0)->SetChecked(true, false);
    window->PageListView()->GetNodeAt(2)->SetChecked(true, false);
    for (const Row& row : rows) {
        std::vector<std::int32_t> offered;
        int shown = 0, single = -1;
        bool typeRow = false;
        AnswerPrompt([&](COcrPromptWindowBefore& w) {
            offered = w.OfferedTypes();
            typeRow = uit::Find(w, "varExprotFileType")->IsVisible();
            auto* combo = static_cast<ui::CComboUI*>(uit::Find(w, "Combo_OCR")->GetInterface("Combo"));
            for (int i = 0; i < combo->GetCount(); ++i)
                shown += combo->GetItemAt(i)->IsVisible() ? 1 : 0;
            // The checked pages may be put in order first.
            single = uit::Find(w, "SortCheckBox")->IsVisible() ? 0 : 1;
            Press(w, "closebtn");
        });
        const int before = prompts;
        uit::Click(*window, row.tool);
        uit::RunUntilIdle();
        EXPECT_EQ(prompts, before + 1) << row.tool;
        EXPECT_EQ(offered, row.types) << row.tool;
        // A single format needs no choice.
        EXPECT_EQ(typeRow, row.types.size() > 1) << row.tool;
        if (typeRow) {
            EXPECT_EQ(shown, static_cast<int>(row.types.size())) << row.tool;
        }
        EXPECT_EQ(single, 0) << row.tool;
        EXPECT_EQ(Count(std::string("]Not in this build: batch window ") + row.tool), 0) << row.tool;
    }
    EXPECT_EQ(OcrTaskCount(), 0);

    // Confirmed, the task takes the checked pages.
    saves = {(env.root() / "pages.txt").string()};
    AnswerPrompt([](COcrPromptWindowBefore& w) { Press(w, "OcrPromptCheckButton"); });
    std::unique_lock hold(g_csOcrRunner);
    uit::Click(*window, "batch_txt");
    uit::RunUntilIdle();
    ASSERT_EQ(OcrTaskCount(), 1);
    const auto task = ReadOcrTask(0);
    EXPECT_EQ(task->ImageFiles, (std::vector<std::string>{pages[0], pages[2]}));
    EXPECT_FALSE(task->bSinglePage);
    EXPECT_EQ(task->ExportType, kOcrTxt);
    WriteOcrTaskState(0, kTaskCancelled);
    hold.unlock();
}

TEST_F(MainWindowOcr, ClosingThePromptStartsNothing) {
    OpenWithPages();
    AnswerPrompt([](COcrPromptWindowBefore& w) { Press(w, "closebtn"); });
    window->ShowOcrPrompt({kOcrTxt}, 0);
    uit::RunUntilIdle();
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(OcrTaskCount(), 0);
    EXPECT_FALSE(window->GetMainTaskWindow()->IsVisible());
    // No page: no window at all.
    {
        auto lock = window->Pages().Hold();
        window->Pages().Records().clear();
        window->Pages().SetSelection(-1);
    }
    window->ShowOcrPrompt({kOcrTxt}, 0);
    EXPECT_EQ(prompts, 1);
}

TEST_F(MainWindowOcr, PrintAndAccountControlsWithoutTheirWindows) {
    // A build without the printing dialog hides "Printer" and says so when it is clicked anyway.
    // The program's start-up gives "Printer" the printing dialog.
    const auto printingDialog = MainWindowOpenerSet().printingDialog;
    const auto* opener = printingDialog.target<decltype(&OpenPrintingDialog)>();
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(*opener, &OpenPrintingDialog);
    MainWindowOpenerSet().printingDialog = nullptr;
    ASSERT_TRUE(OpenWindow());
    EXPECT_FALSE(Find("Printer")->IsVisible());
    window->GetPaintManagerUI().SendNotify(Find("Printer"), ui::DUI_MSGTYPE_CLICK);
    MainWindowOpenerSet().printingDialog = printingDialog;
    EXPECT_EQ(Count("]Not in this build: Printer\n"), 1);
    g_ConfigIni.WriteString("UserInfo", "IsLogin", "true");
    window->ShowUserAccountMenu("UserQuit");
    EXPECT_EQ(g_ConfigIni.ReadString("UserInfo", "IsLogin", ""), "false");
    // The menu names the web window's pages (the window itself is tested under a display, with the
    // web engine: leafscan/mainwindow/tests/web).
    std::vector<int> kinds;
    MainWindowOpenerSet().formulaWebWindow = [&](MainWindow&, int kind) { kinds.push_back(kind); };
    for (const char* name : {"UserLogin", "UserRegistration", "UserCenter", "UserName", "Other"})
        window->ShowUserAccountMenu(name);
    MainWindowOpenerSet().formulaWebWindow = nullptr;
    EXPECT_EQ(kinds, (std::vector<int>{1, 2, 3, 3}));
    // The task window flies into its button and hides.
    window->ShowTaskWindow();
    ASSERT_TRUE(window->GetMainTaskWindow()->IsVisible());
    window->GetMainTaskWindow()->GetPaintManagerUI().SendNotify(
        uit::Find(*window->GetMainTaskWindow(), "closebtn"), ui::DUI_MSGTYPE_CLICK);
    EXPECT_TRUE(
        uit::RunUntil([&] { return !window->GetMainTaskWindow()->IsVisible(); }, std::chrono::seconds(5)));
}

TEST_F(MainWindowOcr, TheMainWindowReadsTheProgramsTaskList) {
    OcrTaskInfo running;
    running.TaskState = kTaskRunning;
    running.ImageFiles = {"/pages/1.jpg", "/pages/2.jpg"};
    OcrTaskInfo failed;
    failed.TaskState = kTaskFailed;
    failed.ImageFiles = {"/pages/3.jpg"};
    AppendOcrTask(running);
    AppendOcrTask(failed);
    // The test program made the same start-up registrations as the program.
    const std::vector<OcrTaskState> seen = GetOcrTaskStates();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].state, kTaskRunning);
    EXPECT_EQ(seen[0].paths, running.ImageFiles);
    EXPECT_EQ(seen[1].state, kTaskFailed);
    EXPECT_TRUE(WriteOcrTaskState(0, kTaskFinished));
    EXPECT_EQ(GetOcrTaskStates()[0].state, kTaskFinished);
}

} // namespace
