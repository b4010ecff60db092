// The screen recorder, measured as a user gets it, on a private Xvfb at 1920 x 1080 where a window
// repaints a moving pattern 30 times a second, with a private PulseAudio server's 440 Hz sine source
// as the microphone. Rows:
//   grab      one shared-memory grab of the whole screen (pointer drawn in): median and 90th percentile;
//   capture   the capture alone at 15 frames a second: CPU time as a share of one core;
//   cpu       screentape_record's CPU time per recorded second against ffmpeg's own x11grab
//             recording of the same screen and sound with the same encoder options (eight encoder
//             threads, as the recorder's), interleaved in pairs, 60-second recordings
//             (LEAFSCAN_BENCH_QUICK: 10);
//   timing    of the screentape_record file: video duration against the wall time less the ticks
//             before the first recorded frame (the 15 skipped and the first period), sound against
//             video duration, frames against the recorder's ticks before the stop less 15;
//   booth     the user-interface stall while the booth previews and records: bench/booth_bench.cpp.
// Usage: screentape_bench [--seconds N] [--keep DIR]
#include "Harness.h"
#include "MediaTestSupport.h"
#include "PulseServer.h"
#include "XvfbServer.h"

#include "screen/ScreenCapture.h"
#include "screen/X11Display.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080;

// Microseconds become a fraction, so 3 s and 250000 us give 3.25.
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User and system time are added, so work the kernel does on behalf of a process counts as well as
// its own.
double CpuSeconds(const rusage& u) {
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// The pattern: a scrolling field of small blocks (like text) and two bars crossing the screen.
int Paint(const char* display) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c) != 0)
        return 1;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    // The values must stand in the order of their bits in the mask: the background pixel first,
    // then override-redirect set to 1, which keeps a window manager from moving or framing the
    // window.
    const std::uint32_t values[] = {0x202830, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, kW, kH, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, nullptr);
    auto fill = [&](std::uint32_t rgb, const std::vector<xcb_rectangle_t>& r) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
        xcb_poly_fill_rectangle(c, w, gc, static_cast<std::uint32_t>(r.size()), r.data());
    };
    // The loop has no end of its own. It leaves when the connection to the X server breaks, and
    // otherwise runs until main() sends SIGTERM.
    for (int frame = 0;; ++frame) {
        // The whole window is cleared first, because the blocks leave gaps and the bars move on;
        // without it the previous frame would show through.
        fill(0x202830, {{0, 0, kW, kH}});
        std::vector<xcb_rectangle_t> text;
        // About one cell in five stays empty, and the gaps shift every fourth frame: the cell at
        // row 0, column 0 is empty in frames 0 to 3 (0 % 5 is 0), filled in frames 4 to 19 and
        // empty again from frame 20. The field climbs one pixel a frame and jumps back after 24,
        // which is the distance between rows. The last block ends at x = 40 + 59 * 30 + 22 = 1832,
        // inside the screen.
        for (int row = 0; row < 40; ++row)
            for (int col = 0; col < 60; ++col)
                if (((row * 7 + col * 13 + frame / 4) % 5) != 0)
                    text.push_back({static_cast<std::int16_t>(40 + col * 30),
                                    static_cast<std::int16_t>(60 + row * 24 - (frame % 24)), 22, 12});
        fill(0xD0D0C8, text);
        // The remainder keeps both bars on the screen and within the 16 bits of an X coordinate.
        // The upright bar crosses in 1920 / 12 = 160 frames; the level one wraps at frame 155,
        // where 1085 % 1080 gives 5.
        const auto x = static_cast<std::int16_t>((frame * 12) % kW);
        const auto y = static_cast<std::int16_t>((frame * 7) % kH);
        fill(0xE04020, {{x, 0, 120, kH}});
        fill(0x20A0E0, {{0, y, kW, 90}});
        // The pointer moves too, 5 pixels a frame and between y = 300 and y = 700, so a recorder
        // that draws it in finds it in a new place each time.
        xcb_warp_pointer(c, XCB_NONE, s->root, 0, 0, 0, 0, static_cast<std::int16_t>((frame * 5) % kW),
                         static_cast<std::int16_t>(500 + 200 * std::sin(frame / 20.0)));
        // Waiting for a reply sends the buffered requests and holds the painter until the server
        // has worked through them. Without this round trip, frames could sit in the buffer or pile
        // up faster than they are drawn. On a broken connection the reply is null, which free()
        // accepts.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c) != 0)
            return 0;
        // The drawing time comes on top of the 33 ms, so the real rate is a little under 30 a
        // second.
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

// What Run() knows of a finished program. The status is the raw value from wait4(), not an exit
// code: 0 means a normal exit with code 0, and the initial -1 remains if the program never
// started, so a test against 0 covers both kinds of failure.
struct Child {
    pid_t pid = -1;
    std::string out;
    rusage usage{};
    int status = -1;
};

// The pointers lead into the strings of args, so args must outlive the result and stay unchanged
// while it is used. The closing null is how the spawn calls find the end of the list.
std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs a program to its end with the given environment additions; its output and its resources.
Child Run(std::vector<std::string> args, const std::vector<std::string>& env) {
    Child child;
    int fds[2];
    if (pipe(fds) != 0)
        return child;
    // The additions replace inherited variables of the same name instead of standing beside them.
    // The key keeps its equals sign, so an addition DISPLAY=:5 drops an inherited DISPLAY=:0 but
    // leaves a variable whose name merely begins with DISPLAY.
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& s) { return s.rfind(key, 0) == 0; }))
            environment.push_back(entry);
    }
    auto argv = Argv(args);
    auto envp = Argv(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes into the pipe; error messages still appear on the benchmark's own
    // standard error.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the reading starts, or read() would wait
    // for an end of file that never comes.
    close(fds[1]);
    char buffer[4096];
    ssize_t n = 0;
    // The pipe is emptied before the wait: a child with more output than the pipe holds would
    // block in its write and never exit.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        child.out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    // wait4() gives the resources of this one child. Totals over all children would mix the
    // recorder, ffmpeg and whatever else had been waited for.
    if (child.pid > 0)
        wait4(child.pid, &child.status, 0, &child.usage);
    return child;
}

