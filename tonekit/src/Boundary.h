// The exception boundary of Tonekit's exports: what escapes the body is logged to stderr and turned into
// the export's failure result.
#pragma once

#include <cstdio>
#include <exception>
#include <utility>

#include <opencv2/core.hpp>

namespace tonekit {

inline void logFailure(const char* function, const char* what) noexcept {
    std::fprintf(stderr, "tonekit: %s failed: %s\n", function, what);
}

template <typename Result, typename Body>
Result guarded(const char* function, Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const cv::Exception& e) {
        // what() repeats the source location; the message alone is what a reader of the log needs.
        logFailure(function, e.err.c_str());
    } catch (const std::exception& e) {
        logFailure(function, e.what());
    } catch (...) {
        logFailure(function, "unknown exception");
    }
    return failure;
}

template <typename Body> void guarded(const char* function, Body&& body) noexcept {
    guarded<int>(function, 0, [&] {
        std::forward<Body>(body)();
        return 0;
    });
}

} // namespace tonekit
