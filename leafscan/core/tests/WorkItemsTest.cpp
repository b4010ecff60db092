// The work-item pools: jobs run on at most the pool's threads, the end of the program cancels waiting and
// running jobs, and a gate keeps a kind of job to its limit without holding pool threads.
#include "core/WorkItems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Waits (bounded) until the condition holds.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Counts the jobs that run at the same time, and the most that ever did.
struct Concurrency {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void Enter() {
        const int n = ++now;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    void Leave() { --now; }
};

} // namespace

TEST(WorkItems, JobsRunOnNoMoreThreadsThanThePoolHas) {
    WorkItemPool pool(3);
    Concurrency c;
    std::atomic<int> done{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(pool.Submit([&] {
            c.Enter();
            WaitFor([&] { return release.load(); });
            c.Leave();
            ++done;
        }));
    ASSERT_TRUE(WaitFor([&] { return c.now.load() == 3; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(c.now.load(), 3) << "the other jobs wait for a thread";
    release = true;
    ASSERT_TRUE(WaitFor([&] { return done.load() == 8; }));
    EXPECT_EQ(c.most.load(), 3);
    EXPECT_EQ(pool.ThreadCount(), 3u);
    EXPECT_FALSE(pool.Submit({})) << "a job without work is refused";
}

TEST(WorkItems, TheEndCancelsWaitingAndRunningJobs) {
    WorkItemPool pool(1);
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::atomic<int> runningCancels{0}, waitingRuns{0}, waitingCancels{0};
    // The running job stops when its cancel says so, as a long export does at its next page.
    ASSERT_TRUE(pool.Submit(
        [&] {
            running = true;
            WaitFor([&] { return stop.load(); }, 10s);
        },
        [&] {
            ++runningCancels;
            stop = true;
        }));
    ASSERT_TRUE(WaitFor([&] { return running.load(); }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.Submit([&] { ++waitingRuns; }, [&] { ++waitingCancels; }));
    const auto before = std::chrono::steady_clock::now();
    pool.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the running job was asked to stop";
    EXPECT_EQ(runningCancels.load(), 1);
    EXPECT_EQ(waitingCancels.load(), 3);
    EXPECT_EQ(waitingRuns.load(), 0);
    EXPECT_EQ(pool.ThreadCount(), 0u);
    // Afterwards nothing is taken, and a second end does nothing.
    EXPECT_FALSE(pool.Submit([&] { ++waitingRuns; }));
    pool.Shutdown();
    EXPECT_EQ(runningCancels.load(), 1);
}

TEST(WorkItems, AJobThatThrowsLeavesItsThreadWorking) {
    WorkItemPool pool(1);
    std::atomic<int> after{0};
    ASSERT_TRUE(pool.Submit([] { throw std::runtime_error("broken page"); }));
    ASSERT_TRUE(pool.Submit([&] { ++after; }));
    EXPECT_TRUE(WaitFor([&] { return after.load() == 1; }));
}

TEST(WorkItems, AGateKeepsItsJobsToTheLimitAndStartsThemInTurn) {
    WorkItemPool pool(8);
    WorkItemGate gate(pool, 2);
    Concurrency c;
    std::mutex m;
    std::vector<int> order;
    std::atomic<bool> release{false};
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(gate.Submit([&, i] {
            c.Enter();
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            WaitFor([&] { return release.load(); });
            c.Leave();
        }));
    ASSERT_TRUE(WaitFor([&] { return c.now.load() == 2; }));
    EXPECT_EQ(gate.Running(), 2u);
    EXPECT_EQ(gate.Waiting(), 4u);
    EXPECT_LE(pool.ThreadCount(), 2u) << "waiting jobs hold no pool thread";
    release = true;
    ASSERT_TRUE(WaitFor([&] { return gate.Running() == 0 && gate.Waiting() == 0; }));
    EXPECT_EQ(c.most.load(), 2);
    std::lock_guard lock(m);
    ASSERT_EQ(order.size(), 6u);
    // Until the release only the first two could run; the others then went in whatever order their
    // threads took.
    EXPECT_EQ(std::min(order[0], order[1]), 0);
    EXPECT_EQ(std::max(order[0], order[1]), 1);
}

TEST(WorkItems, JobsWaitingAtAGateAreCancelledWhenThePoolEnds) {
    auto pool = std::make_unique<WorkItemPool>(4);
    WorkItemGate gate(*pool, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0}, cancels{0};
    ASSERT_TRUE(gate.Submit([&] { WaitFor([&] { return stop.load(); }); }, [&] { stop = true; }));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(gate.Submit([&] { ++runs; }, [&] { ++cancels; }));
    pool->Shutdown();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(cancels.load(), 2);
    EXPECT_EQ(gate.Running(), 0u);
    EXPECT_FALSE(gate.Submit([] {}));
}
