// Removing pages: a record out of its naming group and the page list, a path-list entry, and one
// page with its files for the batch windows (into the trash or deleted), and the page-mode redisplay.
#include "MainWindowTestAccess.h"
#include "MainWindowTestSupport.h"

#include "common/CustomMessages.h"
#include "core/PageNaming.h"
#include "lists/FilePickers.h"

#include <opencv2/imgcodecs.hpp>

using namespace mwtest;

namespace {

// Only the path is filled in, since GroupEntries and the checks on the groups tell records apart
// by csDst alone.
ImageItemInfo Page(const std::string& path) {
    ImageItemInfo page;
    page.csDst = path;
    return page;
}

// Every test starts with the window open on an empty "book" folder. The tests then compare three
// views of the same pages after a removal: the path list, the records and the files on disk.
struct PageRemoval : MainWindowFixture {
    fs::path folder;
    fs::path trash;
    void SetUp() override {
        MainWindowFixture::SetUp();
        folder = env.root() / "book";
        fs::create_directories(folder);
        // The path is only put together here, not created; one test later puts a plain file in the
        // way of its parent.
        trash = env.dataHome() / "Trash" / "files";
        ASSERT_TRUE(OpenWindow());
    }
    void TearDown() override {
        // The hook installed by LoadThreePages captures this fixture, so it has to be gone before
        // the fixture is. The storage path is a global too and would otherwise carry over into the
        // next test.
        SetFolderDialogHook(nullptr);
        g_strCurrentStoragePath.clear();
        MainWindowFixture::TearDown();
    }
    // Counts over all groups, so 0 means the record is in no group, 1 is the normal state, and 2
    // would show a record filed twice.
    size_t GroupEntries(const std::string& path) const {
        size_t n = 0;
        for (const CRulesAndCount& group : window->NameGroups())
            for (const ImageItemInfo& entry : group.files)
                n += entry.csDst == path ? 1 : 0;
        return n;
    }
    // The file holds its own name as text, not a picture: the tests only ask whether it still
    // exists. The stream is a temporary, closed at the end of its statement, so the file is
    // complete when the path is returned.
    std::string WorkFile(const std::string& folderPath, const std::string& name) {
        const std::string path = folderPath + "/" + name;
        std::ofstream(path) << name;
        return path;
    }
    // Three pages loaded from the folder; the first two one split spread sharing capture and lines.
    void LoadThreePages() {
        for (const char* name : {"image00001.jpg", "image00002.jpg", "image00003.jpg"})
            cv::imwrite((folder / name).string(), cv::Mat(30, 20, CV_8UC3, cv::Scalar(90, 90, 90)));
        // The hook answers the folder question with the test's folder, so the click on AddFile
        // goes through without a dialog.
        SetFolderDialogHook(
            [this](ui::HWND, const std::string&, const std::string&) { return folder.string(); });
        window->GetPaintManager()->SendNotify(Find("AddFile"), ui::DUI_MSGTYPE_CLICK);
        // The pages arrive after the click has returned, so both the ready flag and the three list
        // entries are awaited before any record is touched.
        ASSERT_TRUE(
            uit::RunUntil([&] { return g_bFileListReady == 1 && window->PageListView()->GetCount() == 3; },
                          std::chrono::seconds(20)));
        uit::RunUntilIdle();
        // Held to the end of the function, because the records are changed in place below.
        auto lock = window->Pages().Hold();
        const std::string src = WorkFile(g_WorkFolders.sources, "spread.jpg");
        const std::string lines = WorkFile(g_WorkFolders.lines, "spread.jpg");
        for (int i = 0; i < 3; ++i) {
            ImageItemInfo& page = window->Pages().Records()[static_cast<size_t>(i)];
            // Each page has a base file of its own, unlike the capture and lines: removing one
            // page of the spread should take its base file but leave the shared two.
            page.csBase = WorkFile(g_WorkFolders.base, "base" + std::to_string(i) + ".jpg");
            if (i < 2) {
                page.csSrc = src;
                page.csLines = lines;
                // The same pair index on records 0 and 1 joins them as a spread, with bRight 0 for
                // the left page and 1 for the right. Record 2 is given no pair index.
                page.nPagePairIndex = 9;
                page.bRight = i;
            } else {
                page.csSrc = WorkFile(g_WorkFolders.sources, "single.jpg");
                page.csLines = WorkFile(g_WorkFolders.lines, "single.jpg");
            }
        }
    }
    // Names in path-list order, so a comparison also catches entries that changed places.
    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        for (const std::string& path : window->PathList())
            names.push_back(fs::path(path).filename().string());
        return names;
    }
};

