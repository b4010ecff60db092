// The screen recorder, measured as a user gets it, on a private Xvfb at 1920 x 1080 where a window
// repaints a moving pattern 30 times a second, with a private PulseAudio server's 440 Hz sine source
// as the microphone. Rows:
//   grab      one shared-memory grab of the whole screen (pointer drawn in): median and 90th percentile;
//   capture   the capture alone at 15 frames a second: CPU time as a share of one core;
//   cpu       screentape_record's CPU time per recorded second against ffmpeg's own x11grab
//             recording of the same screen and sound with the same encoder options (eight encoder
//             threads, as the recorder's), in the same run;
//   timing    of the screentape_record file: video duration against the wall time less the ticks
//             before the first recorded frame (the 15 skipped and the first period), sound against
//             video duration, frames against the recorder's ticks before the stop less 15;
//   booth     the user-interface stall while the booth previews and records: bench/booth_bench.cpp.
// Usage: screentape_bench [--seconds N] [--keep DIR]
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

// The widths pad short texts but do not cut long ones, so a longer value pushes its row out of
// line without losing anything.
void Row(const char* row, const std::string& value, const char* target, const char* verdict) {
    std::printf("| %-9s | %-62s | %-32s | %-6s |\n", row, value.c_str(), target, verdict);
}

void Row(const char* row, const std::string& value, const char* target, bool met) {
    Row(row, value, target, met ? "met" : "MISSED");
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

} // namespace

