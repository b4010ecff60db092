// The screen capture against a private Xvfb, and its thread against a stand-in display whose screen
// can change (Xvfb cannot resize).
#include "XvfbServer.h"

#include "screen/ScreenCapture.h"
#include "screen/X11Display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace screen;
using screen::testing::XvfbServer;

namespace {

// Checks real pictures from a private X server, and the capture's reaction to changes on a
// scripted display. PaintScene and ExpectScene share the rectangles and pointer constants below,
// so a grab is compared with exactly what was painted. Frames arrive through a callback on the
// capture's thread; the tests that collect them guard their lists with a mutex and wait on a
// condition variable with a time limit. The scripted display reads its state from a Script it
// shares with the test, which changes it under the Script's lock while the capture runs.
constexpr int kW = 1280, kH = 720;

struct Rect {
    int x, y, w, h;
    std::uint32_t rgb;
};
// The first rectangle is the background and must be painted first. Its centre, 640,360, and the
// pointer's square from 950,150 to 965,165 lie outside the other three, so both are tested against
// plain 0x202020.
const Rect kRects[] = {{0, 0, kW, kH, 0x202020},
                       {100, 80, 300, 200, 0xE01010},
                       {700, 400, 200, 150, 0x10C020},
                       {1200, 650, 80, 70, 0x1030F0}};
constexpr int kPointerX = 950, kPointerY = 150, kPointerSide = 16;

void PaintScene(XvfbServer& x) {
    for (const Rect& r : kRects)
        x.Fill(r.x, r.y, r.w, r.h, r.rgb);
    // X colours have 16 bits per channel, so this shows as 0xFFFF00 in the picture.
    x.SetSquarePointer(kPointerSide, 0xFFFF, 0xFFFF, 0); // yellow
    // The hot spot is the square's top left corner, so that corner lands exactly on this position.
    x.WarpPointer(kPointerX, kPointerY);
}

// Assumes rows of kW pixels without padding: pixel 1,2 starts at byte (2 * 1280 + 1) * 4 = 10244.
std::uint32_t PixelAt(const std::vector<std::uint8_t>& bgra, int x, int y) {
    std::uint32_t v = 0;
    std::memcpy(&v, bgra.data() + (static_cast<std::size_t>(y) * kW + x) * 4, 4);
    return v; // 0xAARRGGBB read from blue, green, red, alpha
}

// The scene's rectangles are where they were painted, every pixel opaque, the pointer drawn.
void ExpectScene(const std::vector<std::uint8_t>& bgra) {
    // The size is asserted first because PixelAt does not check its offsets. A failure leaves this
    // function, not the calling test.
    ASSERT_EQ(bgra.size(), std::size_t{kW} * kH * 4);
    for (const Rect& r : kRects) {
        // The centre proves the colour, and the pixel just inside the corner catches a picture
        // shifted by a few pixels.
        EXPECT_EQ(PixelAt(bgra, r.x + r.w / 2, r.y + r.h / 2), 0xFF000000u | r.rgb) << r.x << "," << r.y;
        EXPECT_EQ(PixelAt(bgra, r.x + 1, r.y + 1), 0xFF000000u | r.rgb) << r.x << "," << r.y;
    }
    // Two points inside the square, the second its last pixel at 965,165, and two just outside it
    // check the pointer's place and size.
    EXPECT_EQ(PixelAt(bgra, kPointerX + 2, kPointerY + 2), 0xFFFFFF00u);
    EXPECT_EQ(PixelAt(bgra, kPointerX + kPointerSide - 1, kPointerY + kPointerSide - 1), 0xFFFFFF00u);
    EXPECT_EQ(PixelAt(bgra, kPointerX + kPointerSide + 2, kPointerY + 2), 0xFF202020u);
    EXPECT_EQ(PixelAt(bgra, kPointerX - 2, kPointerY + 2), 0xFF202020u);
    // Starts at the first pixel's alpha byte and looks at one pixel in 997. As 997 shares no
    // factor with the width of 1280, the samples wander across the columns.
    for (std::size_t i = 3; i < bgra.size(); i += 4 * 997)
        ASSERT_EQ(bgra[i], 255) << i;
}

TEST(ScreenCapture, FramesOfTheXScreenTickEvery66msWithTheirColoursAndThePointer) {
    XvfbServer x(kW, kH);
    ASSERT_TRUE(x.Running()) << "the private Xvfb did not start";
    PaintScene(x);

    std::string error;
    auto display = OpenX11Display(x.Name(), &error);
    ASSERT_TRUE(display) << error;
    const auto monitors = display->Monitors();
    ASSERT_EQ(monitors.size(), 1u);
    const auto primary = PrimaryMonitor(monitors);
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->width, kW);
    EXPECT_EQ(primary->height, kH);
    // This connection served only to look at the monitors; the capture opens its own through the
    // opener below.
    display.reset();

