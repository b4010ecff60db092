// The capture thread: one tick per period on the steady clock, each grabbing the primary monitor's
// area and handing it to the sink on this thread.
#include "screen/ScreenCapture.h"

#include "screen/X11Display.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace screen {

Display::~Display() = default;

// Monitors without an area are passed over in both rounds: a flagged one of 0x0 beside an
// unflagged 1920x1080 gives the latter.
std::optional<Monitor> PrimaryMonitor(const std::vector<Monitor>& monitors) {
    for (const Monitor& m : monitors)
        if (m.primary && m.width > 0 && m.height > 0)
            return m;
    for (const Monitor& m : monitors)
        if (m.width > 0 && m.height > 0)
            return m;
    return std::nullopt;
}

// Shared by the Capture and its thread. Start fills the plain fields before the thread exists;
// from then on they belong to the capture thread until Stop has joined it. Only the atomics may be
// read from outside meanwhile.
struct Capture::State {
    std::unique_ptr<Display> display;
    Monitor area;
    FrameSink frames;
    NoticeSink notices;
    std::chrono::milliseconds period{66};
    std::atomic<bool> running{false};
    std::atomic<std::int64_t> ticks{0}, missed{0};

    void Notice(const std::string& text) const {
        if (notices)
            notices(text);
    }
    // A new layout: the new primary monitor's area, or the end when none is left.
    bool Refresh() {
        const auto primary = PrimaryMonitor(display->Monitors());
        if (!primary) {
            Notice("no monitor left: the capture ends");
            return false;
        }
        std::string why;
        if (!display->Prepare(*primary, &why)) {
            Notice("the new screen cannot be captured: " + why);
            return false;
        }
        // Set only after Prepare succeeded, so the size given to the sink matches the picture Grab
        // returns.
        area = *primary;
        Notice("screen changed: " + std::to_string(area.width) + "x" + std::to_string(area.height));
        return true;
    }
    void Run(const std::stop_token& stop) {
        // Nothing notifies this condition; it is there so that a stop request can cut the wait for
        // the next tick short.
        std::mutex lock;
        std::condition_variable_any wake;
        auto next = std::chrono::steady_clock::now() + period;
        while (!stop.stop_requested()) {
            {
                std::unique_lock guard(lock);
                if (wake.wait_until(guard, stop, next, [] { return false; }))
                    break;
            }
            // The wait returns false both on time and on a stop, so the token is asked here;
            // otherwise a stop would still be followed by one more grab.
            if (stop.stop_requested())
                break;
            if (display->ScreenChanged() && !Refresh())
                break;
            const auto captured = std::chrono::steady_clock::now();
            // A failed grab on a live display passes quietly: it counts neither as delivered nor
            // as missed, and the next tick tries again.
            if (std::uint8_t* picture = display->Grab()) {
                ticks.fetch_add(1);
                frames(area.width, area.height, picture, captured);
            } else if (display->Lost()) {
                Notice("the display is lost: the capture ends");
                break;
            }
            // A tick that could not be kept is lost, not caught up in a burst.
            next += period;
            const auto now = std::chrono::steady_clock::now();
            // With a period of 66 ms, a tick due at 66 that ends at 230 moves next to 132, then to
            // 198 with one tick missed. As 198 is already past, the next grab follows at once.
            while (next + period <= now) {
                next += period;
                missed.fetch_add(1);
            }
        }
        running.store(false);
    }
};

Capture::Capture(DisplayOpener opener) : opener_(std::move(opener)) {
    if (!opener_)
        opener_ = [](std::string* error) { return OpenX11Display({}, error); };
}

Capture::~Capture() {
    Stop();
}

StartError Capture::Start(FrameSink frames, std::chrono::milliseconds period, NoticeSink notices,
                          std::string* error, bool opaque) {
    // Ends an earlier run first, so a second Start is a restart.
    Stop();
    auto state = std::make_shared<State>();
    std::string why;
    state->display = opener_(&why);
    if (!state->display) {
        if (error)
            *error = why;
        return StartError::Connection;
    }
    const auto primary = PrimaryMonitor(state->display->Monitors());
    if (!primary) {
        if (error)
            *error = "no monitor";
        return StartError::Segment;
    }
    state->display->SetOpaque(opaque);
    if (!state->display->Prepare(*primary, &why)) {
        if (error)
            *error = why;
        return StartError::Segment;
    }
    state->area = *primary;
    state->frames = std::move(frames);
    state->notices = std::move(notices);
    // A period of zero or less would keep the catch-up loop in Run from ever ending.
    state->period = period.count() > 0 ? period : std::chrono::milliseconds(66);
    // Set before the thread exists: set afterwards, it could overwrite the false of a run that had
    // already ended.
    state->running.store(true);
    try {
        thread_ = std::jthread([state](const std::stop_token& stop) { state->Run(stop); });
    } catch (const std::system_error& e) {
        state->running.store(false);
        if (error)
            *error = e.what();
        return StartError::Thread;
    }
    // Reached only on success; after a failed Start the counters still show the run before.
    state_ = std::move(state);
    return StartError::None;
}

// Waits for a sink call in progress, so it must not be called from a sink. The state outlives the
// display, which keeps the counts readable after the stop.
void Capture::Stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    thread_ = std::jthread();
    // The display closes here, on the client's thread, once the capture thread is done with it.
    if (state_)
        state_->display.reset();
}

bool Capture::Running() const {
    return state_ && state_->running.load();
}

std::int64_t Capture::Ticks() const {
    return state_ ? state_->ticks.load() : 0;
}

std::int64_t Capture::MissedTicks() const {
    return state_ ? state_->missed.load() : 0;
}

} // namespace screen
