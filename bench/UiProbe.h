// What the benchmarks of windows share: running the event loop until something is done, and
// measuring how long the user-interface thread was kept from its timers meanwhile.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace leafscan_bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs the event loop, deferred deletes included, until `done` answers true.
inline void Pump(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

inline void PumpFor(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    Pump([&] { return Clock::now() >= until; });
}

// The largest interval between ticks of a 5 ms timer while it runs.
class UiGapProbe {
public:
    UiGapProbe() {
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void Start() {
        longest_ = {};
        last_ = Clock::now();
        timer_.start();
    }
    // The longest interval in milliseconds, the one still open at the stop included.
    double Stop() {
        timer_.stop();
        longest_ = std::max(longest_, Clock::now() - last_);
        return Ms(longest_);
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_{};
};

} // namespace leafscan_bench