TEST_F(PageRemoval, ARecordLeavesItsGroupAndTheList) {
    const std::vector<ImageItemInfo> all = {Page("/p/image00001.jpg"), Page("/p/scan001.jpg"),
                                            Page("/p/cover.jpg"), Page("/p/image00002.jpg")};
    const struct {
        const char* what;
        int index;
        bool inGroups;
        bool removed;
    } cases[] = {{"numbered, by prefix", 1, true, true},
                 {"unnumbered", 2, true, true},
                 {"numbered of the other prefix", 3, true, true},
                 {"in no group", 0, false, true},
                 {"past the end", 4, false, false},
                 {"negative", -1, false, false}};
    for (const auto& c : cases) {
        // A removal changes both the list and the window's groups, so each case starts from a
        // fresh copy and rebuilt groups.
        std::vector<ImageItemInfo> pages = all;
        RebuildRuleGroups(MainWindowTestAccess::NameGroups(*window), pages);
        // The path stays empty for the indexes 4 and -1, which keeps them from reaching into the
        // array and skips the group checks below.
        const std::string path = c.index >= 0 && c.index < 4 ? all[static_cast<size_t>(c.index)].csDst : "";
        if (!c.inGroups && !path.empty()) {
            // The groups lose the record first: the list still does.
            for (CRulesAndCount& group : MainWindowTestAccess::NameGroups(*window))
                std::erase_if(group.files, [&](const ImageItemInfo& e) { return e.csDst == path; });
        }
        if (!path.empty()) {
            EXPECT_EQ(GroupEntries(path), c.inGroups ? 1u : 0u) << c.what;
        }
        // The result follows the index, not the groups: index 0 is in no group by now and still
        // gives true, leaving 3 of 4 records. Index 4 equals the count and is the first one
        // refused.
        EXPECT_EQ(window->RemovePageRecord(pages, c.index), c.removed) << c.what;
        EXPECT_EQ(pages.size(), c.removed ? 3u : 4u) << c.what;
        if (!path.empty()) {
            EXPECT_EQ(GroupEntries(path), 0u) << c.what;
            // The others stay in their groups.
            for (const ImageItemInfo& page : pages)
                EXPECT_EQ(GroupEntries(page.csDst), page.csDst == all[0].csDst && !c.inGroups ? 0u : 1u)
                    << c.what;
        }
    }
    std::vector<std::string> paths = {"a"};
    // With one entry, index 1 is already past the end and must leave the list alone; index 0 then
    // empties it.
    EXPECT_FALSE(MainWindow::RemovePathAt(paths, 1));
    EXPECT_TRUE(MainWindow::RemovePathAt(paths, 0));
    EXPECT_TRUE(paths.empty());
    // One line each for the indexes 4 and -1.
    EXPECT_EQ(Count("RemovePageRecord Invalid Index"), 2);
}

