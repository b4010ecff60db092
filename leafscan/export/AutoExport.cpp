// Jobs of runs that end quickly one after another may overlap: each has its own request and files,
// its files grow under unique temporary names, and a finished file never replaces one that appeared
// meanwhile (it takes the next "_n" name instead).
#include "export/AutoExport.h"

#include "core/DailyLog.h"
#include "core/PathParts.h"
#include "export/ExportClock.h"
#include "export/ExportPages.h"
#include "export/ExportResolution.h"
#include "export/TiffPageWriter.h"
#include "pagefile/FileHelpers.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <strings.h>
#include <system_error>

namespace {

// Bounds each search for a free name. Numbers 0 to 100000 are tried, and then the search gives up
// with an empty path.
constexpr int kMaxNameAttempts = 100000;

// A static inside a function is built on first use, and safely so from several threads, so the
// lock is ready even for a call made during program start.
std::mutex& QueueLock() {
    static std::mutex lock;
    return lock;
}

// Read or replace this only while holding QueueLock(). It stays empty until SetAutoExportWorkQueue
// is called, and QueueAutoExport takes an empty queue as a failure.
AutoExportWorkQueue& WorkQueue() {
    static AutoExportWorkQueue queue;
    return queue;
}

// Only the name decides, whatever its case: "a.JPG" and "a.jpeg" pass, while a path without a dot
// does not.
bool IsJpegFile(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string extension = path.substr(dot + 1);
    return strcasecmp(extension.c_str(), "jpg") == 0 || strcasecmp(extension.c_str(), "jpeg") == 0;
}

bool PathExists(const std::string& path) {
    std::error_code error;
    // A dangling link still takes the name.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool IsFolder(const std::string& path) {
    std::error_code error;
    // Links are followed, so a link to a folder counts as one. An error gives false instead of an
    // exception.
    return std::filesystem::is_directory(path, error);
}

std::string CombinePath(std::string folder, const std::string& name) {
    // "/out//" and "a.pdf" give "/out/a.pdf". The size check keeps the root folder from being
    // stripped to an empty string.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + name;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // At least one character is not blank at this point, so the search from the end always finds
    // something. With two leading blanks before "/out", first is 2, the last index is 5 and the
    // length is 4.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string NameWithNumber(const std::string& base, int n, const std::string& extension) {
    // Number 0 is the plain name; "page" with 2 and ".pdf" becomes "page_2.pdf".
    return n == 0 ? base + extension : base + "_" + std::to_string(n) + extension;
}

// The name for a finished file when the one chosen earlier was taken meanwhile.
ExportAlternativeName NextFreeName(const std::string& folder, const std::string& base,
                                   const std::string& extension) {
    // The strings are captured by value because the function is called later, from within the
    // export. The attempt number only limits the retries: each call looks at the folder again from
    // the plain name on, and an empty path means giving up.
    return [folder, base, extension](int attempt) -> std::filesystem::path {
        if (attempt > kMaxNameAttempts)
            return {};
        return MakeAutoExportFileName(folder, base, extension);
    };
}

PdfAConformance ConformanceOf(const PdfExportOptions& options) {
    return options.PDFA == 1   ? PdfAConformance::A1a
           : options.PDFA == 2 ? PdfAConformance::A1b
                               : PdfAConformance::None;
}

void LogSkippedPages(const ExportResult& result, const char* function) {
    for (const SkippedPage& page : result.skipped)
        g_Log.WriteError("[%s--%d]Page left out of the export: %s (%s)", function, __LINE__,
                         page.path.c_str(), page.reason.c_str());
}

// Logs a PDF export's failure in the words of the function that ran it.
void LogPdfResult(const ExportResult& result, const char* function, const std::string& pdfPath, bool merged,
                  const std::string& pagePath) {
    // Left-out pages are logged before the early return, because a PDF that was written may still
    // lack some of its pages.
    LogSkippedPages(result, function);
    // A stopped export is no error; the thread function logs the stop itself.
    if (result.written || result.stopped)
        return;
    switch (result.failure) {
    // A merged file is reported by its PDF path, a single page by the path of its image.
    case ExportFailure::Create:
        if (merged)
            g_Log.WriteError("[%s--%d]HPDF_New Error return,csOutPdfPath = %s", function, __LINE__,
                             pdfPath.c_str());
        else
            g_Log.WriteError("[%s--%d]HPDF_New Error return,csImagePath = %s", function, __LINE__,
                             pagePath.c_str());
        break;
    case ExportFailure::OutputIntent:
        g_Log.WriteError("[%s--%d]AppendPdfAOutputIntent Failed,ErrCode = %x", function, __LINE__,
                         result.status);
        break;
    case ExportFailure::Conformance:
        g_Log.WriteError("[%s--%d]HPDF_PDFA_SetPDFAConformance Failed,ErrCode = %x", function, __LINE__,
                         result.status);
        break;
    case ExportFailure::NoPages:
        g_Log.WriteError("[%s--%d]No page could be written, no PDF: %s", function, __LINE__, pdfPath.c_str());
        break;
    default:
        g_Log.WriteError("[%s--%d]HPDF_SaveToFileW Failed,Path = %s,hsRet = %d", function, __LINE__,
                         pdfPath.c_str(), static_cast<int>(result.status));
        g_Log.WriteError(merged ? "[%s--%d]PDF merge create error,ErrCode = %x"
                                : "[%s--%d]PDF create error,ErrCode = %x",
                         function, __LINE__, result.status);
        break;
    }
}

// The name a finished file takes when its own was taken meanwhile: the next free "_n" of its base.
ExportAlternativeName AlternativeFor(const std::string& path, const std::string& base) {
    // The base comes from the caller and not from the path, which may already carry a number. If
    // "scan_1.pdf" was chosen and then taken, base "scan" leads to "scan_2.pdf", where the stem
    // would lead to "scan_1_1.pdf".
    const std::filesystem::path target(path);
    return NextFreeName(target.parent_path().string(), base, target.extension().string());
}

// Both kinds of PDF go through here, so they share the quality rule, the renaming and the logging.
// The function argument is the name the log lines carry.
bool RunPdfExport(const std::vector<std::string>& pages, const std::string& pdfPath, const std::string& base,
                  const PdfExportOptions& options, PaperSizeMm paper, bool merged, bool overseasEdition,
                  std::stop_token stop, const char* function) {
    PdfPagesJob job;
    job.pages = pages;
    job.target = pdfPath;
    // A quality outside 1 to 100 is replaced, not clamped: 0 and 150 both become 75.
    job.quality = options.Quality >= 1 && options.Quality <= 100 ? options.Quality : 75;
    job.paperWidthMm = paper.width;
    job.paperHeightMm = paper.height;
    job.conformance = ConformanceOf(options);
    // A merged file takes each page's real resolution; a page of its own its standard one.
    job.dpiOf = [merged, overseasEdition](const std::string& page) {
        return GetPdfDpiByImageExif(page, merged, overseasEdition);
    };
    job.stop = std::move(stop);
    job.alternative = AlternativeFor(pdfPath, base);
    const ExportResult result = WritePdfPages(job);
    LogPdfResult(result, function, pdfPath, merged, pages.empty() ? "" : pages[0]);
    // Pages left out do not make the export fail; they appear only in the log.
    return result.written;
}

bool RunTiffExport(const std::vector<std::string>& pages, const std::string& tiffPath,
                   const std::string& base, const TiffExportOptions& options, std::stop_token stop,
                   const char* function) {
    TiffPagesJob job;
    job.pages = pages;
    job.target = tiffPath;
    job.grey = options.Mode == 2;
    job.compression = TiffCompressionFromSetting(options.Compress);
    // The resolution is asked for page by page, so pages of different resolution can share one
    // file.
    job.dpiOf = [](const std::string& page) { return GetImageDpiOrDefault(page); };
    job.stop = std::move(stop);
    job.alternative = AlternativeFor(tiffPath, base);
    const ExportResult result = WriteTiffPages(job);
    LogSkippedPages(result, function);
    // This is checked apart from the failure below, since a file can be written and still have
    // reached the size limit.
    if (result.sizeExceeded)
        g_Log.WriteError("[%s--%d]Export TIFF File Error:ERROR_TIFF_EXPORT_SIZE_EXCEED_4GB,Path = %s",
                         function, __LINE__, tiffPath.c_str());
    // When the size limit left no page at all, the line above has already given the reason and
    // nothing more is logged. A stop is not reported as an error either.
    if (!result.written && !result.stopped) {
        if (result.failure == ExportFailure::Create)
            g_Log.WriteError("[%s--%d]TIFFOpenW Failed,Path = %s", function, __LINE__, tiffPath.c_str());
        else if (result.failure != ExportFailure::NoPages || !result.sizeExceeded)
            g_Log.WriteError("[%s--%d]TIFF not written,Path = %s", function, __LINE__, tiffPath.c_str());
    }
    // The file keeps the pages that fitted, but the export did not do what was asked.
    return result.written && !result.sizeExceeded;
}

// Only the last extension goes: "/out/a.b.pdf" gives "a.b".
std::string StemOf(const std::string& path) {
    return std::filesystem::path(path).stem().string();
}

bool MergedPdf(const std::vector<std::string>& pages, const std::string& pdfPath, const std::string& base,
               const PdfExportOptions& options, PaperSizeMm paper, std::stop_token stop) {
    // A merged export of nothing counts as a failure here, while AutoExportPdf treats an empty
    // list as nothing to do and returns before it gets this far.
    if (pages.empty())
        return false;
    return RunPdfExport(pages, pdfPath, base, options, paper, true, false, std::move(stop),
                        "ExportMergedPdfByImages");
}

bool OnePdf(const std::string& pagePath, const std::string& pdfPath, const std::string& base,
            const PdfExportOptions& options, PaperSizeMm paper, bool overseasEdition, std::stop_token stop) {
    std::error_code error;
    // The page may have been deleted or moved since it was listed; it then fails here, before any
    // PDF is begun.
    if (!std::filesystem::is_regular_file(pagePath, error))
        return false;
    return RunPdfExport({pagePath}, pdfPath, base, options, paper, false, overseasEdition, std::move(stop),
                        "ExportOnePdfByImage");
}

} // namespace

