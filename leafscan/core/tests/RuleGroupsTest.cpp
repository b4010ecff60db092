// Naming groups and the renumbering after a deletion: plans from the pages' names, and the renames
// on disk, which never replace a file and are undone whole when one fails.
#include "core/DailyLog.h"
#include "core/PageNaming.h"
#include "core/PathParts.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Sets only the path; the other fields keep the defaults of ImageItemInfo, so a test that needs a
// visible difference between two pages sets nColorMode itself.
ImageItemInfo PageAt(const std::string& path) {
    ImageItemInfo page;
    page.csDst = path;
    return page;
}

// Keeps the order of the titles, so an index into the titles is also an index into the page list.
// The paths are plain strings; no file is created for them.
std::vector<ImageItemInfo> Pages(const std::vector<std::string>& titles) {
    std::vector<ImageItemInfo> pages;
    for (const auto& title : titles) {
        pages.push_back(PageAt("/book/" + title + ".jpg"));
    }
    return pages;
}

std::vector<CRulesAndCount> GroupsOf(const std::vector<ImageItemInfo>& pages) {
    std::vector<CRulesAndCount> groups;
    RebuildRuleGroups(groups, pages);
    return groups;
}

// The plan as "old -> new" titles, in plan order.
std::vector<std::string> Titles(const RenamePlan& plan) {
    // Folder and extension drop out, so "/book/image00004.jpg" going to "/book/image00003.jpg"
    // reads "image00004 -> image00003".
    std::vector<std::string> out;
    for (const auto& [from, to] : plan) {
        out.push_back(GetFileTitleOfPath(from) + " -> " + GetFileTitleOfPath(to));
    }
    return out;
}

TEST(RuleGroups, AddsPagesToTheGroupOfTheirRule) {
    std::vector<CRulesAndCount> groups;
    // An empty path is refused before the default groups are created, which is why the list must
    // still be empty afterwards.
    EXPECT_FALSE(AddFileToRuleGroup(groups, PageAt(""), false));
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(AddFileToRuleGroup(groups, PageAt("/b/cover.jpg"), false));
    ASSERT_EQ(groups.size(), 2u) << "an empty list starts with the two default groups";
    // "cover" carries no number, so it lands in group 0, the unnumbered one; group 1 is the
    // default group for the "image" prefix.
    EXPECT_EQ(groups[0].files.size(), 1u);
    EXPECT_TRUE(AddFileToRuleGroup(groups, PageAt("/b/Image00006.jpg"), false));
    EXPECT_EQ(groups[1].files.size(), 1u) << "prefixes are matched ignoring letter case";
    EXPECT_TRUE(AddFileToRuleGroup(groups, PageAt("/b/scan3.jpg"), false));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2].strPrefix, "scan");
    // A prefix without a group gets a new one at the end. For "scan3", whose number has no leading
    // zeros, the digit count is expected to be 0.
    EXPECT_EQ(groups[2].nDigits, 0);

    // Same path as the page added above but another colour mode, so the test can tell an
    // overwritten entry from an untouched one.
    ImageItemInfo changed = PageAt("/b/Image00006.jpg");
    changed.nColorMode = 5;
    EXPECT_TRUE(AddFileToRuleGroup(groups, changed, true));
    EXPECT_EQ(groups[1].files.size(), 1u) << "the replace flag overwrites the entry";
    EXPECT_EQ(groups[1].files[0].nColorMode, 5);
    EXPECT_TRUE(AddFileToRuleGroup(groups, PageAt("/b/cover.jpg"), true));
    EXPECT_EQ(groups[0].files.size(), 2u) << "unnumbered pages are appended again";
}

