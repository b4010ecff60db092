// What the export windows share: the page-order window before a merged export, the merged export's
// one worker (a whole-file export run as the single item of a batch runner, with its own page
// progress), and the per-page targets.
#pragma once

#include "batch/BatchReport.h"
#include "export/ExportResult.h"
#include "ui/UiDefs.h"

#include <functional>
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