void SetAutoExportWorkQueue(AutoExportWorkQueue queue) {
    // The lock covers the swap against a QueueAutoExport on another thread. Jobs already handed
    // over stay with the queue that took them.
    std::lock_guard lock(QueueLock());
    WorkQueue() = std::move(queue);
}

bool QueueAutoExport(std::unique_ptr<AutoExportRequest> request) {
    // With neither format switched on there is nothing to queue, and that counts as success.
    if (!request || (!request->pdf.Output && !request->tiff.Output))
        return true;
    AutoExportWorkQueue queue;
    {
        // The queue is copied under the lock and called after its release. A queue that runs the
        // job at once, or one that sets another queue, would otherwise hold up other callers or
        // lock itself out.
        std::lock_guard lock(QueueLock());
        queue = WorkQueue();
    }
    struct Job {
        std::unique_ptr<AutoExportRequest> request;
        std::stop_source stop;
    };
    // The work and the stop function share one job, so the stop source lives as long as either of
    // them. Sharing also keeps both lambdas copyable although the request itself can only be
    // moved.
    auto job = std::make_shared<Job>();
    job->request = std::move(request);
    // An empty queue gives false without being called. The work function moves the request out, so
    // it may run only once; a second run would get null and return 1.
    const bool queued =
        queue &&
        queue([job] { AutoExportScannedImagesThread(std::move(job->request), job->stop.get_token()); },
              [job] { job->stop.request_stop(); });
    if (!queued)
        g_Log.WriteError("[%s--%d]QueueUserWorkItem AutoExportScannedImagesThread Failed,GLE = %d", __func__,
                         __LINE__, errno);
    return queued;
}

