/*
 * Holds the process-wide list of recognition tasks and the tables that turn stored option values
 * into export settings. The list functions lock g_csTasks for one access and hand out copies or
 * plain values, so a caller never keeps a reference into a vector that a later append may
 * reallocate. An index from AppendOcrTask keeps its meaning because nothing here removes or
 * reorders records. The table functions take no lock; those that index an array clamp the option
 * first, so a stored value out of range lands on a default row.
 */
#include "core/OcrTaskInfo.h"

#include "core/SharedValues.h"

#include <array>

std::vector<OcrTaskInfo> g_vstuTasks;
std::mutex g_csTasks;
OcrTaskInfo g_stuTaskTemplate;

std::atomic<int> g_nOcrStage{0};
std::atomic<bool> g_bOcrCancel{false};
std::atomic<bool> g_bOcrEngineStarted{false};
std::atomic<bool> g_bFormulaWarning{false};
// A reference, not a second flag: a store through either name is seen through the other.
std::atomic<int>& g_bNetConnected = g_bNetworkConnected;

namespace {

// The caller must already hold g_csTasks. The sign is tested first because a negative index would
// turn into a huge number in the cast.
bool InList(int index) {
    return index >= 0 && static_cast<std::size_t>(index) < g_vstuTasks.size();
}

// Rows are found by searching, so their order has no meaning. A type without a row, such as
// kOcrFormula, gets kOtherType.
constexpr std::array<OcrExportTypeInfo, 9> kExportTypes{{
    {kOcrPdf, "pdf", "ocr_type_PDF", ".pdf", 4},
    {kOcrXls, "xls", "ocr_type_XLS", ".xls", 3},
    {kOcrXlsx, "xlsx", "ocr_type_XLSX", ".xlsx", 9},
    {kOcrDoc, "doc", "ocr_type_DOC", ".doc", 0},
    {kOcrDocx, "docx", "ocr_type_DOCX", ".docx", 8},
    {kOcrTxt, "txt", "ocr_type_TXT", ".txt", 6},
    {kOcrPdfA1a, "pdfa_1a", "ocr_type_PDF", ".pdf", 4},
    {kOcrPdfA1b, "pdfa_1b", "ocr_type_PDF", ".pdf", 4},
    {kOcrPdfUa, "pdfua", "ocr_type_PDF", ".pdf", -1},
}};
// Any other value is written as a PDF.
constexpr OcrExportTypeInfo kOtherType{0, "", "ocr_type_PDF", ".pdf", 4};

// The preset number is the row index, so rows must keep their places and match the range 0 to 10
// of ClampPdfPaperSize. A twip is 1/1440 inch: Letter is 8.5 x 1440 = 12240 wide.
constexpr std::array<PdfPaperPreset, 11> kPdfPresets{{
    {4, 0, 0, ""},
    {0, 0, 0, ""},
    {2, 11909, 16834, "A4"},
    {2, 16838, 23811, "A3"},
    {2, 8391, 11909, "A5"},
    {2, 20018, 28354, "B3"},
    {2, 14177, 20018, "B4"},
    {2, 10009, 14177, "B5"},
    {2, 12240, 15840, "Letter"},
    {2, 12240, 20160, "Legal"},
    {2, 15840, 24480, "11x17"},
}};

} // namespace

std::optional<OcrTaskInfo> ReadOcrTask(int index) {
    std::lock_guard guard(g_csTasks);
    if (!InList(index))
        return std::nullopt;
    return g_vstuTasks[static_cast<std::size_t>(index)];
}

// Copies one number instead of the whole record with its strings and page list, which suits
// frequent polling.
std::optional<std::int32_t> ReadOcrTaskState(int index) {
    std::lock_guard guard(g_csTasks);
    if (!InList(index))
        return std::nullopt;
    return g_vstuTasks[static_cast<std::size_t>(index)].TaskState;
}

bool WriteOcrTaskState(int index, std::int32_t state) {
    std::lock_guard guard(g_csTasks);
    if (!InList(index))
        return false;
    g_vstuTasks[static_cast<std::size_t>(index)].TaskState = state;
    return true;
}

int AppendOcrTask(const OcrTaskInfo& task) {
    std::lock_guard guard(g_csTasks);
    g_vstuTasks.push_back(task);
    // Taken under the same lock as the push, so an append from another thread cannot shift the
    // answer.
    return static_cast<int>(g_vstuTasks.size() - 1);
}

int OcrTaskCount() {
    std::lock_guard guard(g_csTasks);
    return static_cast<int>(g_vstuTasks.size());
}

// Paths are compared as plain text, so two spellings of one file do not match. The answer can be
// outdated once the lock is released.
bool IsPathInOcrTask(const std::string& path) {
    std::lock_guard guard(g_csTasks);
    for (const auto& task : g_vstuTasks) {
        if (task.ExportType == kOcrFormula ||
            (task.TaskState != kTaskRunning && task.TaskState != kTaskWaiting))
            continue;
        if (task.OutputPath == path)
            return true;
        for (const auto& page : task.ImageFiles)
            if (page == path)
                return true;
    }
    return false;
}

