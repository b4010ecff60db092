// The background-task window over the scripted engine: tasks taken in list order past a formula task,
// titles, the task-state messages to the main window, links bound to their own task, the cancel,
// cancel-all, delete and failed looks, and the save dialog's overwrite question.
#include "OcrWindowTestSupport.h"

#include "ocr/MainTaskWindow.h"
#include "ocr/OcrLanguageTable.h"
#include "ocr/OcrResultOpener.h"
#include "ocr/testing/FakeEngine.h"

#include "common/CustomMessages.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/WindowImplBase.h"

#include <QImage>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

using namespace ocrwin;
using ocr::testing::FakeEngine;
using ocr::testing::FakePage;

namespace {

// Stands in for the main window: records the task-state messages.
class Owner : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "OcrOwner"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(
            builder.CreateFromString(R"(<Window size="100,100"><Control/></Window>)", this, &m_pm));
        return 0;
    }
    // Keeps only the wParam of WM_MAIN_TASK_STATE and still passes that message, like the others,
    // on to the base class, so recording changes nothing in how the window behaves.
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        if (msg == WM_MAIN_TASK_STATE)
            states.push_back(static_cast<int>(w));
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
    // Values in order of arrival. The first test counts a 1 for each task added through AddOcrTask
    // and expects a 2 as the last entry once the queue has run dry.
    std::vector<int> states;
};

// Joins a hidden owner window, a hidden task window and a scripted engine. A test fills pages,
// models and the save names first, adds tasks, then compares three views of them: the task record,
// the row's controls and the files on disk. The record can change before the row does, so each
// view needs its own wait.
class TaskWindow : public WindowFixture {
protected:
    fs::path folder;
    std::map<std::string, FakePage> pages;
    std::set<std::string> models{"eng", "deu"};
    Owner owner;
    std::unique_ptr<CMainTaskWindow> window;
    // Guards opened, which the opener step fills. A test takes it when it reads the list.
    std::mutex openedLock;
    std::vector<std::string> opened;

