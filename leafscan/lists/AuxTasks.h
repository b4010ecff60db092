// The page steps the task wait dialogs run on their worker thread: which step each task number runs,
// on which owner, and how long the dialog stays up after the step returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

// The main window's page steps behind the task wait dialogs: manual corrections, colour conversions
// of the current page and their previews. Each runs on the dialog's worker thread while the
// dialog's modal loop keeps the user's input away from the page.
class IAuxProcessMainWindow {
public:
    virtual ~IAuxProcessMainWindow() = default;
    virtual void AuxProcess_Save() = 0;
    virtual void AuxProcess_SaveCutBorder() = 0;
    virtual void AuxProcess_ColorConvert_COLOR_WL() = 0;
    virtual void AuxProcess_ColorConvert_CRED() = 0;
    virtual void AuxProcess_ColorConvert_WHITE_PB() = 0;
    virtual void AuxProcess_ColorConvert_GRAY() = 0;
    virtual void AuxProcess_ColorConvert_BW() = 0;
    virtual void AuxProcess_ColorConvertWithIntensity() = 0;
    virtual void AuxProcess_ColorConvert_AUTO() = 0;
    virtual void AuxProcess_ColorConvert_UNCHANGED() = 0;
    virtual void AuxProcess_ColorConvert_PICTURE() = 0;
    virtual void AuxProcess_ColorConvert_ANCI() = 0;
    virtual void AuxProcess_Preview() = 0;
    virtual void AuxProcess_PreviewCutBorder() = 0;
};

// A batch window (colour mode, hole fill, handwriting erase) that works on its current page behind
// a task wait dialog it created with itself as the owner.
class IAuxProcessPageWindow {
public:
    virtual ~IAuxProcessPageWindow() = default;
    virtual void ProcessCurrentPage() = 0;
};

// Who a dialog was made for; a task runs only on the kind of owner its row names.
enum class AuxOwnerKind { MainWindow, ModalWindow, FillHoleWindow, HandwrittenEraseWindow };

// The owner a dialog was given: the main window or one of the batch windows.
struct AuxTaskOwner {
    AuxOwnerKind kind = AuxOwnerKind::MainWindow;
    IAuxProcessMainWindow* mainWindow = nullptr;
    IAuxProcessPageWindow* pageWindow = nullptr;
};

struct AuxTaskStep {
    std::uint32_t task;
    AuxOwnerKind owner;
    // The main window's step; null for the batch windows, which run ProcessCurrentPage.
    void (IAuxProcessMainWindow::*mainStep)();
    // How long the dialog stays up after the step returned.
    std::chrono::milliseconds pause;
    const char* name; // for the log
};

// Tasks 1 to 15 of the save dialog.
std::span<const AuxTaskStep> AuxSaveTasks();
// Tasks 1 and 2 of the preview dialog (3 is the plain wait dialog and has no step).
std::span<const AuxTaskStep> AuxPreviewTasks();
// The row of the task number, or nullptr when the table has none.
const AuxTaskStep* FindAuxTask(std::span<const AuxTaskStep> table, std::uint32_t task);
// Whether the owner can run the row's step: the kind the row names, with its window set.
bool CanRunAuxTask(const AuxTaskStep& step, const AuxTaskOwner& owner);
// Runs the row's step on the owner; the caller checked CanRunAuxTask.
void RunAuxTaskStep(const AuxTaskStep& step, const AuxTaskOwner& owner);
