// A batch on every core runs the library's parallel regions of each page inline on its worker, keeps no
// more threads busy than there are cores, and writes the bytes the same page gets alone, when its
// regions run on every core.
#include "batch/BatchRunner.h"
#include "batch/ConvertPage.h"
#include "batch/tests/BatchTestPages.h"

#include "core/DailyLog.h"
#include "platform/sys/ScopedTestHome.h"

#include <pagecraft/Pagecraft.h>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Paper with print, pen strokes and a punched hole, large enough for the library to cut its work into
// regions.
void MakeMarkedPage(const fs::path& path) {
    cv::Mat page(1400, 1000, CV_8UC3, cv::Scalar(225, 230, 235));
    for (int y = 240; y < 1280; y += 80)
        cv::rectangle(page, {220, y}, {880, y + 24}, cv::Scalar(40, 40, 40), cv::FILLED);
    cv::line(page, {240, 300}, {840, 520}, cv::Scalar(190, 70, 30), 8);
    cv::line(page, {260, 1000}, {800, 860}, cv::Scalar(40, 50, 200), 6);
    cv::circle(page, {90, 660}, 60, cv::Scalar(25, 25, 25), cv::FILLED);
    ASSERT_TRUE(cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 90}));
}

batch::PageOutcome EraseThenFill(const std::string& path) {
    const batch::PageOutcome erased = batch::EraseHandwritingPage(path, true);
    if (erased.status == batch::PageStatus::Failed)
        return erased;
    return batch::FillHolesPage(path, 20, 80);
}

struct RegionCounts {
    long inlineRegions = 0, pooledRegions = 0;
    int peakBusy = 0, cores = 0;
};

RegionCounts CountsSinceReset(bool reset) {
    RegionCounts c;
    KP_ParallelRegionCounts(&c.inlineRegions, &c.pooledRegions, &c.peakBusy, &c.cores, reset ? 1 : 0);
    return c;
}

struct BatchLanes : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    fs::path folder;
    void SetUp() override {
        g_Log.Open((home.root() / "log/").string());
        folder = home.root() / "pages";
        fs::create_directories(folder);
        KP_UseParallelLanes();
    }
    void TearDown() override { g_Log.Close(); }
};

TEST_F(BatchLanes, AWorkerOnEveryCoreWritesThePageItGetsAloneWithoutASecondThreadPerCore) {
    const int cores = CountsSinceReset(false).cores;
    if (cores < 2)
        GTEST_SKIP() << "one core: every region runs inline anyway";
    if (cores > 16)
        GTEST_SKIP() << "more cores than a batch has workers";

    // Alone, outside any batch: the page's regions run on the pool.
    const fs::path alone = folder / "alone.jpg";
    MakeMarkedPage(alone);
    CountsSinceReset(true);
    ASSERT_EQ(EraseThenFill(alone.string()).status, batch::PageStatus::Done);
    ASSERT_GT(CountsSinceReset(true).pooledRegions, 0) << "the page's work started no region on the pool";
    const std::string expected = batchtest::Bytes(alone);

    // The same page in a batch of one worker per core.
    std::vector<batch::BatchItem> items;
    for (int i = 0; i < 2 * cores; ++i) {
        const fs::path page = folder / ("image" + std::to_string(10000 + i) + ".jpg");
        MakeMarkedPage(page);
        items.push_back({i, page.string(), 0, {}});
    }
    batch::BatchRunner runner;
    ASSERT_TRUE(runner.Start(
        items, [](const batch::BatchItem& item, batch::BatchRunner&) { return EraseThenFill(item.path); },
        cores, nullptr));
    ASSERT_TRUE(runner.Wait());
    EXPECT_EQ(runner.Report().Done(), 2 * cores);

    const RegionCounts batch = CountsSinceReset(true);
    EXPECT_GT(batch.inlineRegions, 0);
    EXPECT_LE(batch.peakBusy, cores) << "threads busy beside " << cores << " workers";
    EXPECT_GE(batch.peakBusy, cores); // every worker counted while the batch was on every core
    for (const auto& item : items)
        EXPECT_EQ(batchtest::Bytes(item.path), expected) << item.path;
}

TEST_F(BatchLanes, EveryWorkerGivesItsLaneBackAtItsEnd) {
    // More workers than pages, a page that fails, and a stop before the start: each worker's lane goes
    // back, and nothing stays counted busy once the batch is over.
    struct Case {
        int pages, threads;
        bool stopFirst;
    };
    for (const Case c : {Case{1, 1, false}, Case{3, 3, false}, Case{2, 5, false}, Case{4, 3, true}}) {
        std::vector<batch::BatchItem> items;
        for (int i = 0; i < c.pages; ++i) {
            const fs::path page = folder / ("lane" + std::to_string(i) + ".jpg");
            MakeMarkedPage(page);
            items.push_back({i, page.string(), 0, {}});
        }
        items.push_back({c.pages, (folder / "missing.jpg").string(), 0, {}});
        {
            batch::BatchRunner runner;
            if (c.stopFirst)
                runner.Stop();
            ASSERT_TRUE(runner.Start(
                items,
                [](const batch::BatchItem& item, batch::BatchRunner&) {
                    return batch::EraseHandwritingPage(item.path, true);
                },
                c.threads, nullptr));
            ASSERT_TRUE(runner.Wait());
        }
        CountsSinceReset(true);
        EXPECT_EQ(CountsSinceReset(false).peakBusy, 0) << c.pages << " pages, " << c.threads << " workers";
    }
    // Alone again: a page's regions have the cores back.
    const fs::path page = folder / "lane0.jpg";
    ASSERT_EQ(batch::FillHolesPage(page.string(), 20, 80).status, batch::PageStatus::Done);
    const RegionCounts alone = CountsSinceReset(true);
    if (alone.cores >= 2)
        EXPECT_GT(alone.pooledRegions, 0);
}

} // namespace
