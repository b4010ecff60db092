// The picture list pane and its context menu on the main window: importing a folder through the picker,
// deleting pages into the trash with and without renumbering, the check-box buttons, the switch between
// rows and tiles, and the scan commands up to the scanning window.
#include "MainWindowTestSupport.h"

#include "batch/BatchTools.h"
#include "batch/BlankPageCheckDialog.h"
#include "batch/BlankPageDialog.h"
#include "common/CustomMessages.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "lists/FilePickers.h"
#include "lists/WaitWindows.h"
#include "mainwindow/PictureListMenu.h"
#include "ui/Button.h"
#include "view/ImageControlEx.h"

#include <opencv2/imgcodecs.hpp>

using namespace mwtest;

namespace {

// The picker's title when it asks for a folder to import.
const std::string kImportTitle = "导入该文件夹下全部jpg图片（不含子文件夹）";

// Fixture for the picture list pane: it writes small JPEG files into a folder, imports them
// through the pane's own button and then sends the pane's commands. Hooks stand in for the folder
// dialog, the message boxes and the scanning window, so a test can answer them and see what they
// were given. After a command the tests compare the window's path list, the tree entries, the
// records and the files on disk, which have to stay in step.
struct PictureList : MainWindowFixture {
    fs::path folder;
    // Deleted files are looked for here under the names they had before any renumbering.
    fs::path trash;
    std::vector<std::pair<int, int>> previews; // scan mode, shared index at the start of each scan
    std::vector<std::string> titles;           // of every folder dialog the import opened
    void SetUp() override {
        MainWindowFixture::SetUp();
        folder = env.root() / "book";
        fs::create_directories(folder);
        trash = env.dataHome() / "Trash" / "files";
        // Notes the list's selection at the very moment a scan starts. That is needed because the
        // selection has its old value again when the command has returned, so reading it later
        // would miss the position of the scan.
        StartPreviewHook() = [this](int mode) { previews.emplace_back(mode, window->Pages().Selection()); };
        g_nSeries = 1;
        g_nCurrentModel = 1;
        ASSERT_TRUE(OpenWindow());
    }
    void TearDown() override {
        // The hooks capture this fixture and the storage path is global, so both are reset before
        // the fixture goes; otherwise the next test would call into a destroyed object or start
        // with a foreign path.
        SetFolderDialogHook(nullptr);
        g_strCurrentStoragePath.clear();
        StartPreviewHook() = nullptr;
        MainWindowFixture::TearDown();
    }
    // The shade fills the whole picture, so files with different shades differ in content and a
    // page can be recognised by its bytes after it was renamed.
    std::string Jpeg(const std::string& name, int shade = 200) {
        const std::string path = (folder / name).string();
        cv::imwrite(path, cv::Mat(60, 40, CV_8UC3, cv::Scalar(shade, shade, shade)));
        return path;
    }
    void Click(const std::string& name) {
        ui::CControlUI* control = Find(name);
        // A failed ASSERT leaves this helper and not the calling test, which then runs on; the
        // name in the message tells which control was missing.
        ASSERT_NE(control, nullptr) << name;
        // The notification goes straight to the window's handler, so the control need not have
        // been laid out or lie under the mouse.
        window->GetPaintManager()->SendNotify(control, ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
    // A command of the context menu (the selection panel offers some of them as buttons too).
    void Command(const std::string& name) {
        // The result tells whether the name is a known command, so a misspelt one fails here
        // instead of passing silently.
        ASSERT_TRUE(window->RunPictureListCommand(name));
        uit::RunUntilIdle();
    }
    // Imports the folder through the pane's button and waits until the list can be used.
    void Import(int pages) {
        // Cleared so that the check for one dialog below counts this import alone, also when a
        // test imports twice.
        titles.clear();
        SetFolderDialogHook([this](ui::HWND owner, const std::string& title, const std::string&) {
            // EXPECT and not ASSERT, because the lambda returns a string and ASSERT can only be
            // used in functions that return nothing.
            EXPECT_EQ(owner, window->GetHWND());
            titles.push_back(title);
            return folder.string();
        });
        Click("AddFile");
        // Both conditions are needed: the flag may be 1 from before, and the count may be reached
        // while the list is still being filled. A second import should therefore bring another
        // number of pages than the first.
        ASSERT_TRUE(uit::RunUntil(
            [&] { return g_bFileListReady == 1 && window->PageListView()->GetCount() == pages; },
            std::chrono::seconds(20)));
        uit::RunUntilIdle();
        // One dialog, asking for a folder to import (not a storage location).
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(titles[0], kImportTitle);
    }
    // File names from the window's path list. EntryNames reads the same from the tree, and tests
    // compare the two to see that a change has reached both.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const std::string& path : window->PathList())
            names.push_back(fs::path(path).filename().string());
        return names;
    }
    std::vector<std::string> EntryNames() const {
        std::vector<std::string> names;
        // Takes the path from the entry's user data, not from the text it shows.
        for (int i = 0; i < window->PageListView()->GetCount(); ++i)
            names.push_back(
                fs::path(window->PageListView()->GetNodeAt(i)->GetUserData()).filename().string());
        return names;
    }
    // Gives the raw bytes. A file that cannot be opened reads as empty, so where existence matters
    // it is checked separately.
    std::string Read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void MakeCurrent(int index) {
        window->SelectTreeNode(index, window->CurrentIndex(), window->PageListView());
        uit::RunUntilIdle();
    }
    // Result i is the file numbered i + 1, with the shade 10 * (i + 1). With the seven pages used
    // at most, the shades run from 10 to 70 and no two pages are alike.
    std::vector<std::string> Series(int n) {
        std::vector<std::string> paths;
        for (int i = 1; i <= n; ++i) {
            char name[32];
            // Five digits with leading zeros, so i = 3 gives image00003.jpg.
            std::snprintf(name, sizeof name, "image%05d.jpg", i);
            paths.push_back(Jpeg(name, 10 * i));
        }
        return paths;
    }
};

} // namespace

TEST_F(PictureList, AFolderWithoutPagesChangesNothing) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the import looks into the folder.
    std::ofstream(folder / "notes.txt") << "no page";
    SetFolderDialogHook([this](ui::HWND, const std::string& title, const std::string&) {
        titles.push_back(title);
        return folder.string();
    });
    Click("AddFile");
    EXPECT_EQ(titles, std::vector<std::string>{kImportTitle});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "文件夹中没有jpg图片！");
    // The failed import must leave the pane usable: the button enabled again and the ready flag
    // back at 1.
    EXPECT_TRUE(Find("AddFile")->IsEnabled());
    EXPECT_EQ(window->PageListView()->GetCount(), 0);
    EXPECT_EQ(g_bFileListReady.load(), 1);
    EXPECT_EQ(Count("End Of Call IsHaveJPGFileDir,bOpen = 0"), 1);
    // No folder chosen: nothing at all.
    SetFolderDialogHook([](ui::HWND, const std::string&, const std::string&) { return std::string(); });
    Click("AddFile");
    EXPECT_EQ(boxes.size(), 1u);
    // The one entry comes from the first click. A cancelled folder dialog adds neither a waiting
    // window nor a message box.
    EXPECT_EQ(Count("Start To Show Waiting Dlg"), 1);
}

