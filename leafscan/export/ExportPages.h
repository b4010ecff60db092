// Writing a list of page files into one PDF or one TIFF: the document procedure every export shares
// (the automatic export after scanning and the export windows), page by page in list order, with a
// stop between pages and the pages it had to leave out in the result.
#pragma once

#include "export/ExportResult.h"
#include "export/PdfDocument.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

// Where a finished file goes: its target, replacing a file there, unless alternative is set; then a
// file is never replaced and alternative(1), alternative(2), ... name the next free candidates.
using ExportAlternativeName = std::function<std::filesystem::path(int)>;
// Called after each page of the list, written or left out.
using ExportProgress = std::function<void(int done, int total)>;

struct PdfPagesJob {
    std::vector<std::string> pages; // a page's index is its structure-parent key
    std::filesystem::path target;
    int quality = 75; // 1..89 encodes every page again at this quality
    int paperWidthMm = 0;
    int paperHeightMm = 0;
    PdfAConformance conformance = PdfAConformance::None;
    std::function<int(const std::string& page)> dpiOf; // at least 1
    std::stop_token stop;
    ExportProgress progress;
    ExportAlternativeName alternative;
};

// The file is written when at least one page could be; a stop leaves no file, temporary or final.
// Failures are logged as the document procedure's steps do; the caller adds its own lines.
ExportResult WritePdfPages(const PdfPagesJob& job);

struct TiffPagesJob {
    std::vector<std::string> pages;
    std::filesystem::path target;
    bool grey = false;
    int compression = 5; // libtiff's code
    std::function<int(const std::string& page)> dpiOf;
    std::stop_token stop;
    ExportProgress progress;
    ExportAlternativeName alternative;
    std::uint64_t sizeLimit = std::uint64_t(1) << 32;
};

// One page per picture. A page that would pass the size limit ends the export with the pages that
// fit (sizeExceeded); a page that cannot be read is left out; a failed write writes no file.
ExportResult WriteTiffPages(const TiffPagesJob& job);
