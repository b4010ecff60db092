// The process's work items: jobs that must not run on the user-interface thread (saves, thumbnails,
// batch missions, the automatic export, the exit's clean-up) run on one pool of threads. A job may come
// with a cancel hook: at program end the pool calls it for every job that is still waiting (which then
// never runs) and for every job that is running (which should stop soon), and waits for the running ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A pool of at most maxThreads threads, made as jobs arrive; idle threads stay for later jobs.
class WorkItemPool {
public:
    explicit WorkItemPool(std::size_t maxThreads);
    ~WorkItemPool();
    WorkItemPool(const WorkItemPool&) = delete;
    WorkItemPool& operator=(const WorkItemPool&) = delete;

    // False when the pool is shut down or no thread could be made; the job is then not kept.
    bool Submit(std::function<void()> run, std::function<void()> cancel = {});
    // Refuses new jobs, cancels the waiting ones and the running ones, then waits for the running ones.
    // A job's cancel runs on the calling thread, at most once.
    void Shutdown();
    std::size_t ThreadCount() const;
    std::size_t MaxThreads() const { return maxThreads_; }

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> cancel;
    };
    void Work(const std::stop_token& stop, std::size_t slot);

    const std::size_t maxThreads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<std::jthread> threads_;
    // The cancel hook of the job each thread runs, by thread slot (empty while idle).
    std::vector<std::function<void()>> running_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// Lets at most `limit` jobs of its kind run at once on a pool; the others wait in order here, without
// holding a pool thread.
class WorkItemGate {
public:
    WorkItemGate(WorkItemPool& pool, std::size_t limit) : pool_(pool), limit_(limit) {}
    // False when the pool refused the job; a job waiting here is handed on when a slot frees.
    bool Submit(std::function<void()> run, std::function<void()> cancel = {});
    std::size_t Running() const;
    std::size_t Waiting() const;

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> cancel;
    };
    bool Start(Job job);
    void Finished();

    WorkItemPool& pool_;
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::deque<Job> waiting_;
    std::size_t running_ = 0;
};

// The process's one pool. False when the item was not taken (the program is ending).
bool QueueWorkItem(std::function<void()> run, std::function<void()> cancel = {});
WorkItemPool& ProcessWorkPool();
// The two threads of the page lists' thumbnails: a burst of scrolling never takes the threads the
// other work needs.
WorkItemPool& ThumbnailWorkPool();
// At program end: shuts both pools down.
void ShutdownWorkItems();