TEST_F(PictureList, AnImportedFolderFillsTheListAndAskedAgainReplacesIt) {
    const std::vector<std::string> pages = Series(3);
    Jpeg("cover.jpg");
    Import(4);
    // Plain names first, then the series in number order; the first page is shown.
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"cover.jpg", "image00001.jpg", "image00002.jpg", "image00003.jpg"}));
    EXPECT_EQ(EntryNames(), Names());
    EXPECT_EQ(window->CurrentIndex(), 0);
    EXPECT_TRUE(Find("AddFile")->IsEnabled());
    EXPECT_TRUE(Find("closebtn")->IsEnabled());
    EXPECT_TRUE(Find("ScannerList")->IsVisible());
    {
        auto lock = window->Pages().Hold();
        ASSERT_EQ(window->Pages().Records().size(), 4u);
        // The record's page is the user's file; its import copy lies in the work folder.
        EXPECT_EQ(window->Pages().Records()[1].csDst, pages[0]);
        EXPECT_EQ(fs::path(window->Pages().Records()[1].csBaseImport).filename(), "image00001.jpg");
        // Comparing the content shows that the file in the work folder is a true copy and not just
        // a file of the same name.
        EXPECT_EQ(Read(window->Pages().Records()[1].csBaseImport), Read(pages[0]));
    }
    // Five is one past the four listed pages; the highest number in the series itself is 3.
    EXPECT_EQ(g_nNextFileNo.load(), 5) << "the naming follows the last page";
    // A second import asks first; no is no.
    answers = {kMsgResultCancel};
    // The folder hook from the import is still in place, so the cancelled question alone keeps the
    // list at four entries.
    Click("AddFile");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "缓存数据将被清空，确定导入新文件夹？");
    EXPECT_EQ(window->PageListView()->GetCount(), 4);
    // Leaves three pages in the folder, so the new list can be told from the old one by its count.
    fs::remove(folder / "cover.jpg");
    Import(3);
    EXPECT_EQ(Names(), (std::vector<std::string>{"image00001.jpg", "image00002.jpg", "image00003.jpg"}));
}