int main(int argc, char** argv) {
    // This program starts itself again as the painter, so the mode is checked before any server is
    // started.
    if (argc == 3 && std::strcmp(argv[1], "--paint") == 0)
        return Paint(argv[2]);
    int seconds = 60;
    std::filesystem::path keep;
    // Unknown arguments, and an option without its value, are passed over. A length below 5, or
    // one that is not a number, becomes 5.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(5, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = argv[++i];
    }
    screen::testing::XvfbServer x(kW, kH);
    if (!x.Running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    audio::testing::PulseServer sound({}, {},
                                      {"module-sine-source source_name=sine rate=48000 frequency=440"});
    if (!sound.Running()) {
        std::fprintf(stderr, "the PulseAudio server did not start\n");
        return 1;
    }
    // Both recorders get the private servers through these variables, in place of the user's own
    // display and sound.
    const std::vector<std::string> env = {"DISPLAY=" + x.Name(), "PULSE_SERVER=" + sound.Address()};
    // The painter is a process of its own, so that its work is nobody's measure.
    std::vector<std::string> paintArgs = {"/proc/self/exe", "--paint", x.Name()};
    auto paintArgv = Argv(paintArgs);
    pid_t painter = -1;
    posix_spawn(&painter, "/proc/self/exe", nullptr, nullptr, paintArgv.data(), environ);
    // The painter gets half a second to connect and show its window before the first measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    media::testing::TempFolder temp;
    const std::filesystem::path dir = keep.empty() ? temp.path() : keep;
    std::filesystem::create_directories(dir);
    // The first number in the file is the one-minute average; it stays 0 if the file cannot be
    // read.
    double load = 0;
    if (std::ifstream in("/proc/loadavg"); in)
        in >> load;
    std::printf("screentape_bench: %d x %d, %d s recordings, load average %.1f on %u cores\n\n", kW, kH,
                seconds, load, std::thread::hardware_concurrency());
    std::printf("| %-9s | %-62s | %-32s | %-6s |\n", "row", "measured", "target", "");
    std::printf("|-----------|----------------------------------------------------------------|"
                "----------------------------------|--------|\n");

    // One grab.
    {
        std::string error;
        auto display = screen::OpenX11Display(x.Name(), &error);
        const auto primary = display ? screen::PrimaryMonitor(display->Monitors()) : std::nullopt;
        if (!primary || !display->Prepare(*primary, &error)) {
            std::fprintf(stderr, "no grab: %s\n", error.c_str());
            return 1;
        }
        std::vector<double> ms;
        for (int i = 0; i < 200; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            if (display->Grab() == nullptr)
                return 1;
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            // The pause lies outside the timed span and spreads the 200 grabs over more than a
            // second, so they meet different states of the pattern.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::sort(ms.begin(), ms.end());
        // With 200 sorted times the median is taken at index 100 and the 90th percentile at index
        // 180.
        const double median = ms[ms.size() / 2];
        Row("grab",
            Format("median %.2f ms, 90th percentile %.2f ms (200 grabs)", median, ms[ms.size() * 9 / 10]),
            "median <= 8 ms", median <= 8.0);
    }
    // The capture alone.
    {
        screen::Capture capture([&](std::string* e) { return screen::OpenX11Display(x.Name(), e); });
        // Atomic, so that the callback may count on a thread other than the one that reads the
        // total.
        std::atomic<std::int64_t> frames{0};
        rusage before{}, after{};
        // RUSAGE_SELF covers all threads of this process but not the painter or the servers, which
        // are processes of their own.
        getrusage(RUSAGE_SELF, &before);
        const auto t0 = std::chrono::steady_clock::now();
        capture.Start([&](int, int, std::uint8_t*, auto) { frames.fetch_add(1); },
                      std::chrono::milliseconds(66));
        std::this_thread::sleep_for(std::chrono::seconds(10));
        // The capture is stopped before the second reading, so its shutdown is within both the CPU
        // time and the wall time. Half a CPU second over 10 s would be a share of 0.05, or 5 %.
        capture.Stop();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        getrusage(RUSAGE_SELF, &after);
        const double share = (CpuSeconds(after) - CpuSeconds(before)) / wall;
        Row("capture",
            Format("%.1f %% of a core (%lld frames in %.1f s, %lld ticks missed)", share * 100,
                   static_cast<long long>(frames.load()), wall,
                   static_cast<long long>(capture.MissedTicks())),
            "<= 10 % of a core", share <= 0.10);
    }
    // The recorder and ffmpeg's own screen recording of the same screen and sound, in the order
    // recorder, ffmpeg, ffmpeg, recorder, so that a load that changes during the run weighs on both.
    const auto ours = dir / "screentape.mp4";
    const auto log = dir / "record.log";
    const auto floorFile = dir / "ffmpeg.mp4";
    auto record = [&](const std::filesystem::path& file, const std::filesystem::path& logFile) {
        return Run({SCREENTAPE_RECORD, "--seconds", std::to_string(seconds), "--log", logFile.string(),
                    file.string()},
                   env);
    };
    // An earlier run with the same --keep folder may have left this file, and ffmpeg with -nostdin
    // cannot ask whether to overwrite it and would give up.
    auto floorRecord = [&](const std::filesystem::path& file) {
        std::filesystem::remove(file);
        // ffmpeg records one second less because the recorder leaves out its first 16 periods, 16
        // * 0.066 = 1.056 s. Both files then cover about the same length.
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
    const Child recorder = record(ours, log);
    const Child ffmpeg = floorRecord(floorFile);
    const auto floorFile2 = dir / "ffmpeg2.mp4";
    const Child ffmpeg2 = floorRecord(floorFile2);
    const auto ours2 = dir / "screentape2.mp4";
    const Child recorder2 = record(ours2, dir / "record2.log");
    // The pattern must run until the last recording is done. The painter has no handler for
    // SIGTERM, so the signal ends it, and waitpid() collects it.
    kill(painter, SIGTERM);
    waitpid(painter, nullptr, 0);

    const auto video = Stream(ours, 0), audio = Stream(ours, 1);
    const double videoSeconds = Number(video, "duration");
    // CPU time is divided by the length of the recorded video, not by the wall time, and both runs
    // are pooled: 9 s and 11 s of CPU for two files of 50 s give 0.2 s per recorded second.
    const double ourSeconds = videoSeconds + Number(Stream(ours2, 0), "duration");
    const double floorSeconds =
        Number(Stream(floorFile, 0), "duration") + Number(Stream(floorFile2, 0), "duration");
    const double ourCpu = (CpuSeconds(recorder.usage) + CpuSeconds(recorder2.usage)) / ourSeconds;
    const double floorCpu = (CpuSeconds(ffmpeg.usage) + CpuSeconds(ffmpeg2.usage)) / floorSeconds;
    // Both runs must exit with 0, and the first file must hold a video and a sound stream. The cpu
    // row cannot be met otherwise, however low the ratio.
    const bool recorded = recorder.status == 0 && recorder2.status == 0 && video.count("codec_name") &&
                          audio.count("codec_name");
    if (!recorded)
        std::fprintf(stderr, "screentape_record failed (%d): %s\n", recorder.status, recorder.out.c_str());
    if (ffmpeg.status != 0 || ffmpeg2.status != 0 || std::isnan(floorSeconds))
        std::fprintf(stderr, "ffmpeg failed (%d, %d)\n", ffmpeg.status, ffmpeg2.status);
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
    const long long floorFrames = static_cast<long long>(Number(Stream(floorFile, 0), "nb_read_frames") +
                                                         Number(Stream(floorFile2, 0), "nb_read_frames"));
    const long long repeated = ffmpegCount(ffmpeg, "dup_frames") + ffmpegCount(ffmpeg2, "dup_frames");
    const long long ourFrames =
        static_cast<long long>(Number(video, "nb_read_frames") + Number(Stream(ours2, 0), "nb_read_frames"));
    Row("cpu",
        Format("%.3f s per recorded s; ffmpeg x11grab %.3f; ratio %.2f (two runs each)", ourCpu, floorCpu,
               ourCpu / floorCpu),
        "<= 1.2 x ffmpeg's", recorded && ourCpu <= 1.2 * floorCpu);
    const double ourPerFrame = (CpuSeconds(recorder.usage) + CpuSeconds(recorder2.usage)) / ourFrames * 1000;
    const double floorPerFrame = (CpuSeconds(ffmpeg.usage) + CpuSeconds(ffmpeg2.usage)) /
                                 static_cast<double>(floorFrames - repeated) * 1000;
    Row("cpu",
        Format("per grabbed frame %.1f ms (%lld) against ffmpeg's %.1f ms (%lld of %lld, %lld repeated)",
               ourPerFrame, ourFrames, floorPerFrame, floorFrames - repeated, floorFrames, repeated),
        "(context)", "-");

    // Timing of our file.
    double wall = NAN;
    // The wall time comes from what the first recorder run printed. If the line is absent it stays
    // NaN and the duration row reads MISSED.
    std::smatch m;
    if (std::regex_search(recorder.out, m, std::regex("wall: ([0-9.]+) s")))
        wall = std::stod(m[1]);
    // A tick count left at -1 makes the expected frame count -16, which no file can come within
    // one of, so a log without the line counts as a miss.
    long long ticks = -1, missed = -1;
    const std::string logText = media::testing::Run("cat '" + log.string() + "'");
    // The recorder's ticks before the stop, and the capture's lost ticks.
    if (std::regex_search(logText, m, std::regex("StopRecord\\(\\) ticks: ([0-9]+)")))
        ticks = std::stoll(m[1]);
    if (std::regex_search(logText, m, std::regex("missed: ([0-9]+)")))
        missed = std::stoll(m[1]);
    // The file's first frame is the 16th tick: 16 periods after the start.
    const double expected = wall - 16 * 0.066;
    // The error is relative and signed: a wall time of 60 s leaves 58.944 s expected, and a video
    // of 59.2 s is then +0.43 %.
    const double videoError = (videoSeconds - expected) / expected;
    Row("timing",
        Format("video %.3f s against %.3f s (wall %.3f less 16 ticks): %+.2f %%", videoSeconds, expected,
               wall, videoError * 100),
        "within 1 %", std::fabs(videoError) <= 0.01);
    const double soundSeconds = Number(audio, "duration");
    // Positive when the sound outlasts the video: 59.03 s against 59.00 s is +30 ms.
    const double drift = (soundSeconds - videoSeconds) * 1000;
    Row("timing", Format("sound %.3f s, video %.3f s: %+.0f ms", soundSeconds, videoSeconds, drift),
        "|sound - video| <= 70 ms", std::fabs(drift) <= 70);
    // For example, 909 ticks before the stop call for 894 frames, and 893 to 895 are accepted.
    const double frames = Number(video, "nb_read_frames");
    Row("timing",
        Format("%.0f frames, %lld ticks - 15 = %lld (%lld ticks missed)", frames, ticks, ticks - 15, missed),
        "frames = ticks - 15 (+-1)", std::fabs(frames - static_cast<double>(ticks - 15)) <= 1);
    // Nothing is measured for this row here; it only points to the other benchmark, hence the dash
    // for a verdict.
    Row("booth", "measured by booth_bench (the booth with the simulated scanner)", "UI stall <= 50 ms", "-");
    // Each at() is reached only after count() has found the key, since at() throws on a missing
    // one; a failed recording prints dashes.
    std::printf("\nfiles: %s (%s %sx%s, %s %s Hz), floor %s\n", ours.c_str(),
                video.count("codec_name") ? video.at("codec_name").c_str() : "-",
                video.count("width") ? video.at("width").c_str() : "-",
                video.count("height") ? video.at("height").c_str() : "-",
                audio.count("codec_name") ? audio.at("codec_name").c_str() : "-",
                audio.count("sample_rate") ? audio.at("sample_rate").c_str() : "-", floorFile.c_str());
    // A missed target does not change the exit code, so the verdicts have to be read from the
    // table. The earlier returns of 1 stand for a setup or a grab that failed.
    return 0;
}
