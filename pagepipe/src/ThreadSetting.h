// How many threads OpenCV may use inside one server, from the environment the server starts with.
// Two servers run side by side, each with its own OpenCV pool; on a shared machine, or to measure one
// server per core, the pools are limited here rather than left to size themselves by the core count.
#pragma once

#include <charconv>
#include <cstring>
#include <system_error>

// A whole number from 1 to kMaxCvThreads; read once when the server starts.
inline constexpr const char* kCvThreadsVariable = "LEAFSCAN_PAGEPIPE_CV_THREADS";
inline constexpr int kMaxCvThreads = 256;

// A whole number from 1 to most, or 0 when the text is absent, empty, not a whole number or out of range.
inline int WholeNumberSetting(const char* text, int most) {
    if (text == nullptr || *text == '\0')
        return 0;
    const char* end = text + std::strlen(text);
    int value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || value < 1 || value > most)
        return 0;
    return value;
}

// The thread count the setting asks for, or 0 (OpenCV keeps its own default) when it is absent, empty,
// not a whole number or out of range.
inline int CvThreadsSetting(const char* text) {
    return WholeNumberSetting(text, kMaxCvThreads);
}

// How long the server waits after a burst of requests before it hands its idle memory back: just past
// the 20 seconds after which the library's kept picture buffers count as idle. Tests shorten it.
inline constexpr const char* kIdleReleaseVariable = "LEAFSCAN_PAGEPIPE_IDLE_MS";
inline constexpr int kIdleReleaseMs = 21000;
inline int IdleReleaseMs(const char* text) {
    const int ms = WholeNumberSetting(text, 3600 * 1000);
    return ms > 0 ? ms : kIdleReleaseMs;
}
