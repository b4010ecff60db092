// The batch tool tabs: the table, what follows a tool's window (boxes, failures, a stopped run), and the
// main window opening a tool through a recording factory.
#include "MainWindowTestSupport.h"

#include "batch/BatchTools.h"
#include "core/SharedValues.h"
#include "lists/FilePickers.h"
#include "lists/RenameWindow.h"

#include <opencv2/imgcodecs.hpp>

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

using namespace mwtest;

namespace {

// Builds a finished report of failures + 1 pages. Indexes 0 to failures - 1 are failed pages named
// p0.jpg, p1.jpg and so on, and the last index is one good page. ReportWithFailures(12) therefore
// holds 13 pages, 12 of them failed.
batch::BatchReport ReportWithFailures(int failures) {
    batch::BatchReport report;
    for (int i = 0; i < failures; ++i)
        report.Add(i, "/pages/p" + std::to_string(i) + ".jpg",
                   {pagefile::PageStatus::Failed, "unreadable", 0, 0});
    // The good page shows that a box names failed pages alone: ok.jpg appears in none of the
    // expected texts.
    report.Add(failures, "/pages/ok.jpg", {pagefile::PageStatus::Done, {}, 10, 10});
    report.Finish();
    return report;
}

TEST(BatchTools, TheTableHasTheTwentyOneToolsOnceEach) {
    const auto& table = BatchToolTable();
    EXPECT_EQ(table.size(), 21u);
    std::set<std::string> names;
    // The size check alone would pass if one tool stood twice and another were gone.
    // insert().second is false for a repeated name, and the message then tells which one.
    for (const auto& tool : table)
        EXPECT_TRUE(names.insert(tool.name).second) << tool.name;
    ASSERT_NE(FindBatchTool("batch_flip"), nullptr);
    EXPECT_STRNE(FindBatchTool("batch_flip")->caption, FindBatchTool("batch_modal")->caption)
        << "the rotation tool has a caption of its own";
    EXPECT_EQ(FindBatchTool("pic_list"), nullptr);
    EXPECT_TRUE(FindBatchTool("batch_TIFF")->saveFirst);
    EXPECT_EQ(FindBatchTool("batch_FillHole")->kind, 'A');
}

// The follow-up is planned from the table entry and the result alone, so this test needs no
// window. An empty box text means that no box is shown.
TEST(BatchTools, WhatFollowsAWindow) {
    const BatchToolEntry& procut = *FindBatchTool("batch_procut");
    const BatchToolEntry& hue = *FindBatchTool("batch_HueContrast");
    const BatchToolEntry& rename = *FindBatchTool("batch_rename");
    const BatchToolEntry& tiff = *FindBatchTool("batch_TIFF");
    struct Case {
        const char* label;
        const BatchToolEntry& tool;
        BatchToolResult result;
        std::string box;
        bool listRefresh, reloadCurrent, reshowCurrent;
    };
    // The results below differ in their code: 1 for a run that came to its end, 0 for one that was
    // stopped, 2 for a window closed idle.
    BatchToolResult done;
    done.result = 1;
    done.pagesChanged = 3;
    BatchToolResult failures = done;
    // Two more failures than the box lists by name. Ten names are written out and 12 - 10 = 2
    // gives the closing "(+2)".
    failures.report = ReportWithFailures(12);
    BatchToolResult stopped;
    stopped.result = 0;
    stopped.pagesChanged = 2;
    // Differs from the stopped result above only in pagesChanged, which keeps its default. That
    // count decides whether the user gets a box and the list is refreshed.
    BatchToolResult stoppedEarly;
    stoppedEarly.result = 0;
    BatchToolResult closed;
    closed.result = 2;
    // The code is 1 here too, but no copy was counted out of 4 pages. For the rename tool the
    // counts choose the text: none copied is a failure, 3 of 4 gives "(3 / 4)".
    BatchToolResult renamedNone;
    renamedNone.result = 1;
    renamedNone.pagesTotal = 4;
    BatchToolResult renamedSome = renamedNone;
    renamedSome.pagesChanged = 3;
    // Shares code 0 with a run stopped early. The flag is what brings up the size message in place
    // of no box at all.
    BatchToolResult tiffTooLarge;
    tiffTooLarge.result = 0;
    tiffTooLarge.tiffTooLarge = true;
    // The failed pages appear by file name without their folder, one to a line, in the order they
    // were added to the report.
    const std::string names =
        "p0.jpg\np1.jpg\np2.jpg\np3.jpg\np4.jpg\np5.jpg\np6.jpg\np7.jpg\np8.jpg\np9.jpg\n(+2)";
    // The same closed result is planned for two tools on purpose: procut then needs nothing, while
    // the hue tool still has the current page shown again. The rename and TIFF rows never touch
    // the list or the page.
    const Case cases[] = {
        {"done", procut, done, "专业裁剪已完成！", true, true, false},
        {"done with failures", procut, failures, "专业裁剪已完成！\n以下页面未处理：\n" + names, true, true,
         false},
        {"stopped after two pages", procut, stopped, "已处理页数：2", true, true, false},
        {"stopped before any page", procut, stoppedEarly, "", false, false, false},
        {"closed idle", procut, closed, "", false, false, false},
        {"closed idle, current page steps stay", hue, closed, "", false, false, true},
        {"rename copied nothing", rename, renamedNone, "重命名失败！请检查命名规则再重试！", false, false,
         false},
        {"rename copied 3 of 4", rename, renamedSome, "批量重命名已完成 (3 / 4)", false, false, false},
        {"TIFF cancelled", tiff, closed, "", false, false, false},
        {"TIFF over 4 GB", tiff, tiffTooLarge, "TIFF最大支持4GB,如需要加入更多图片，请选择其他格式再试！",
         false, false, false},
    };
    for (const auto& c : cases) {
        const BatchToolFollowUp plan = PlanBatchToolFollowUp(c.tool, c.result);
        EXPECT_EQ(plan.box, c.box) << c.label;
        EXPECT_EQ(plan.listRefresh, c.listRefresh) << c.label;
        EXPECT_EQ(plan.reloadCurrent, c.reloadCurrent) << c.label;
        EXPECT_EQ(plan.reshowCurrent, c.reshowCurrent) << c.label;
    }
}

// Runs the tool tabs in a real main window. A test imports pages, registers a factory that records
// its call and answers with a made-up result, checks some pages, clicks the tab, and then reads
// the boxes the window would have shown.
struct BatchToolTabs : MainWindowFixture {
    // SetUp keeps and TearDown restores the factories of these names alone. A test that replaces
    // another one has to put it back itself, as the batch_rename test does.
    static constexpr const char* kRecorded[] = {"batch_standard", "optBatchEdgeClipping"};
    std::map<std::string, BatchToolFactory> kept;
    fs::path folder;
    // The base SetUp comes first because env.root() is used right after it, and the globals are
    // set before the window opens.
    void SetUp() override {
        MainWindowFixture::SetUp();
        folder = env.root() / "book";
        fs::create_directories(folder);
        g_nSeries = 1;
        g_nCurrentModel = 1;
        // The tests put recording factories in place of these two; the program's own come back after.
        for (const char* name : kRecorded)
            if (const BatchToolFactory* own = FindBatchToolFactory(name))
                kept[name] = *own;
        ASSERT_TRUE(OpenWindow());
    }
    // The recording factories capture locals of a test by reference, so they must be gone before
    // the next test. A name that had no factory at the start goes back to nullptr.
    void TearDown() override {
        for (const char* name : kRecorded)
            RegisterBatchToolFactory(name, kept.count(name) != 0 ? kept[name] : nullptr);
        SetFolderDialogHook(nullptr);
        g_strCurrentStoragePath.clear();
        MainWindowFixture::TearDown();
    }
    // Fills the page list the way a user does, by the add button and a chosen folder. The pages
    // are 40 pixels wide and 60 high and are numbered from 1, so node 0 of the list is
    // image00001.jpg.
    void Import(int pages) {
        for (int i = 1; i <= pages; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "image%05d.jpg", i);
            cv::imwrite((folder / name).string(), cv::Mat(60, 40, CV_8UC3, cv::Scalar(200, 200, 200)));
        }
        SetFolderDialogHook(
            [this](ui::HWND, const std::string&, const std::string&) { return folder.string(); });
        window->GetPaintManager()->SendNotify(Find("AddFile"), ui::DUI_MSGTYPE_CLICK);
        // The click only starts the import. The list is usable once it is both flagged ready and
        // holds every page, which may take up to 20 seconds.
        ASSERT_TRUE(uit::RunUntil(
            [&] { return g_bFileListReady == 1 && window->PageListView()->GetCount() == pages; },
            std::chrono::seconds(20)));
        uit::RunUntilIdle();
    }
};

