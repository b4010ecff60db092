// The process's work-item pools.
#include "core/WorkItems.h"

#include "core/DailyLog.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace {

// Threads of the process's pool: enough for the batch missions of a window and the saves of a scan.
constexpr std::size_t kProcessThreads = 16;
// Thumbnail jobs have a pool of their own, so they take none of the sixteen threads above.
constexpr std::size_t kThumbnailThreads = 2;
// An idle thread looks for its stop this often.
constexpr auto kIdleWake = std::chrono::milliseconds(500);

} // namespace

// With a maximum of 0, Submit would start no thread and its jobs would stay queued, so at least
// one is allowed.
WorkItemPool::WorkItemPool(std::size_t maxThreads) : maxThreads_(maxThreads < 1 ? 1 : maxThreads) {}

WorkItemPool::~WorkItemPool() {
    Shutdown();
}

// False means the job was not taken and neither function will be called. After true, a job still
// queued at Shutdown gets only its cancel, while for a running one cancel may be called from
// another thread alongside run, or just after run returned.
bool WorkItemPool::Submit(std::function<void()> run, std::function<void()> cancel) {
    if (!run)
        return false;
    std::unique_lock lock(mutex_);
    if (stopping_)
        return false;
    if (idle_ == 0 && threads_.size() < maxThreads_) {
        try {
            const std::size_t slot = threads_.size();
            // The slot is the thread's index in both running_ and threads_. The entry is made
            // first, and the new thread cannot touch it before this lock is released.
            running_.emplace_back();
            threads_.emplace_back([this, slot](const std::stop_token& stop) { Work(stop, slot); });
        } catch (const std::system_error&) {
            // Takes back the entry added for the thread that did not start, so both lists keep the
            // same length. The job is still queued if an older thread can take it.
            running_.resize(threads_.size());
            if (threads_.empty())
                return false;
        }
    }
    queue_.push_back({std::move(run), std::move(cancel)});
    lock.unlock();
    wake_.notify_one();
    return true;
}

void WorkItemPool::Shutdown() {
    std::deque<Job> left;
    std::vector<std::function<void()>> running;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty())
            return;
        stopping_ = true;
        left.swap(queue_);
        // Each cancel function is moved out, so a repeated Shutdown cannot call it twice.
        for (auto& cancel : running_)
            if (cancel)
                running.push_back(std::exchange(cancel, {}));
        for (auto& t : threads_)
            t.request_stop();
    }
    wake_.notify_all();
    // Called without the lock because a cancel may come back into Submit, as a WorkItemGate's
    // does, and Submit takes mutex_ itself.
    for (auto& job : left)
        if (job.cancel)
            job.cancel();
    for (auto& cancel : running)
        cancel();
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        // Workers need mutex_ to finish their loop, so the threads are moved out under the lock
        // and joined after it is released.
        threads.swap(threads_);
    }
    threads.clear(); // joins: the running jobs end first
}

std::size_t WorkItemPool::ThreadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkItemPool::Work(const std::stop_token& stop, std::size_t slot) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (queue_.empty()) {
            ++idle_;
            // There is no predicate: after a notice, a timeout or a spurious wake the loop tests
            // the stop request and the queue again.
            wake_.wait_for(lock, kIdleWake);
            --idle_;
            continue;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // A copy, so that Shutdown can reach the cancel function while the job runs without the
        // lock.
        running_[slot] = job.cancel;
        lock.unlock();
        // An exception leaving the thread's function would end the process, so it is logged and
        // the thread goes on to the next job.
        try {
            job.run();
        } catch (const std::exception& e) {
            g_Log.WriteError("[%s--%d]Work item failed: %s", "WorkItemPool::Work", __LINE__, e.what());
        } catch (...) {
            g_Log.WriteError("[%s--%d]Work item failed", "WorkItemPool::Work", __LINE__);
        }
        // Destroys what the job captured before the lock is taken again.
        job = {};
        lock.lock();
        running_[slot] = {};
    }
}

bool WorkItemGate::Submit(std::function<void()> run, std::function<void()> cancel) {
    if (!run)
        return false;
    {
        std::lock_guard lock(mutex_);
        if (running_ >= limit_) {
            // True here means only that the job waits in the gate. If the pool has stopped by the
            // time its turn comes, Finished calls its cancel.
            waiting_.push_back({std::move(run), std::move(cancel)});
            return true;
        }
        ++running_;
    }
    // The slot was counted before the lock was released, so Submit calls running in parallel
    // cannot pass the limit together; a refusal gives it back below.
    if (Start({std::move(run), std::move(cancel)}))
        return true;
    std::lock_guard lock(mutex_);
    --running_;
    return false;
}

bool WorkItemGate::Start(Job job) {
    // The slot is freed once: when the job has run, or when the pool cancelled it before it ran.
    struct Slot {
        std::atomic<bool> started{false};
        std::atomic<bool> freed{false};
    };
    auto slot = std::make_shared<Slot>();
    // Holds the gate by its bare pointer, so the gate must outlive the jobs it has handed to the
    // pool.
    auto free = [this, slot] {
        // A cancel that arrives just before run sets started frees the slot, and run then reaches
        // this too; the exchange lets only the first one through.
        if (!slot->freed.exchange(true))
            Finished();
    };
    auto run = [slot, free, run = std::move(job.run)] {
        slot->started = true;
        run();
        free();
    };
    auto cancel = [slot, free, cancel = std::move(job.cancel)] {
        if (cancel)
            cancel();
        // A job that has started keeps its slot until run returns, since cancelling does not stop
        // it at once.
        if (!slot->started)
            free();
    };
    return pool_.Submit(std::move(run), std::move(cancel));
}

// A slot passed on leaves running_ unchanged: with a limit of 2, two jobs running and one waiting,
// the first to end starts the third and the count stays 2; the next to end lowers it to 1.
void WorkItemGate::Finished() {
    for (;;) {
        Job next;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                --running_;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // The freed slot goes straight to the next job.
        std::function<void()> cancel = next.cancel;
        if (Start(std::move(next)))
            return;
        // The pool is ending: the job that waited here is cancelled as the pool cancels its own.
        if (cancel)
            cancel();
    }
}

std::size_t WorkItemGate::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t WorkItemGate::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

// Built on the first call, which C++ makes safe across threads; the same holds for the thumbnail
// pool.
WorkItemPool& ProcessWorkPool() {
    static WorkItemPool pool(kProcessThreads);
    return pool;
}

WorkItemPool& ThumbnailWorkPool() {
    static WorkItemPool pool(kThumbnailThreads);
    return pool;
}

bool QueueWorkItem(std::function<void()> run, std::function<void()> cancel) {
    return ProcessWorkPool().Submit(std::move(run), std::move(cancel));
}

// Returns after the running jobs of both pools have ended, and later submissions are refused. The
// pools' destructors call Shutdown again, which then returns at once.
void ShutdownWorkItems() {
    ThumbnailWorkPool().Shutdown();
    ProcessWorkPool().Shutdown();
}
