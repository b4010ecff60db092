#include "vision/ParallelLanes.h"

#include <opencv2/core/parallel/parallel_backend.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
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
thread_local int t_threadNum = 0;

void NoteBusy(int delta) {
    const int now = g_busy.fetch_add(delta, std::memory_order_relaxed) + delta;
    int peak = g_peakBusy.load(std::memory_order_relaxed);
    while (now > peak && !g_peakBusy.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// One region on the pool: its stripes are taken in chunks by the thread that started it and by the
// helpers that found a seat.
struct Region {
    Body body = nullptr;
    void* data = nullptr;
    int tasks = 0;
    int chunk = 1;
    int seats = 0;  // helpers that may join
    int seated = 0; // under the pool's mutex
    std::atomic<int> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;

    void Work() {
        for (;;) {
            const int start = next.fetch_add(chunk, std::memory_order_relaxed);
            if (start >= tasks)
                return;
            try {
                body(start, std::min(start + chunk, tasks), data);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                next.store(tasks, std::memory_order_relaxed);
            }
        }
    }
};

// The helper threads, made as regions first need them and kept for the life of the process (never
// destroyed: a helper may still be asleep on the pool's condition when the process exits).
class Pool {
public:
    // On the thread that started the region; one region at a time (the back end's own lock).
    void Run(Region& region, int width) {
        region.seats = width - 1;
        {
            std::lock_guard lock(m_mutex);
            while (static_cast<int>(m_helpers) < region.seats) {
                const int index = static_cast<int>(++m_helpers);
                std::thread([this, index] { Helper(index); }).detach();
            }
            m_current = &region;
            ++m_generation;
        }
        for (int i = 0; i < region.seats; ++i)
            m_wake.notify_one();
        region.Work();
        std::unique_lock lock(m_mutex);
        m_current = nullptr;
        m_allLeft.wait(lock, [this] { return m_users == 0; });
    }

private:
    void Helper(int index) {
        t_threadNum = index;
        std::unique_lock lock(m_mutex);
        std::uint64_t seen = m_generation;
        for (;;) {
            m_wake.wait(lock, [&] { return m_generation != seen; });
            seen = m_generation;
            Region* region = m_current;
            if (region == nullptr || region->seated >= region->seats)
                continue;
            ++region->seated;
            ++m_users;
            lock.unlock();
            NoteBusy(1);
            region->Work();
            NoteBusy(-1);
            lock.lock();
            if (--m_users == 0)
                m_allLeft.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_allLeft;
    Region* m_current = nullptr;
    std::uint64_t m_generation = 0;
    std::size_t m_helpers = 0;
    int m_users = 0;
};

class LaneBackend final : public cv::parallel::ParallelForAPI {
public:
    void parallel_for(int tasks, Body body, void* data) override {
        const int width = std::min(RegionWidth(), tasks);
        std::unique_lock owner(m_regionMutex, std::try_to_lock);
        if (width <= 1 || !owner.owns_lock()) {
            g_inlineRegions.fetch_add(1, std::memory_order_relaxed);
            body(0, tasks, data);
            return;
        }
        g_pooledRegions.fetch_add(1, std::memory_order_relaxed);
        Region region;
        region.body = body;
        region.data = data;
        region.tasks = tasks;
        // A few chunks a thread: a helper that wakes late or a core the machine holds back leaves
        // its share to the others.
        region.chunk = std::max(1, tasks / (width * 4));
        const bool lane = t_laneDepth > 0; // a lane is counted busy already
        if (!lane)
            NoteBusy(1);
        m_pool->Run(region, width);
        if (!lane)
            NoteBusy(-1);
        if (region.failure)
            std::rethrow_exception(region.failure);
    }
    int getThreadNum() const override { return t_threadNum; }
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

private:
    std::mutex m_regionMutex;
    Pool* m_pool = new Pool;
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
    const int others = g_lanes.load(std::memory_order_relaxed) - (t_laneDepth > 0 ? 1 : 0);
    return std::max(1, LaneBackend::Setting() - std::max(0, others));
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
