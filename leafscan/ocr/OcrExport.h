// The writers of recognised documents: searchable PDF (also PDF/A-1a and 1b), Word (.docx and RTF as
// .doc), Excel (.xlsx and the binary .xls) and plain text. Each writes under a temporary name in the
// target's folder and gives the file its name only when whole.
#pragma once

#include "ocr/Engine.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// One recognised page of a document.
struct OcrExportPage {
    std::string picturePath; // the page file
    // The picture the words' boxes belong to when it differs from the file (turned or straightened by
    // the automatic preprocessing): a JPEG in a private folder, at the PDF's quality. Empty otherwise.
    std::string correctedPicture;
    int dpi = 300; // of the page file
    ocr::PageResult result;
};

// Called per page around the layout step of the writers that lay pages out (never for PDF), and per
// page as the PDF writer puts it into the file.
struct OcrExportProgress {
    std::function<void(int page)> layoutStarted;
    std::function<void(int page)> layoutDone;
    std::function<void(int page)> pageWritten;
};

struct OcrExportJob {
    std::vector<OcrExportPage> pages;
    std::filesystem::path target;
    std::int32_t exportType = 2;
    // Options of the task as stored; each writer normalises what it reads.
    std::int32_t paperWidth = 0; // twips, Word and Excel
    std::int32_t paperHeight = 0;
    std::int32_t rtfPageSynthesisMode = 3;
    std::int32_t pdfScenario = 1;
    std::int32_t pdfPaperSize = 0;
    std::int32_t xlsLayoutPreference = 0;
    std::filesystem::path glyphlessFont; // the recogniser's invisible-text font, for PDF
    OcrExportProgress progress;
};

struct OcrExportResult {
    bool written = false;
    std::string error; // why not
};

OcrExportResult WriteOcrPdf(const OcrExportJob& job);
OcrExportResult WriteOcrDocx(const OcrExportJob& job);
OcrExportResult WriteOcrRtf(const OcrExportJob& job);
OcrExportResult WriteOcrXlsx(const OcrExportJob& job);
OcrExportResult WriteOcrXls(const OcrExportJob& job);
OcrExportResult WriteOcrText(const OcrExportJob& job);
// The writer of the job's export type.
OcrExportResult WriteOcrExport(const OcrExportJob& job);
