// The task wait dialogs: small modal dialogs that keep the user's input away from the page while
// one page step runs on their worker thread, and the plain wait dialog that shows the progress of
// a folder import until its owner closes it.
#pragma once

#include "lists/AuxTasks.h"
#include "ui/WindowImplBase.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace ui {
class CRingUI;
}

// What the three dialogs share: the skin, the count of open dialogs, the worker that runs one step,
// pauses and closes the dialog, and a close button that waits for it.
class CAuxWaitDialog : public ui::WindowImplBase {
public:
    ~CAuxWaitDialog() override;
    CAuxWaitDialog(const CAuxWaitDialog&) = delete;
    CAuxWaitDialog& operator=(const CAuxWaitDialog&) = delete;

    std::string GetSkinFile() override { return m_strSkinFile; }
    std::string GetWindowClassName() const override { return "UISkinPickerDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnCreate(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    // True from the start of the worker until its step and pause are over.
    bool IsWorking() const { return m_bWorking.load(); }

    // The pause after a step: waits the time unless the stop is requested. Tests record it here
    // instead of waiting.
    using PauseFunction = std::function<void(std::chrono::milliseconds, std::stop_token)>;
    static PauseFunction& PauseHook();

protected:
    CAuxWaitDialog(std::string skinFile, AuxTaskOwner owner);
    // Runs on "windowinit": the dialog chooses its worker.
    virtual void OnWindowInit() = 0;
    // Starts the worker: runs the row's step on the owner (none for a null row), pauses, then posts
    // WM_CLOSE. A row the owner cannot run closes the dialog at once with an error entry.
    void StartWorker(const AuxTaskStep* step, const char* where);

    const AuxTaskOwner m_owner;

private:
    std::string m_strSkinFile;
    std::atomic<bool> m_bWorking{false};
    // Last: joined before anything else of the dialog goes. The worker sees only the copies it was
    // started with and the working flag.
    std::jthread m_worker;
};

// Saves a manual correction or converts the current page's colours (the save task table).
class CDlgAuxProcessSave : public CAuxWaitDialog {
public:
    CDlgAuxProcessSave(std::string skinFile, IAuxProcessMainWindow* mainWindow);
    // For the colour-mode, hole-fill and handwriting-erase windows, which pass themselves.
    CDlgAuxProcessSave(std::string skinFile, AuxOwnerKind kind, IAuxProcessPageWindow* window);

    void SetTaskType(std::uint32_t task) { AuxTask = task; }
    std::uint32_t GetTaskType() const { return AuxTask; }

protected:
    void OnWindowInit() override;

private:
    std::uint32_t AuxTask = 0;
};

// Previews a manual correction (tasks 1 and 2), or, with task 3, the plain wait dialog: "请稍候..."
// and the import progress until the owner closes it.
class CDlgAuxProcessPreview : public CAuxWaitDialog {
public:
    static constexpr std::uint32_t kPlainWait = 3;

    CDlgAuxProcessPreview(std::string skinFile, IAuxProcessMainWindow* mainWindow);

    void SetPreviewType(std::uint32_t task) { AuxPreviewTask = task; }
    std::uint32_t GetPreviewType() const { return AuxPreviewTask; }
    void SetShowRing(int show) { m_bShowRing = show != 0; }
    // Shows "cancelbtn" (an import's wait window): its click runs cancel once and disables the button.
    // An empty function hides it again.
    void SetCancelHandler(std::function<void()> cancel);
    void Notify(ui::TNotifyUI& msg) override;

    ui::LRESULT OnCreate(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;
    ui::LRESULT OnClose(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

protected:
    void OnWindowInit() override;

private:
    std::uint32_t AuxPreviewTask = 0;
    bool m_bShowRing = true;
    int m_bClosing = 0;
    ui::CRingUI* m_pRing = nullptr;
    std::function<void()> m_cancel;
};

// Shown while the main window switches between single pages and book spreads; its worker has no
// step and closes it at once.
class CDlgChangeOneModal : public CAuxWaitDialog {
public:
    CDlgChangeOneModal(std::string skinFile, IAuxProcessMainWindow* mainWindow);

protected:
    void OnWindowInit() override;
};
