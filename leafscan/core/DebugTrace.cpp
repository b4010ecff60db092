// Developer traces on the standard error.
#include "core/DebugTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_sinkLock;
DebugTraceSink g_sink;

bool Enabled() {
    const char* v = std::getenv("LEAFSCAN_DEBUG_TRACE");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// The whole text in one write (a short one is continued), so that traces of several threads do not
// interleave within a line.
void WriteAll(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

void DebugTrace(const char* format, ...) {
    DebugTraceSink sink;
    {
        std::lock_guard lock(g_sinkLock);
        sink = g_sink;
    }
    if (!sink && !Enabled())
        return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    if (sink)
        sink(text);
    else
        WriteAll(text);
}

void SetDebugTraceSink(DebugTraceSink sink) {
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
}
