// The recorder's screen capture: the X server's monitors and the primary monitor's frames, every
// 66 ms on a capture thread of the screen layer.
#pragma once

#include "screen/ScreenCapture.h"

#include <array>
#include <cstdint>
#include <memory>

class QuomLog;

struct QuomMirageMonitor {
    int width = 0, height = 0;
    std::uint32_t flags = 0;
};
inline constexpr std::uint32_t kMonitorPrimary = 1;

// Called on the capture thread with width x height blue-green-red-alpha pixels from the top, and the
// frame's capture time (capture clock, ms).
using QuomFrameHandler = void (*)(int width, int height, std::uint8_t* frame, std::int64_t timeMs,
                                  void* user);

class QuomMirage {
public:
    static constexpr int kMaxMonitors = 50;
    static constexpr int kTickMs = 66;

    // Without an opener: the X display of $DISPLAY.
    explicit QuomMirage(screen::DisplayOpener opener = {});
    virtual ~QuomMirage();
    QuomMirage(const QuomMirage&) = delete;
    QuomMirage& operator=(const QuomMirage&) = delete;

    void SetLog(QuomLog* log) { log_ = log; }

    // True when the X display opens and its screen can be read; never in a Wayland session.
    virtual bool FindMirrorDevice();
    // Refills the table: RandR's monitors (the first 50), the primary one flagged; when the server
    // flags none, the first. Without RandR one row of the root window's size.
    virtual int RefreshMonitors();
    int PrimaryWidth() const;
    int PrimaryHeight() const;
    int MonitorCount() const { return count_; }
    const QuomMirageMonitor& MonitorAt(int i) const { return monitors_.at(static_cast<std::size_t>(i)); }

    virtual int Attach();
    // 0, -24 (no connection), -23 (no shared segment for the screen) or -27 (no capture thread).
    virtual int Start(QuomFrameHandler handler, void* user);
    // No frame handler runs after it returns; harmless twice or after a failed start.
    virtual void Stop();

protected:
    QuomLog* log_ = nullptr;

private:
    // The connection kept from the first question on: an X server whose last client leaves resets
    // itself and refuses the next connection for a moment.
    screen::Display* Held();

    screen::DisplayOpener opener_;
    std::unique_ptr<screen::Display> held_;
    std::array<QuomMirageMonitor, kMaxMonitors> monitors_{};
    int count_ = 0;
    screen::Capture capture_;
    bool started_ = false;
};