// A missing file or stream gives an empty map, which Number() then turns into NaN.
std::map<std::string, std::string> Stream(const std::filesystem::path& file, std::size_t index) {
    const auto streams = media::testing::ProbeStreams(file);
    return index < streams.size() ? streams[index] : std::map<std::string, std::string>{};
}

// NaN stands for a value that is absent or not a number. It passes through the arithmetic and
// makes every <= comparison false, so a row computed from it reads MISSED rather than met.
double Number(const std::map<std::string, std::string>& m, const char* key) {
    const auto it = m.find(key);
    if (it == m.end())
        return NAN;
    try {
        return std::stod(it->second);
    } catch (...) {
        return NAN;
    }
}

// The attribute needs a declaration of its own; it lets the compiler check the arguments against
// the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Text beyond 511 characters is cut off, not written past the buffer.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// What one recording of screentape_record gives: its CPU per recorded second and its file's timing.
struct Recording {
    double cpuPerSecond = NAN;
    double videoError = NAN; // the video's duration against the wall time less the skipped ticks
    double drift = NAN;      // sound duration less video duration, seconds
    double frameError = NAN; // frames less (ticks - 15)
    long long frames = 0, ticks = -1, missed = -1;
    double perFrameMs = NAN;
    std::string codecs;
};

} // namespace

