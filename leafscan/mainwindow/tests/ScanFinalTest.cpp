// The end of a scan on a temporary folder: the merge of a run's pages by scan mode, insertions with
// the renumbering of the pages after them (undone whole when a rename fails), and the exit's clean-up
// of the work folders.
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/PageNaming.h"
#include "core/WorkFolders.h"
#include "mainwindow/ScanFinish.h"
#include "platform/sys/ScopedTestHome.h"
#include "scan/ScanState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs the end of a scan on real files, since both the merge and the insertion rename or check
// pages on disk. Each test writes small page files, fills the list or the rule groups with them,
// calls the code under test and compares names and contents through Listed. The log is read back
// for outcomes the list cannot show. The scan path and the log are globals, opened in SetUp and
// reset in TearDown, so a test must not leave other global state changed.
class ScanFinal : public ::testing::Test {
protected:
    PageList m_pages;

    void SetUp() override {
        folder = env.root() / "pages";
        fs::create_directories(folder);
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_TRUE(g_Log.Open((env.root() / "log/").string()));
        g_strScanPath = folder.string();
        auto lock = m_pages.Hold();
        m_pages.Records().clear();
        m_pages.SetSelection(-1);
    }
    void TearDown() override {
        auto lock = m_pages.Hold();
        m_pages.Records().clear();
        m_pages.SetSelection(-1);
        g_strScanPath.clear();
        g_Log.Close();
    }
    // A page file holding its own original name, so a rename can be followed by its content.
    ImageItemInfo Page(const std::string& name) {
        const fs::path path = folder / name;
        // The unnamed stream closes at the end of this statement, so the content is on disk before
        // the record is used. An existing file of that name is overwritten.
        std::ofstream(path) << name;
        ImageItemInfo page;
        page.csDst = path.string();
        return page;
    }
    // The files are created as a side effect, even when the call is only an argument to another
    // one.
    std::vector<ImageItemInfo> List(const std::vector<std::string>& names) {
        std::vector<ImageItemInfo> pages;
        for (const auto& n : names)
            pages.push_back(Page(n));
        return pages;
    }
    // "name=content" of every page of the list, in order.
    std::vector<std::string> Listed() {
        std::vector<std::string> out;
        auto lock = m_pages.Hold();
        // A record whose file is gone reads as empty and gives "image00001.jpg=", so a lost page
        // fails the comparison instead of passing unnoticed.
        for (const ImageItemInfo& page : m_pages.Records()) {
            std::ifstream in(page.csDst);
            std::stringstream s;
            s << in.rdbuf();
            out.push_back(fs::path(page.csDst).filename().string() + "=" + s.str());
        }
        return out;
    }
    std::string Log() {
        // Read while g_Log still has the file open, so only lines already written out are seen.
        std::ifstream in(g_Log.FilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void SetList(const std::vector<ImageItemInfo>& pages, int current) {
        auto lock = m_pages.Hold();
        // The records are copied: a test's own vector keeps the old names after an insertion has
        // renamed the pages. List and selection change under one hold, so they stay matched for
        // other holders.
        m_pages.Records() = pages;
        m_pages.SetSelection(current);
    }

    leafscan::testing::ScopedTestHome env;
    fs::path folder;
};

// The page list starts empty, so the result is built from the groups alone. They hold 4 + 3 = 7
// pages, one of them without its file, which leaves six. cover.jpg was added fourth but comes
// first, because its group precedes the numbered one.
TEST_F(ScanFinal, NormalScanFollowsTheGroupOrderAndLeavesMissingFilesOut) {
    auto info = std::make_shared<ScanFinishInfo>();
    std::vector<ImageItemInfo> pages =
        List({"image00001.jpg", "image00002.jpg", "image00003.jpg", "cover.jpg"});
    const std::vector<ImageItemInfo> captures = List({"image00004.jpg", "image00005.jpg", "image00006.jpg"});
    pages.insert(pages.end(), captures.begin(), captures.end());
    RebuildRuleGroups(info->vecRuleGroups, pages);
    info->vecImages = captures;
    info->nScanMode = 0;
    // Deleted only after the groups were built, so they still name this page and its absence must
    // be found on disk.
    fs::remove(captures[2].csDst);
    ScanFinalProcess(m_pages, *info);
    EXPECT_TRUE(info->done.load());
    EXPECT_TRUE(info->bHandOver);
    EXPECT_EQ(Listed(),
              (std::vector<std::string>{"cover.jpg=cover.jpg", "image00001.jpg=image00001.jpg",
                                        "image00002.jpg=image00002.jpg", "image00003.jpg=image00003.jpg",
                                        "image00004.jpg=image00004.jpg", "image00005.jpg=image00005.jpg"}));
    EXPECT_NE(Log().find("File does not exist:" + captures[2].csDst), std::string::npos);
    EXPECT_NE(Log().find("PostMessage For WM_MAIN_LOAD_FILE_LIST"), std::string::npos);
}

TEST_F(ScanFinal, AnEmptyScanHandsNothingOver) {
    SetList(List({"image00001.jpg"}), 0);
    for (int mode : {0, 1, 2}) {
        ScanFinishInfo info;
        info.nScanMode = mode;
        ScanFinalProcess(m_pages, info);
        // The end of the work is signalled even with nothing to hand over; bHandOver alone tells
        // the two outcomes apart.
        EXPECT_TRUE(info.done.load());
        EXPECT_FALSE(info.bHandOver) << mode;
    }
    EXPECT_EQ(Listed(), (std::vector<std::string>{"image00001.jpg=image00001.jpg"}));
    // The three runs share one log, so a single matching line satisfies this.
    EXPECT_NE(Log().find("******-Do Nothing"), std::string::npos);
}

// One insertion. The current position counts from 0 and may equal the list's size, meaning after
// the last page. The expected entries number the list plus the captures, as nothing is dropped.
struct InsertCase {
    const char* what;
    std::vector<std::string> list;
    int current;
    std::vector<std::string> captures;
    std::vector<std::string> expected; // name=original name, in list order
};

class InsertCases : public ScanFinal, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertCases, PlacesThePagesAndRenumbersTheFollowingOnes) {
    const InsertCase& c = GetParam();
    const std::vector<ImageItemInfo> list = List(c.list);
    SetList(list, c.current);
    std::vector<CRulesAndCount> groups;
    // Built from the list before the insertion, because SimpleInsertPage brings these same groups
    // up to date.
    RebuildRuleGroups(groups, list);
    ASSERT_TRUE(SimpleInsertPage(m_pages, List(c.captures), groups)) << c.what << "\n" << Log();
    EXPECT_EQ(Listed(), c.expected) << c.what;
    // The groups describe the new list.
    std::size_t grouped = 0;
    for (const CRulesAndCount& g : groups)
        grouped += g.files.size();
    EXPECT_EQ(grouped, c.expected.size());
    // The count of names in use ends at the size of the new list, 4 + 2 = 6 in the first case.
    EXPECT_EQ(g_nNameUsing.load(), static_cast<long long>(c.expected.size()));
}

// In the first case position 2 is image00003: the two captures become 3 and 4, and the old 3 and 4
// move up by two to 5 and 6. With time stamps the captures go after the current page instead: from
// number 7 they take 8 and 9 with its stamp, the next "s" page goes from 8 to 10 with its own
// stamp, and the "t" page, in another group, keeps its number.
INSTANTIATE_TEST_SUITE_P(
    Table, InsertCases,
    ::testing::Values(InsertCase{"other names: the captures take the current page's place",
                                 {"image00001.jpg", "image00002.jpg", "image00003.jpg", "image00004.jpg"},
                                 2,
                                 {"Insert_0001.jpg", "Insert_0002.jpg"},
                                 {"image00001.jpg=image00001.jpg", "image00002.jpg=image00002.jpg",
                                  "image00003.jpg=Insert_0001.jpg", "image00004.jpg=Insert_0002.jpg",
                                  "image00005.jpg=image00003.jpg", "image00006.jpg=image00004.jpg"}},
                      InsertCase{"at a group's first page: the captures take its own number",
                                 {"image00001.jpg", "image00002.jpg"},
                                 0,
                                 {"Insert_0001.jpg"},
                                 {"image00001.jpg=Insert_0001.jpg", "image00002.jpg=image00001.jpg",
                                  "image00003.jpg=image00002.jpg"}},
                      InsertCase{"after the last page (the list's size): nothing read past the list",
                                 {"image00001.jpg", "image00002.jpg"},
                                 2,
                                 {"Insert_0001.jpg", "Insert_0002.jpg"},
                                 {"image00001.jpg=image00001.jpg", "image00002.jpg=image00002.jpg",
                                  "image00003.jpg=Insert_0001.jpg", "image00004.jpg=Insert_0002.jpg"}},
                      InsertCase{
                          "time-stamp names: numbered on from the current page, each page keeping its stamp",
                          {"s2026_01_02_03_04_05_00007.jpg", "s2026_01_02_03_04_09_00008.jpg",
                           "t2026_01_02_03_04_06_00001.jpg"},
                          0,
                          {"Insert_0001.jpg", "Insert_0002.jpg"},
                          {"s2026_01_02_03_04_05_00007.jpg=s2026_01_02_03_04_05_00007.jpg",
                           "s2026_01_02_03_04_05_00008.jpg=Insert_0001.jpg",
                           "s2026_01_02_03_04_05_00009.jpg=Insert_0002.jpg",
                           "s2026_01_02_03_04_09_00010.jpg=s2026_01_02_03_04_09_00008.jpg",
                           "t2026_01_02_03_04_06_00001.jpg=t2026_01_02_03_04_06_00001.jpg"}}));

// One capture at position 1 needs 2 to become 3 and 3 to become 4, and the name with 4 is already
// taken on disk.
TEST_F(ScanFinal, ARenameThatFailsHalfWayPutsEveryNameBack) {
    const std::vector<ImageItemInfo> list = List({"image00001.jpg", "image00002.jpg", "image00003.jpg"});
    SetList(list, 1);
    std::vector<CRulesAndCount> groups;
    RebuildRuleGroups(groups, list);
    // A file outside the list holds the last target name: that rename must not replace it.
    std::ofstream(folder / "image00004.jpg") << "not in the list";
    const std::vector<ImageItemInfo> captures = List({"Insert_0001.jpg"});
    EXPECT_FALSE(SimpleInsertPage(m_pages, captures, groups));
    EXPECT_EQ(Listed(),
              (std::vector<std::string>{"image00001.jpg=image00001.jpg", "image00002.jpg=image00002.jpg",
                                        "image00003.jpg=image00003.jpg"}));
    std::ifstream in(folder / "image00004.jpg");
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "not in the list");
    // The capture also keeps its own name, so the scanned page is not lost with the failed
    // insertion.
    EXPECT_TRUE(fs::exists(captures[0].csDst));
    std::size_t grouped = 0;
    for (const CRulesAndCount& g : groups)
        grouped += g.files.size();
    EXPECT_EQ(grouped, 3u) << "the groups are as they were";
    EXPECT_NE(Log().find("Insert renames failed"), std::string::npos);
}