    void SetUp() override {
        WindowFixture::SetUp();
        // The option window fills the work table the driver maps the names through.
        FillOcrLanguageWorkTable("eng");
        folder = env.root() / "pages";
        fs::create_directories(folder);
        // Writes 1.jpg to 3.jpg as plain white pages. What the engine reports for a page is
        // scripted by file name in pages, and Task() lists the first two images.
        for (int i = 1; i <= 3; ++i) {
            QImage page(120, 160, QImage::Format_RGB32);
            page.fill(Qt::white);
            page.save(QString::fromStdString((folder / (std::to_string(i) + ".jpg")).string()), "JPEG");
        }
        ASSERT_NE(owner.Create(nullptr, "owner", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0), nullptr);
        // Each call builds a new engine from pages and models as they are at that moment, so a
        // test has to script both before it adds the task that needs them. The lambda holds this,
        // which is why TearDown destroys the window while the fixture is still whole.
        window = std::make_unique<CMainTaskWindow>("MainTaskDialog.xml", owner.GetHWND(), [this] {
            auto engine = std::make_unique<FakeEngine>();
            for (const auto& [name, page] : pages)
                engine->SetPage(name, page);
            engine->SetModels(models);
            return engine;
        });
        window->SetCores(1);
        // Created without WS_VISIBLE, so a later IsVisible() tells whether adding a task brought
        // the window up or a declined one left it hidden.
        ASSERT_NE(window->Create(nullptr, "后台任务", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100),
                  nullptr)
            << window->GetSkinError();
        // The first step records the path and reports success instead of opening the document; the
        // other two steps stay empty.
        SetResultOpenerSteps({[this](const std::string& path) {
                                  std::lock_guard lock(openedLock);
                                  opened.push_back(path);
                                  return true;
                              },
                              {},
                              {}});
    }
    // The order matters. The window goes first because it was given the owner's handle. The
    // openers are waited for before their steps are replaced, since a pending one may still call
    // the lambda that writes to this fixture.
    void TearDown() override {
        window.reset();
        owner.DestroyWindow();
        WaitForResultOpeners();
        SetResultOpenerSteps({});
        WindowFixture::TearDown();
    }
    // Builds a record with the first two pages and leaves the output path out; that comes from the
    // save dialog inside AddOcrTask. Languages are given by display name, so "Japanese" asks for a
    // model that is not in the default models set.
    OcrTaskInfo Task(std::int32_t type, bool single = false,
                     std::vector<std::string> languages = {"English"}) {
        OcrTaskInfo t;
        t.ExportType = type;
        t.bSinglePage = single;
        t.LanguageNames = std::move(languages);
        for (int i = 1; i <= 2; ++i)
            t.ImageFiles.push_back((folder / (std::to_string(i) + ".jpg")).string());
        return t;
    }
    // Creates the folder on each call, even inside an expectation, but not the file. An exists()
    // check on the result therefore speaks for the output file alone.
    std::string Out(const std::string& sub, const std::string& name) {
        fs::create_directories(env.root() / sub);
        return (env.root() / sub / name).string();
    }
    // ReadOcrTaskState gives an optional, and an empty one equals no state, so an index without a
    // task makes this wait out its 20 seconds and return false.
    bool WaitForState(int index, int state) {
        return uit::RunUntil([&] { return ReadOcrTaskState(index) == state; }, std::chrono::seconds(20));
    }
    // The index is the task's place in the list, counting formula tasks too. EXPECT is used
    // because the ASSERT macros of GoogleTest only work in functions that return void.
    const CMainTaskWindow::TaskItem& Item(int index) {
        const auto* item = window->ItemOf(index);
        EXPECT_NE(item, nullptr) << index;
        return *item;
    }
    // Sends the click notification straight to the paint manager, without a mouse position, then
    // lets the events drain so that the caller can check the result at once.
    void Press(ui::CControlUI* control) {
        window->GetPaintManagerUI().SendNotify(control, ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
};

TEST_F(TaskWindow, TasksInListOrderTitlesAndLinksBoundToTheirTask) {
    // AddOcrTask takes one name per call, and the formula task takes none as it is appended
    // directly. Row 3 is thus the third AddOcrTask call and owns c/same.pdf, while row 0 owns
    // a/same.pdf.
    saves = {Out("a", "same.pdf"), Out("b", "other.pdf"), Out("c", "same.pdf"), Out("d", "quick.pdf")};
    {
        // The runner waits until every task is in the list, so the order is the list's.
        std::lock_guard hold(g_csOcrRunner);
        ASSERT_EQ(window->AddOcrTask(Task(kOcrPdf)), 1);
        OcrTaskInfo formula;
        formula.ExportType = kOcrFormula;
        formula.TaskTitle = "formula";
        // Appending the record does not involve the window, so the message below is what makes it
        // show a row for index 1.
        const int formulaIndex = AppendOcrTask(formula);
        window->SendMessage(WM_TASK_ITEM_UPDATE, static_cast<ui::WPARAM>(formulaIndex), 0);
        ASSERT_EQ(window->AddOcrTask(Task(kOcrPdf)), 1);
        ASSERT_EQ(window->AddOcrTask(Task(kOcrPdf)), 1);
        ASSERT_EQ(window->AddOcrTask(Task(kOcrPdf, true)), 1);
        EXPECT_TRUE(window->IsVisible());
        EXPECT_EQ(Item(0).status->GetText(), "等待处理");
        EXPECT_EQ(Item(1).status->GetText(), "等待处理"); // the formula row: "labWait"
        EXPECT_FALSE(Item(0).link->IsEnabled());
        Shot(*window, "MainTaskWaiting");
    }
    for (int i : {0, 2, 3, 4})
        ASSERT_TRUE(WaitForState(i, kTaskFinished)) << i << " state " << ReadOcrTaskState(i).value_or(-9);
    // WaitForState looks at the record only. The link is enabled when the window has handled the
    // change, so it gets a wait of its own.
    ASSERT_TRUE(uit::RunUntil([&] { return Item(4).link->IsEnabled(); }, std::chrono::seconds(5)));
    EXPECT_EQ(ReadOcrTaskState(1), kTaskWaiting); // the formula task is never taken
    std::vector<std::string> titles;
    for (int i : {0, 2, 3, 4})
        titles.push_back(ReadOcrTask(i)->TaskTitle);
    // One number runs across the types, so the quick task is 4 and not 1. The formula task at
    // index 1 uses none up: row 2 is still number 2.
    EXPECT_EQ(titles, (std::vector<std::string>{"双层PDF1", "双层PDF2", "双层PDF3", "快速识别4"}));
    EXPECT_EQ(Item(4).title->GetText(), "快速识别4");
    EXPECT_EQ(Item(0).status->GetText(), "已完成");
    EXPECT_EQ(Item(0).link->GetText(), "same.pdf");
    EXPECT_TRUE(Item(3).link->IsEnabled());
    EXPECT_EQ(Item(0).files->GetText(), "1.jpg  2.jpg  ");
    EXPECT_TRUE(fs::exists(env.root() / "c" / "same.pdf"));
    // Newest first, and the names of each row's controls carry its number.
    EXPECT_EQ(Item(4).row->GetName(), "Hor5");
    EXPECT_EQ(Item(4).status->GetName(), "Label15");
    // The task that shares a file name with the first opens its own file.
    Press(Item(3).link);
    WaitForResultOpeners();
    {
        std::lock_guard lock(openedLock);
        EXPECT_EQ(opened, std::vector<std::string>{Out("c", "same.pdf")});
    }
    // Each task announced itself; the end of the queue was told.
    ASSERT_TRUE(uit::RunUntil([&] { return !owner.states.empty() && owner.states.back() == 2; }));
    // The list holds five tasks, but the formula one was appended directly and sends no 1, which
    // leaves four.
    EXPECT_EQ(std::count(owner.states.begin(), owner.states.end(), 1), 4);
    EXPECT_FALSE(uit::Find(*window, "CancelCurrentBtn")->IsEnabled());
    Shot(*window, "MainTaskFinished");
}

TEST_F(TaskWindow, CancellingTheRunningTaskAndAFailedLoad) {
    FakePage slow;
    // Three seconds on the first page keep task 0 running long enough to see its running look and
    // press cancel.
    slow.delay = std::chrono::milliseconds(3000);
    pages["1.jpg"] = slow;
    saves = {Out("a", "slow.txt"), Out("a", "japanese.txt")};
    ASSERT_EQ(window->AddOcrTask(Task(kOcrTxt)), 1);
    ASSERT_EQ(window->AddOcrTask(Task(kOcrTxt, false, {"Japanese"})), 1);
    // Waits for the row's text rather than the record's state, because the button checked next
    // belongs to the window as well.
    ASSERT_TRUE(
        uit::RunUntil([&] { return Item(0).status->GetText() == "正在处理"; }, std::chrono::seconds(10)));
    EXPECT_TRUE(uit::Find(*window, "CancelCurrentBtn")->IsEnabled());
    Shot(*window, "MainTaskRunning");
    Press(uit::Find(*window, "CancelCurrentBtn"));
    EXPECT_EQ(Item(0).status->GetText(), "已取消");
    EXPECT_EQ(g_nOcrStage.load(), 7);
    // The next task fails to load: its own look and the box naming the package.
    ASSERT_TRUE(WaitForState(1, kTaskFailed));
    ASSERT_TRUE(
        uit::RunUntil([&] { return Item(1).status->GetText() == "识别失败"; }, std::chrono::seconds(5)));
    // Checked again after the second task has failed: whatever the cancelled run still did must
    // not have overwritten its state, its text or its empty link.
    EXPECT_EQ(ReadOcrTaskState(0), kTaskCancelled);
    EXPECT_EQ(Item(0).status->GetText(), "已取消");
    EXPECT_FALSE(Item(0).link->IsEnabled());
    EXPECT_EQ(Item(0).link->GetText(), "");
    EXPECT_FALSE(Item(1).link->IsEnabled());
    EXPECT_FALSE(fs::exists(Out("a", "slow.txt")));
    ASSERT_TRUE(uit::RunUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes.front(), "加载库失败！");
    Shot(*window, "MainTaskCancelledFailed");
}

TEST_F(TaskWindow, CancelAllAndDeleteLeaveTheRowsAndNeverRun) {
    saves = {Out("a", "1.docx"), Out("a", "2.docx"), Out("a", "3.docx")};
    {
        // While the test holds this lock the runner cannot take a task, so all three are still
        // waiting when they are deleted or cancelled. The block ends before the pause below, which
        // hands the runner its chance.
        std::lock_guard hold(g_csOcrRunner);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(window->AddOcrTask(Task(kOcrDocx)), 1);
        Press(Item(2).remove);
        EXPECT_EQ(ReadOcrTaskState(2), kTaskCancelled);
        EXPECT_EQ(Item(2).status->GetText(), "已取消");
        // Deleting a task hides its own button, whereas cancel-all, checked below for rows 0 and
        // 1, leaves the buttons visible.
        EXPECT_FALSE(Item(2).remove->IsVisible());
        Press(uit::Find(*window, "CancelAllBtn"));
        for (int i : {0, 1}) {
            EXPECT_EQ(ReadOcrTaskState(i), kTaskCancelled) << i;
            EXPECT_EQ(Item(i).status->GetText(), "已取消") << i;
            EXPECT_TRUE(Item(i).remove->IsVisible()) << i;
        }
        EXPECT_FALSE(uit::Find(*window, "CancelAllBtn")->IsEnabled());
        EXPECT_EQ(g_nOcrStage.load(), 7);
    }
    // The condition is never true, so this simply runs the event loop for the full 500 ms. A
    // runner that wrongly took a cancelled task would change its state or write the file in that
    // time.
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(500));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadOcrTaskState(i), kTaskCancelled) << i;
    EXPECT_FALSE(fs::exists(Out("a", "1.docx")));
}

