// Where the capture-device layer writes what it refuses or loses: the program hands it its daily log;
// until then errors go to standard error.
#pragma once

#include <functional>
#include <string>

namespace camera {

enum class LogLevel { Info, Error };
using LogSink = std::function<void(LogLevel level, const std::string& line)>;

// Replaces the sink (null: back to standard error for errors, nothing for information).
void setLogSink(LogSink sink);
// printf-style; the line goes to the sink as one call.
void logLine(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace camera
