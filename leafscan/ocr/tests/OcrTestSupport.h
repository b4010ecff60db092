// Shared by the text-recognition tests: a clean task list, recorded progress messages, scripted page
// results, page files, and the readers of the written files (through the export tests' helpers).
#pragma once

#include "core/OcrTaskInfo.h"
#include "ocr/OcrExport.h"
#include "ocr/testing/FakeEngine.h"

#include "../../export/tests/ExportTestSupport.h"
#include "platform/sys/ScopedTestHome.h"

#include "ui/WindowWnd.h"

#include <mutex>
#include <string>
#include <vector>

namespace ocrtest {

using exporttest::LogCapture;
using exporttest::Quote;
using exporttest::RunTool;
using exporttest::TempDir;

// Empties the task list and the recogniser's flags before and after a test.
class TaskListScope {
public:
    TaskListScope();
    ~TaskListScope();
};

struct Message {
    ui::HWND target = nullptr;
    ui::UINT message = 0;
    ui::WPARAM wParam = 0;
    int stage = -1;
    int position = 0, total = 0; // WM_OCR_PROGRESS_POS
    int count = 0;               // WM_OCR_PROGRESS_TEXT
    std::string text;
    int endState = -1; // WM_OCR_TASK_END
    bool fileWritten = false;
    int endTask = -2;
    std::string boxText, boxDetail;
};

// Takes the posted messages in place of the windows. onMessage runs on the posting thread.
class MessageLog {
public:
    bool Post(ui::HWND target, ui::UINT message, ui::WPARAM wParam, ui::MessagePayload payload);
    std::vector<Message> All() const;
    std::vector<Message> Of(ui::UINT message) const;
    std::function<void(const Message&)> onMessage;

private:
    mutable std::mutex lock_;
    std::vector<Message> messages_;
};

// A recognised page as the scripted engine reports it for those paragraphs.
ocr::PageResult ScriptedResult(const std::vector<std::vector<std::string>>& paragraphs,
                               bool rightToLeft = false, int width = 1200, int height = 1600, int dpi = 200);
// A JPEG page file of that size with its resolution in the JFIF header.
void WritePageFile(const std::filesystem::path& path, int width, int height, int dpi);
// The text a program prints for a file ("pdftotext", "docx2txt", ...), or its failure.
std::string ToolText(const std::string& commandLine);

} // namespace ocrtest
