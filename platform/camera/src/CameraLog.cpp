// The capture-device layer's log sink.
#include "camera/CameraLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace camera {

namespace {
// Formats printf-style messages and passes them to one replaceable sink shared by the whole
// process; without a sink, errors go to stderr and other levels are dropped.
std::mutex g_sinkLock;
LogSink g_sink;
} // namespace

void setLogSink(LogSink sink) {
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
}

void logLine(LogLevel level, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogSink sink;
    {
        // Copied under the lock but called outside it, so a sink may log too.
        std::lock_guard lock(g_sinkLock);
        sink = g_sink;
    }
    if (sink)
        sink(level, line);
    else if (level == LogLevel::Error)
        std::fprintf(stderr, "camera: %s\n", line);
}

} // namespace camera
