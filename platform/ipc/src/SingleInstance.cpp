// The single-instance rule over a named mutex and a raise socket.
#include "platform/ipc/SingleInstance.h"

namespace leafscan::ipc {
namespace {

// Both roles build the name here, so the second copy asks on the same socket the first one listens
// on.
std::string socketName(std::string_view name) {
    return std::string(name) + ".raise";
}

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::start(std::string_view name, std::function<void()> onRaise) {
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->mutex_ = NamedMutex::tryAcquire(name);
    switch (self->mutex_.state()) {
    case NamedMutex::State::Acquired: {
        self->role_ = Role::Primary;
        // Holding the mutex makes any socket of that name ours, so a stale one is simply replaced.
        PipeServer server = PipeServer::listen(socketName(name));
        // A failed listen keeps the Primary role, since the mutex is held; only the error text
        // tells the caller that later copies cannot raise this one.
        if (!server.listening()) {
            self->error_ = std::string("raise socket: ") + pipeStatusText(server.status());
            break;
        }
        // The thread takes over the server and the callback, so onRaise runs on this thread and
        // not on the one that called start.
        self->listener_ = std::jthread(
            [server = std::move(server), onRaise = std::move(onRaise)](const std::stop_token& stop) mutable {
                server.serve(stop, [&](std::string_view request) {
                    if (request == kRaiseRequest && onRaise)
                        onRaise();
                    return std::string(kRaiseReply);
                });
            });
        break;
    }
    case NamedMutex::State::HeldElsewhere: {
        self->role_ = Role::Secondary;
        PipeClientOptions options;
        options.replyTimeout = std::chrono::milliseconds(2000);
        PipeResult r = pipeTransact(socketName(name), kRaiseRequest, options);
        self->raiseDelivered_ = r.ok() && r.reply == kRaiseReply;
        if (!self->raiseDelivered_)
            self->error_ = pipeStatusText(r.status);
        break;
    }
    case NamedMutex::State::Failed:
        // The object is still returned, so the caller decides whether to run without the guard.
        self->role_ = Role::Unguarded;
        self->error_ = self->mutex_.error();
        break;
    }
    return self;
}

SingleInstance::~SingleInstance() {
    release();
}

// The listener is stopped and joined before the mutex is given up, so the next holder of the name
// does not meet a listener still serving. A second call, such as the destructor's, finds nothing
// to join. It must not be called from onRaise, which runs on the thread joined here.
void SingleInstance::release() {
    if (listener_.joinable()) {
        listener_.request_stop();
        listener_.join();
    }
    mutex_.release();
}

} // namespace leafscan::ipc