int CountActiveOcrTasks() {
    std::lock_guard guard(g_csTasks);
    int count = 0;
    for (const auto& task : g_vstuTasks)
        if (task.ExportType != kOcrFormula &&
            (task.TaskState == kTaskRunning || task.TaskState == kTaskWaiting))
            ++count;
    return count;
}

std::int32_t ClampPdfPaperSize(std::int32_t value) {
    return value >= 0 && value <= 10 ? value : 0;
}

std::int32_t ClampPdfScenario(std::int32_t value) {
    return value >= 0 && value <= 3 ? value : 1;
}

std::int32_t ClampRtfPageSynthesisMode(std::int32_t value) {
    if (value >= 0 && value <= 3)
        return value;
    // 4 becomes 2; any other value out of range, such as -1 or 5, becomes 3.
    return value == 4 ? 2 : 3;
}

std::int32_t ClampXlsLayout(std::int32_t value) {
    return value >= 0 && value <= 2 ? value : 0;
}

// kOcrXls gets layout 0 whatever is stored.
std::int32_t XlsLayoutFor(std::int32_t exportType, std::int32_t storedLayout) {
    return exportType == kOcrXls ? 0 : ClampXlsLayout(storedLayout);
}

std::int32_t PaperSizeFromTwips(std::int32_t width, std::int32_t height) {
    struct Pair {
        std::int32_t width, height, code;
    };
    // Width and height must match in this order: A4 as 11909 x 16834 gives 8, which
    // XlsxPaperOfCode turns into 9, while 16834 x 11909 gives 0.
    static constexpr Pair kPapers[] = {{16838, 23811, 7},  {11909, 16834, 8},  {8391, 11909, 9},
                                       {14177, 20018, 10}, {10009, 14177, 11}, {12240, 15840, 2},
                                       {12240, 20160, 3},  {15840, 24480, 13}};
    for (const auto& p : kPapers)
        if (p.width == width && p.height == height)
            return p.code;
    return 0;
}

std::uint8_t XlsxPaperOfCode(std::int32_t code) {
    switch (code) {
    case 7:
        return 8; // A3
    case 8:
        return 9; // A4
    case 9:
        return 11; // A5
    case 10:
        return 12; // B4
    case 11:
        return 34; // B5
    case 2:
        return 1; // Letter
    case 3:
        return 5; // Legal
    case 13:
        return 17; // 11 x 17 in
    default:
        return 0;
    }
}

// A scenario of 7 is clamped to 1 and gives 70.
std::int32_t PdfQualityForScenario(std::int32_t scenario) {
    static constexpr std::int32_t kQuality[] = {100, 70, 50, 50};
    return kQuality[ClampPdfScenario(scenario)];
}

std::int32_t PdfPictureSettingForScenario(std::int32_t scenario) {
    static constexpr std::int32_t kSetting[] = {2, 0, 1, 2};
    return kSetting[ClampPdfScenario(scenario)];
}

PdfPaperPreset PdfPaperPresetOf(std::int32_t normalisedPreset) {
    return kPdfPresets[static_cast<std::size_t>(ClampPdfPaperSize(normalisedPreset))];
}

RtfLayoutRow RtfLayoutOf(std::int32_t normalisedMode) {
    static constexpr RtfLayoutRow kRows[] = {{2, 0, false, 1, 0, true, 0},
                                             {2, 0, false, 1, 0, true, 1},
                                             {0, 0, true, 0, 3, true, 2},
                                             {2, 0, false, 2, 0, true, 3}};
    // Clamping a mode that is already normalised changes nothing; a raw 4 picks row 2.
    return kRows[ClampRtfPageSynthesisMode(normalisedMode)];
}

const OcrExportTypeInfo& ExportTypeInfo(std::int32_t exportType) {
    for (const auto& info : kExportTypes)
        if (info.type == exportType)
            return info;
    return kOtherType;
}

// The comparison is case-sensitive: "pdf" gives kOcrPdf, "PDF" gives nothing.
std::optional<std::int32_t> ParseOcrExportType(const std::string& key) {
    for (const auto& info : kExportTypes)
        if (key == info.optionKey)
            return info.type;
    return std::nullopt;
}

bool IsPdfExportType(std::int32_t exportType) {
    switch (exportType) {
    case kOcrXls:
    case kOcrXlsx:
    case kOcrDoc:
    case kOcrDocx:
    case kOcrTxt:
        return false;
    // Formula and unknown types land here too, in line with kOtherType.
    default:
        return true;
    }
}

const char* OcrProfileName(std::int32_t exportType) {
    switch (exportType) {
    case 1:
    case kOcrPdf:
    case kOcrPdfA1a:
    case kOcrPdfA1b:
    case kOcrPdfUa:
        return "BookArchiving_Accuracy";
    case kOcrXls:
    case kOcrXlsx:
    case kOcrDoc:
    case kOcrDocx:
        return "DocumentConversion_Accuracy";
    // Text, formula and unknown types share this profile, so an unknown type counts as PDF in
    // IsPdfExportType but not here.
    default:
        return "TextExtraction_Accuracy";
    }
}