TEST_F(PictureList, TheLookSwitchesOnceAndNotWhileTheListFills) {
    Series(3);
    Import(3);
    ASSERT_TRUE(window->ListShowsRows());
    Click("Thumbnail");
    EXPECT_EQ(window->PageListView()->GetViewMode(), 1);
    EXPECT_FALSE(window->ListShowsRows());
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR")) {
        // Thumbnails are made by jobs that outlast the click, so the picture is taken after the
        // last of them has ended. The whole block runs only when the environment variable is set.
        uit::RunUntil([&] { return window->PageListView()->GetActiveThumbJobs() == 0; });
        uit::RunUntilIdle();
        uit::Render(*window).save(QString::fromUtf8(out) + "/PictureListTiles.png");
    }
    Click("Queue");
    // The second click asks for the look that is already on and must leave it as it is, not toggle
    // it.
    Click("Queue");
    EXPECT_EQ(window->PageListView()->GetViewMode(), 0);
    // While the list fills, both buttons are ignored.
    g_bFileListReady = 0;
    Click("Thumbnail");
    EXPECT_EQ(window->PageListView()->GetViewMode(), 0);
    g_bFileListReady = 1;
    Click("Thumbnail");
    EXPECT_EQ(window->PageListView()->GetViewMode(), 1);
}

