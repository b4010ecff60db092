// The Pagepipe server: holds the instance's mutex, serves its pipe with one thread per request and
// ends on the exit request.
#pragma once

#include "PipeRequestHandler.h"

#include <chrono>
#include <cstdint>
#include <functional>

class CPixmillLog;

class CPagepipeServer {
public:
    // At most this many requests run at once; further requests wait for a free one.
    static constexpr int kMaxRunning = 32;
    // At most this many clients are connected at once, waiting for their request, for a free request
    // or running; further clients wait in the socket's queue.
    static constexpr int kMaxConnections = 256;

    // The shutdown steps of the exit request that belong to the library (laser calibration, release).
    using ReleaseHook = std::function<void()>;

    CPagepipeServer(int instance, IKpBackend& backend, CPixmillLog& log, ReleaseHook release);

    // Runs once this copy holds the instance's mutex, before it listens.
    void SetStartHook(std::function<void()> start) { start_ = std::move(start); }

    // The bytes the requests running at once may need together (RequestBudget.h); a request that would
    // pass it waits for running ones to end, as for a slot. One request runs whatever it needs.
    void SetMemoryBudget(std::uint64_t bytes) { budget_ = bytes; }
    // Runs once after a burst of requests, when none has run for `after`: the library hands its idle
    // memory back then.
    void SetIdleHook(std::function<void()> idle, std::chrono::milliseconds after) {
        idle_ = std::move(idle);
        idleAfter_ = after;
    }

    // Serves until the exit request; the process's exit code. A second copy of the instance returns 0
    // at once without serving.
    int Run();

private:
    int instance_;
    IKpBackend& backend_;
    CPixmillLog& log_;
    ReleaseHook release_;
    std::function<void()> start_;
    std::uint64_t budget_;
    std::function<void()> idle_;
    std::chrono::milliseconds idleAfter_{0};
};
