#include "vision/ParallelLanes.h"

#include <opencv2/core/parallel/parallel_backend.hpp>
#include <opencv2/core/utility.hpp>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace mocv {

namespace {

using Body = cv::parallel::ParallelForAPI::FN_parallel_for_body_cb_t;

std::atomic<int> g_lanes{0};
std::atomic<int> g_busy{0};
std::atomic<int> g_peakBusy{0};
std::atomic<long> g_inlineRegions{0};
std::atomic<long> g_pooledRegions{0};
std::atomic<int> g_testCores{0};
// cv::setNumThreads, as OpenCV hands it on; 0 until then (the cores).
std::atomic<int> g_threadSetting{0};
std::atomic<bool> g_installed{false};

thread_local int t_laneDepth = 0;

void NoteBusy(int delta) {
    const int now = g_busy.fetch_add(delta, std::memory_order_relaxed) + delta;
    int peak = g_peakBusy.load(std::memory_order_relaxed);
    while (now > peak && !g_peakBusy.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Task arenas of OpenCV's own thread library, one per width, made as regions first need them: a region
// as wide as every core runs as OpenCV's stock back end runs it, a narrower one on an arena that lets
// no more of the library's threads join it. Kept for the life of the process (never destroyed: an
// arena must not end while a thread of the exit still runs in it).
class Arenas {
public:
    tbb::task_arena& For(int width) {
        std::lock_guard lock(m_mutex);
        if (static_cast<int>(m_byWidth.size()) <= width)
            m_byWidth.resize(static_cast<std::size_t>(width) + 1);
        auto& arena = m_byWidth[static_cast<std::size_t>(width)];
        if (!arena)
            arena = new tbb::task_arena(width);
        return *arena;
    }

private:
    std::mutex m_mutex;
    std::vector<tbb::task_arena*> m_byWidth;
};

// Held through a static pointer, so that the leak checker finds the arenas still reachable at the exit
// after OpenCV has let go of the back end.
Arenas& ProcessArenas() {
    static Arenas* const arenas = new Arenas;
    return *arenas;
}

class LaneBackend final : public cv::parallel::ParallelForAPI {
public:
    void parallel_for(int tasks, Body body, void* data) override {
        const int width = std::min(RegionWidth(), tasks);
        if (width <= 1) {
            g_inlineRegions.fetch_add(1, std::memory_order_relaxed);
            body(0, tasks, data);
            return;
        }
        g_pooledRegions.fetch_add(1, std::memory_order_relaxed);
        // The caller and at most width - 1 of the library's threads; a lane caller is counted already.
        const int joining = width - (t_laneDepth > 0 ? 1 : 0);
        NoteBusy(joining);
        struct Leave {
            int n;
            ~Leave() { NoteBusy(-n); }
        } leave{joining};
        ProcessArenas().For(width).execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, tasks),
                              [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end(), data); });
        });
    }
    int getThreadNum() const override { return std::max(0, tbb::this_task_arena::current_thread_index()); }
    int getNumThreads() const override { return Setting(); }
    int setNumThreads(int threads) override {
        const int before = Setting();
        g_threadSetting.store(threads < 0 ? ParallelCores() : std::max(1, threads));
        return before;
    }
    const char* getName() const override { return "leafscan-lanes"; }

    static int Setting() {
        // Never wider than the cores: the back end shares them, it does not add to them.
        const int threads = g_threadSetting.load(std::memory_order_relaxed);
        return threads > 0 ? std::min(threads, ParallelCores()) : ParallelCores();
    }
};

} // namespace

void InstallParallelRegions() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::parallel::setParallelForBackend(std::make_shared<LaneBackend>(), true);
        g_installed.store(true);
    });
}

bool ParallelRegionsInstalled() {
    return g_installed.load();
}

void ReserveParallelLanes(int count) {
    if (count <= 0)
        return;
    g_lanes.fetch_add(count);
    NoteBusy(count);
}

void ReleaseParallelLanes(int count) {
    if (count <= 0)
        return;
    NoteBusy(-count);
    g_lanes.fetch_sub(count);
}

void EnterParallelLane(bool reserved) {
    if (++t_laneDepth == 1) {
        if (!reserved)
            ReserveParallelLanes(1);
    } else if (reserved) {
        ReleaseParallelLanes(1); // already a lane: counted once
    }
}

void LeaveParallelLane() {
    if (t_laneDepth == 0)
        return;
    if (--t_laneDepth == 0)
        ReleaseParallelLanes(1);
}

int RegionWidth() {
    const int lanes = std::max(0, g_lanes.load(std::memory_order_relaxed));
    const int cores = LaneBackend::Setting();
    if (t_laneDepth > 0)
        return std::max(1, cores / std::max(1, lanes));
    return std::max(1, cores - lanes);
}

int LanesAtWork() {
    return g_lanes.load();
}

ParallelRegionCounts ParallelRegionCountsNow() {
    return {g_inlineRegions.load(), g_pooledRegions.load(), g_peakBusy.load()};
}

void ResetParallelRegionCounts() {
    g_inlineRegions.store(0);
    g_pooledRegions.store(0);
    g_peakBusy.store(g_busy.load());
}

int ParallelCores() {
    const int test = g_testCores.load(std::memory_order_relaxed);
    if (test > 0)
        return test;
    static const int cores = std::max(1, cv::getNumberOfCPUs());
    return cores;
}

void SetParallelCoresForTesting(int cores) {
    g_testCores.store(std::max(0, cores));
}

} // namespace mocv