TEST_F(PictureList, TheCheckBoxButtons) {
    Series(4);
    Import(4);
    auto checked = [&] {
        std::vector<int> indexes;
        window->GetCheckedIndexes(indexes);
        return indexes;
    };
    window->PageListView()->GetNodeAt(2)->SetChecked(true, true);
    uit::RunUntilIdle();
    EXPECT_EQ(Find("SelectNum")->GetText(), "1/4");
    // One of three controls shows the state of the check boxes: this one for some checked,
    // list_select_All for all and list_select_Null for none.
    EXPECT_TRUE(Find("list_select_Other")->IsVisible());
    // One checked: all cleared; pressed again: all checked.
    Click("FileListSelectAll");
    EXPECT_TRUE(checked().empty());
    EXPECT_EQ(Find("SelectNum")->GetText(), "0/4");
    Click("FileListSelectAll");
    EXPECT_EQ(checked(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(Find("list_select_All")->IsVisible());
    EXPECT_FALSE(Find("list_select_Null")->IsVisible());
    // Pressing the full box clears all pages, and pressing the empty box that takes its place
    // checks them all again.
    Click("list_select_All");
    EXPECT_TRUE(checked().empty());
    EXPECT_TRUE(Find("list_select_Null")->IsVisible());
    Click("list_select_Null");
    EXPECT_EQ(checked().size(), 4u);
    // The halves of split spreads: pages 0/1 and 2/3 are pairs, page 1 and 3 the right ones.
    {
        auto lock = window->Pages().Hold();
        for (int i = 0; i < 4; ++i) {
            // Pages 0 and 1 get 7, page 2 gets 8 and page 3 gets 0. Page 3 thus has bRight set but
            // no pair number, and SelectRightPage leaves it out, while page 2 counts as a left
            // page by its number alone.
            window->Pages().Records()[static_cast<size_t>(i)].nPagePairIndex = i < 2 ? 7 : (i == 2 ? 8 : 0);
            window->Pages().Records()[static_cast<size_t>(i)].bRight = i % 2;
        }
    }
    // All four pages are checked before this click, so the single page 1 below shows that the old
    // checks are dropped.
    Click("SelectRightPage");
    EXPECT_EQ(checked(), (std::vector<int>{1}));
    Click("SelectLeftPage");
    EXPECT_EQ(checked(), (std::vector<int>{0, 2}));
}

TEST_F(PictureList, TheFoldButtonsFoldAndUnfoldTheirPanels) {
    uit::RunUntilIdle();
    // Positions exist only after a layout, and the label's place with both panels open is the
    // reference for all steps.
    uit::Render(*window);
    ui::CControlUI* tools = Find("BatchToolsPanel");
    ui::CControlUI* outputs = Find("FileOutputPanel");
    ui::CControlUI* outputLabel = Find("FileOutputLabel");
    ASSERT_TRUE(tools && outputs && outputLabel);
    ASSERT_TRUE(tools->IsVisible() && outputs->IsVisible());
    const int labelTop = outputLabel->GetPos().top;
    // Returns the image name set on the button; the arrow in it has to follow the state of the
    // panel.
    auto image = [&](const char* button) {
        return static_cast<ui::CButtonUI*>(Find(button)->GetInterface("Button"))->GetNormalImage();
    };
    // The two flags are the state after the click, carried over from the steps before it and not
    // set anew for each step.
    struct Step {
        const char* click;
        bool toolsShown, outputsShown;
    };
    // Both panels start open. Each button turns its own panel over and leaves the other alone, so
    // the four clicks pass through all four combinations and end where they began.
    const Step steps[] = {{"shrink", false, true},
                          {"shrinkHis", false, false},
                          {"shrink", true, false},
                          {"shrinkHis", true, true}};
    for (const Step& step : steps) {
        Click(step.click);
        EXPECT_EQ(tools->IsVisible(), step.toolsShown) << step.click;
        EXPECT_EQ(outputs->IsVisible(), step.outputsShown) << step.click;
        // Both buttons are checked after each click, so a click that changes the arrow or the tip
        // of the wrong one is noticed as well.
        for (auto [button, shown] :
             {std::pair{"shrink", step.toolsShown}, {"shrinkHis", step.outputsShown}}) {
            EXPECT_NE(image(button).find(shown ? "arrow-up.svg" : "arrow-down.svg"), std::string::npos)
                << button << " after " << step.click << ": " << image(button);
            EXPECT_EQ(Find(button)->GetToolTip(), TranslateText(shown ? "收起" : "展开")) << button;
        }
        // The folded tools really give their room to the outputs below them.
        uit::Render(*window);
        // Open tools put the label back at exactly its first position; folded ones must move it up
        // by more than 100 pixels, so hiding the panel while keeping its space would fail.
        if (step.toolsShown)
            EXPECT_EQ(outputLabel->GetPos().top, labelTop) << step.click;
        else
            EXPECT_LT(outputLabel->GetPos().top, labelTop - 100) << step.click;
    }
}

TEST_F(PictureList, DeletingAPageTrashesItAndRenumbersOnRequest) {
    // Pages 1 to 6: deleting 2 with renumbering makes 3..6 into 2..5, names that the old ones held.
    const std::vector<std::string> pages = Series(6);
    Import(6);
    // Index 1 is image00002.jpg, the file held in pages[1].
    MakeCurrent(1);
    answers = {kMsgResultCancel};
    Click("TreeNode_Delete");
    EXPECT_TRUE(fs::exists(pages[1])) << "cancelled";

    // Without renumbering: the page goes to the trash, the others keep their names.
    MakeCurrent(1);
    // From here on each message box is recorded and answered with OK, leaving its check box as it
    // is. That means deleting without renumbering.
    CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
        boxes.push_back({box.text, box.iconKind, box.showCancel != 0});
        box.Close(kMsgResultOk);
    };
    // Read before the delete, because afterwards the file is gone from the folder and its content
    // is needed for the comparison with the trash.
    const std::string second = Read(pages[1]);
    Click("TreeNode_Delete");
    uit::RunUntilIdle();
    EXPECT_FALSE(fs::exists(pages[1]));
    EXPECT_EQ(Read(trash / "image00002.jpg"), second);
    // The gap at number 2 stays, and with it the old name of each remaining file.
    EXPECT_EQ(Names(), (std::vector<std::string>{"image00001.jpg", "image00003.jpg", "image00004.jpg",
                                                 "image00005.jpg", "image00006.jpg"}));
    EXPECT_EQ(EntryNames(), Names()) << "1387 removed the entry";
    // The index keeps its value but now means image00003.jpg, which has moved up into the gap.
    EXPECT_EQ(window->CurrentIndex(), 1) << "the next page is shown";

    // With renumbering: the check box of the question is ticked.
    const std::string third = Read(pages[2]), sixth = Read(pages[5]);
    CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
        boxes.push_back({box.text, box.iconKind, box.showCancel != 0});
        // A box without this check box is simply accepted, so the hook also suits questions that
        // do not offer renumbering.
        if (ui::CControlUI* check = box.GetPaintManager()->FindControl("PromptCheckBox"))
            static_cast<ui::COptionUI*>(check->GetInterface("Option"))->Selected(true, false);
        box.Close(kMsgResultOk);
    };
    MakeCurrent(0);
    Click("TreeNode_Delete");
    uit::RunUntilIdle();
    // The list held 1, 3, 4, 5 and 6. Deleting 1 and numbering on from there turns 3, 4, 5, 6 into
    // 1, 2, 3, 4, which closes the earlier gap too. Each new name may have belonged to another
    // page before, hence the checks by content.
    EXPECT_EQ(Names(), (std::vector<std::string>{"image00001.jpg", "image00002.jpg", "image00003.jpg",
                                                 "image00004.jpg"}));
    EXPECT_EQ(EntryNames(), Names());
    EXPECT_EQ(Read(folder / "image00001.jpg"), third) << "the old third page is the new first";
    EXPECT_EQ(Read(folder / "image00004.jpg"), sixth);
    EXPECT_FALSE(fs::exists(folder / "image00005.jpg"));
    {
        auto lock = window->Pages().Hold();
        ASSERT_EQ(window->Pages().Records().size(), 4u);
        // The record must carry the new path as well, or later commands on that page would look
        // for a file that no longer exists.
        EXPECT_EQ(window->Pages().Records()[3].csDst, (folder / "image00004.jpg").string());
    }
    EXPECT_EQ(g_nNextFileNo.load(), 6);
}

