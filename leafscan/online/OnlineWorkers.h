// The threads of the online services. A worker started for a window may outlive it (a transfer ends
// at its next chunk, a device command when it is done): the window hands it over here, and the program
// joins every worker at exit.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

class COnlineWorker {
public:
    COnlineWorker() = default;
    // Starts the body on a thread of its own; it receives the thread's stop token.
    explicit COnlineWorker(std::function<void(std::stop_token)> body);
    COnlineWorker(COnlineWorker&&) noexcept = default;
    COnlineWorker& operator=(COnlineWorker&& other) noexcept;
    // A worker replaced or destroyed is asked to stop and handed to the exit list; never waits.
    ~COnlineWorker();

    bool Running() const { return done_ && !done_->load(); }
    void RequestStop() { thread_.request_stop(); }
    // Waits at most the time for the body to end (tests); true when it ended.
    bool WaitFor(std::chrono::milliseconds timeout) const;

private:
    friend void AdoptOnlineWorker(COnlineWorker worker);
    friend void JoinOnlineWorkers(std::chrono::milliseconds);
    std::jthread thread_;
    std::shared_ptr<std::atomic<bool>> done_;
};

// Takes a worker over: it runs on (a worker dropped by its owner was asked to stop first) and is
// joined at exit, or sooner once it has ended.
void AdoptOnlineWorker(COnlineWorker worker);
// At program exit: asks every adopted worker to stop, waits up to the time for them (logging those
// still running), then joins them all; each worker's own time limits bound the rest.
void JoinOnlineWorkers(std::chrono::milliseconds patience = std::chrono::seconds(5));