TEST(RuleGroups, SortsGroupsAndTheirPages) {
    // The titles are mixed on purpose: the unnumbered group must come first, the others by prefix,
    // and inside a group the pages by title or by number.
    auto groups =
        GroupsOf(Pages({"zeta2", "image00003", "cover", "alpha1", "image00001", "back", "image00002"}));
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].bNumbering, 0);
    EXPECT_EQ(groups[1].strPrefix, "alpha");
    EXPECT_EQ(groups[2].strPrefix, "image");
    EXPECT_EQ(groups[3].strPrefix, "zeta");
    EXPECT_EQ(GetFileTitleOfPath(groups[0].files[0].csDst), "back");
    EXPECT_EQ(GetRuleFileNumber(groups[2].files[0].csDst), 1);
    EXPECT_EQ(GetRuleFileNumber(groups[2].files[2].csDst), 3);

    // With a count, a numbered group reorders only its newest entries.
    CRulesAndCount group("image", 5, true);
    for (const char* title : {"image00009", "image00005", "image00004", "image00001"}) {
        group.files.push_back(PageAt(std::string("/b/") + title + ".jpg"));
    }
    // Only the last two entries, 4 and 1, are put in order, giving 9, 5, 1, 4. A sort of the whole
    // group would give 1, 4, 5, 9.
    group.SortFiles(2);
    std::vector<int> numbers;
    for (const auto& page : group.files) {
        numbers.push_back(GetRuleFileNumber(page.csDst));
    }
    EXPECT_EQ(numbers, (std::vector<int>{9, 5, 1, 4}));
    std::vector<CRulesAndCount> none;
    // With no groups there is nothing to sort, and the result is false.
    EXPECT_FALSE(SortRuleGroups(none));
}

TEST(RuleGroups, UpdatesAndReplacesEntriesByPath) {
    auto groups = GroupsOf(Pages({"image00001", "image00002", "cover"}));
    ImageItemInfo changed = PageAt("/book/image00002.jpg");
    changed.nColorMode = 4;
    ImageItemInfo unnumbered = PageAt("/book/cover.jpg");
    unnumbered.nColorMode = 2;
    // No group holds missing7.jpg, yet the call is expected to return true, since the other two
    // pages match entries by path.
    EXPECT_TRUE(UpdateRuleGroupEntries(groups, {changed, unnumbered, PageAt("/book/missing7.jpg")}));
    EXPECT_EQ(groups[1].files[1].nColorMode, 4);
    EXPECT_EQ(groups[0].files[0].nColorMode, 2);
    // Only the path changes: the entry stays first in the numbered group although "x" has no
    // number.
    ReplacePathInRuleGroups(groups, "/book/image00001.jpg", "/book/x.jpg");
    EXPECT_EQ(groups[1].files[0].csDst, "/book/x.jpg");
}

TEST(RuleGroups, RemovesMissingFilesAndDuplicates) {
    // These pages need real files, because an entry is dropped when its file is not on disk.
    leafscan::testing::ScopedTestHome home;
    const fs::path folder = home.root() / "pages";
    fs::create_directories(folder);
    // The last two names differ only in the case of one letter, so the test relies on a file
    // system that tells them apart.
    for (const char* name : {"image00001.jpg", "image00002.jpg", "Image00002.jpg"}) {
        std::ofstream(folder / name) << "x";
    }
    std::vector<CRulesAndCount> groups;
    InitDefaultNameRules(groups);
    for (const char* name :
         {"image00001.jpg", "image00002.jpg", "image00003.jpg", "image00001.jpg", "Image00002.jpg"}) {
        // Without the replace flag the second image00001.jpg is appended as another entry, which
        // gives the clean-up a duplicate to remove.
        AddFileToRuleGroup(groups, PageAt((folder / name).string()), false);
    }
    AddFileToRuleGroup(groups, PageAt((folder / "gone.jpg").string()), false);
    RemoveInvalidRuleData(groups);
    // The group loses its only entry, gone.jpg, but the group itself stays in the list, so index 1
    // still means the "image" group below.
    EXPECT_TRUE(groups[0].files.empty());
    // Added as 1, 2, 3, 1, Image 2: number 3 has no file and the first 1 is a duplicate, so 2, 1,
    // Image 2 remain in the order they were added.
    std::vector<std::string> left;
    for (const auto& page : groups[1].files) {
        left.push_back(fs::path(page.csDst).filename().string());
    }
    // Of two entries for one file the later stays; Linux names differing in case are two files.
    EXPECT_EQ(left, (std::vector<std::string>{"image00002.jpg", "image00001.jpg", "Image00002.jpg"}));
}