TEST_F(PageRemoval, ASpreadPageKeepsTheSharedFilesASinglePageNot) {
    LoadThreePages();
    ImageItemInfo left, single;
    {
        // Copies are taken because the records go and the later ones move up. The lock ends with
        // this block, before the removals run.
        auto lock = window->Pages().Hold();
        left = window->Pages().Records()[0];
        single = window->Pages().Records()[2];
    }
    const std::string leftFile = window->PathList()[0];
    // The left page of the spread, into the trash.
    window->_DelFileAndUpdate(0, true);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"image00002.jpg", "image00003.jpg"}));
    EXPECT_EQ(window->PageListView()->GetCount(), 2);
    EXPECT_FALSE(fs::exists(leftFile));
    EXPECT_TRUE(fs::exists(trash / "image00001.jpg"));
    EXPECT_TRUE(fs::exists(left.csSrc)) << "the right page still needs the capture";
    EXPECT_TRUE(fs::exists(left.csLines));
    EXPECT_FALSE(fs::exists(left.csBase)) << "a work file goes for good";
    // The single page, deleted outright: its capture and lines go with it.
    window->_DelFileAndUpdate(1, false);
    // Index 1 meant image00003.jpg here: the first removal had moved it up from index 2.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"image00002.jpg"}));
    EXPECT_FALSE(fs::exists(folder / "image00003.jpg"));
    // Absent from the trash as well, which tells deleting outright from the move made for the left
    // page.
    EXPECT_FALSE(fs::exists(trash / "image00003.jpg"));
    EXPECT_FALSE(fs::exists(single.csSrc));
    EXPECT_FALSE(fs::exists(single.csLines));
    EXPECT_FALSE(fs::exists(single.csBase));
    auto lock = window->Pages().Hold();
    ASSERT_EQ(window->Pages().Records().size(), 1u);
    EXPECT_EQ(fs::path(window->Pages().Records()[0].csDst).filename(), "image00002.jpg");
}

TEST_F(PageRemoval, AMissingFileStillGoesAndABadIndexOnlyLogs) {
    LoadThreePages();
    // The file disappears behind the window's back, so the list still has three entries when the
    // removal is asked for.
    fs::remove(folder / "image00002.jpg");
    window->_DelFileAndUpdate(1, true);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"image00001.jpg", "image00003.jpg"}));
    // Index = count, and a negative one: nothing but the entry.
    window->_DelFileAndUpdate(2, true);
    window->_DelFileAndUpdate(-1, false);
    // After the removal above two entries are left, so index 2 equals the count. The line gives
    // both sizes, which shows that path list and records shrank together.
    EXPECT_EQ(Count("_DelFileAndUpdate Invalid Index---index = 2, PathList = 2, Images = 2"), 1);
    EXPECT_EQ(Count("_DelFileAndUpdate Invalid Index---index = -1"), 1);
    EXPECT_EQ(Listed().size(), 2u);
    EXPECT_TRUE(fs::exists(folder / "image00001.jpg"));
    EXPECT_TRUE(fs::exists(folder / "image00003.jpg"));
}

TEST_F(PageRemoval, AFileTheTrashCannotTakeStays) {
    LoadThreePages();
    // The home trash cannot be made: a plain file stands where its folder would.
    fs::create_directories(env.dataHome());
    // Whatever stands there has to go first, since a plain file cannot be opened for writing where
    // a folder is.
    fs::remove_all(env.dataHome() / "Trash");
    std::ofstream(env.dataHome() / "Trash") << "in the way";
    window->_DelFileAndUpdate(2, true);
    // A file that exists but cannot be moved stops the whole removal, unlike the missing file in
    // the test before: entry and record stay too.
    EXPECT_TRUE(fs::exists(folder / "image00003.jpg"));
    EXPECT_EQ(Listed().size(), 3u);
    auto lock = window->Pages().Hold();
    EXPECT_EQ(window->Pages().Records().size(), 3u);
    // This capture belongs to the single page alone and would go with it, so finding it shows that
    // the work files are not removed ahead of a failed move.
    EXPECT_TRUE(fs::exists(window->Pages().Records()[2].csSrc));
}

TEST_F(PageRemoval, PageModeConversionShowsTheCurrentPageAgain) {
    LoadThreePages();
    window->SelectTreeNode(1, window->CurrentIndex(), window->PageListView());
    uit::RunUntilIdle();
    // The window's own idea of the current page is lost; the shared index still names page 2.
    MainWindowTestAccess::SetCurrentIndex(*window, -1);
    // The list is put on the first page as well, so the 1 expected below cannot come from the
    // window or the list.
    window->PageListView()->SetCurrentIndex(0);
    window->ConvertPageMode();
    uit::RunUntilIdle();
    EXPECT_EQ(window->CurrentIndex(), 1);
    EXPECT_EQ(window->PageListView()->GetCurrentIndex(), 1);
}

} // namespace
