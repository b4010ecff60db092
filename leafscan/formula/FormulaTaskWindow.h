// The formula task window: adds the new formula task to the shared task list, lists every formula
// task with its state and progress (the worker reports by WM_TASK_ITEM_PROGRESS), cancels one or all,
// opens a finished document, and hands itself to the main window's task button.
#pragma once

#include "core/OcrTaskInfo.h"
#include "ui/WindowImplBase.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class CFormulaTaskWindow : public ui::WindowImplBase {
public:
    CFormulaTaskWindow(const std::string& imagePath, const std::string& documentPath,
                       const std::vector<OcrRect>& rectangles, ui::HWND mainWindow = nullptr);

    std::string GetWindowClassName() const override { return "CFormulaTaskWindow"; }
    std::string GetSkinFile() override { return "FormulaTaskDialog.xml"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    // Appends a waiting formula task and tells the main window (WM_TASK_ITEM_UPDATE); the task's index.
    int AddTask(const std::string& imagePath, const std::string& documentPath,
                const std::vector<OcrRect>& rectangles);
    int AddedTask() const { return m_nAddedTask; }

    struct __task {
        ui::CControlUI* labTaskName = nullptr;
        ui::CControlUI* labProcessStatus = nullptr;
        ui::CControlUI* labTaskProgram = nullptr;
        ui::CControlUI* btnFileLine = nullptr;
        ui::CControlUI* btnCancel = nullptr;
        ui::CControlUI* item = nullptr;
    };
    const std::map<int, __task>& Items() const { return m_mapTasks; }

    // Opens a document with the desktop; tests put their own.
    static std::function<bool(const std::string&)>& OpenHook();

private:
    void OnWindowInit();
    void CreateTaskItem(int index);
    void OnTaskProgress(int index, int code);
    void UpdateCancelAllButton();
    void ShowWarning();
    std::string Word(const char* label);
    std::string ProgressText(const OcrTaskInfo& task);
    int TaskOf(ui::CControlUI* control) const;

    ui::HWND m_hMain = nullptr;
    int m_nAddedTask = -1;
    ui::CControlUI* m_pList = nullptr;
    ui::CControlUI* m_pCancelAll = nullptr;
    std::map<int, __task> m_mapTasks;
};
