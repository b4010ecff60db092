// The page list's lazy thumbnails: the window of entries a pass considers, the anchor, two jobs per
// list, results for changed entries, pages still being written, and results that outlive their list.
#include "ListTestSupport.h"

#include <atomic>
#include <thread>

using namespace listtest;

namespace {

struct TreeListThumbs : ListFixture {
    // Marks every record as having its picture, so a pass only touches what the test clears.
    void AllLoaded() {
        for (auto& item : host.list->m_vecItems)
            item.nThumbLoaded = 1;
    }
    std::vector<int> Pending() {
        std::vector<int> pending;
        for (size_t i = 0; i < host.list->m_vecItems.size(); ++i)
            if (host.list->m_vecItems[i].nThumbPending == 1)
                pending.push_back(static_cast<int>(i));
        return pending;
    }
    std::string PictureOf(int index) {
        return listview::ThumbFileOf(host.list->GetNodeAt(index)->FindSubControl(listview::kThumbImage));
    }
};

} // namespace

TEST_F(TreeListThumbs, APassConsidersThreeTilesAboveToThirteenAfterTheScrollIndex) {
    Fill(1, Pages(100));
    ASSERT_TRUE(JobsSettled());
    uit::Render(host);
    CMyDuiListviewUI& list = *host.list;
    ASSERT_EQ(list.GetHeight(), 640);
    AllLoaded();
    list.SetScrollPos({0, list.GetScrollRange().cy / 2});
    ASSERT_TRUE(Pending().empty());
    // Half-way through 100 tiles: the pass runs from 50 - 640 / 160 - 3 = 43 up to 62.
    struct Case {
        std::vector<int> cleared;
        std::vector<int> started;
    };
    const Case cases[] = {{{42, 43, 62, 63}, {43, 62}}, {{41, 42, 63, 64}, {}}, {{50, 51, 52}, {50, 51}}};
    for (const Case& c : cases) {
        ASSERT_TRUE(JobsSettled());
        AllLoaded();
        for (int i : c.cleared)
            list.m_vecItems[static_cast<size_t>(i)].nThumbLoaded = 0;
        list.LoadVisibleThumbs(false);
        EXPECT_EQ(Pending(), c.started);
        EXPECT_LE(list.GetActiveThumbJobs(), 2);
    }
    ASSERT_TRUE(JobsSettled());
}

TEST_F(TreeListThumbs, TheAnchorCentresOnePassAndIsForgotten) {
    Fill(1, Pages(100));
    ASSERT_TRUE(JobsSettled());
    uit::Render(host);
    CMyDuiListviewUI& list = *host.list;
    AllLoaded();
    // At the top, anchored on 10: the pass runs from 3 to 22.
    for (int i : {2, 3, 22, 23})
        list.m_vecItems[static_cast<size_t>(i)].nThumbLoaded = 0;
    list.SetThumbAnchor(10);
    list.LoadVisibleThumbs(false);
    EXPECT_EQ(Pending(), (std::vector<int>{2, 3})) << "without useAnchor the pass starts at the top";
    EXPECT_EQ(list.GetThumbAnchor(), -1);
    ASSERT_TRUE(JobsSettled());
    AllLoaded();
    for (int i : {2, 3, 22, 23})
        list.m_vecItems[static_cast<size_t>(i)].nThumbLoaded = 0;
    list.SetThumbAnchor(10);
    list.LoadVisibleThumbs(true);
    EXPECT_EQ(Pending(), (std::vector<int>{3, 22}));
    EXPECT_EQ(list.GetThumbAnchor(), -1);
    ASSERT_TRUE(JobsSettled());
}

TEST_F(TreeListThumbs, TwoJobsAtATimeAndTheNextAfterAResult) {
    Fill(1, Pages(12));
    ASSERT_TRUE(JobsSettled());
    CMyDuiListviewUI& list = *host.list;
    for (auto& item : list.m_vecItems)
        EXPECT_EQ(item.nThumbLoaded, 1);
    EXPECT_FALSE(PictureOf(0).empty());
    // A 30 x 40 page is shown at 82 x 110, centred in the tile's fixed box.
    const ui::CControlUI* image = list.GetNodeAt(0)->FindSubControl(listview::kThumbImage);
    EXPECT_EQ(image->GetTag(), (82u << 16) | 110u);
    EXPECT_NE(image->GetBkImage().find("dest='14,0,96,110'"), std::string::npos) << image->GetBkImage();
    EXPECT_EQ(image->GetFixedHeight(), 110);

    // Three tiles in view lose their pictures: two jobs start, the third waits for the first result.
    AllLoaded();
    for (int i : {0, 1, 2})
        list.m_vecItems[static_cast<size_t>(i)].nThumbLoaded = 0;
    const int resultsBefore = host.results;
    list.LoadVisibleThumbs(false);
    EXPECT_EQ(Pending(), (std::vector<int>{0, 1}));
    EXPECT_EQ(list.m_vecItems[2].nThumbPending, 0);
    ASSERT_TRUE(uit::RunUntil(
        [&] { return list.m_vecItems[2].nThumbPending + list.m_vecItems[2].nThumbLoaded > 0; }));
    EXPECT_GE(host.results, resultsBefore + 1) << "the third started once a result was applied";
    ASSERT_TRUE(JobsSettled());
    EXPECT_EQ(list.m_vecItems[2].nThumbLoaded, 1);

    // In rows only a forced refresh makes a picture; a second request while one runs adds nothing.
    list.SwitchToListMode();
    list.m_vecItems[4].nThumbLoaded = 0;
    list.RefreshItemThumb(4, false);
    EXPECT_EQ(list.m_vecItems[4].nThumbPending, 0);
    list.RefreshItemThumb(4, true);
    EXPECT_EQ(list.m_vecItems[4].nThumbPending, 1);
    const long active = list.GetActiveThumbJobs();
    list.RefreshItemThumb(4, true);
    EXPECT_LE(list.GetActiveThumbJobs(), active);
    ASSERT_TRUE(JobsSettled());
    EXPECT_EQ(list.m_vecItems[4].nThumbLoaded, 1);
}