TEST_F(BatchToolTabs, AToolWithoutAFactoryLogsAndOpensNothing) {
    Import(2);
    // With no page checked the click would end in the hint box and never get as far as looking for
    // a factory.
    window->PageListView()->GetNodeAt(0)->SetChecked(true, false);
    const BatchToolFactory* own = FindBatchToolFactory("batch_rename");
    ASSERT_NE(own, nullptr);
    // Copied by value before the name is registered anew, so that the program's own factory can be
    // put back afterwards.
    const BatchToolFactory saved = *own;
    int shown = 0;
    // Should a rename window open after all, it is counted and closed at once, so the test fails
    // on the count instead of waiting for input.
    CRenameWindow::ShownHook() = [&](CRenameWindow& rename) {
        ++shown;
        rename.Close(2);
    };
    RegisterBatchToolFactory("batch_rename", nullptr);
    uit::Click(*window, "batch_rename");
    uit::RunUntilIdle();
    RegisterBatchToolFactory("batch_rename", saved);
    CRenameWindow::ShownHook() = nullptr;
    EXPECT_EQ(Count("]Not in this build: batch window batch_rename"), 1);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(boxes.empty());
}

// Drives the program's own rename factory and window through three endings: all copied, one copy
// failed, closed unused. Pages 1 and 3 are checked, so page 2 must stay out of the target.
TEST_F(BatchToolTabs, TheRenameTabCopiesTheCheckedPagesThroughTheRenameWindow) {
    Import(3);
    const fs::path target = env.root() / "renamed";
    const std::string first = (folder / "image00001.jpg").string();
    const std::string third = (folder / "image00003.jpg").string();
    struct Case {
        const char* label;
        bool confirm;   // OK; else the close button
        bool failThird; // the copy of the third page fails
        std::vector<std::string> names;
        std::vector<std::string> boxes;
        std::vector<int> icons;
    };
    const Case cases[] = {
        {"both copied", true, false, {"copy001.jpg", "copy002.jpg"}, {"批量重命名已完成"}, {2}},
        {"one copy failed",
         true,
         true,
         {"copy001.jpg"},
         {"部分文件未能复制，已复制：1/2", "批量重命名已完成 (1 / 2)"},
         {0, 0}},
        {"closed", false, false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        // Each case lists the whole target folder, so copies left by the case before would be
        // counted as its own.
        fs::remove_all(target);
        fs::create_directories(target);
        boxes.clear();
        // Import left a hook that answers with the source folder. From here the folder dialog has
        // to give the target.
        SetFolderDialogHook(
            [&](ui::HWND, const std::string&, const std::string&) { return target.string(); });
        // Only the chosen copy fails, with errno set as a real input/output error would leave it.
        // The other copies go through CopyIntoPlace and really reach the disk.
        CRenameWindow::CopyHook() = [&](const std::string& source, const std::string& planned, bool replace) {
            if (c.failThird && source == third) {
                errno = EIO;
                return false;
            }
            return CopyIntoPlace(source, planned, replace, {first, third});
        };
        std::vector<std::string> caption;
        CRenameWindow::ShownHook() = [&](CRenameWindow& rename) {
            caption.push_back(rename.GetWidget()->windowTitle().toStdString());
            // The input is posted to the event loop, so it runs after the hook has returned and
            // the window is handling events.
            QTimer::singleShot(0, rename.GetWidget(), [&rename, &c] {
                // Name "copy", 3 digits, start 1 and step 1 give copy001.jpg for the first checked
                // page and copy002.jpg for the second, which is image00003.jpg.
                uit::Find(rename, "Rename_Name")->SetText("copy");
                uit::Find(rename, "Rename_Digit")->SetText("3");
                uit::Find(rename, "Rename_Start")->SetText("1");
                uit::Find(rename, "Rename_Step")->SetText("1");
                rename.GetPaintManager()->SendNotify(
                    uit::Find(rename, c.confirm ? "RenameCheckButton" : "closebtn"), ui::DUI_MSGTYPE_CLICK);
            });
        };
        window->PageListView()->GetNodeAt(0)->SetChecked(true, false);
        window->PageListView()->GetNodeAt(2)->SetChecked(true, false);
        uit::Click(*window, "batch_rename");
        uit::RunUntilIdle();
        // Both hooks refer to locals of this round and must not outlive it.
        CRenameWindow::ShownHook() = nullptr;
        CRenameWindow::CopyHook() = nullptr;
        EXPECT_EQ(caption, std::vector<std::string>{"批量重命名"}) << c.label;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(target))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.label;
        if (!c.names.empty()) {
            EXPECT_TRUE(fs::exists(first)) << c.label;
            EXPECT_EQ(fs::file_size(target / "copy001.jpg"), fs::file_size(first)) << c.label;
        }
        // A full success shows one box with icon 2. When a copy failed, two boxes come in this
        // order, the copy error and then the summary, both with icon 0.
        std::vector<std::string> texts;
        std::vector<int> icons;
        for (const auto& box : boxes) {
            texts.push_back(box.text);
            icons.push_back(box.icon);
        }
        EXPECT_EQ(texts, c.boxes) << c.label;
        EXPECT_EQ(icons, c.icons) << c.label;
    }
    EXPECT_EQ(Count("]Not in this build: batch window batch_rename"), 0);
}