TEST_F(TaskWindow, DecliningToOverwriteAsksAgainAndCancellingAddsNothing) {
    const std::string existing = Out("a", "there.xlsx");
    { std::ofstream(existing) << "x"; }
    // The first name exists, so the overwrite question appears and is answered with cancel. The
    // dialog then opens a second time and returns the empty name, which ends the call with 0: two
    // dialogs, one box, no task.
    saves = {existing, ""};
    answers = {kMsgResultCancel};
    // Held to the end of the test body, so the task added last stays waiting while its record is
    // read. It is released before TearDown destroys the window.
    std::lock_guard hold(g_csOcrRunner);
    EXPECT_EQ(window->AddOcrTask(Task(kOcrXlsx)), 0);
    EXPECT_EQ(saveDialogs, 2);
    EXPECT_EQ(boxes, std::vector<std::string>{"该文件夹下存在同名文件，是否覆盖？"});
    EXPECT_EQ(OcrTaskCount(), 0);
    EXPECT_FALSE(window->IsVisible());
    // A name without its ending gets the type's.
    saves = {Out("a", "noext")};
    EXPECT_EQ(window->AddOcrTask(Task(kOcrXlsx)), 1);
    EXPECT_EQ(ReadOcrTask(0)->OutputPath, Out("a", "noext.xlsx"));
    EXPECT_EQ(ReadOcrTask(0)->OutputFileName, "noext.xlsx");
    // Number 1 shows that the abandoned attempt above did not use up a number.
    EXPECT_EQ(ReadOcrTask(0)->TaskTitle, "Excel识别1");
}

