// Thread-pool missions: dealing the items, running them on the pool, the messages a window receives
// and a throwing item.
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "UiTestHarness.h"
#include "core/Missions.h"
#include "core/WorkItems.h"
#include "ui/WindowWnd.h"

namespace {

// The items are addresses inside storage, so that vector must outlive the missions and must not
// grow while they are in use.
std::vector<void*> makeItems(std::vector<int>& storage) {
    std::vector<void*> items;
    items.reserve(storage.size());
    for (int& v : storage)
        items.push_back(&v);
    return items;
}

// A reply window that records the mission messages and marks missions done as the batch windows do.
class ReplyWindow : public ui::CWindowWnd {
public:
    MissionList missions;
    std::vector<void*> progress;
    std::vector<std::pair<ui::WPARAM, ui::LPARAM>> done;
    bool allFinished = false;
    std::thread::id handlerThread;

    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (msg == WM_MISSION_PROGRESS) {
            handlerThread = std::this_thread::get_id();
            // The message carries the item's own address, which lets a test compare it with an
            // element of its value vector.
            progress.push_back(reinterpret_cast<void*>(wParam)); // NOLINT(performance-no-int-to-ptr)
            return 0;
        }
        if (msg == WM_MISSION_DONE) {
            done.emplace_back(wParam, lParam);
            // wParam identifies the mission that ended. The result becomes true once no mission of
            // the list is left unfinished, and the tests wait for that.
            allFinished = MarkMissionDone(missions, wParam);
            return 0;
        }
        return CWindowWnd::HandleMessage(msg, wParam, lParam);
    }
};

struct MissionsFixture : ::testing::Test {
    std::unique_ptr<ReplyWindow> window;
    // The application has to exist before a window can be created and receive messages.
    void SetUp() override {
        ui::testing::EnsureApplication();
        window = std::make_unique<ReplyWindow>();
        ASSERT_NE(window->Create(nullptr, "missions", 0, 0, 0, 0, 10, 10), nullptr);
    }
    // Messages still queued after the window is destroyed are worked off here, while the
    // ReplyWindow object still exists. The unique_ptr frees it only later, with the fixture.
    void TearDown() override {
        window->DestroyWindow();
        ui::testing::RunUntilIdle();
    }
};

} // namespace

TEST(MissionSplit, SevenItemsOverThreeMissions) {
    std::vector<int> values{0, 1, 2, 3, 4, 5, 6};
    auto items = makeItems(values);
    // The list starts with a group holding a null pointer, to show that the split discards earlier
    // contents.
    std::vector<std::vector<void*>> groups{{nullptr}};
    ASSERT_EQ(SplitMissionItems(items, groups, 3), 3);
    // Items are dealt in turn, item i going to group i % 3, so item 5 lands in group 2. The order
    // within a group follows the input.
    const std::vector<std::vector<int>> expected{{0, 3, 6}, {1, 4}, {2, 5}};
    for (size_t g = 0; g < 3; ++g) {
        ASSERT_EQ(groups[g].size(), expected[g].size());
        for (size_t i = 0; i < expected[g].size(); ++i)
            EXPECT_EQ(*static_cast<int*>(groups[g][i]), expected[g][i]);
    }
    std::vector<int> two{0, 1};
    // With fewer items than groups only the filled groups are made, so two items over three give 2
    // and no empty mission.
    EXPECT_EQ(SplitMissionItems(makeItems(two), groups, 3), 2);
    EXPECT_EQ(groups[0].size(), 1U);
    EXPECT_EQ(groups[1].size(), 1U);
    EXPECT_EQ(SplitMissionItems({}, groups, 3), 0);
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(SplitMissionItems(makeItems(values), groups, 0), 1); // no group count counts as one
    EXPECT_EQ(groups[0].size(), 7U);
}

