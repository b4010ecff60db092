// The background-task window: one row for every text-recognition and formula task of the run (newest
// first) with its state, progress and, once a file was written, a link that opens it. It owns the
// runner of text-recognition tasks, adds new ones (asking where to save the result), cancels the
// running task, any task or all of them, and opens results. Formula tasks are run elsewhere; the
// window only shows them. Everything here runs on the user-interface thread: the runner and the
// driver only post.
#pragma once

#include "core/OcrTaskInfo.h"
#include "ocr/OcrTaskRunner.h"

#include "ui/WindowImplBase.h"

#include <map>
#include <memory>
#include <string>

namespace ui {
class CContainerUI;
class CProgressUI;
} // namespace ui

// The status texts of a text-recognition task's state 0..3.
extern const char* const OcrTaskStateText[4];

class CMainTaskWindow : public ui::WindowImplBase {
public:
    // The controls of one row.
    struct TaskItem {
        int number = 0; // the running number in the controls' names
        bool formula = false;
        ui::CContainerUI* row = nullptr;
        ui::CControlUI* status = nullptr;
        ui::CControlUI* title = nullptr;
        ui::CControlUI* files = nullptr;
        ui::CProgressUI* progress = nullptr;
        ui::CControlUI* animation = nullptr;
        ui::CControlUI* detail = nullptr;
        ui::CControlUI* link = nullptr;
        ui::CControlUI* remove = nullptr;
    };

    CMainTaskWindow(std::string skinFile, ui::HWND owner, VerantoOCR::EngineFactory engines = {});
    // The runner first: it stops a recognition inside its page and is waited for.
    ~CMainTaskWindow() override;

    std::string GetWindowClassName() const override { return "UIDoublePDFDialog"; }
    std::string GetSkinFile() override { return m_strSkinFile; }
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;
    // The window never goes away on its own: a close hides it.
    ui::LRESULT OnClose(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    // Asks where to save the task's result and queues it. 1 when it was added, 0 when the user gave
    // no usable file (the window is hidden again).
    int AddOcrTask(OcrTaskInfo task);
    void AddFormulaTask(int index);
    void UpdateFormulaTaskItem(int index);

    // The row of a task of the list; null when it has none.
    const TaskItem* ItemOf(int taskIndex) const;
    COcrTaskRunner* Runner() const { return m_pRunner.get(); }
    // Cores the recogniser may use (tests keep it small).
    void SetCores(int cores);

private:
    TaskItem* CreateTaskItem(bool formula);
    std::string LabelText(const char* name) const;
    void ShowOnly(TaskItem& item, ui::CControlUI* shown);
    void ShowCancelledLook(TaskItem& item, bool hideDelete);
    void ShowRunningLook(int taskIndex);
    void OnProgressPos(ui::LPARAM l);
    void OnProgressText(ui::LPARAM l);
    void OnTaskEnd(ui::LPARAM l);
    void ShowFormulaWarning();
    void CancelCurrent();
    void CancelAll();
    void DeleteTask(ui::CControlUI* button);
    void OpenLink(ui::CControlUI* button);
    void SetCancelButtons(bool enabled);
    std::string SaveFilterOf(std::int32_t exportType) const;

    std::string m_strSkinFile;
    ui::HWND m_hOwner;
    VerantoOCR::EngineFactory m_engines;
    int m_nCores = 0;
    int m_nItemNumber = 1;
    ui::CContainerUI* m_pTaskList = nullptr;
    ui::CControlUI* m_pCancelCurrent = nullptr;
    ui::CControlUI* m_pCancelAll = nullptr;
    // Rows by task index: a link opens the file of its own task, whatever the names.
    std::map<int, std::unique_ptr<TaskItem>> m_items;
    std::unique_ptr<TaskItem> m_pPending; // built before its task has an index
    std::unique_ptr<COcrTaskRunner> m_pRunner;
};
