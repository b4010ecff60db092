// The time the exports stamp their files and names with. Tests fix it; the default is the system's.
#pragma once

#include <ctime>
#include <functional>

std::time_t ExportClockNow();
// An empty clock restores the system's. Set it before the exports run, not while they do.
void SetExportClock(std::function<std::time_t()> clock);
