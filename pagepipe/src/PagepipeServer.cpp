// Accept loop, request threads and the exit sequence of the Pagepipe server.
#include "PagepipeServer.h"

#include "PixmillLog.h"
#include "RequestBudget.h"

#include <platform/ipc/MessagePipe.h>
#include <platform/ipc/NamedMutex.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using leafscan::ipc::NamedMutex;
using leafscan::ipc::PipeConnection;
using leafscan::ipc::PipeServer;
using leafscan::ipc::PipeStatus;

namespace {

// How long a connected client may take to send its request. Waiting clients hold no request slot, so
// idle or hung ones cannot keep the others waiting; past this they are dropped.
constexpr auto kRequestWait = 5s;
// How long a received request waits for a free request slot; the client then processes it itself.
constexpr auto kSlotWait = 30s;
// How long the exit request waits for the requests still running before the library goes.
constexpr auto kExitDrain = 60s;
constexpr auto kAcceptSlice = 200ms;

// How long a request thread waits for the next connection before it ends. Requests run on kept threads:
// a fresh thread for every request starts with none of the pictures the library keeps per thread and
// takes its memory anew, which costs a page about as much as its decode. The wait ends well before the
// idle hook, so that what the threads keep is gone when the library hands its idle memory back.
constexpr auto kThreadKeep = 5s;

struct Worker {
    std::jthread thread;
    std::atomic<bool> done{false};
};

} // namespace

CPagepipeServer::CPagepipeServer(int instance, IKpBackend& backend, CPixmillLog& log, ReleaseHook release)
    : instance_(instance), backend_(backend), log_(log), release_(std::move(release)),
      budget_(DefaultMemoryBudget()) {}

