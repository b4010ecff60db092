// One text-recognition task as it travels from the option window through the task window to the
// recogniser, the process-wide task list it lives in, and the small tables that turn the user's
// choices into recognition and export settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// State of a task in the task list.
enum TaskState : std::int32_t {
    kTaskRunning = 0,
    kTaskWaiting = 1,
    kTaskFinished = 2,
    kTaskCancelled = 3,
    kTaskFailed = 5,      // the engine could not be loaded or started, or the task ended in an error
    kTaskPagesMissed = 6, // at least one page could not be read; the others were recognised and written
};

// Output kind of a task.
enum OcrExportType : std::int32_t {
    kOcrPdf = 2,
    kOcrXls = 3,
    kOcrXlsx = 4,
    kOcrDoc = 5,
    kOcrDocx = 6,
    kOcrTxt = 7,
    kOcrFormula = 8, // a formula-recognition task sharing the list; the text recogniser never takes it
    kOcrPdfA1a = 9,
    kOcrPdfA1b = 10,
    kOcrPdfUa = 11, // refused
};

struct OcrRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct OcrTaskInfo {
    std::vector<std::string> LanguageNames; // display names as the option window shows them
    std::vector<std::string> ImageFiles;    // full paths, one page each, in page order
    std::string OutputPath;
    std::int32_t TaskState = kTaskWaiting;
    std::string OutputFileName;
    std::string TaskTitle;
    std::int32_t ExportType = kOcrPdf;
    std::int32_t PaperWidth = 0; // twips; 0 with PaperHeight 0: no page size given
    std::int32_t PaperHeight = 0;
    std::int32_t bAutoPreprocessImg = 0;
    std::int32_t RtfPageSynthesisMode = 3;
    std::int32_t PdfScenario = 1;
    std::int32_t PdfPaperSize = 0;
    std::int32_t XlsLayoutPreference = 0;
    bool bSinglePage = false;
    std::vector<OcrRect> PageResults; // formula rectangles of a formula task
    std::int32_t PagesDone = 0;       // formula rectangle being processed
};

// The task list: it only grows, and every access to it or to a field of a record in it holds
// g_csTasks for that access only, never across recognition or a network request.
extern std::vector<OcrTaskInfo> g_vstuTasks;
extern std::mutex g_csTasks;
// The record the option window fills before a task is added (user-interface thread only).
extern OcrTaskInfo g_stuTaskTemplate;

// Copies and updates of one record under the lock; nothing (or false) for an index outside the list.
std::optional<OcrTaskInfo> ReadOcrTask(int index);
std::optional<std::int32_t> ReadOcrTaskState(int index);
bool WriteOcrTaskState(int index, std::int32_t state);
// Appends a copy and answers its index.
int AppendOcrTask(const OcrTaskInfo& task);
int OcrTaskCount();
// True when a running or waiting recognition task reads or writes the file.
bool IsPathInOcrTask(const std::string& path);
// Running and waiting text-recognition tasks (the exit question counts them).
int CountActiveOcrTasks();

// Normalisation of stored option values.
std::int32_t ClampPdfPaperSize(std::int32_t value);
std::int32_t ClampPdfScenario(std::int32_t value);
std::int32_t ClampRtfPageSynthesisMode(std::int32_t value);
std::int32_t ClampXlsLayout(std::int32_t value);
std::int32_t XlsLayoutFor(std::int32_t exportType, std::int32_t storedLayout);

// Spreadsheet paper code of a page size in twips (exact pairs; 0 for any other).
std::int32_t PaperSizeFromTwips(std::int32_t width, std::int32_t height);
// The paper number the spreadsheet writer takes for a paper code; 0 for none.
std::uint8_t XlsxPaperOfCode(std::int32_t code);

// The PDF scenario table.
std::int32_t PdfQualityForScenario(std::int32_t scenario);
std::int32_t PdfPictureSettingForScenario(std::int32_t scenario);

// A PDF page-size preset: its mode and, for papers, the size in twips.
struct PdfPaperPreset {
    std::int32_t mode = 4;
    std::int32_t width = 0;
    std::int32_t height = 0;
    const char* paper = ""; // the paper's name, empty for none
};
PdfPaperPreset PdfPaperPresetOf(std::int32_t normalisedPreset);

// The Word layout table of a normalised layout mode.
struct RtfLayoutRow {
    std::int32_t synthesisA, synthesisB;
    bool rtfSwitch;
    std::int32_t rtfSetting1, rtfSetting2;
    bool rtfSwitch2;
    std::int32_t synthesisMode;
};
RtfLayoutRow RtfLayoutOf(std::int32_t normalisedMode);

// What an export type is: option key, log name, file extension, profile, format code. Unknown
// types are handled as PDF.
struct OcrExportTypeInfo {
    std::int32_t type;
    const char* optionKey; // "pdf", ...; empty for types without one
    const char* logName;   // in the export failure entry
    const char* extension; // ".pdf"
    int formatCode;        // -1: refused
};
const OcrExportTypeInfo& ExportTypeInfo(std::int32_t exportType);
// The type of an option key; nothing for any other text.
std::optional<std::int32_t> ParseOcrExportType(const std::string& key);
bool IsPdfExportType(std::int32_t exportType);
// "BookArchiving_Accuracy", "DocumentConversion_Accuracy" or "TextExtraction_Accuracy".
const char* OcrProfileName(std::int32_t exportType);

// Process-wide state of the recogniser.
extern std::atomic<int> g_nOcrStage;          // what the recogniser is doing (stages 0..7)
extern std::atomic<bool> g_bOcrCancel;        // cancel request for the running task
extern std::atomic<bool> g_bOcrEngineStarted; // an engine was started in this run; never cleared
extern std::atomic<bool> g_bFormulaWarning;   // a formula task left a warning for the task window
// The network state the formula warning shows: the core's network flag, under the name the OCR code uses.
extern std::atomic<int>& g_bNetConnected;
