// The export clock: one seam for the names and the document dates.
#include "export/ExportClock.h"

#include <utility>

namespace {

std::function<std::time_t()>& Clock() {
    static std::function<std::time_t()> clock;
    return clock;
}

} // namespace

std::time_t ExportClockNow() {
    const auto& clock = Clock();
    return clock ? clock() : std::time(nullptr);
}

void SetExportClock(std::function<std::time_t()> clock) {
    Clock() = std::move(clock);
}
