// Text and formula recognition in English: the option window, a recognition run with its progress
// lines in the task window until it is done, and both task windows with tasks in every state.
#include "EnglishFixture.h"

#include "common/CustomMessages.h"
#include "core/OcrTaskInfo.h"
#include "formula/FormulaTaskWindow.h"
#include "ocr/MainTaskWindow.h"

using namespace english;

namespace {

struct EnglishRecognition : EnglishMainWindow {
    void SetUp() override {
        EnglishMainWindow::SetUp();
        ClearTasks();
        g_vecLanguageCodes = {"eng", "zho"};
    }
    void TearDown() override {
        EnglishMainWindow::TearDown();
        ClearTasks();
    }
    static void ClearTasks() {
        std::lock_guard lock(g_csTasks);
        for (OcrTaskInfo& t : g_vstuTasks)
            if (t.TaskState == kTaskRunning || t.TaskState == kTaskWaiting)
                t.TaskState = kTaskCancelled;
        g_vstuTasks.clear();
    }
    static int AddTask(std::int32_t type, std::int32_t state, int pages, int done) {
        OcrTaskInfo t;
        t.ExportType = type;
        t.TaskState = state;
        const std::string name =
            "doc" + std::to_string(OcrTaskCount()) + (type == kOcrTxt ? ".txt" : ".docx");
        t.OutputPath = "/tmp/" + name;
        t.OutputFileName = name;
        t.PageResults.resize(static_cast<std::size_t>(pages));
        t.PagesDone = done;
        return AppendOcrTask(t);
    }
};

} // namespace

TEST_F(EnglishRecognition, ARecognitionRunFromItsOptionsToTheFinishedTask) {
    ASSERT_TRUE(OpenWindow());
    Import(2);
    CheckAllPages();
    const fs::path out = env.root() / "pages.txt";
    SetFileDialogHook(
        [&](ui::HWND, const FileDialogRequest&) { return std::vector<std::string>{out.string()}; });
    watch->When("OcrPrompt.xml", [](ui::CWindowWnd& prompt) {
        prompt.GetPaintManager()->SendNotify(uit::Find(prompt, "OcrPromptCheckButton"),
                                             ui::DUI_MSGTYPE_CLICK);
    });
    auto* tab = dynamic_cast<ui::COptionUI*>(Find("batch_txt"));
    ASSERT_NE(tab, nullptr);
    tab->Selected(true);
    ASSERT_EQ(OcrTaskCount(), 1);
    // Read while it recognises, with its progress lines, and once it is over.
    bool sawRunning = false;
    const bool ended = uit::RunUntil(
        [&] {
            const auto task = ReadOcrTask(0);
            if (task->TaskState == kTaskRunning && !sawRunning) {
                sawRunning = true;
                watch->CheckOpenWindows("recognising");
            }
            return task->TaskState != kTaskRunning && task->TaskState != kTaskWaiting;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(ended);
    uit::RunUntilIdle();
    watch->CheckOpenWindows("recognised");
    EXPECT_EQ(ReadOcrTask(0)->TaskState, kTaskFinished);
    watch->ExpectTour("recognition");
    ExpectEnglish();
}

TEST_F(EnglishRecognition, BothTaskWindowsWithFormulaTasksInEveryState) {
    ASSERT_TRUE(OpenWindow());
    ASSERT_NE(window->GetMainTaskWindow(), nullptr);
    window->ShowMainTaskDialog();
    uit::RunUntilIdle();
    // Formula tasks in every state, as the formula window announces them (the recognition rows come
    // from a run, above); a waiting formula task is never taken up by the recogniser.
    for (std::int32_t state : {kTaskFinished, kTaskCancelled, kTaskFailed, kTaskPagesMissed, kTaskWaiting}) {
        const int index = AddTask(kOcrFormula, state, 3, state == kTaskPagesMissed ? 2 : 3);
        window->GetMainTaskWindow()->SendMessage(WM_TASK_ITEM_UPDATE, static_cast<ui::WPARAM>(index), 0);
        window->GetMainTaskWindow()->SendMessage(WM_TASK_ITEM_PROGRESS, static_cast<ui::WPARAM>(index), 0);
    }
    uit::RunUntilIdle();
    watch->Check(*window->GetMainTaskWindow(), "tasks in every state");
    CFormulaTaskWindow formulas("/tmp/page.jpg", "/tmp/new.docx",
                                std::vector<OcrRect>{{0, 0, 10, 10}, {10, 10, 20, 20}}, window->GetHWND());
    g_bNetConnected = 0; // nothing is sent anywhere
    ASSERT_NE(formulas.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr) << formulas.GetSkinError();
    uit::RunUntilIdle();
    watch->Check(formulas, "tasks in every state");
    formulas.DestroyWindow();
    watch->ExpectTour("task windows");
    ExpectEnglish();
}