// No runner takes part here. The test writes the record itself and then sends the message; the
// window reads the record when told, so the write has to come first. SendMessage returns after
// handling, which is why no waits are needed.
TEST_F(TaskWindow, FormulaRowsFollowTheirRecords) {
    OcrTaskInfo formula;
    formula.ExportType = kOcrFormula;
    formula.TaskTitle = "公式识别1";
    formula.TaskState = kTaskRunning;
    formula.PageResults.resize(3);
    // None of three pages done reads as "1/3": the row shows the page being worked on, which is
    // PagesDone + 1, over the size of PageResults.
    formula.PagesDone = 0;
    formula.OutputFileName = "f.docx";
    const int index = AppendOcrTask(formula);
    window->SendMessage(WM_TASK_ITEM_UPDATE, static_cast<ui::WPARAM>(index), 0);
    EXPECT_EQ(Item(index).status->GetText(), "正在处理");
    EXPECT_EQ(Item(index).detail->GetText(), "正在识别公式 1/3");
    EXPECT_TRUE(Item(index).detail->IsVisible());
    // Missed pages are not an end state for the row, which keeps its running text until the record
    // says finished.
    WriteOcrTaskState(index, kTaskPagesMissed);
    window->SendMessage(WM_TASK_ITEM_PROGRESS, static_cast<ui::WPARAM>(index), 0);
    EXPECT_EQ(Item(index).status->GetText(), "正在处理");
    WriteOcrTaskState(index, kTaskFinished);
    // The warning is shown once: handling the message makes the label visible and clears the flag.
    // With g_bNetConnected at 0 the text speaks of the missing network.
    g_bFormulaWarning = true;
    g_bNetConnected = 0;
    window->SendMessage(WM_TASK_ITEM_PROGRESS, static_cast<ui::WPARAM>(index), 0);
    EXPECT_EQ(Item(index).status->GetText(), "已完成");
    EXPECT_TRUE(Item(index).link->IsVisible());
    EXPECT_EQ(Item(index).link->GetText(), "f.docx");
    EXPECT_FALSE(Item(index).remove->IsVisible());
    EXPECT_TRUE(uit::Find(*window, "labWarnning")->IsVisible());
    EXPECT_EQ(uit::Find(*window, "labWarnning")->GetText(), "网络未连接，公式识别未能完成。");
    EXPECT_FALSE(g_bFormulaWarning.load());
    // The connection flag is global and outlives this test, so it is set back for those that
    // follow.
    g_bNetConnected = 1;
}

} // namespace