int CPagepipeServer::Run() {
    const kppipe::Endpoint* endpoint = kppipe::EndpointOf(instance_);
    if (endpoint == nullptr)
        return 1;
    NamedMutex mutex = NamedMutex::tryAcquire(endpoint->mutexName);
    if (mutex.state() == NamedMutex::State::HeldElsewhere)
        return 0; // another copy of this instance serves
    if (!mutex.owned()) {
        log_.WriteError("[%s--%d]CreateMutex failed: %s", "RunNamedPipe", __LINE__, mutex.error().c_str());
        return 1;
    }
    if (start_)
        start_();
    PipeServer server = PipeServer::listen(endpoint->pipeName, {std::nullopt, kMaxRunning});
    if (!server.listening()) {
        log_.WriteError("[%s--%d]CreateNamedPipe failed. ErrorCode: (%d).", "CreateAndConnectInstance",
                        __LINE__, server.error());
        return 1;
    }

    std::mutex lock;
    std::condition_variable changed;
    int connected = 0;          // accepted connections whose thread has not ended
    int running = 0;            // of those, the ones processing a request
    std::uint64_t reserved = 0; // the memory the running requests need
    bool burst = false;         // requests ran since the idle hook last did
    auto lastEnd = std::chrono::steady_clock::now();
    bool exitRequested = false;
    bool stopping = false; // the kept threads end
    std::optional<PipeConnection> exitConnection;
    std::list<std::unique_ptr<Worker>> workers;
    std::list<PipeConnection> queued; // accepted, waiting for a kept thread
    int waiting = 0;                  // kept threads waiting for a connection

    // A received request waits here for one of the request slots and for its memory.
    auto takeSlot = [&](std::uint64_t bytes) {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, kSlotWait, [&] {
                return running < kMaxRunning && (running == 0 || reserved + bytes <= budget_);
            }))
            return false;
        ++running;
        reserved += bytes;
        return true;
    };

    auto work = [&](PipeConnection connection) {
        bool holdsSlot = false;
        std::uint64_t needs = 0;
        try {
            std::string message;
            const PipeStatus st = connection.receive(message, kRequestWait);
            if (st != PipeStatus::Ok) {
                log_.WriteError("[%s--%d]Read Request Failed: %s", "DoWork", __LINE__,
                                leafscan::ipc::pipeStatusText(st));
            } else if (needs = RequestMemoryEstimate(message), !(holdsSlot = takeSlot(needs))) {
                log_.WriteError("[%s--%d]No Free Request Slot, Request Dropped", "DoWork", __LINE__);
            } else {
                PipeHandling handled = HandlePipeRequest(message, backend_, log_);
                if (handled.exitRequested) {
                    std::lock_guard guard(lock);
                    if (!exitRequested) {
                        exitRequested = true;
                        exitConnection.emplace(std::move(connection));
                    }
                } else if (connection.send(handled.reply) != PipeStatus::Ok) {
                    log_.WriteError("[%s--%d]Send %zu Bytes Failed.GLE = %d", "SendData", __LINE__,
                                    handled.reply.size(), errno);
                }
            }
        } catch (const std::exception& e) {
            log_.WriteError("[%s--%d]runtime_error Exception:%s, GLE= %d", "DoWork", __LINE__, e.what(),
                            errno);
        } catch (...) {
            log_.WriteError("[%s--%d]Unknow Exception, GLE= %d", "DoWork", __LINE__, errno);
        }
        std::lock_guard guard(lock);
        if (holdsSlot) {
            --running;
            reserved -= needs;
            burst = true;
            lastEnd = std::chrono::steady_clock::now();
        }
        --connected;
        changed.notify_all();
    };

    // A kept thread: the queued connections one after another, until none has come for a while.
    const auto keep = idle_ ? std::min<std::chrono::milliseconds>(kThreadKeep, idleAfter_ / 2) : kThreadKeep;
    auto serve = [&](Worker* self) {
        for (;;) {
            std::optional<PipeConnection> next;
            {
                std::unique_lock guard(lock);
                ++waiting;
                changed.wait_for(guard, keep, [&] { return !queued.empty() || stopping; });
                --waiting;
                if (queued.empty()) {
                    self->done = true;
                    changed.notify_all();
                    return;
                }
                next.emplace(std::move(queued.front()));
                queued.pop_front();
            }
            work(std::move(*next));
        }
    };

    for (;;) {
        bool goneIdle = false;
        {
            std::unique_lock guard(lock);
            // Finished request threads are joined here, so their number stays small.
            workers.remove_if([](const std::unique_ptr<Worker>& w) { return w->done.load(); });
            if (idle_ && burst && running == 0 && std::chrono::steady_clock::now() - lastEnd >= idleAfter_) {
                burst = false;
                goneIdle = true;
            }
        }
        // Outside the lock: a request that arrives meanwhile is not kept waiting.
        if (goneIdle)
            idle_();
        {
            std::unique_lock guard(lock);
            changed.wait_for(guard, kAcceptSlice,
                             [&] { return exitRequested || connected < kMaxConnections; });
            if (exitRequested)
                break;
            if (connected >= kMaxConnections)
                continue;
        }
        std::optional<PipeConnection> connection;
        const PipeStatus st = server.accept(connection, kAcceptSlice);
        if (st == PipeStatus::PeerRefused) {
            log_.WriteError("[%s--%d]Client Of Another User Refused", "DoCommunication", __LINE__);
            continue;
        }
        if (st != PipeStatus::Ok || !connection)
            continue;
        std::lock_guard guard(lock);
        ++connected;
        queued.push_back(std::move(*connection));
        // A new thread only when every kept one is busy.
        if (waiting < static_cast<int>(queued.size())) {
            auto worker = std::make_unique<Worker>();
            Worker* raw = worker.get();
            worker->thread = std::jthread(serve, raw);
            workers.push_back(std::move(worker));
        }
        changed.notify_all();
    }

    // Exit: no new clients; queued ones see their connection close and process in their own process.
    server.close();
    bool drained = false;
    {
        std::unique_lock guard(lock);
        drained = changed.wait_for(guard, kExitDrain, [&] { return connected == 0; });
    }
    log_.WriteInfo("[%s--%d]--Pixmill Pipe End", "DoWork", __LINE__);
    if (drained && release_)
        release_();
    else if (!drained)
        log_.WriteError("[%s--%d]Requests Still Running At Exit, Library Left As It Is", "DoWork", __LINE__);
    log_.Close();
    {
        std::lock_guard guard(lock);
        if (exitConnection)
            exitConnection->send(ExitReply());
        exitConnection.reset();
    }
    mutex.release();
    if (!drained)
        std::_Exit(0); // the stuck request threads cannot be joined
    {
        std::lock_guard guard(lock);
        stopping = true;
        changed.notify_all();
    }
    workers.clear();
    return 0;
}
