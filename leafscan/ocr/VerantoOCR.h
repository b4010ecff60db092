// The driver of text recognition for one task at a time: loading (the engine library and the models
// the task's languages need), starting the workers, recognising the task's pages with progress and
// cancel, exporting the result, and ending the workers again. Progress goes to the task window as
// posted messages with owned payloads, so the driver never waits for the user-interface thread.
#pragma once

#include "ocr/Engine.h"
#include "ocr/OcrExport.h"

#include "ui/WindowWnd.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The task window: the target of every progress message (null while there is none).
extern std::atomic<ui::HWND> g_hOcrTaskWnd;
// True while the engine is loaded (from FRE_Load to FRE_Unload).
extern std::atomic<bool> g_hFreModule;

// Payload of WM_OCR_PROGRESS_POS (wParam: position).
struct OcrProgressPos {
    int taskIndex = -1;
    int stage = 0; // g_nOcrStage when it was posted
    int position = 0;
    int total = 0;
};
// Payload of WM_OCR_PROGRESS_TEXT (wParam: count).
struct OcrProgressText {
    int taskIndex = -1;
    int stage = 0;
    int count = 0;
    int total = 0; // pages of the task
    std::string text;
};

// Posts one message to the task window; the default posts to g_hOcrTaskWnd.
using OcrMessagePoster = std::function<bool(ui::UINT message, ui::WPARAM wParam, ui::MessagePayload payload)>;

// Why FRE_Load or FRE_Init failed, for the message the task window shows.
struct OcrLoadFailure {
    std::vector<std::string> packages;         // Debian packages that would bring the missing files
    std::vector<std::string> languagesNoModel; // languages no recognition model exists for
    std::string reason;                        // anything else
    bool Any() const { return !packages.empty() || !languagesNoModel.empty() || !reason.empty(); }
};

// How one recognition ended.
struct OcrRunOutcome {
    bool cancelled = false;
    bool failed = false;       // an error ended it: nothing was written
    bool exportFailed = false; // recognised, but the file could not be written
    bool fileWritten = false;
    int pagesMissed = 0;
    std::string error;
};

class VerantoOCR {
public:
    using EngineFactory = std::function<std::unique_ptr<ocr::Engine>()>;
    // The engine comes from the factory at each load; the default is the Tesseract engine.
    explicit VerantoOCR(EngineFactory factory = {});
    ~VerantoOCR();
    VerantoOCR(const VerantoOCR&) = delete;
    VerantoOCR& operator=(const VerantoOCR&) = delete;

    void SetPoster(OcrMessagePoster poster);
    // Cores the workers may use (default: the machine's).
    void SetCores(int cores) { cores_ = cores; }

    // Makes the engine available for the task: the engine library of the right version, every model
    // its languages need, and for PDF the invisible-text font. False with LoadFailure() set.
    bool FRE_Load(int taskIndex);
    // Starts the workers for the task FRE_Load was given. False on failure (the engine is unloaded).
    bool FRE_Init();
    // Ends the workers and unloads the engine; 1.
    int FRE_Unload();
    // The profile of the export type, logged; 1.
    int GetProfileName(int exportType);
    // Posts the text, and with counts the position, to the task window.
    void ReportProgress(const std::string& text, int current, int total, bool counts);
    // Recognises the task and writes its file. True when it ran to its end or was cancelled; false when
    // an error ended it. Outcome() says which.
    bool FRE_VivurUzicess(int taskIndex);

    const OcrLoadFailure& LoadFailure() const { return loadFailure_; }
    const OcrRunOutcome& Outcome() const { return outcome_; }
    int WorkerCount() const { return pool_.Size(); }

private:
    bool Post(ui::UINT message, ui::WPARAM wParam, ui::MessagePayload payload);
    void PostPosition(int position, int total);
    void PostText(const std::string& text, int count);
    bool Fail(const std::string& error);

    EngineFactory factory_;
    OcrMessagePoster poster_;
    std::unique_ptr<ocr::Engine> engine_;
    ocr::WorkerPool pool_;
    int cores_ = 0;
    int taskIndex_ = -1;
    int pageCount_ = 0;
    std::string models_;
    std::string whitelist_;
    OcrLoadFailure loadFailure_;
    OcrRunOutcome outcome_;
};