TEST_F(TreeListThumbs, APageReplacedWhileItsJobRunsGetsThePictureOfTheNewFile) {
    Fill(1, Pages(3));
    ASSERT_TRUE(JobsSettled());
    CMyDuiListviewUI& list = *host.list;
    const std::string red = Pages(1, "red", {20, 20, 230})[0];
    list.m_vecItems[1].nThumbLoaded = 0;
    list.RefreshItemThumb(1, false);
    ASSERT_EQ(list.m_vecItems[1].nThumbPending, 1);
    // The job has the old path; the entry changes before its result is applied.
    list.SetItemPathAt(1, red);
    ASSERT_TRUE(JobsSettled());
    EXPECT_EQ(list.m_vecItems[1].nThumbLoaded, 1);
    const cv::Mat shown = cv::imread(PictureOf(1));
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(shown.at<cv::Vec3b>(shown.rows / 2, shown.cols / 2)[2], 180) << "made from the red page";

    // A result whose path differs from the entry's only by letter case is another file's: dropped.
    auto result = std::make_unique<ThumbResultInfo>();
    result->nIndex = 0;
    result->csSrcPath = list.m_vecItems[0].csPath;
    result->csSrcPath.replace(result->csSrcPath.rfind("image"), 5, "IMAGE");
    result->csThumbPath = PictureOf(1);
    result->nWidth = result->nHeight = 50;
    result->pList = &list;
    const std::string before = PictureOf(0);
    list.ApplyThumbResult(std::move(result));
    EXPECT_EQ(PictureOf(0), before);
    ASSERT_TRUE(JobsSettled());
}

TEST_F(TreeListThumbs, APageStillBeingWrittenGetsNoPicture) {
    Fill(1, Pages(2));
    ASSERT_TRUE(JobsSettled());
    CMyDuiListviewUI& list = *host.list;
    const std::string growing = (env.root() / "pages" / "image00009.jpg").string();
    std::atomic<bool> stop{false};
    std::jthread writer([&] {
        std::ofstream out(growing, std::ios::binary);
        while (!stop) {
            out << std::string(512, 'x') << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_TRUE(uit::RunUntil([&] { return fs::exists(growing); }));
    const std::string before = PictureOf(1);
    list.SetItemPathAt(1, growing);
    const auto start = std::chrono::steady_clock::now();
    list.LoadVisibleThumbs(false);
    ASSERT_EQ(list.m_vecItems[1].nThumbPending, 1);
    ASSERT_TRUE(JobsSettled());
    stop = true;
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200)) << "five tries";
    EXPECT_EQ(list.m_vecItems[1].nThumbLoaded, 1) << "marked done without a picture";
    EXPECT_EQ(PictureOf(1), before) << "no picture of the unfinished file";
    EXPECT_EQ(Count("File Not Ready For Thumbnail, Src:" + growing), 1);
    // Not tried again while the tile is full height.
    list.LoadVisibleThumbs(false);
    EXPECT_EQ(list.m_vecItems[1].nThumbPending, 0);
}

TEST_F(TreeListThumbs, AResultForAListThatIsGoneTouchesNothing) {
    Fill(1, Pages(4));
    ASSERT_TRUE(JobsSettled());
    CMyDuiListviewUI* old = host.list;
    old->ResetThumbStates();
    old->LoadVisibleThumbs(false);
    ASSERT_FALSE(Pending().empty());
    // The list goes while its jobs run; their results still reach the host, which no longer has it.
    host.DropList();
    const int before = host.results;
    ASSERT_TRUE(uit::RunUntil([&] { return host.results >= before + 1; }));
    uit::RunUntilIdle();
    EXPECT_EQ(host.list, nullptr);
}
