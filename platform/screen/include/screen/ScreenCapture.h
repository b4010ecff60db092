// Screen capture: the primary monitor's picture on a capture thread that ticks at a fixed period on
// the steady clock, from the X server (over xcb) or from a test's stand-in display.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace screen {

struct Monitor {
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

// The monitor a recording takes: the one flagged primary, else the first, since X servers often
// flag none. Nothing when there is no monitor.
std::optional<Monitor> PrimaryMonitor(const std::vector<Monitor>& monitors);

// Where the pictures come from.
class Display {
public:
    virtual ~Display();
    virtual std::vector<Monitor> Monitors() = 0;
    // Makes ready to grab `area` (the shared segment of its size, or the plain path); false with
    // the reason.
    virtual bool Prepare(const Monitor& area, std::string* error) = 0;
    // The prepared area: width x height pixels of blue, green, red and alpha 255, rows from the top
    // with no gap, the pointer drawn in. Valid until the next Grab or Prepare; null when the grab
    // failed.
    virtual std::uint8_t* Grab() = 0;
    // Whether Grab sets the fourth byte to 255 (the default). A consumer that drops the byte saves
    // the pass over the whole picture; the byte is then whatever the server left in it.
    virtual void SetOpaque(bool opaque) { (void)opaque; }
    // Whether the screen's layout changed since the last call (monitors added, removed, resized).
    virtual bool ScreenChanged() = 0;
    // The connection is gone; nothing more will come.
    virtual bool Lost() const = 0;
    // Whether the screen's pixels can be read at all.
    virtual bool Readable() { return !Lost(); }
};

using DisplayOpener = std::function<std::unique_ptr<Display>(std::string* error)>;

enum class StartError { None, Connection, Segment, Thread };

class Capture {
public:
    // Called on the capture thread; the picture is valid only during the call.
    using FrameSink = std::function<void(int width, int height, std::uint8_t* bgra,
                                         std::chrono::steady_clock::time_point captured)>;
    // What the capture thread has to say: a new screen size, its end.
    using NoticeSink = std::function<void(const std::string& notice)>;

    // Without an opener the capture reads the X display the environment names.
    explicit Capture(DisplayOpener opener = {});
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Opens the display, prepares the primary monitor's area and starts ticking: the first tick one
    // period after the start. A screen change takes the new primary monitor's area; when no monitor is
    // left, or the display is lost, the capture ends by itself.
    // With `opaque` false the pictures' fourth byte is left as the server gave it (see Display).
    StartError Start(FrameSink frames, std::chrono::milliseconds period, NoticeSink notices = {},
                     std::string* error = nullptr, bool opaque = true);
    // No sink runs after it returns. Harmless when nothing runs.
    void Stop();
    // False once stopped or ended by itself.
    bool Running() const;
    // Ticks that delivered a picture, and ticks lost because the thread was still busy, since the start.
    std::int64_t Ticks() const;
    std::int64_t MissedTicks() const;

    struct State;

private:
    DisplayOpener opener_;
    std::shared_ptr<State> state_;
    std::jthread thread_;
};

} // namespace screen