// The result is 1 only for a null request. A failed or stopped export still returns 0, and
// failures are told by the log.
int AutoExportScannedImagesThread(std::unique_ptr<AutoExportRequest> request, std::stop_token stop) {
    if (!request)
        return 1;
    std::vector<std::string> pages;
    // The pages are checked when the job runs, not when it was queued, so files deleted in between
    // drop out. The order of the rest is kept, which gives the page order of a merged file.
    for (const std::string& page : request->pages) {
        std::error_code error;
        if (IsJpegFile(page) && std::filesystem::is_regular_file(page, error))
            pages.push_back(page);
    }
    if (pages.empty())
        return 0;
    // The exports return false for a stop as well as for a failure; asking this first keeps a stop
    // out of the error log.
    const auto stopped = [&stop] {
        if (!stop.stop_requested())
            return false;
        g_Log.WriteInfo("[%s--%d]Auto export stopped at program end", "AutoExportScannedImagesThread",
                        __LINE__);
        return true;
    };
    // A failed PDF export is logged but does not hold back the TIFF export; only a stop ends the
    // job here.
    if (!AutoExportPdf(pages, request->pdf, request->overseasEdition, stop)) {
        if (stopped())
            return 0;
        g_Log.WriteError("[%s--%d]Auto export PDF failed", "AutoExportScannedImagesThread", __LINE__);
    }
    if (stopped())
        return 0;
    if (!AutoExportTiff(pages, request->tiff, stop)) {
        if (stopped())
            return 0;
        g_Log.WriteError("[%s--%d]Auto export TIFF failed", "AutoExportScannedImagesThread", __LINE__);
    }
    return 0;
}

