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

// The thread count the setting asks for, or 0 (OpenCV keeps its own default) when it is absent, empty,
// not a whole number or out of range.
inline int CvThreadsSetting(const char* text) {
    if (text == nullptr || *text == '\0')
        return 0;
    const char* end = text + std::strlen(text);
    int value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || value < 1 || value > kMaxCvThreads)
        return 0;
    return value;
}
