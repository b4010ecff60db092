// One running copy per user: the first copy holds a named mutex and listens for "raise" requests on a
// socket of the same name; a later copy finds the mutex held, asks the first to come to the front, and
// leaves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/ipc/MessagePipe.h"
#include "platform/ipc/NamedMutex.h"

namespace leafscan::ipc {

class SingleInstance {
public:
    enum class Role {
        Primary,   // this copy holds the name
        Secondary, // another copy holds it; the raise request was delivered when raiseDelivered()
        Unguarded, // the mutex could not be used: the start continues without protection
    };

    // The callback runs on the listener thread for each raise request.
    static std::unique_ptr<SingleInstance> start(std::string_view name, std::function<void()> onRaise);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    bool raiseDelivered() const { return raiseDelivered_; }
    const std::string& error() const { return error_; }
    // Gives the name up (before starting a new copy of the program) and stops listening.
    void release();

    static constexpr std::string_view kRaiseRequest = "raise";
    static constexpr std::string_view kRaiseReply = "raised";

private:
    SingleInstance() = default;
    Role role_ = Role::Unguarded;
    bool raiseDelivered_ = false;
    std::string error_;
    NamedMutex mutex_;
    std::jthread listener_;
};

} // namespace leafscan::ipc
