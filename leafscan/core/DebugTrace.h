// Developer traces: what the program tells a developer who watches it run, kept out of the daily log
// and off by default. With LEAFSCAN_DEBUG_TRACE set (to anything but "" or "0") in the environment,
// each trace goes whole to the standard error, where a terminal or the desktop session's journal
// shows it.
#pragma once

#include "core/DailyLog.h" // LEAFSCAN_PRINTF

#include <functional>
#include <string>

void DebugTrace(const char* format, ...) LEAFSCAN_PRINTF(1, 2);

// Tests catch every trace here, whatever the environment says; an empty function restores the
// standard error.
using DebugTraceSink = std::function<void(const std::string& text)>;
void SetDebugTraceSink(DebugTraceSink sink);