TEST_F(PictureList, DeletingTheLastPageSelectsTheNewLastOne) {
    Series(3);
    Import(3);
    // Index 2 is the last of three and lies outside the list once the page is deleted, so the
    // selection has to move back to 1.
    MakeCurrent(2);
    Click("TreeNode_Delete");
    uit::RunUntilIdle();
    EXPECT_EQ(Count("]TreeNode_Delete Invalid Index"), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"image00001.jpg", "image00002.jpg"}));
    EXPECT_EQ(window->PageListView()->GetCount(), 2);
    EXPECT_EQ(window->CurrentIndex(), 1);
    // The view must have loaded the new last page; a correct index alone would not show that.
    EXPECT_EQ(window->PageView()->GetImageFile(), (folder / "image00002.jpg").string());
    // No current page: only the error entry.
    {
        auto lock = window->Pages().Hold();
        // Changed in the shared list directly, without the window's selection call. The command
        // takes its page from here, as the -1 in the log entry shows.
        window->Pages().SetSelection(-1);
    }
    Click("TreeNode_Delete");
    // Both counts still read 2, so the refused command has touched neither the paths nor the
    // records.
    EXPECT_EQ(Count("]TreeNode_Delete Invalid Index---index = -1, PathList = 2, Images = 2"), 1);
}