TEST(RuleGroups, PlansRenumberingAfterDeletion) {
    struct Case {
        const char* what;
        std::vector<std::string> titles;
        // Zero-based positions in titles, not page numbers: {2} deletes image00003. They must
        // ascend; the "out of order" case expects an empty plan for {3, 1}.
        std::vector<int> deleted;
        // Expected renames in plan order; the comparison is exact, so a change of order fails the
        // case too.
        std::vector<std::string> plan;
    };
    const std::vector<std::string> five = {"image00001", "image00002", "image00003", "image00004",
                                           "image00005"};
    // The pages left in a group are numbered from 1 in number order, and only those whose name
    // changes are planned. Deleting {1, 3} of five leaves 1, 3, 5, which become 1, 2, 3, so
    // image00001 is not listed. Deleting the first of 7, 8, 9 gives 1 and 2, not 7 and 8. Each
    // group counts for itself, and a new name takes the group's spelling of the prefix. With time
    // stamps only the last number changes.
    const Case cases[] = {
        {"one in the middle", five, {2}, {"image00004 -> image00003", "image00005 -> image00004"}},
        {"second and fourth", five, {1, 3}, {"image00003 -> image00002", "image00005 -> image00003"}},
        {"the first",
         {"image00007", "image00008", "image00009"},
         {0},
         {"image00008 -> image00001", "image00009 -> image00002"}},
        {"the last", five, {4}, {}},
        {"out of order", five, {3, 1}, {}},
        {"unnumbered", {"cover", "back", "image00001"}, {0}, {}},
        {"two groups",
         {"image00001", "image00002", "image00003", "scan1", "scan2", "scan3"},
         {0, 4},
         {"image00002 -> image00001", "image00003 -> image00002", "scan3 -> scan2"}},
        {"capital letters in the group",
         {"image00001", "image00002", "image00003", "image00004", "image00005", "Image00006"},
         {2},
         {"Image00006 -> image00005", "image00004 -> image00003", "image00005 -> image00004"}},
        {"deleted prefix differs in case from its group",
         {"image00001", "Image00002", "image00003"},
         {1},
         {}},
        {"time-stamped names keep their stamps",
         {"img2024_01_02_03_04_05_001", "img2024_01_02_03_04_05_002", "img2024_01_02_03_09_09_003",
          "other2024_01_02_03_04_05_010", "img2024_01_02_03_04_05_004"},
         {1},
         {"img2024_01_02_03_04_05_004 -> img2024_01_02_03_04_05_003",
          "img2024_01_02_03_09_09_003 -> img2024_01_02_03_09_09_002"}},
        {"a time-stamped page already right is not planned",
         {"img2024_01_02_03_04_05_001", "img2024_01_02_03_04_05_005", "img2024_01_02_03_04_05_002"},
         {1},
         {}},
    };
    for (const Case& c : cases) {
        const auto pages = Pages(c.titles);
        // Built anew for each case because BuildRenamePlan also writes the new paths into the
        // groups it is given.
        auto groups = GroupsOf(pages);
        // The groups hold the pages in number order; the page list keeps its own order.
        const RenamePlan plan = BuildRenamePlan(c.deleted, pages, groups);
        EXPECT_EQ(Titles(plan), c.plan) << c.what;
        for (const auto& [from, to] : plan) {
            // Looks through all groups for the new path, so that the groups in memory agree with
            // the names the files will get.
            bool found = false;
            for (const auto& group : groups) {
                for (const auto& entry : group.files) {
                    found = found || entry.csDst == to;
                }
            }
            EXPECT_TRUE(found) << c.what << ": the group entry carries the new path " << to;
        }
    }
    std::vector<CRulesAndCount> groups;
    EXPECT_TRUE(BuildRenamePlan({}, Pages(five), groups).empty());
}

