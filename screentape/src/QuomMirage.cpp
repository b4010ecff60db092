// The screen capture of the recorder over the screen layer.
#include "QuomMirage.h"

#include "audio/SoundSource.h"
#include "media/QuomLog.h"
#include "screen/X11Display.h"
#include "screentape/Screentape.h"

// Answers questions about the X screen over one kept connection and delivers frames through a
// capture object built with the same opener. RefreshMonitors fills the table that PrimaryWidth and
// PrimaryHeight read, so both give 0 until it has found a monitor. Start stamps each frame with
// its capture-clock time and turns a start error into the recorder's code. The capture object
// copies from the member, since the argument may already be moved from; opener_ must therefore
// stay declared before capture_.
QuomMirage::QuomMirage(screen::DisplayOpener opener)
    : opener_(opener ? std::move(opener) : screen::DisplayOpener([](std::string* error) {
          return screen::OpenX11Display({}, error);
      })),
      capture_(opener_) {}

QuomMirage::~QuomMirage() {
    QuomMirage::Stop();
}

screen::Display* QuomMirage::Held() {
    // A lost connection is dropped here and reopened below, so callers must ask again each time
    // and not keep the pointer across calls.
    if (held_ && held_->Lost())
        held_.reset();
    if (!held_) {
        std::string error;
        held_ = opener_(&error);
        if (!held_ && log_)
            log_->Write("the display did not open: %s", error.c_str());
    }
    return held_.get();
}

bool QuomMirage::FindMirrorDevice() {
    if (screen::WaylandSession())
        return false;
    screen::Display* display = Held();
    return display != nullptr && display->Readable();
}

int QuomMirage::RefreshMonitors() {
    // The table is cleared before the display is asked for, so a failure leaves no sizes from an
    // earlier call.
    count_ = 0;
    monitors_.fill({});
    screen::Display* display = Held();
    if (display == nullptr) {
        if (log_)
            log_->Write("RefreshMonitors() fail: no display");
        return 0;
    }
    bool primary = false;
    for (const screen::Monitor& m : display->Monitors()) {
        if (count_ == kMaxMonitors)
            break;
        // Only the first monitor flagged primary keeps the flag, so the table never has two.
        const bool isPrimary = m.primary && !primary;
        primary = primary || isPrimary;
        monitors_[static_cast<std::size_t>(count_++)] = {m.width, m.height, isPrimary ? kMonitorPrimary : 0u};
    }
    if (!primary && count_ > 0)
        monitors_[0].flags |= kMonitorPrimary;
    return count_;
}

int QuomMirage::PrimaryWidth() const {
    for (int i = 0; i < count_; ++i)
        if (monitors_[static_cast<std::size_t>(i)].flags & kMonitorPrimary)
            return monitors_[static_cast<std::size_t>(i)].width;
    return 0;
}

int QuomMirage::PrimaryHeight() const {
    for (int i = 0; i < count_; ++i)
        if (monitors_[static_cast<std::size_t>(i)].flags & kMonitorPrimary)
            return monitors_[static_cast<std::size_t>(i)].height;
    return 0;
}

int QuomMirage::Attach() {
    // The X server's screen needs no driver to be attached.
    return 0;
}

int QuomMirage::Start(QuomFrameHandler handler, void* user) {
    Stop();
    std::string error;
    // The callbacks copy the handler, user and log pointers; what these point to must last until
    // Stop.
    const screen::StartError e = capture_.Start(
        [handler, user](int w, int h, std::uint8_t* frame, std::chrono::steady_clock::time_point at) {
            handler(w, h, frame, audio::CaptureClockMs(at), user);
        },
        std::chrono::milliseconds(kTickMs),
        [log = log_](const std::string& notice) {
            if (log)
                log->Write("capture: %s", notice.c_str());
        },
        // The encoder's packer drops the fourth byte: no pass sets it first.
        &error, false);
    int code = 0;
    switch (e) {
    case screen::StartError::None:
        started_ = true;
        return 0;
    case screen::StartError::Connection:
        code = SR_DISPLAY_CONNECTION;
        break;
    case screen::StartError::Segment:
        code = SR_SHARED_SEGMENT;
        break;
    case screen::StartError::Thread:
        code = SR_CAPTURE_THREAD;
        break;
    }
    if (log_)
        log_->Write("Start() fail, error: %d (%s)", code, error.c_str());
    return code;
}

void QuomMirage::Stop() {
    // Capture stops before its counters are read, so the logged totals are final. The flag limits
    // that line to one per successful start.
    capture_.Stop();
    if (started_ && log_)
        log_->Write("capture stopped, ticks: %lld, missed: %lld", static_cast<long long>(capture_.Ticks()),
                    static_cast<long long>(capture_.MissedTicks()));
    started_ = false;
}