    // Declared before the capture, so the callback's targets outlive it even when an assertion
    // leaves the test early.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<std::uint8_t> first;
    int width = 0, height = 0;
    Capture capture([&](std::string* e) { return OpenX11Display(x.Name(), e); });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(capture.Start(
                  [&](int w, int h, std::uint8_t* bgra, std::chrono::steady_clock::time_point at) {
                      std::lock_guard guard(lock);
                      // Only the first frame is copied, since the buffer is lent for the call;
                      // later frames leave just their time.
                      if (times.empty()) {
                          width = w, height = h;
                          first.assign(bgra, bgra + std::size_t{kW} * kH * 4);
                      }
                      times.push_back(at);
                      arrived.notify_all();
                  },
                  std::chrono::milliseconds(66), {}, &error),
              StartError::None)
        << error;
    {
        // The lock must be released before Stop, or a callback waiting for it could not finish.
        // Sixteen frames take about a second, so ten seconds leave room for a slow machine.
        std::unique_lock guard(lock);
        ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(10), [&] { return times.size() >= 16; }));
    }
    capture.Stop();
    EXPECT_FALSE(capture.Running());
    capture.Stop(); // twice is harmless

    std::lock_guard guard(lock);
    EXPECT_EQ(width, kW);
    EXPECT_EQ(height, kH);
    ExpectScene(first);
    // The first tick comes a period after the start; the ticks keep the period (the median, since a
    // loaded machine delays single ticks).
    EXPECT_GE(times.front() - started, std::chrono::milliseconds(60));
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    // Sixteen frames give 15 gaps, and index 7 is then the middle one. The tolerance accepts 52.8
    // to 79.2 ms.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_NEAR(gaps[gaps.size() / 2], 66.0, 66.0 * 0.2);
    // The mean catches lost ticks that the median hides: four missing within 15 gaps give 19 * 66
    // / 15 = 83.6 ms and fail, though the median may still be 66.
    const double mean =
        std::chrono::duration<double, std::milli>(times.back() - times.front()).count() / (times.size() - 1);
    EXPECT_NEAR(mean, 66.0, 66.0 * 0.2);
}

TEST(ScreenCapture, WithoutSharedMemoryThePlainReadGivesTheSamePicture) {
    // Without the extension Prepare makes no segment, so Grab takes its picture from the image
    // reply.
    XvfbServer x(kW, kH, {"-extension", "MIT-SHM"});
    ASSERT_TRUE(x.Running()) << "the private Xvfb did not start";
    PaintScene(x);
    std::string error;
    auto display = OpenX11Display(x.Name(), &error);
    ASSERT_TRUE(display) << error;
    ASSERT_TRUE(display->Prepare(*PrimaryMonitor(display->Monitors()), &error)) << error;
    const std::uint8_t* bgra = display->Grab();
    ASSERT_NE(bgra, nullptr);
    ExpectScene(std::vector<std::uint8_t>(bgra, bgra + std::size_t{kW} * kH * 4));
}