// Each file's content records the name it was created under, so after renaming, the content tells
// which file now sits under a name. GoogleTest makes a new fixture object for each test, so no
// files carry over.
class RenameFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = home_.root() / "pages";
        fs::create_directories(folder_);
    }
    std::string Make(const std::string& name) {
        // The stream is a temporary that closes at the end of this statement, so the content is
        // written out before any rename.
        std::ofstream(folder_ / name) << "content of " << name;
        return (folder_ / name).string();
    }
    // A file that cannot be opened reads as an empty string, so a missing file fails the content
    // checks.
    std::string Content(const std::string& name) const {
        std::ifstream in(folder_ / name);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::size_t Count() const {
        // Counts every entry of the folder, so a leftover temporary name or a stray target shows
        // up as a wrong total.
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }
    std::string P(const std::string& name) const { return (folder_ / name).string(); }

    leafscan::testing::ScopedTestHome home_;
    fs::path folder_;
};

TEST_F(RenameFiles, ChainsAndCyclesNeedNoOrdering) {
    for (const char* name : {"a3.jpg", "a4.jpg", "a5.jpg", "x.jpg", "y.jpg"}) {
        Make(name);
    }
    // The first three renames form a ring and the last two a swap, so no order of direct renames
    // works: moving a4.jpg to a3.jpg first would hit a3.jpg, which has yet to move.
    const RenamePlan plan = {{P("a4.jpg"), P("a3.jpg")},
                             {P("a5.jpg"), P("a4.jpg")},
                             {P("a3.jpg"), P("a5.jpg")},
                             {P("x.jpg"), P("y.jpg")},
                             {P("y.jpg"), P("x.jpg")}};
    ASSERT_TRUE(RenameFilesViaTempNames(plan));
    EXPECT_EQ(Content("a3.jpg"), "content of a4.jpg");
    EXPECT_EQ(Content("a4.jpg"), "content of a5.jpg");
    EXPECT_EQ(Content("a5.jpg"), "content of a3.jpg");
    EXPECT_EQ(Content("x.jpg"), "content of y.jpg");
    EXPECT_EQ(Content("y.jpg"), "content of x.jpg");
    EXPECT_EQ(Count(), 5u) << "no temporary name is left behind";

    EXPECT_TRUE(RenameFilesViaTempNames({}));
    // Renaming a file to itself succeeds and keeps it; x.jpg still holds what the swap above gave
    // it.
    ASSERT_TRUE(RenameFilesViaTempNames({{P("x.jpg"), P("x.jpg")}}));
    EXPECT_EQ(Content("x.jpg"), "content of y.jpg");
}

TEST_F(RenameFiles, AFailureUndoesEveryRename) {
    for (const char* name : {"image00004.jpg", "image00005.jpg", "image00006.jpg"}) {
        Make(name);
    }
    // image00002.jpg is not in the plan: it must never be replaced, so the plan stops there.
    Make("image00002.jpg");
    // The first rename has a free target, the second hits the outsider, and the third wants a name
    // that the second gives up, so undoing has to put back files at different stages.
    const RenamePlan plan = {{P("image00004.jpg"), P("image00003.jpg")},
                             {P("image00005.jpg"), P("image00002.jpg")},
                             {P("image00006.jpg"), P("image00005.jpg")}};
    EXPECT_FALSE(RenameFilesViaTempNames(plan));
    for (const char* name : {"image00002.jpg", "image00004.jpg", "image00005.jpg", "image00006.jpg"}) {
        EXPECT_EQ(Content(name), std::string("content of ") + name) << name;
    }
    // Four files also means that image00003.jpg, the target of the first rename, does not exist.
    EXPECT_EQ(Count(), 4u);

    // A missing file fails in the first phase; what was already moved comes back.
    const RenamePlan missing = {{P("image00004.jpg"), P("image00001.jpg")},
                                {P("image00009.jpg"), P("image00008.jpg")}};
    EXPECT_FALSE(RenameFilesViaTempNames(missing));
    EXPECT_EQ(Content("image00004.jpg"), "content of image00004.jpg");
    EXPECT_EQ(Count(), 4u);
}

} // namespace
