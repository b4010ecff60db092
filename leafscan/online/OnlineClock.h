// The clock of the online flows' waits: the firmware restart wait and completion poll and the notice
// check's freshness rule run on it, so that tests pass minutes in milliseconds.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

class IOnlineClock {
public:
    virtual ~IOnlineClock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual std::chrono::system_clock::time_point WallNow() = 0;
    // Waits the time or until the stop request; false when it was stopped.
    virtual bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// The system's clocks; one object serves every flow.
std::shared_ptr<IOnlineClock> SystemOnlineClock();
