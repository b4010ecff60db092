#include "vision/ParallelLanes.h"
#include "Fixtures.h"
#include "vision/Mocv.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Every test runs on a back end that shares `kCores` cores, whatever the machine has.
constexpr int kCores = 6;

class ParallelLanes : public ::testing::Test {
protected:
    void SetUp() override {
        mocv::InstallParallelRegions();
        mocv::SetParallelCoresForTesting(kCores);
        m_threads = cv::getNumThreads();
        cv::setNumThreads(-1);
        mocv::ResetParallelRegionCounts();
    }
    void TearDown() override {
        cv::setNumThreads(m_threads);
        mocv::SetParallelCoresForTesting(0);
    }

    // Lanes held on threads of their own until `release` is set.
    struct HeldLanes {
        std::vector<std::jthread> threads;
        std::atomic<bool> release{false};
        explicit HeldLanes(int count) {
            std::atomic<int> entered{0};
            for (int i = 0; i < count; ++i)
                threads.emplace_back([this, &entered] {
                    const mocv::ParallelLane lane;
                    ++entered;
                    while (!release.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            while (entered.load() < count)
                std::this_thread::yield();
        }
        ~HeldLanes() { release = true; }
    };

    int m_threads = 1;
};

// The threads that ran stripes of one region.
std::vector<int> RegionThreads(int rows) {
    std::vector<int> who(static_cast<std::size_t>(rows), -1);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            who[static_cast<std::size_t>(i)] = cv::getThreadNum();
    });
    return who;
}

TEST_F(ParallelLanes, ALaneRegionIsAsWideAsItsShareOfTheCoresAndAnOtherOneAsTheCoresLeft) {
    struct Case {
        int otherLanes;
        bool callerIsLane;
        int width;
    };
    // kCores is 6: one lane of two gets 3, one of three 2, one of four (1.5) runs inline.
    const Case cases[] = {
        {0, false, kCores},    {0, true, kCores},      {1, true, 3},          {2, true, 2},
        {3, true, 1},          {2, false, kCores - 2}, {kCores - 1, true, 1}, {kCores - 1, false, 1},
        {kCores + 3, true, 1}, {kCores + 3, false, 1},
    };
    for (const Case& c : cases) {
        HeldLanes others(c.otherLanes);
        EXPECT_EQ(mocv::LanesAtWork(), c.otherLanes);
        if (c.callerIsLane) {
            const mocv::ParallelLane lane;
            EXPECT_EQ(mocv::RegionWidth(), c.width) << c.otherLanes << " other lanes, from a lane";
        } else {
            EXPECT_EQ(mocv::RegionWidth(), c.width) << c.otherLanes << " lanes, from outside";
        }
    }
    EXPECT_EQ(mocv::LanesAtWork(), 0);
    // cv::setNumThreads narrows it, and never widens it past the cores.
    cv::setNumThreads(3);
    EXPECT_EQ(mocv::RegionWidth(), 3);
    cv::setNumThreads(kCores + 2);
    EXPECT_EQ(mocv::RegionWidth(), kCores);
}

TEST_F(ParallelLanes, ALaneBesideAsManyLanesAsCoresRunsItsRegionInline) {
    HeldLanes others(kCores - 1);
    const mocv::ParallelLane lane;
    mocv::ResetParallelRegionCounts();
    const std::vector<int> who = RegionThreads(4000);
    for (int t : who)
        ASSERT_EQ(t, 0); // the caller itself, every row
    const auto counts = mocv::ParallelRegionCountsNow();
    EXPECT_EQ(counts.inlineRegions, 1);
    EXPECT_EQ(counts.pooledRegions, 0);
    EXPECT_LE(counts.peakBusy, kCores);
}

TEST_F(ParallelLanes, ARegionOutsideLanesRunsOnThePoolAndCoversEveryRow) {
    // A region's rows are cut in chunks; a helper may wake after the caller took them all, so look at
    // several regions for a helper's share.
    bool helped = false;
    for (int round = 0; round < 50 && !helped; ++round) {
        const std::vector<int> who = RegionThreads(20000);
        for (int t : who) {
            ASSERT_GE(t, 0); // every row ran
            ASSERT_LT(t, kCores);
            helped = helped || t > 0;
        }
    }
    EXPECT_TRUE(helped);
    const auto counts = mocv::ParallelRegionCountsNow();
    EXPECT_GT(counts.pooledRegions, 0);
    EXPECT_EQ(counts.inlineRegions, 0);
    EXPECT_LE(counts.peakBusy, kCores);
}

TEST_F(ParallelLanes, ABodyThatThrowsReachesTheCallerAndTheNextRegionRuns) {
    EXPECT_THROW(cv::parallel_for_(cv::Range(0, 10000),
                                   [](const cv::Range& r) {
                                       if (r.start <= 5000 && 5000 < r.end)
                                           throw std::runtime_error("row 5000");
                                   }),
                 std::exception);
    const std::vector<int> who = RegionThreads(10000);
    for (int t : who)
        ASSERT_GE(t, 0);
}

TEST_F(ParallelLanes, PagesGiveTheSameBytesInlineAndOnThePool) {
    const cv::Mat page = fixtures::doc_scene(1201, 877, 5, 0.3, true).img;
    auto filter = [&page](int type) {
        mocv::_ColorFilterParams p;
        p.nFilterType = type;
        p.bParallel = 1;
        cv::Mat out;
        mocv::color_filter(page, out, p);
        cv::Mat blurred;
        cv::GaussianBlur(out, blurred, cv::Size(7, 7), 2.0);
        return blurred;
    };
    for (const int type : {2, 5, 13}) {
        mocv::ResetParallelRegionCounts();
        const cv::Mat pooled = filter(type);
        ASSERT_GT(mocv::ParallelRegionCountsNow().pooledRegions, 0) << type;
        cv::Mat inlined;
        {
            HeldLanes others(kCores - 1);
            const mocv::ParallelLane lane;
            mocv::ResetParallelRegionCounts();
            inlined = filter(type);
            const auto counts = mocv::ParallelRegionCountsNow();
            EXPECT_GT(counts.inlineRegions, 0) << type;
            EXPECT_EQ(counts.pooledRegions, 0) << type;
        }
        ASSERT_EQ(pooled.size(), inlined.size());
        ASSERT_EQ(pooled.type(), inlined.type());
        EXPECT_EQ(cv::norm(pooled, inlined, cv::NORM_INF), 0) << "type " << type;
    }
}

TEST_F(ParallelLanes, LanesThatAllStartRegionsKeepNoMoreThreadsBusyThanCores) {
    // Half as many lanes as cores, each in regions of its own: one region at a time goes to the pool
    // (OpenCV runs a region started during another inline), and it takes only the cores left over.
    const int lanes = kCores / 2;
    std::barrier start(lanes);
    std::vector<std::jthread> threads;
    std::atomic<long> rows{0}, indexSum{0};
    for (int i = 0; i < lanes; ++i)
        threads.emplace_back([&] {
            const mocv::ParallelLane lane;
            start.arrive_and_wait();
            for (int round = 0; round < 200; ++round)
                cv::parallel_for_(cv::Range(0, 3000), [&](const cv::Range& r) {
                    long sum = 0;
                    for (int k = r.start; k < r.end; ++k)
                        sum += k;
                    rows += r.end - r.start;
                    indexSum += sum;
                });
        });
    threads.clear();
    EXPECT_EQ(rows.load(), 200L * 3000 * lanes);
    EXPECT_EQ(indexSum.load(), 200L * (2999L * 3000 / 2) * lanes); // every row once, none twice
    const auto counts = mocv::ParallelRegionCountsNow();
    EXPECT_GT(counts.pooledRegions, 0);
    EXPECT_LE(counts.peakBusy, kCores);
    EXPECT_GE(counts.peakBusy, lanes);
}

} // namespace
