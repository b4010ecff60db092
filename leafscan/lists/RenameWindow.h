// The batch rename window: copies the checked pages into a folder the user picks under names built
// from a rule (prefix, digit count, start, step), or, in the scanning mode, only edits the rule the
// scanning window names new captures by. The copies never escape the chosen folder, never replace a
// source, and replace an existing file only after the user agreed and only by a whole copy.
#pragma once

#include "ui/WindowImplBase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ui {
class CProgressUI;
}

// Files the last run copied.
extern std::atomic<std::int64_t> g_nRenameCount;

// The rule as the window reads it from its edits.
struct BatchRenameRule {
    std::string prefix;
    int digits = 5;
    std::int64_t start = 1;
    std::int64_t step = 1;
};

// The number with leading zeros up to digits characters; a longer number is never cut.
std::string RenameNumberText(std::int64_t value, int digits);
// "first , second..." of the first two names; the numbers there are cut to digits characters.
std::string BuildRenameExampleText(const BatchRenameRule& rule, const std::string& firstSource);
// Normal mode: at most 40 characters, not ending in a space or a digit; and nothing that would make
// the name a path or an unusable name (the nine characters "/:*?\"<>|\\", control characters, "..").
bool IsValidRenamePrefix(const std::string& prefix);
// Scanning mode: at most 255 characters, none of the nine characters and no control character.
bool IsValidScanRenamePrefix(const std::string& prefix);

// One copy of the run: the source and the full path it gets.
using RenameCopy = std::pair<std::string, std::string>;
// The copies of the sources that exist, numbered without gaps (a step below 1 counts as 1). Empty,
// with error set, when a planned path would leave the folder or two planned names are the same.
std::vector<RenameCopy> PlanRenameCopies(const std::vector<std::string>& sources, const std::string& folder,
                                         const BatchRenameRule& rule, std::string* error = nullptr);
// The planned paths that name a file of the folder already (exact names).
std::vector<std::string> FindRenameConflicts(const std::vector<RenameCopy>& copies);
// Copies one file into place without replacing a file unless replace (and never a source): to a free
// name as an unnamed file of the target's folder linked in when whole, over an agreed one through a
// fresh temporary name renamed over it. False, errno set, with nothing left behind.
bool CopyIntoPlace(const std::string& source, const std::string& target, bool replace,
                   const std::vector<std::string>& sources);

class CRenameWindow : public ui::WindowImplBase {
public:
    // sources: the checked pages of the owner, in list order.
    CRenameWindow(std::string skinFile, ui::HWND owner, std::vector<std::string> sources);
    ~CRenameWindow() override;

    void SetScanMode(int scanMode) { m_nScanMode = scanMode; }

    std::string GetSkinFile() override { return m_strSkinFile; }
    std::string GetWindowClassName() const override { return "UIRenameDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override;

    // The rule of the edits, with the corrections written back to them.
    BatchRenameRule ReadRule();
    // The copy each file of the run goes through; tests inject a failure here. Empty: CopyIntoPlace.
    using CopyFunction =
        std::function<bool(const std::string& source, const std::string& target, bool replace)>;
    static CopyFunction& CopyHook();
    // Test seam: called once the window has built its controls (after "windowinit").
    static std::function<void(CRenameWindow&)>& ShownHook();

    bool IsRunning() const { return m_worker.joinable(); }
    int CopiesDone() const { return m_nDone.load(); }
    const std::string& TargetFolder() const { return m_strTargetFolder; }

    static constexpr ui::UINT kProgressTimer = 1123;

private:
    void OnWindowInit();
    void UpdateExample();
    void OnConfirm();
    void OnConfirmScanMode();
    void StartCopies(std::vector<RenameCopy> copies, bool replace);
    void OnProgressTimer();

    std::string m_strSkinFile;
    ui::HWND m_hOwner = nullptr;
    std::vector<std::string> m_vecSources;
    std::string m_strTargetFolder;
    int m_nScanMode = 0;
    ui::CProgressUI* m_pProgress = nullptr;
    ui::CControlUI* m_pExample = nullptr;
    int m_nTotal = 0;
    std::atomic<int> m_nDone{0};
    std::atomic<int> m_nFailed{0};
    std::atomic<bool> m_bFinished{false};
    // Last: stopped and joined before the rest goes.
    std::jthread m_worker;
};
