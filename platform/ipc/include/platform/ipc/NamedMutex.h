// Named mutexes between processes of one user: an flock on a lock file in the runtime folder. The
// kernel drops the lock when its holder dies, so a crashed holder never leaves the name taken.
#pragma once

#include <string>
#include <string_view>

namespace leafscan::ipc {

class NamedMutex {
public:
    enum class State { Acquired, HeldElsewhere, Failed };

    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Takes the mutex without waiting. HeldElsewhere when another holder has it (also another object
    // of this process); Failed when the runtime folder or the lock file is not usable.
    static NamedMutex tryAcquire(std::string_view name);
    // True while some holder has the mutex; a lock file left behind alone does not count.
    static bool exists(std::string_view name);

    State state() const { return state_; }
    bool owned() const { return state_ == State::Acquired; }
    const std::string& error() const { return error_; }
    void release();

private:
    int fd_ = -1;
    State state_ = State::Failed;
    std::string error_;
};

} // namespace leafscan::ipc