// With one page, positions 0 and 1 are usable; 5 is refused before any file is renamed.
TEST_F(ScanFinal, InsertWithAPositionOutsideTheListChangesNothing) {
    SetList(List({"image00001.jpg"}), 5);
    std::vector<CRulesAndCount> groups;
    RebuildRuleGroups(groups, m_pages.Records());
    EXPECT_FALSE(SimpleInsertPage(m_pages, List({"Insert_0001.jpg"}), groups));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"image00001.jpg=image00001.jpg"}));
}

// Mode 1 replaces the current page, here image00002, with one capture. c.jpg is last both in the
// vector and by pair index, and it enters the list under its own name, without renumbering.
TEST_F(ScanFinal, RescanWithThreeCapturesKeepsTheLastOnly) {
    const std::vector<ImageItemInfo> list = List({"image00001.jpg", "image00002.jpg"});
    SetList(list, 1);
    ScanFinishInfo info;
    info.nScanMode = 1;
    RebuildRuleGroups(info.vecRuleGroups, list);
    info.vecImages = List({"Insert_a.jpg", "b.jpg", "c.jpg"});
    info.vecImages[1].nPagePairIndex = 1;
    info.vecImages[2].nPagePairIndex = 2;
    ScanFinalProcess(m_pages, info);
    EXPECT_FALSE(fs::exists(info.vecImages[0].csDst)) << "an unkept insert capture is deleted";
    EXPECT_EQ(Listed(), (std::vector<std::string>{"image00001.jpg=image00001.jpg", "c.jpg=c.jpg"}));
}