TEST_F(PictureList, APageTheTrashCannotTakeStaysListed) {
    Series(2);
    Import(2);
    // A file where the trash folder belongs.
    fs::create_directories(env.dataHome());
    // A plain file of this name makes it impossible to create the folder below it, so moving a
    // page to the trash has to fail.
    std::ofstream(env.dataHome() / "Trash") << "in the way";
    MakeCurrent(0);
    Click("TreeNode_Delete");
    uit::RunUntilIdle();
    // Path list, tree and disk all keep the page: an entry may go only after its file has really
    // been moved.
    EXPECT_EQ(Names(), (std::vector<std::string>{"image00001.jpg", "image00002.jpg"}));
    EXPECT_EQ(window->PageListView()->GetCount(), 2);
    EXPECT_TRUE(fs::exists(folder / "image00001.jpg"));
    EXPECT_EQ(Count("deletefile fail: "), 1);
}

TEST_F(PictureList, TheBatchDeleteTakesTheCheckedPages) {
    const std::vector<std::string> pages = Series(5);
    Import(5);
    // Nothing checked: the notice.
    Click("batch_delete");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "请先在右侧列表中选取目标文件！");
    // Indexes 1 and 3 are image00002.jpg and image00004.jpg.
    for (int i : {1, 3})
        window->PageListView()->GetNodeAt(i)->SetChecked(true, false);
    // The current page is one of those being deleted, so the window has to find another one to
    // show.
    MakeCurrent(3);
    Click("batch_delete");
    uit::RunUntilIdle();
    EXPECT_EQ(Names(), (std::vector<std::string>{"image00001.jpg", "image00003.jpg", "image00005.jpg"}));
    EXPECT_EQ(EntryNames(), Names());
    EXPECT_FALSE(fs::exists(pages[1]));
    EXPECT_FALSE(fs::exists(pages[3]));
    EXPECT_TRUE(fs::exists(trash / "image00004.jpg"));
    // Both states must be over when the work is done; a busy list would hold up the steps that
    // follow.
    EXPECT_FALSE(window->IsBatchDeleting());
    EXPECT_FALSE(window->PageListView()->IsBusy());
    // Which of the remaining pages becomes current is left open; it just must not be none.
    EXPECT_GE(window->CurrentIndex(), 0);
    // Everything checked: the question has no renumbering, and the list ends empty.
    Click("FileListSelectAll");
    Click("batch_delete");
    uit::RunUntilIdle();
    EXPECT_EQ(window->PageListView()->GetCount(), 0);
    EXPECT_TRUE(window->PathList().empty());
    EXPECT_TRUE(Find("ScannerListTip")->IsVisible());
    EXPECT_EQ(g_csNamePrefix, "image");
    // With an empty list the naming starts afresh, with the default prefix and number 1.
    EXPECT_EQ(g_nNextFileNo.load(), 1);
}

TEST_F(PictureList, TheScanCommandsStartTheScanningWindowAtTheirPage) {
    Series(7);
    Import(7);
    MakeCurrent(5);
    Command("TreeNode_Append");
    ASSERT_EQ(previews.size(), 1u);
    // The pair is scan mode and shared index: appending after page 5 scans at position 6, while
    // inserting below uses 5 itself.
    EXPECT_EQ(previews[0], std::make_pair(2, 6)) << "after the page";
    // The position used for the scan was temporary; afterwards the list points at the current page
    // again.
    EXPECT_EQ(window->Pages().Selection(), 5);
    Click("TreeNode_Insert");
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[1], std::make_pair(2, 5)) << "another series opens the scan directly";
    EXPECT_EQ(g_nNextFileNo.load(), 8) << "numbered on from page 6";
    Click("TreeNode_ReScanning");
    ASSERT_EQ(previews.size(), 3u);
    // Scanning again works on the page itself, so the index is 5 as for inserting, but the mode is
    // 1 instead of 2.
    EXPECT_EQ(previews[2], std::make_pair(1, 5));
    EXPECT_EQ(g_csNamePrefix, "image");
    // On the last page, append goes after the end of the list.
    MakeCurrent(6);
    Command("TreeNode_Append");
    // Position 7 is the size of the list, one past its last valid index, and is allowed for
    // appending.
    EXPECT_EQ(previews.back(), std::make_pair(2, 7));
    EXPECT_EQ(window->Pages().Selection(), 6);
    // A page that went away is reported and not scanned again.
    fs::remove(folder / "image00007.jpg");
    Click("TreeNode_ReScanning");
    EXPECT_EQ(previews.size(), 4u);
    EXPECT_EQ(Count("Invalid File---CallInfo = TreeNode_ReScanning"), 1);
}