TEST(ScreenCapture, AGrabThatLeavesTheFourthByteKeepsColoursAndPointer) {
    XvfbServer x(kW, kH);
    ASSERT_TRUE(x.Running()) << "the private Xvfb did not start";
    PaintScene(x);
    std::string error;
    auto display = OpenX11Display(x.Name(), &error);
    ASSERT_TRUE(display) << error;
    // Grab reads this setting on each call, so it could equally be changed after Prepare, as
    // happens further down.
    display->SetOpaque(false);
    ASSERT_TRUE(display->Prepare(*PrimaryMonitor(display->Monitors()), &error)) << error;
    const std::uint8_t* bgra = display->Grab();
    ASSERT_NE(bgra, nullptr);
    // Blue, green and red as the opaque grab gives them; the fourth byte is the server's.
    std::vector<std::uint8_t> picture(bgra, bgra + std::size_t{kW} * kH * 4);
    // The copy's fourth bytes are set to 255 because ExpectScene compares whole pixels; only the
    // colours are really under test here.
    for (std::size_t i = 3; i < picture.size(); i += 4)
        picture[i] = 255;
    ExpectScene(picture);
    display->SetOpaque(true);
    // The first picture was copied out before this call, which may write into the same memory.
    const std::uint8_t* opaque = display->Grab();
    ASSERT_NE(opaque, nullptr);
    ExpectScene(std::vector<std::uint8_t>(opaque, opaque + std::size_t{kW} * kH * 4));
}

TEST(ScreenCapture, TheScreenCountsAsReadableOnlyOnAnOpenX11Display) {
    XvfbServer x(320, 240);
    ASSERT_TRUE(x.Running()) << "the private Xvfb did not start";
    // The session type is read from the environment, so a value inherited from the desktop running
    // the test would decide the result.
    unsetenv("XDG_SESSION_TYPE");
    EXPECT_TRUE(X11ScreenReadable(x.Name()));
    EXPECT_FALSE(X11ScreenReadable(":4711")); // no server there
    // With no name given, the lookup falls back to DISPLAY.
    setenv("DISPLAY", x.Name().c_str(), 1);
    EXPECT_TRUE(X11ScreenReadable());
    unsetenv("DISPLAY");
    EXPECT_FALSE(X11ScreenReadable());
    std::string error;
    // With neither a name nor DISPLAY, opening fails before any connection is tried, and still has
    // to give a reason.
    EXPECT_FALSE(OpenX11Display({}, &error));
    EXPECT_FALSE(error.empty());
    // A Wayland session's X server has no picture of the desktop.
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    // The server is still running and readable; the session type alone turns the answer to false.
    EXPECT_FALSE(X11ScreenReadable(x.Name()));
    unsetenv("XDG_SESSION_TYPE");
}