TEST_F(ScanFinal, TheExitCleanUpRemovesTheWorkFoldersAndKeepsTheDeviceData) {
    // The folders are a global shared with the other tests of the process, so they are put back at
    // the end.
    const WorkFolders saved = g_WorkFolders;
    g_WorkFolders.sources = (env.root() / "work" / "sources").string();
    g_WorkFolders.lines = (env.root() / "work" / "lines").string();
    // Replaced as well, so that none of these keeps the path it had before the test while the
    // clean-up runs.
    g_WorkFolders.base = g_WorkFolders.base4imp = g_WorkFolders.thumbnail = g_WorkFolders.manual = "";
    fs::create_directories(g_WorkFolders.sources);
    fs::create_directories(g_WorkFolders.lines);
    // Makes the folder non-empty, so a plain directory removal would not be enough.
    std::ofstream(fs::path(g_WorkFolders.sources) / "image_{x}.jpg") << "x";
    const fs::path device = env.root() / "config.data";
    std::ofstream(device) << "calibration";
    EXPECT_EQ(DeleteTmpFiles(nullptr), 0);
    EXPECT_FALSE(fs::exists(g_WorkFolders.sources));
    EXPECT_FALSE(fs::exists(g_WorkFolders.lines));
    // Only the listed folders go; their common parent stays.
    EXPECT_TRUE(fs::exists(env.root() / "work"));
    EXPECT_TRUE(fs::exists(device));
    // Reached even when a check above fails, since EXPECT does not end the test.
    g_WorkFolders = saved;
}

} // namespace