TEST_F(PictureList, ARightClickOpensTheMenuOfThatPage) {
    Series(4);
    Import(4);
    CPictureListMenu* menu = nullptr;
    // The menu is created by the window, so the hook is the way to get hold of it. It writes to a
    // local variable and is therefore cleared as soon as the menu has been shown.
    CPictureListMenu::ShownHook() = [&](CPictureListMenu& shown) { menu = &shown; };
    // Lays the list out, so that the row has a real position for the click.
    uit::Render(*window);
    const ui::Rect row = window->PageListView()->GetNodeAt(2)->GetPos();
    uit::ContextMenu(*window, {row.left + 60, row.top + 10});
    uit::RunUntilIdle();
    CPictureListMenu::ShownHook() = nullptr;
    // The right click landed on row 2 while page 0 was current, so the menu's commands act on the
    // page under the mouse.
    EXPECT_EQ(window->CurrentIndex(), 2) << "the page becomes current";
    ASSERT_NE(menu, nullptr);
    // "image00003.jpg" is a page of a series: Insert is offered.
    EXPECT_TRUE(uit::Find(*menu, "TreeNode_Insert")->IsVisible());
    if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR")) {
        uit::Render(*menu).save(QString::fromUtf8(out) + "/PictureListMenu.png");
        uit::Render(*window).save(QString::fromUtf8(out) + "/PictureListRows.png");
    }
    ASSERT_TRUE(uit::Click(*menu, "TreeNode_Append"));
    // The command may start after the click has returned, so the test waits for the scan to be
    // noted.
    ASSERT_TRUE(uit::RunUntil([&] { return !previews.empty(); }));
    // Appending after page 2 gives position 3.
    EXPECT_EQ(previews[0], std::make_pair(2, 3));
}

namespace {
// Every entry of the naming groups names a page of the path list.
bool GroupsNameListedPages(const MainWindow& window) {
    // Checks one direction: a path in a group that is not in the list fails, but a listed page
    // that no group contains goes unnoticed. With no groups at all the result is true.
    for (const CRulesAndCount& group : window.NameGroups())
        for (const ImageItemInfo& entry : group.files)
            if (std::find(window.PathList().begin(), window.PathList().end(), entry.csDst) ==
                window.PathList().end())
                return false;
    return true;
}
} // namespace

TEST_F(PictureList, TheBatchDeleteWindowRenumbersTheFollowingPagesInEveryList) {
    const std::vector<std::string> pages = Series(5);
    Import(5);
    // The bytes of the two pages that are about to get new names, read while they still have the
    // old ones.
    const std::string third = Read(pages[2]), fifth = Read(pages[4]);
    for (int i : {1, 3})
        window->PageListView()->GetNodeAt(i)->SetChecked(true, false);
    // Ticks the renumbering before accepting, which is what sets this test apart from the batch
    // delete above.
    CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
        boxes.push_back({box.text, box.iconKind, box.showCancel != 0});
        if (ui::CControlUI* check = box.GetPaintManager()->FindControl("PromptCheckBox"))
            static_cast<ui::COptionUI*>(check->GetInterface("Option"))->Selected(true, false);
        box.Close(kMsgResultOk);
    };
    Click("batch_delete");
    uit::RunUntilIdle();
    ASSERT_EQ(boxes.size(), 1u) << "the question only";
    EXPECT_EQ(boxes[0].text, "彻底删除此文件？");
    // Files 2 and 4 go, 1 keeps its name, 3 becomes 2 and 5 becomes 3. The content checks below
    // show that the right files were renamed.
    EXPECT_EQ(Names(), (std::vector<std::string>{"image00001.jpg", "image00002.jpg", "image00003.jpg"}));
    EXPECT_EQ(EntryNames(), Names());
    EXPECT_EQ(Read(folder / "image00002.jpg"), third);
    EXPECT_EQ(Read(folder / "image00003.jpg"), fifth);
    EXPECT_FALSE(fs::exists(folder / "image00004.jpg"));
    // The trash keeps the deleted pages under their old names, even though another page is now
    // called image00002.jpg in the folder.
    EXPECT_TRUE(fs::exists(trash / "image00002.jpg"));
    EXPECT_TRUE(fs::exists(trash / "image00004.jpg"));
    {
        auto lock = window->Pages().Hold();
        ASSERT_EQ(window->Pages().Records().size(), 3u);
        // Compared index by index, because commands use one index for both lists and a different
        // order would hit the wrong page.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(window->Pages().Records()[i].csDst, window->PathList()[i]);
    }
    EXPECT_TRUE(GroupsNameListedPages(*window));
    EXPECT_FALSE(window->IsBatchDeleting());
}