bool AutoExportPdf(const std::vector<std::string>& pages, const PdfExportOptions& options,
                   bool overseasEdition, std::stop_token stop) {
    if (!options.Output || pages.empty())
        return true;
    const std::string folder = ResolveAutoExportFolderForPdf(pages, options);
    if (folder.empty())
        return false;
    const PaperSizeMm paper = PdfOptionsPaperSizeMm(options);
    if (options.ExportStyle) {
        const std::string base = FormatExportTimestamp("ScanAutoPDF");
        const std::string path = MakeAutoExportFileName(folder, base, ".pdf");
        return !path.empty() && MergedPdf(pages, path, base, options, paper, stop);
    }
    bool all = true;
    for (const std::string& page : pages) {
        if (stop.stop_requested())
            return false;
        const std::string base = GetFileTitleOfPath(page);
        const std::string path = MakeAutoExportFileName(folder, base, ".pdf");
        all = !path.empty() && OnePdf(page, path, base, options, paper, overseasEdition, stop) && all;
    }
    return all;
}

bool AutoExportTiff(const std::vector<std::string>& pages, const TiffExportOptions& options,
                    std::stop_token stop) {
    if (!options.Output || pages.empty())
        return true;
    const std::string folder = ResolveAutoExportFolderForTiff(pages, options);
    if (folder.empty())
        return false;
    if (options.OutputForm == 1) {
        const std::string base = FormatExportTimestamp("ScanAutoTIFF");
        const std::string path = MakeAutoExportFileName(folder, base, ".tif");
        return !path.empty() && RunTiffExport(pages, path, base, options, stop, "ExportMergedTiffByImages");
    }
    bool all = true;
    for (const std::string& page : pages) {
        if (stop.stop_requested())
            return false;
        const std::string base = GetFileTitleOfPath(page);
        const std::string path = MakeAutoExportFileName(folder, base, ".tif");
        all =
            !path.empty() && RunTiffExport({page}, path, base, options, stop, "ExportOneTiffByImage") && all;
    }
    return all;
}

bool ExportMergedPdfByImages(const std::vector<std::string>& pages, const std::string& pdfPath,
                             const PdfExportOptions& options, PaperSizeMm paper, std::stop_token stop) {
    // The caller gives a complete path here, so its stem serves as the base: if "a.pdf" is taken
    // by the time the file is finished, "a_1.pdf" is next.
    return MergedPdf(pages, pdfPath, StemOf(pdfPath), options, paper, std::move(stop));
}

bool ExportOnePdfByImage(const std::string& pagePath, const std::string& pdfPath,
                         const PdfExportOptions& options, PaperSizeMm paper, bool overseasEdition,
                         std::stop_token stop) {
    return OnePdf(pagePath, pdfPath, StemOf(pdfPath), options, paper, overseasEdition, std::move(stop));
}

bool ExportMergedTiffByImages(const std::vector<std::string>& pages, const std::string& tiffPath,
                              const TiffExportOptions& options, std::stop_token stop) {
    return RunTiffExport(pages, tiffPath, StemOf(tiffPath), options, std::move(stop),
                         "ExportMergedTiffByImages");
}

