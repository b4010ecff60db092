// What the export windows share: the page-order window before a merged export, the merged export's
// one worker (a whole-file export run as the single item of a batch runner, with its own page
// progress), and the per-page targets.
#pragma once

#include "batch/BatchReport.h"
#include "batch/BatchRunner.h"
#include "export/ExportResult.h"
#include "ui/UiDefs.h"
#include "ui/WindowWnd.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

class CPdfListWindow;

// Shows the page-order window over parent with the pages; true (pages in the new order) when the user
// confirmed it, false (pages as they were) otherwise.
bool AskExportPageOrder(ui::HWND parent, std::vector<std::string>& pages);
// Tests: called with the page-order window before its modal run.
std::function<void(CPdfListWindow&)>& ExportPageOrderShownHook();

// The report of a merged export: every skipped page as failed, by name and reason, in page order.
batch::BatchReport ReportOfExport(const ExportResult& result, int total);

// The user's words for why an export wrote no file.
std::string ExportFailureText(const ExportResult& result);

// The one work item of a merged export: write(job) makes the whole file, stopped with the runner, and
// each page it has written is posted to window as message (wParam the count). The export's result is
// left in result; the item is done when the file was written.
template <class Job, class Write>
batch::BatchRunner::Work MergedExportWork(Job job, Write write, std::shared_ptr<ExportResult> result,
                                          ui::HWND window, ui::UINT message) {
    return [job, write, result, window, message](const batch::BatchItem&, batch::BatchRunner& runner) {
        Job pages = job;
        std::stop_source stop;
        pages.stop = stop.get_token();
        pages.progress = [&](int done, int) {
            if (runner.Stopped())
                stop.request_stop();
            ui::PostMessage(window, message, static_cast<ui::WPARAM>(done), 0);
        };
        if (runner.Stopped())
            stop.request_stop();
        *result = write(pages);
        pagefile::PageOutcome outcome;
        outcome.status = result->written ? pagefile::PageStatus::Done : pagefile::PageStatus::Failed;
        return outcome;
    };
}
