// The automatic export after scanning: when the export settings ask for it, the new pages of a
// scanning run become one merged PDF or one PDF per page, and one multi-page TIFF or one TIFF per
// page, without any window. The job runs as one work item of the process's work queue and reports
// only to the daily log.
#pragma once

#include "core/ExportSettings.h"
#include "export/PaperSizes.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

// The job of one scanning run, made by the scanning window at the end of the run.
struct AutoExportRequest {
    std::vector<std::string> pages; // the run's new page pictures, in scan order
    PdfExportOptions pdf;           // copies of the export settings when the run ended
    TiffExportOptions tiff;
    bool overseasEdition = false; // the edition flag: it chooses the resolution of per-page PDFs
};

// The process's work queue: run is called once on a pool thread; cancel may be called at program
// end, before or while run runs, and must make a running job stop at its next page. False when the
// item was not taken.
using AutoExportWorkQueue = std::function<bool(std::function<void()> run, std::function<void()> cancel)>;
// Installed once at start-up; without a queue nothing can be queued.
void SetAutoExportWorkQueue(AutoExportWorkQueue queue);

// The scanning window's call after its scan-mode check: queues the job when PDF or TIFF output is on
// (true, also when there is nothing to export). False after the log entry when the queue refused it;
// the request is gone either way.
bool QueueAutoExport(std::unique_ptr<AutoExportRequest> request);

// The work item. 1 without a request, else 0. A stop request ends the job at its next page.
int AutoExportScannedImagesThread(std::unique_ptr<AutoExportRequest> request, std::stop_token stop = {});

// True on success, and at once when Output is off or there are no pages.
bool AutoExportPdf(const std::vector<std::string>& pages, const PdfExportOptions& options,
                   bool overseasEdition, std::stop_token stop = {});
bool AutoExportTiff(const std::vector<std::string>& pages, const TiffExportOptions& options,
                    std::stop_token stop = {});

// One file each; true when it was written.
bool ExportMergedPdfByImages(const std::vector<std::string>& pages, const std::string& pdfPath,
                             const PdfExportOptions& options, PaperSizeMm paper, std::stop_token stop = {});
bool ExportOnePdfByImage(const std::string& pagePath, const std::string& pdfPath,
                         const PdfExportOptions& options, PaperSizeMm paper, bool overseasEdition,
                         std::stop_token stop = {});
bool ExportMergedTiffByImages(const std::vector<std::string>& pages, const std::string& tiffPath,
                              const TiffExportOptions& options, std::stop_token stop = {});
bool ExportOneTiffByImage(const std::string& pagePath, const std::string& tiffPath,
                          const TiffExportOptions& options, std::stop_token stop = {});

// Folders; empty when none can be used.
std::string ResolveAutoExportFolderForPdf(const std::vector<std::string>& pages,
                                          const PdfExportOptions& options);
std::string ResolveAutoExportFolderForTiff(const std::vector<std::string>& pages,
                                           const TiffExportOptions& options);
// The folder, created when missing (one level).
std::string ResolveSpecificExportFolder(const std::string& folder);
// The first page's folder that exists.
std::string ResolveCurrentScanImageFolder(const std::vector<std::string>& pages);

// folder/base + extension, or with "_1", "_2", ... before the extension, whichever is free first; an
// empty base is "scan_auto".
std::string MakeAutoExportFileName(const std::string& folder, const std::string& baseName,
                                   const std::string& extension);
// prefix + "_YYYYMMDD_HHMMSS" in local time (ExportClock.h).
std::string FormatExportTimestamp(const std::string& prefix);
