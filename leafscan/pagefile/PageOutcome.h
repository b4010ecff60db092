// What became of one page file that a batch or export job worked on: the runner collects these for
// its report and the page records.
#pragma once

#include <string>

namespace pagefile {

enum class PageStatus {
    NotRun,    // the batch was stopped before the page was taken up
    Done,      // the page file was rewritten
    Unchanged, // nothing to change, or the user chose "跳过"
    Failed,    // missing, not JPEG, too large, damaged, unreadable or the write failed; the file is as it was
};

struct PageOutcome {
    PageStatus status = PageStatus::NotRun;
    std::string reason; // for Failed: why, in a few words ("not a JPEG file", "write failed", ...)
    int width = 0;      // for Done: the new picture size, for the page record
    int height = 0;
};

} // namespace pagefile