// Follows a click from the tab to the factory and back: what the factory is handed, and how the
// report it returns ends up in the box.
TEST_F(BatchToolTabs, TheFactoryGetsTheCheckedPagesAndItsFailuresChangeTheBox) {
    Import(3);
    std::vector<std::string> seen;
    int opened = 0;
    RegisterBatchToolFactory("batch_standard", [&](IBatchHost& host, const BatchToolEntry& tool) {
        ++opened;
        EXPECT_STREQ(tool.caption, "批量规格化");
        // The main window is the host the tool's window is opened over.
        EXPECT_EQ(&host, static_cast<IBatchHost*>(window));
        EXPECT_EQ(host.GetBatchHostWindow(), window->GetHWND());
        host.GetCheckedPaths(seen);
        BatchToolResult result;
        // The run counts as finished although a page failed, so the text opens with the completed
        // message and then names p0.jpg.
        result.result = 1;
        result.pagesChanged = 1;
        result.report = ReportWithFailures(1);
        return result;
    });
    // Nothing checked: the hint, no window.
    uit::Click(*window, "batch_standard");
    uit::RunUntilIdle();
    EXPECT_EQ(opened, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "请先在右侧列表中选取目标文件！");

    window->PageListView()->GetNodeAt(0)->SetChecked(true, false);
    window->PageListView()->GetNodeAt(2)->SetChecked(true, false);
    uit::Click(*window, "batch_standard");
    uit::RunUntilIdle();
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(fs::path(seen[0]).filename(), "image00001.jpg");
    EXPECT_EQ(fs::path(seen[1]).filename(), "image00003.jpg");
    // boxes is not cleared after the hint, so the box of the run is the second one.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "批量规格化已完成\n以下页面未处理：\np0.jpg");
    EXPECT_EQ(boxes[1].icon, 0);
}

// The window's side of the stopped case in the planning test: code 0 with one changed page still
// tells the user the count.
TEST_F(BatchToolTabs, AStoppedRunThatChangedPagesTellsHowMany) {
    Import(2);
    window->PageListView()->GetNodeAt(1)->SetChecked(true, false);
    RegisterBatchToolFactory("optBatchEdgeClipping", [&](IBatchHost&, const BatchToolEntry&) {
        BatchToolResult result;
        result.result = 0;
        result.pagesChanged = 1;
        return result;
    });
    uit::Click(*window, "optBatchEdgeClipping");
    uit::RunUntilIdle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "已处理页数：1");
}

} // namespace