TEST_F(PictureList, ABlankPageCheckThatFoundPagesOpensItsResults) {
    const std::vector<std::string> pages = Series(6);
    Import(6);
    const std::string sixth = Read(pages[5]);
    // Stands for the result of a check that found pages 2, 4 and 6; the results window takes its
    // tiles from this global list.
    g_vecBlankPagePaths = {pages[1], pages[3], pages[5]};
    int shown = 0;
    std::vector<std::string> labels;
    // Runs inside ApplyBatchToolFollowUp, once the window is ready. It has to be installed
    // beforehand, and it closes the window itself so that the call can return.
    CBlankPageDialog::ReadyHook() = [&](CBlankPageDialog& dialog) {
        ++shown;
        // Tiles 0 and 1 are image00002.jpg and image00004.jpg; the third tile stays unchecked and
        // must survive.
        dialog.CheckBoxAt(0)->SetCheck(true, false);
        dialog.CheckBoxAt(1)->SetCheck(true, false);
        dialog.DeleteSelected();
        // Read after the delete, so the labels are those of the remaining tiles with their new
        // names.
        for (int i = 0; i < dialog.TileCount(); ++i)
            labels.push_back(dialog.LabelAt(i)->GetText());
        dialog.Close(2);
    };
    // The delete inside the results window asks its question through this box, so the hook must be
    // in place before the follow-up starts.
    CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
        boxes.push_back({box.text, box.iconKind, box.showCancel != 0});
        if (ui::CControlUI* check = box.GetPaintManager()->FindControl("PromptCheckBox"))
            static_cast<ui::COptionUI*>(check->GetInterface("Option"))->Selected(true, false);
        box.Close(kMsgResultOk);
    };
    BatchToolFollowUp plan;
    plan.openBlankPages = true;
    window->ApplyBatchToolFollowUp(plan);
    uit::RunUntilIdle();
    // The hook refers to local variables of this test and must not outlive them.
    CBlankPageDialog::ReadyHook() = nullptr;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Count("]Not in this build: blank page results window"), 0);
    // Without pages 2 and 4 the files 1, 3, 5, 6 become 1, 2, 3, 4. The remaining tile, once
    // image00006.jpg, must therefore show image00004.jpg.
    EXPECT_EQ(labels, (std::vector<std::string>{"image00004.jpg"}));
    // The global result list has to follow the renaming too, or it would still name a file that
    // has gone.
    EXPECT_EQ(g_vecBlankPagePaths, (std::vector<std::string>{(folder / "image00004.jpg").string()}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"image00001.jpg", "image00002.jpg", "image00003.jpg",
                                                 "image00004.jpg"}));
    EXPECT_EQ(EntryNames(), Names());
    EXPECT_EQ(Read(folder / "image00004.jpg"), sixth);
    EXPECT_TRUE(GroupsNameListedPages(*window));
    EXPECT_FALSE(window->IsBatchDeleting());
    EXPECT_GE(window->CurrentIndex(), 0);
    // Global state: paths left here would be found by the next test.
    g_vecBlankPagePaths.clear();
}