bool ExportOneTiffByImage(const std::string& pagePath, const std::string& tiffPath,
                          const TiffExportOptions& options, std::stop_token stop) {
    return RunTiffExport({pagePath}, tiffPath, StemOf(tiffPath), options, std::move(stop),
                         "ExportOneTiffByImage");
}

namespace {

// The custom folder when it is asked for (no fallback when it cannot be used), else the scan folder.
std::string ResolveExportFolder(const std::vector<std::string>& pages, bool custom,
                                const std::string& customFolder, const char* function, const char* kind,
                                const char* checkBox) {
    if (custom) {
        // The original setting goes into the log line below, while the path returned is the
        // trimmed one.
        std::string folder = ResolveSpecificExportFolder(customFolder);
        if (folder.empty())
            g_Log.WriteError("[%s--%d]Custom %s export path invalid when %s is checked. Path=%s", function,
                             __LINE__, kind, checkBox, customFolder.c_str());
        return folder;
    }
    std::string folder = ResolveCurrentScanImageFolder(pages);
    if (folder.empty())
        g_Log.WriteError("[%s--%d]Failed to resolve current scan image folder for auto %s export", function,
                         __LINE__, kind);
    return folder;
}

} // namespace

std::string ResolveAutoExportFolderForPdf(const std::vector<std::string>& pages,
                                          const PdfExportOptions& options) {
    // __func__ is evaluated here, so the shared helper logs under the name of this function and
    // not its own.
    return ResolveExportFolder(pages, options.IsUseDefPath, options.SaveFolderPath, __func__, "PDF",
                               "PDF_is_define_path");
}

std::string ResolveAutoExportFolderForTiff(const std::vector<std::string>& pages,
                                           const TiffExportOptions& options) {
    return ResolveExportFolder(pages, options.IsUseDefPath, options.SaveFolderPath, __func__, "TIFF",
                               "Tiff_is_define_path");
}

std::string ResolveSpecificExportFolder(const std::string& folder) {
    const std::string trimmed = Trim(folder);
    if (trimmed.empty())
        return {};
    if (!IsFolder(trimmed)) {
        std::error_code error;
        // Only the last folder of the path is created; with a missing parent this fails. The error
        // is not looked at, because the check that follows decides.
        std::filesystem::create_directory(trimmed, error);
    }
    // Checking again, instead of trusting the result of the creation, also accepts a folder that
    // an overlapping job made in the meantime.
    if (IsFolder(trimmed))
        return trimmed;
    g_Log.WriteError("[%s--%d]Invalid specific export folder: %s", __func__, __LINE__, trimmed.c_str());
    return {};
}

std::string ResolveCurrentScanImageFolder(const std::vector<std::string>& pages) {
    // The first page whose folder exists decides for the whole job, even when later pages lie in
    // other folders.
    for (const std::string& page : pages) {
        const std::string folder = GetFolderFromPath(page);
        if (!folder.empty() && IsFolder(folder))
            return folder;
    }
    return {};
}

std::string MakeAutoExportFileName(const std::string& folder, const std::string& baseName,
                                   const std::string& extension) {
    const std::string base = baseName.empty() ? "scan_auto" : baseName;
    // With "scan.pdf" and "scan_1.pdf" present, the result is "scan_2.pdf". Nothing is reserved:
    // the name is free only at this moment, which is why each export also carries a function for
    // the next name.
    for (int n = 0; n <= kMaxNameAttempts; ++n) {
        std::string path = CombinePath(folder, NameWithNumber(base, n, extension));
        if (!PathExists(path))
            return path;
    }
    // Every number is taken; callers treat the empty path as a failed export.
    return {};
}

std::string FormatExportTimestamp(const std::string& prefix) {
    const std::time_t now = ExportClockNow();
    std::tm local{};
    // localtime_r fills the caller's own structure, so jobs that overlap do not overwrite each
    // other's time.
    localtime_r(&now, &local);
    char stamp[80];
    // The structure counts years from 1900 and months from 0, hence the additions: 124 prints as
    // 2024 and month 0 as 01. Two exports within the same second get the same text, and the number
    // added by MakeAutoExportFileName keeps their files apart.
    std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return prefix + stamp;
}