TEST_F(MissionsFixture, EveryItemRunsOnceAndTheWindowSeesEveryMissionEnd) {
    std::vector<int> values{0, 1, 2, 3, 4, 5, 6};
    auto items = makeItems(values);
    std::mutex lock;
    // A multiset keeps duplicates, so an item that ran twice would make the comparison below fail.
    std::multiset<int> ran;
    std::set<std::thread::id> threads;
    auto work = [&](void* item) {
        // The three missions may run at the same time and share both containers, so each access
        // needs the lock.
        std::lock_guard guard(lock);
        ran.insert(*static_cast<int*>(item));
        threads.insert(std::this_thread::get_id());
    };
    ASSERT_EQ(StartMissionsInThreadPool(window->missions, items, window->GetHWND(), WM_MISSION_PROGRESS,
                                        WM_MISSION_DONE, work, 3),
              0);
    ASSERT_EQ(window->missions.size(), 3U);
    EXPECT_EQ(window->missions[0]->vecItems.size(), 3U);
    // RunUntil handles messages on this thread until the last mission is marked done. The idle run
    // after it picks up surplus messages, which would spoil the exact counts below.
    ASSERT_TRUE(ui::testing::RunUntil([&] { return window->allFinished; }));
    ui::testing::RunUntilIdle();
    EXPECT_EQ(ran, std::multiset<int>({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(window->progress.size(), 7U);
    EXPECT_EQ(window->done.size(), 3U);
    for (const auto& [wParam, lParam] : window->done) {
        EXPECT_NE(wParam, 0U);
        // An lParam of 0 marks a mission that ran; one that could not be queued reports -1, as the
        // last test shows.
        EXPECT_EQ(lParam, 0);
    }
    EXPECT_EQ(window->handlerThread, std::this_thread::get_id()); // delivered on the UI thread
    // The work must never run on the UI thread, which would block the window.
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));

    // A window starts its missions once.
    EXPECT_EQ(StartMissionsInThreadPool(window->missions, items, window->GetHWND(), WM_MISSION_PROGRESS,
                                        WM_MISSION_DONE, work, 3),
              1);
    EXPECT_EQ(window->missions.size(), 3U);
}

TEST_F(MissionsFixture, ItemsOfOneMissionRunInOrderAndAThrowingItemStillCounts) {
    std::vector<int> values{10, 11, 12};
    std::vector<int> order;
    auto work = [&](void* item) {
        int v = *static_cast<int*>(item);
        order.push_back(v); // one mission: no other thread writes this
        // One item throws a standard exception and the next a plain int, so both kinds must be
        // caught around each item. Item 12 still runs after 11 failed, and all three report
        // progress.
        if (v == 11)
            throw std::runtime_error("item failed");
        if (v == 12)
            throw 42;
    };
    ASSERT_EQ(StartMissionsInThreadPool(window->missions, makeItems(values), window->GetHWND(),
                                        WM_MISSION_PROGRESS, WM_MISSION_DONE, work, 1),
              0);
    ASSERT_TRUE(ui::testing::RunUntil([&] { return window->allFinished; }));
    ui::testing::RunUntilIdle();
    EXPECT_EQ(order, std::vector<int>({10, 11, 12}));
    ASSERT_EQ(window->progress.size(), 3U);
    // Progress is reported for the item that threw too, so a progress count still reaches the
    // total.
    EXPECT_EQ(window->progress[1], &values[1]);
    ASSERT_EQ(window->done.size(), 1U);
    EXPECT_EQ(window->done[0].first, reinterpret_cast<ui::WPARAM>(window->missions[0].get()));
    EXPECT_EQ(window->missions[0]->bFinished, 1);
}

TEST_F(MissionsFixture, NothingToStartAndNullMissions) {
    EXPECT_EQ(
        StartMissionsInThreadPool(
            window->missions, {}, window->GetHWND(), WM_MISSION_PROGRESS, WM_MISSION_DONE, [](void*) {}, 3),
        1);
    EXPECT_TRUE(window->missions.empty());
    // A null mission is refused with 1, and the check after the idle run shows that no done
    // message was posted for it.
    EXPECT_EQ(QueueMission(nullptr), 1);
    ui::testing::RunUntilIdle();
    EXPECT_TRUE(window->done.empty());
    // Done with no mission marks nothing; an empty list counts as finished.
    MissionList none;
    EXPECT_TRUE(MarkMissionDone(none, 0));
}

TEST_F(MissionsFixture, ReleasingTheListEarlyLeavesRunningMissionsIntact) {
    std::vector<int> values{1, 2};
    std::atomic<bool> release{false};
    std::atomic<int> finished{0};
    auto work = [&](void*) {
        // The wait ends after 500 steps of 2 ms, about one second, so a release that never comes
        // cannot hold a pool thread for good.
        for (int i = 0; i < 500 && !release.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++finished;
    };
    ASSERT_EQ(StartMissionsInThreadPool(window->missions, makeItems(values), window->GetHWND(),
                                        WM_MISSION_PROGRESS, WM_MISSION_DONE, work, 2),
              0);
    window->missions.clear(); // the pool holds its own reference
    release = true;
    // Counts the done messages instead of using allFinished. The list is empty by now, and an
    // empty list counts as finished, so allFinished would already be true after the first of the
    // two.
    ASSERT_TRUE(ui::testing::RunUntil([&] { return window->done.size() == 2; }));
    EXPECT_EQ(finished.load(), 2);
}

TEST_F(MissionsFixture, MissionsThatCannotBeQueuedStillReportDone) {
    // With the work items shut down, queuing fails for each mission. The start still returns 0,
    // and the failure reaches the window through the done messages.
    ShutdownWorkItems();
    std::vector<int> values{1, 2, 3, 4};
    std::atomic<int> ran{0};
    ASSERT_EQ(StartMissionsInThreadPool(
                  window->missions, makeItems(values), window->GetHWND(), WM_MISSION_PROGRESS,
                  WM_MISSION_DONE, [&](void*) { ++ran; }, 2),
              0);
    // A window waiting for its missions must come to an end even though no item ran, so the failed
    // missions have to be marked done as well.
    ASSERT_TRUE(ui::testing::RunUntil([&] { return window->allFinished; }));
    EXPECT_EQ(ran.load(), 0);
    ASSERT_EQ(window->done.size(), 2U);
    for (const auto& [wParam, lParam] : window->done) {
        EXPECT_NE(wParam, 0U);
        EXPECT_EQ(lParam, -1);
    }
    EXPECT_TRUE(window->progress.empty());
}