int main(int argc, char** argv) {
    using namespace leafscan_bench;
    if (argc == 3 && std::strcmp(argv[1], "--paint") == 0)
        return Paint(argv[2]);
    int seconds = QuickMode() ? 10 : 60;
    std::filesystem::path keep;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(5, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = argv[++i];
    }
    Table table("screentape_bench");
    screen::testing::XvfbServer x(kW, kH);
    if (!x.Running()) {
        table.Failed("screen grab of 1920 x 1080, median", kMs, AtMost(8), "Xvfb did not start");
        table.Finish();
        return 0;
    }
    audio::testing::PulseServer sound({}, {},
                                      {"module-sine-source source_name=sine rate=48000 frequency=440"});
    if (!sound.Running()) {
        table.Failed("screen grab of 1920 x 1080, median", kMs, AtMost(8),
                     "the PulseAudio server did not start");
        table.Finish();
        return 0;
    }
    const std::vector<std::string> env = {"DISPLAY=" + x.Name(), "PULSE_SERVER=" + sound.Address()};
    // The painter is a process of its own, so that its work is nobody's measure.
    std::vector<std::string> paintArgs = {"/proc/self/exe", "--paint", x.Name()};
    auto paintArgv = Argv(paintArgs);
    pid_t painter = -1;
    posix_spawn(&painter, "/proc/self/exe", nullptr, nullptr, paintArgv.data(), environ);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    media::testing::TempFolder temp;
    const std::filesystem::path dir = keep.empty() ? temp.path() : keep;
    std::filesystem::create_directories(dir);

    // One grab, 200 times.
    {
        std::string error;
        auto display = screen::OpenX11Display(x.Name(), &error);
        const auto primary = display ? screen::PrimaryMonitor(display->Monitors()) : std::nullopt;
        if (!primary || !display->Prepare(*primary, &error)) {
            table.Failed("screen grab of 1920 x 1080 (pointer drawn in), median", kMs, AtMost(8),
                         "no grab: " + error);
        } else {
            table.Figure("screen grab of 1920 x 1080 (pointer drawn in), median", FromRuns([&] {
                             std::vector<double> grabs;
                             for (int i = 0; i < 200; ++i) {
                                 const double t0 = SteadySeconds();
                                 if (display->Grab() == nullptr)
                                     throw std::runtime_error("a grab failed");
                                 grabs.push_back(SteadySeconds() - t0);
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                             }
                             return grabs;
                         }),
                         kMs, AtMost(8));
        }
    }
    // The capture alone, ten seconds at a time.
    table.Figure(
        "capture alone at 15 frames a second, CPU share of one core", RunRepeated([&] {
            screen::Capture capture([&](std::string* e) { return screen::OpenX11Display(x.Name(), e); });
            std::atomic<std::int64_t> frames{0};
            rusage before{}, after{};
            getrusage(RUSAGE_SELF, &before);
            const auto t0 = std::chrono::steady_clock::now();
            capture.Start([&](int, int, std::uint8_t*, auto) { frames.fetch_add(1); },
                          std::chrono::milliseconds(66));
            std::this_thread::sleep_for(std::chrono::seconds(10));
            capture.Stop();
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            getrusage(RUSAGE_SELF, &after);
            if (frames.load() == 0)
                throw std::runtime_error("no frame captured");
            return (CpuSeconds(after) - CpuSeconds(before)) / wall;
        }),
        kPercent, AtMost(10));

    // The recorder and ffmpeg's own screen recording of the same screen and sound, in pairs.
    auto floorRecord = [&](const std::filesystem::path& file) {
        std::filesystem::remove(file);
        return Run({"ffmpeg",      "-nostdin",
                    "-loglevel",   "error",
                    "-f",          "x11grab",
                    "-framerate",  "15",
                    "-video_size", std::to_string(kW) + "x" + std::to_string(kH),
                    "-i",          x.Name(),
                    "-f",          "pulse",
                    "-server",     sound.Address(),
                    "-i",          "sine",
                    "-t",          std::to_string(seconds - 1),
                    "-c:v",        "libx264",
                    "-pix_fmt",    "yuv420p",
                    "-preset",     "ultrafast",
                    "-tune",       "zerolatency",
                    "-crf",        "30",
                    "-g",          "15",
                    "-keyint_min", "15",
                    "-bf",         "0",
                    "-profile:v",  "high",
                    "-level",      "4.0",
                    "-qmin",       "10",
                    "-qmax",       "51",
                    "-me_range",   "16",
                    "-qcomp",      "0.6",
                    "-threads",    "8",
                    "-c:a",        "aac",
                    "-b:a",        "128k",
                    file.string()},
                   env);
    };
    // ffmpeg keeps its output at 15 frames a second by repeating a frame when its grab falls behind;
    // a repeated frame costs its encoder next to nothing, so the frames it really grabbed are shown.
    auto ffmpegCount = [](const Child& c, const char* key) {
        long long n = 0;
        const std::regex pattern(std::string(key) + "=([0-9]+)");
        for (auto it = std::sregex_iterator(c.out.begin(), c.out.end(), pattern);
             it != std::sregex_iterator(); ++it)
            n = std::stoll((*it)[1]);
        return n;
    };
    std::vector<double> floorPerFrame;
    std::vector<Recording> recordings;
    const auto ours = dir / "screentape.mp4";
    const auto floorFile = dir / "ffmpeg.mp4";
    const PairResult cpu = RunPairs(
        [&] {
            const Child ffmpeg = floorRecord(floorFile);
            const double duration = Number(Stream(floorFile, 0), "duration");
            if (ffmpeg.status != 0 || std::isnan(duration))
                throw std::runtime_error("ffmpeg failed (" + std::to_string(ffmpeg.status) + ")");
            const double grabbed = Number(Stream(floorFile, 0), "nb_read_frames") -
                                   static_cast<double>(ffmpegCount(ffmpeg, "dup_frames"));
            floorPerFrame.push_back(CpuSeconds(ffmpeg.usage) / grabbed * 1000);
            return CpuSeconds(ffmpeg.usage) / duration;
        },
        [&] {
            const auto log = dir / "record.log";
            const Child recorder = Run({SCREENTAPE_RECORD, "--seconds", std::to_string(seconds), "--log",
                                        log.string(), ours.string()},
                                       env);
            const auto video = Stream(ours, 0), audio = Stream(ours, 1);
            if (recorder.status != 0 || !video.count("codec_name") || !audio.count("codec_name"))
                throw std::runtime_error("screentape_record failed (" + std::to_string(recorder.status) +
                                         "): " + recorder.out);
            Recording r;
            const double videoSeconds = Number(video, "duration");
            r.cpuPerSecond = CpuSeconds(recorder.usage) / videoSeconds;
            r.frames = static_cast<long long>(Number(video, "nb_read_frames"));
            r.perFrameMs = CpuSeconds(recorder.usage) / static_cast<double>(r.frames) * 1000;
            double wall = NAN;
            std::smatch m;
            if (std::regex_search(recorder.out, m, std::regex("wall: ([0-9.]+) s")))
                wall = std::stod(m[1]);
            const std::string logText = media::testing::Run("cat '" + log.string() + "'");
            // The recorder's ticks before the stop, and the capture's lost ticks.
            if (std::regex_search(logText, m, std::regex("StopRecord\\(\\) ticks: ([0-9]+)")))
                r.ticks = std::stoll(m[1]);
            if (std::regex_search(logText, m, std::regex("missed: ([0-9]+)")))
                r.missed = std::stoll(m[1]);
            // The file's first frame is the 16th tick: 16 periods after the start.
            const double expected = wall - 16 * 0.066;
            r.videoError = std::fabs(videoSeconds - expected) / expected;
            r.drift = std::fabs(Number(audio, "duration") - videoSeconds);
            r.frameError = r.ticks < 0
                               ? NAN
                               : std::fabs(static_cast<double>(r.frames) - static_cast<double>(r.ticks - 15));
            r.codecs = video.at("codec_name") + " " + (video.count("width") ? video.at("width") : "-") + "x" +
                       (video.count("height") ? video.at("height") : "-") + ", " + audio.at("codec_name") +
                       " " + (audio.count("sample_rate") ? audio.at("sample_rate") : "-") + " Hz";
            recordings.push_back(r);
            return r.cpuPerSecond;
        });
    kill(painter, SIGTERM);
    waitpid(painter, nullptr, 0);
    if (recordings.size() > cpu.ratios.size() && !recordings.empty())
        recordings.erase(recordings.begin()); // the warm-up's
    if (floorPerFrame.size() > cpu.ratios.size() && !floorPerFrame.empty())
        floorPerFrame.erase(floorPerFrame.begin());
    const std::string length = std::to_string(seconds) + " s";
    table.Paired("screen recording CPU per recorded second / ffmpeg's x11grab, " + length + " recordings",
                 cpu, kSeconds, AtMost(1.2));
    std::vector<double> perFrame, videoError, drift, frameError;
    for (const Recording& r : recordings) {
        perFrame.push_back(r.perFrameMs);
        videoError.push_back(r.videoError);
        drift.push_back(r.drift);
        frameError.push_back(r.frameError);
    }
    table.Note("CPU per grabbed frame " + Decimal(SpreadOf(perFrame).median, 1) + " ms against ffmpeg's " +
               Decimal(SpreadOf(floorPerFrame).median, 1) + " ms (its repeated frames left out)");
    table.Figure("timing: the video's length off the wall time less 16 ticks",
                 FromRuns([&] { return videoError; }), kPercent, AtMost(1));
    table.Figure("timing: |sound - video| length", FromRuns([&] { return drift; }), kMs, AtMost(70));
    table.Figure(
        "timing: |frames - (ticks - 15)|", FromRuns([&] { return frameError; }), kCount, AtMost(1),
        recordings.empty() ? "" : std::to_string(recordings.back().missed) + " ticks missed in the last run");
    if (!recordings.empty())
        table.Note("file " + ours.string() + ": " + recordings.back().codecs);
    table.Note("the booth's UI stall while it previews and records: booth_bench");
    if (QuickMode())
        table.Note("quick mode: " + length + " recordings, not the 60 s the targets name");
    table.Finish();
    return 0;
}
