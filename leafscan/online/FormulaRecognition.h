// Formula recognition: formula tasks of the shared task list are taken one at a time by one worker,
// which cuts each rectangle out of the page, sends it as an in-memory JPEG to the formula service and
// collects the LaTeX of the answers; then pandoc turns the formulas into a Word document, which is
// opened when it is whole. Progress reaches the windows by posted messages only.
#pragma once

#include "ui/UiDefs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// Progress codes of WM_TASK_ITEM_PROGRESS (lParam; wParam the task index).
enum FormulaProgressCode : int {
    kFormulaStarted = 1,
    kFormulaFinished = 2,
    kFormulaNextRect = 3,
    kFormulaCancelled = -1,
    kFormulaRectFailed = -2,
    kFormulaFailed = -3,
};

// What the worker may be given instead of the real surroundings (tests).
struct FormulaRecognitionOptions {
    // Opens the finished document; the default opens it with the desktop.
    std::function<bool(const std::string&)> open;
    // The pandoc program; empty: found on PATH.
    std::filesystem::path pandoc;
    // The folder of the three reference documents; empty: the program folder's "pandoc/".
    std::filesystem::path referenceFolder;
    // The sandbox the Word writer runs in (bubblewrap); empty: "bwrap" found on PATH.
    std::filesystem::path sandbox;
    // Bound of each pandoc run.
    std::chrono::seconds conversionTimeout{120};
};

class FormulaRecognition {
public:
    explicit FormulaRecognition(FormulaRecognitionOptions options = {});
    // Stops the worker after its current step and joins it.
    ~FormulaRecognition();
    FormulaRecognition(const FormulaRecognition&) = delete;
    FormulaRecognition& operator=(const FormulaRecognition&) = delete;

    // The formula task window that receives the progress (message WM_TASK_ITEM_PROGRESS); the main window
    // receives it and WM_MAIN_TASK_STATE and WM_MAIN_FORMULA_GET_USERINFO too.
    void RegisterNotify(ui::HWND window, ui::UINT message);
    void SetMainWindow(ui::HWND window);
    // A task was added: the worker looks at once instead of at its next 100 ms poll.
    void Wake();
    // Tests: waits at most the time until no waiting or running formula task is left and the worker is
    // between tasks.
    bool WaitIdle(std::chrono::milliseconds timeout);

    // Query-value escaping of the recognition form: letters, digits and "-", "_", ".", "~" stay, a
    // space becomes "+", every other byte %XX.
    static std::string UrlEncode(const std::string& text);
    // The reference document of a UI language: "FormulaRecoTemplate_chs.docx" for zho,
    // "..._cht.docx" for zho_nan, else "..._eng.docx".
    static std::string ReferenceDocumentFor(const std::string& language);
    // The recognition form of one JPEG.
    static std::string BuildRecognitionForm(const std::vector<unsigned char>& jpeg,
                                            const std::string& requestId);
    // Prepares a private work folder in the temp folder holding "Formula.txt" of the formulas (each
    // "$" + LaTeX + "$" and an empty line). 1 when it was written, 0 otherwise.
    static int CreateBatFile(const std::vector<std::string>& formulas, std::filesystem::path& workFolder);
    // The two pandoc runs in the work folder, checked; the document is renamed to outputPath only
    // when it is a whole Word document. True then.
    bool ConvertToWord(const std::filesystem::path& workFolder, const std::string& outputPath,
                       const std::string& language, std::stop_token stop) const;

    // One recognition request; the LaTeX length, 0 on failure (the LaTeX is appended to formulas).
    int PostRequest(const std::vector<unsigned char>& jpeg, std::vector<std::string>& formulas,
                    std::stop_token stop);

private:
    void Run(std::stop_token stop);
    void ProcessFunction(int index, std::stop_token stop);
    void NotifyTaskProgress(int code, int index);
    void PostMain(ui::UINT message, ui::WPARAM w);

    FormulaRecognitionOptions options_;
    std::atomic<ui::HWND> notify_{nullptr};
    std::atomic<ui::UINT> notifyMessage_{0};
    std::atomic<ui::HWND> main_{nullptr};
    std::mutex lock_;
    std::condition_variable_any wake_;
    bool woken_ = false;
    std::atomic<bool> busy_{false};
    std::jthread worker_;
};

// Built when the main window starts and reset before it goes.
extern std::unique_ptr<FormulaRecognition> g_FormulaRecognition;