// A display whose monitors and changes the test sets; each grab is a picture of the area's size
// filled with its width, so a frame tells which layout it came from.
class ScriptedDisplay final : public Display {
public:
    // Held through a shared pointer, because the capture owns the display while the test keeps
    // changing what it reports.
    struct Script {
        std::mutex lock;
        std::vector<Monitor> monitors{{0, 0, 64, 48, false}};
        bool changed = false;
        bool refusePrepare = false;
    };
    explicit ScriptedDisplay(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    std::vector<Monitor> Monitors() override {
        std::lock_guard guard(s_->lock);
        return s_->monitors;
    }
    bool Prepare(const Monitor& area, std::string* error) override {
        std::lock_guard guard(s_->lock);
        if (s_->refusePrepare) {
            *error = "refused";
            return false;
        }
        // A 64 by 48 area becomes 12288 bytes of value 64. The marker is one byte, so scripted
        // widths must stay below 256 to be recognised.
        picture_.assign(static_cast<std::size_t>(area.width) * area.height * 4,
                        static_cast<std::uint8_t>(area.width));
        return true;
    }
    std::uint8_t* Grab() override { return picture_.data(); }
    bool ScreenChanged() override {
        std::lock_guard guard(s_->lock);
        // Reports each change once, as the X display does by emptying its event queue.
        return std::exchange(s_->changed, false);
    }
    bool Lost() const override { return false; }

private:
    std::shared_ptr<Script> s_;
    std::vector<std::uint8_t> picture_;
};

TEST(ScreenCapture, AScreenChangeTakesTheNewSizeAndNoMonitorLeftEndsTheCapture) {
    auto script = std::make_shared<ScriptedDisplay::Script>();
    Capture capture([script](std::string*) { return std::make_unique<ScriptedDisplay>(script); });
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::string> notices;
    bool filledWithWidth = true;
    ASSERT_EQ(capture.Start(
                  [&](int w, int h, std::uint8_t* bgra, std::chrono::steady_clock::time_point) {
                      std::lock_guard guard(lock);
                      sizes.emplace_back(w, h);
                      // Checks the first and last byte against the announced width, so a new size
                      // delivered with an old picture is noticed. One bad frame keeps the flag
                      // false. For 32 by 24 the last index is 3071.
                      filledWithWidth = filledWithWidth && bgra[0] == w &&
                                        bgra[static_cast<std::size_t>(w) * h * 4 - 1] == w;
                      arrived.notify_all();
                  },
                  std::chrono::milliseconds(5),
                  [&](const std::string& n) {
                      std::lock_guard guard(lock);
                      notices.push_back(n);
                  }),
              StartError::None);
    // The condition runs with the lock held, so it may read the lists directly.
    auto waitFor = [&](auto done) {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(10), [&] { return done(); });
    };
    // Waiting for frames of the first layout makes sure that the change happens while the capture
    // is running.
    ASSERT_TRUE(waitFor([&] { return sizes.size() >= 2; }));
    {
        // The list and the flag change under one lock, so the capture cannot see the flag together
        // with the old monitors.
        std::lock_guard guard(script->lock);
        // The second monitor is the primary one now, at another size.
        script->monitors = {{0, 0, 64, 48, false}, {64, 0, 32, 24, true}};
        script->changed = true;
    }
    ASSERT_TRUE(waitFor([&] { return sizes.back() == std::pair{32, 24}; }));
    {
        std::lock_guard guard(script->lock);
        script->monitors.clear();
        script->changed = true;
    }
    // No frame announces the end of the capture, so Running is polled, with a deadline that turns
    // a hang into a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (capture.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(capture.Running());
    capture.Stop();
    std::lock_guard guard(lock);
    EXPECT_TRUE(filledWithWidth);
    EXPECT_EQ(sizes.front(), (std::pair{64, 48}));
    // Once a size changed, every frame after it has the new one.
    const auto change = std::find(sizes.begin(), sizes.end(), std::pair{32, 24});
    EXPECT_TRUE(std::all_of(change, sizes.end(), [](auto s) { return s == std::pair{32, 24}; }));
    // One notice for the new size and one for the end: an unchanged layout must not produce any.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], "screen changed: 32x24");
    EXPECT_EQ(notices[1], "no monitor left: the capture ends");
}

TEST(ScreenCapture, EachStartFailureHasItsOwnCodeAndLeavesNothingRunning) {
    auto script = std::make_shared<ScriptedDisplay::Script>();
    struct Case {
        const char* what;
        DisplayOpener opener;
        StartError expected;
    };
    const Case cases[] = {
        {"no display",
         [](std::string* e) {
             *e = "none";
             // A null display stands for a failed connection; the opener supplies the error text
             // itself.
             return std::unique_ptr<Display>();
         },
         StartError::Connection},
        {"no monitor",
         [](std::string*) {
             auto s = std::make_shared<ScriptedDisplay::Script>();
             // The display opens, but there is nothing on it to capture.
             s->monitors.clear();
             return std::make_unique<ScriptedDisplay>(s);
         },
         StartError::Segment},
        {"no segment",
         [](std::string*) {
             auto s = std::make_shared<ScriptedDisplay::Script>();
             // A monitor exists, but its area cannot be prepared; the expected code is the same as
             // for a missing monitor.
             s->refusePrepare = true;
             return std::make_unique<ScriptedDisplay>(s);
         },
         StartError::Segment},
    };
    for (const Case& c : cases) {
        Capture capture(c.opener);
        bool delivered = false;
        std::string error;
        EXPECT_EQ(capture.Start([&](int, int, std::uint8_t*, auto) { delivered = true; },
                                std::chrono::milliseconds(5), {}, &error),
                  c.expected)
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(capture.Running()) << c.what;
        capture.Stop(); // after a failed start: harmless
        capture.Stop();
        // Checked after Stop, so a frame delivered late would count as well.
        EXPECT_FALSE(delivered) << c.what;
    }
}

} // namespace
