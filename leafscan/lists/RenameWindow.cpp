// The batch rename window and its rules.
#include "lists/RenameWindow.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/KeyboardHookPause.h"
#include "core/PageNaming.h"
#include "core/PathParts.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "lists/FilePickers.h"
#include "pagefile/FileHelpers.h"
#include "platform/sys/AtomicFile.h"
#include "ui/Progress.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Counts the successful copies of the latest run. The worker raises it while the window reads it,
// hence atomic. StartCopies sets it to zero, and RegisterRenameTool reads it after the window has
// closed. There is one for the whole program, so two runs at once would mix their counts.
std::atomic<std::int64_t> g_nRenameCount{0};

namespace {

constexpr const char* kWhere = "CRenameWindow::BatchRenameThread";
constexpr const char* kForbidden = "/:*?\"<>|\\";

// Characters, not bytes: a UTF-8 text counts its lead bytes.
size_t CharacterCount(const std::string& text) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted: "页1" is four bytes, E9 A1 B5
    // 31, and counts as 2.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// True for control characters and for those that can't stand in a file name on common systems. The
// bytes of non-ASCII UTF-8 characters are all 0x80 or above and match nothing here.
bool HasForbiddenOrControl(const std::string& text) {
    // The test for control characters must come first: strchr also finds the terminating zero, so
    // a zero byte would otherwise match by accident.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F || std::strchr(kForbidden, static_cast<char>(c)) != nullptr)
            return true;
    return false;
}

// Returns the text from the last dot of the file name, dot included: "scan.tar.gz" gives ".gz". A
// name without a dot gives nothing, and ".hidden" counts as all extension, unlike in
// std::filesystem.
std::string ExtensionOf(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Links are followed, so a link to a regular file passes; folders, devices and missing paths do
// not.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the leading number and ignores what follows it: "12abc" gives 12. Text that is empty, has
// no number or is out of range gives 0, so callers need not catch anything.
std::int64_t ParseNumber(const std::string& text) {
    try {
        return text.empty() ? 0 : std::stoll(text);
    } catch (...) {
        return 0;
    }
}

} // namespace

// Pads with zeros on the left but never shortens: with 3 digits, 7 gives "007" and 1234 stays
// "1234".
std::string RenameNumberText(std::int64_t value, int digits) {
    std::string text = std::to_string(value);
    // The length is compared as a signed number, so a digit count of zero or less just means no
    // padding instead of wrapping to a huge width.
    if (static_cast<int>(text.size()) < digits)
        text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    return text;
}

// Shows the first two names of the series. Prefix "p", 3 digits, start 99 and step 1 give
// "p099.jpg , p100.jpg...". The extension is the first source's, or .jpg when there is no source.
std::string BuildRenameExampleText(const BatchRenameRule& rule, const std::string& firstSource) {
    const std::string extension = firstSource.empty() ? ".jpg" : ExtensionOf(firstSource);
    const std::int64_t step = rule.step < 1 ? 1 : rule.step;
    auto name = [&](std::int64_t number) {
        std::string text = RenameNumberText(number, rule.digits);
        // The label shows exactly the digit count; the copy never cuts a number.
        text =
            text.substr(text.size() - std::min(text.size(), static_cast<size_t>(std::max(rule.digits, 0))));
        return rule.prefix + text + extension;
    };
    return name(rule.start) + " , " + name(rule.start + step) + "...";
}

// The rule for batch copies. An empty prefix is allowed; the name is then just the number and the
// extension.
bool IsValidRenamePrefix(const std::string& prefix) {
    if (CharacterCount(prefix) > 40 || HasForbiddenOrControl(prefix))
        return false;
    // With slashes already refused, this also rules out the dot names that stand for folders.
    if (prefix == "." || prefix.find("..") != std::string::npos)
        return false;
    if (prefix.empty())
        return true;
    const char last = prefix.back();
    // A digit at the end would run into the number: "a1" with 001 reads as a1001.
    return last != ' ' && (last < '0' || last > '9');
}

// The scan rule is looser than the batch one: up to 255 characters, and a digit or a space at the
// end is accepted.
bool IsValidScanRenamePrefix(const std::string& prefix) {
    return CharacterCount(prefix) <= 255 && !HasForbiddenOrControl(prefix);
}

// Pairs each source with its new path and touches no file. On refusal the result is empty and
// error is filled; an empty result without an error means that no source was usable. The error
// text is not cleared on success, so callers must pass an empty string.
std::vector<RenameCopy> PlanRenameCopies(const std::vector<std::string>& sources, const std::string& folder,
                                         const BatchRenameRule& rule, std::string* error) {
    std::vector<RenameCopy> copies;
    const std::int64_t step = rule.step < 1 ? 1 : rule.step;
    const fs::path target = fs::path(folder).lexically_normal();
    std::set<std::string> names;
    std::int64_t number = rule.start;
    for (const std::string& source : sources) {
        // A missing source is skipped and uses up no number. With start 1, step 2 and 3 digits,
        // three sources of which the second is gone get 001 and 003.
        if (!IsRegularFile(source)) {
            g_Log.WriteInfo("[%s--%d]File [%s] is invalid path", kWhere, __LINE__, source.c_str());
            continue;
        }
        const std::string name = rule.prefix + RenameNumberText(number, rule.digits) + ExtensionOf(source);
        // Normalizing resolves any ".." in the name, so a name that leads elsewhere shows up in
        // the parent: "/out" with "../x1.jpg" becomes "/x1.jpg", whose parent is "/" and not
        // "/out".
        const fs::path planned = (target / name).lexically_normal();
        if (planned.parent_path() != target || planned.filename() != name) {
            if (error != nullptr)
                *error = "the name " + name + " leaves the folder";
            return {};
        }
        // One clash refuses the whole plan, so no batch starts that would write two sources to one
        // name.
        if (!names.insert(name).second) {
            if (error != nullptr)
                *error = "two files would be named " + name;
            return {};
        }
        copies.emplace_back(source, planned.string());
        number += step;
    }
    return copies;
}

// Looks at the name itself without following links, so a dangling link counts as taken too.
std::vector<std::string> FindRenameConflicts(const std::vector<RenameCopy>& copies) {
    std::vector<std::string> conflicts;
    for (const auto& [source, target] : copies) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0)
            conflicts.push_back(target);
    }
    return conflicts;
}

bool CopyIntoPlace(const std::string& source, const std::string& target, bool replace,
                   const std::vector<std::string>& sources) {
    // Only a name that exists can be a source: the sources are looked at only then.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0)
        for (const std::string& s : sources) {
            struct stat st {};
            if (::stat(s.c_str(), &st) == 0 && st.st_dev == existing.st_dev && st.st_ino == existing.st_ino) {
                errno = EEXIST;
                return false;
            }
        }
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const std::string folder = fs::path(target).parent_path().string();
    // A free name: the copy is made as an unnamed file of the folder and linked in under the name once
    // whole (no temporary name, nothing left behind by a crash; a name taken meanwhile is not
    // replaced). Where the file system has no unnamed files, the temporary name below.
    if (!replace) {
        const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (unnamed >= 0) {
            bool ok = CopyFileContents(in, unnamed);
            int e = errno;
            ::close(in);
            if (ok) {
                const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
                ok = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
                e = errno;
            }
            if (::close(unnamed) != 0 && ok) {
                // The data may not all be there: the name goes again.
                e = errno;
                ::unlink(target.c_str());
                ok = false;
            }
            errno = e;
            return ok;
        }
    }
    std::string temporary;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        temporary = folder + "/." + GetFileTitleOfPath(target) + "." + std::to_string(::getpid()) + "-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".part";
        out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        const int e = errno;
        ::close(in);
        errno = e;
        return false;
    }
    bool ok = CopyFileContents(in, out);
    int e = errno;
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok) {
        // A free name is taken without replacing; an existing file only after the user agreed.
        ok = replace ? ::rename(temporary.c_str(), target.c_str()) == 0
                     : leafscan::sys::RenameNoReplace(temporary, target);
        e = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = e;
    }
    return ok;
}

// ---- the window ----

CRenameWindow::CRenameWindow(std::string skinFile, ui::HWND owner, std::vector<std::string> sources)
    : m_strSkinFile(std::move(skinFile)), m_hOwner(owner), m_vecSources(std::move(sources)) {}

// The worker uses this object through its captured pointer, so it has to end before the members
// are destroyed. The stop request takes effect between files; a copy in progress is finished
// first.
CRenameWindow::~CRenameWindow() {
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

// Empty unless set; when set, the worker calls it in place of CopyIntoPlace. The worker reads it
// through a reference, so it must not be changed during a run.
CRenameWindow::CopyFunction& CRenameWindow::CopyHook() {
    static CopyFunction hook;
    return hook;
}

// Called with the window at the end of OnWindowInit, when the controls are filled and the example
// is shown.
std::function<void(CRenameWindow&)>& CRenameWindow::ShownHook() {
    static std::function<void(CRenameWindow&)> hook;
    return hook;
}

// Reads the edits and returns a rule that is always in range. A value out of range is replaced
// both in the rule and in its edit, so the user sees what will be used. The replacement passes the
// same tests, so reading again changes nothing.
BatchRenameRule CRenameWindow::ReadRule() {
    BatchRenameRule rule;
    ui::CControlUI* name = m_pm.FindControl("Rename_Name");
    ui::CControlUI* digits = m_pm.FindControl("Rename_Digit");
    ui::CControlUI* start = m_pm.FindControl("Rename_Start");
    ui::CControlUI* step = m_pm.FindControl("Rename_Step");
    rule.prefix = name != nullptr ? name->GetText() : std::string();
    const std::string digitText = digits != nullptr ? digits->GetText() : std::string();
    rule.digits = static_cast<int>(ParseNumber(digitText));
    // From 0 to 15 digits are accepted; an empty edit or a number outside that becomes 5.
    if (digitText.empty() || rule.digits < 0 || rule.digits > 15) {
        rule.digits = 5;
        if (digits != nullptr)
            digits->SetText("5");
    }
    const std::string startText = start != nullptr ? start->GetText() : std::string();
    rule.start = ParseNumber(startText);
    // Eight characters at most keep the start at 99999999 or below, far from overflowing when
    // steps are added.
    if (startText.empty() || startText.size() > 8 || rule.start < 0) {
        rule.start = 1;
        if (start != nullptr)
            start->SetText("1");
    }
    const std::string stepText = step != nullptr ? step->GetText() : std::string("1");
    rule.step = ParseNumber(stepText);
    // The second test catches text that reads as 1 but is written otherwise, such as "01" or "1x",
    // and tidies the edit. In scan mode the step edit is hidden and is left as it is.
    if (rule.step < 1 || (rule.step == 1 && stepText != "1")) {
        // Below 1 every copy would get one name: it counts as 1, in the edit too.
        rule.step = 1;
        if (step != nullptr && m_nScanMode == 0)
            step->SetText("1");
    }
    return rule;
}

// A joinable worker means that a run is going on. During it, confirming is ignored and the close
// button only asks the worker to stop.
void CRenameWindow::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        OnWindowInit();
    } else if (msg.sType == ui::DUI_MSGTYPE_TEXTCHANGED) {
        UpdateExample();
    } else if (msg.sType == ui::DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        const std::string& name = msg.pSender->GetName();
        if (name == "closebtn") {
            // A running copy finishes its file and stops; the timer closes the window then.
            if (m_worker.joinable())
                m_worker.request_stop();
            else
                Close(2);
        } else if (name == "RenameCheckButton" && !m_worker.joinable()) {
            if (m_nScanMode != 0)
                OnConfirmScanMode();
            else
                OnConfirm();
        } else if (name == "Rename_UseTimestamp") {
            UpdateExample();
        }
    }
}

// The timer is how the worker's progress reaches the window: the worker changes counters, and the
// tick reads them on the window's thread.
ui::LRESULT CRenameWindow::HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    if (msg == ui::WM_TIMER && w == kProgressTimer) {
        OnProgressTimer();
        return 0;
    }
    return ui::WindowImplBase::HandleMessage(msg, w, l);
}

void CRenameWindow::OnWindowInit() {
    // The progress bar and the example label.
    m_pProgress = dynamic_cast<ui::CProgressUI*>(m_pm.FindControl("Rename_ProgressCtrl"));
    m_pExample = m_pm.FindControl("Rename_pic_lable");
    if (m_pProgress == nullptr || m_pExample == nullptr)
        g_Log.WriteError("[%s--%d]The skin %s lacks Rename_ProgressCtrl or Rename_pic_lable",
                         "CRenameWindow::OnWindowInit", __LINE__, m_strSkinFile.c_str());
    // Names never carry a time stamp.
    for (const char* name : {"Rename_Timestamp_Spacer", "Rename_Timestamp_Line", "Rename_UseTimestamp"})
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetVisible(false);
    // In a scanning mode the rule is the scan's naming: no step, the stored prefix, digits and start.
    if (m_nScanMode != 0) {
        for (const char* name : {"lab_Rename_step", "Rename_Step_Label_Line", "Rename_Step_Spacer",
                                 "Rename_Step", "Rename_Step_Edit_Line"})
            if (ui::CControlUI* c = m_pm.FindControl(name))
                c->SetVisible(false);
        std::int64_t start = 1;
        const RenameRule rule = ReadScanRenameRule(&start);
        if (ui::CControlUI* c = m_pm.FindControl("Rename_Name"))
            c->SetText(rule.szPrefix);
        if (ui::CControlUI* c = m_pm.FindControl("Rename_Digit"))
            c->SetText(std::to_string(rule.nDigits));
        if (ui::CControlUI* c = m_pm.FindControl("Rename_Start"))
            c->SetText(std::to_string(start));
    }
    if (m_pProgress != nullptr)
        m_pProgress->SetVisible(false);
    // No target folder yet; the example shows the rule.
    m_strTargetFolder.clear();
    UpdateExample();
    if (auto& hook = ShownHook())
        hook(*this);
}

void CRenameWindow::UpdateExample() {
    if (m_pExample == nullptr)
        return;
    const BatchRenameRule rule = ReadRule();
    m_pExample->SetText(
        BuildRenameExampleText(rule, m_vecSources.empty() ? std::string() : m_vecSources.front()));
}

void CRenameWindow::OnConfirmScanMode() {
    ui::CControlUI* name = m_pm.FindControl("Rename_Name");
    const std::string prefix = name != nullptr ? name->GetText() : std::string();
    if (!IsValidScanRenamePrefix(prefix))
        return;
    const BatchRenameRule read = ReadRule();
    RenameRule rule;
    rule.szPrefix = prefix;
    rule.nDigits = static_cast<std::uint16_t>(read.digits);
    rule.bNumbering = 1;
    rule.bTimestamp = 0;
    ui::CControlUI* start = m_pm.FindControl("Rename_Start");
    const std::int64_t typed = start != nullptr ? ParseNumber(start->GetText()) : read.start;
    WriteScanRenameRule(rule, static_cast<int>(std::clamp<std::int64_t>(typed, 0, 99999999)));
    Close(1);
}

void CRenameWindow::OnConfirm() {
    // The prefix must be a valid one.
    const BatchRenameRule rule = ReadRule();
    if (!IsValidRenamePrefix(rule.prefix)) {
        ShowMsgDialog(GetHWND(), TranslateText("前缀最长40个字符，可以为空，不能以数字或空格结尾！"), "",
                      kMsgIconInfo, 0, 0);
        if (ui::CControlUI* name = m_pm.FindControl("Rename_Name"))
            name->SetFocus();
        return;
    }
    // The target folder, chosen while the keyboard hook is off.
    std::string folder;
    int chosen = 0;
    {
        const KeyboardHookPause pause(m_hOwner);
        chosen = BrowseForFolder(folder, GetHWND(), 1);
    }
    if (chosen != 1) {
        Close(2);
        return;
    }
    m_strTargetFolder = folder;
    // The copies may not go to the pages' own folder.
    if (!m_vecSources.empty()) {
        std::error_code ec;
        if (fs::equivalent(folder, fs::path(m_vecSources.front()).parent_path(), ec)) {
            ShowMsgDialog(GetHWND(), TranslateText("存储位置不允许与当前文件相同！"), "", kMsgIconQuestion, 1,
                          0);
            return;
        }
    }
    // The planned copies; files of the same names in the target are replaced only when the user agrees.
    std::string error;
    std::vector<RenameCopy> copies = PlanRenameCopies(m_vecSources, folder, rule, &error);
    if (!error.empty()) {
        g_Log.WriteError("[%s--%d]No copy planned: %s", "CRenameWindow::OnConfirm", __LINE__, error.c_str());
        ShowMsgDialog(GetHWND(), TranslateText("前缀最长40个字符，可以为空，不能以数字或空格结尾！"), "",
                      kMsgIconInfo, 0, 0);
        return;
    }
    const std::vector<std::string> conflicts = FindRenameConflicts(copies);
    if (!conflicts.empty() && ShowMsgDialog(GetHWND(), TranslateText("该文件夹下存在同名文件，是否覆盖？"),
                                            "", kMsgIconQuestion, 1, 0) != kMsgResultOk)
        return;
    StartCopies(std::move(copies), !conflicts.empty());
}

// Prepares the counters and the progress bar, then starts the timer and the worker. The counters
// must be reset before the worker starts, or its first results would be wiped out.
void CRenameWindow::StartCopies(std::vector<RenameCopy> copies, bool replace) {
    if (ui::CControlUI* ok = m_pm.FindControl("RenameCheckButton"))
        ok->SetEnabled(false);
    // The total is the number of sources and not of planned copies, so that skipped files show up
    // as missing at the end.
    m_nTotal = static_cast<int>(m_vecSources.size());
    m_nDone = 0;
    m_nFailed = 0;
    m_bFinished = false;
    g_nRenameCount = 0;
    if (m_pProgress != nullptr) {
        m_pProgress->SetVisible(true);
        m_pProgress->SetMinValue(0);
        m_pProgress->SetMaxValue(std::max(m_nTotal, 1));
        m_pProgress->SetValue(0);
    }
    SetTimer(kProgressTimer, 500);
    // The worker sees only what it was given: no control, no edit.
    m_nDone = m_nTotal - static_cast<int>(copies.size()); // the missing files are done with
    m_worker = std::jthread(
        [this, copies = std::move(copies), replace, sources = m_vecSources](std::stop_token stop) {
            const CopyFunction& hook = CopyHook();
            for (const auto& [source, target] : copies) {
                // Stopping leaves the remaining files uncopied. They count neither as done nor as
                // failed, but the total still includes them.
                if (stop.stop_requested())
                    break;
                const bool copied =
                    hook ? hook(source, target, replace) : CopyIntoPlace(source, target, replace, sources);
                if (copied) {
                    ++g_nRenameCount;
                } else {
                    g_Log.WriteError("[%s--%d]Copy of %s to %s failed, errno = %d", kWhere, __LINE__,
                                     source.c_str(), target.c_str(), errno);
                    // One failed copy does not end the run; the next file is tried.
                    ++m_nFailed;
                }
                ++m_nDone;
            }
            // Set last, after all counters, so a tick that sees it also sees their final values.
            m_bFinished = true;
        });
}

void CRenameWindow::OnProgressTimer() {
    if (m_pProgress != nullptr)
        m_pProgress->SetValue(m_nDone.load());
    if (!m_bFinished.load())
        return;
    KillTimer(kProgressTimer);
    m_worker.join();
    // Fewer copies than checked pages is told, never shown as success.
    const int copied = static_cast<int>(g_nRenameCount.load());
    if (copied < m_nTotal) {
        g_Log.WriteInfo("[%s--%d]%d of %d copied, %d failed", "CRenameWindow::OnProgressTimer", __LINE__,
                        copied, m_nTotal, m_nFailed.load());
        char text[256];
        std::snprintf(text, sizeof text, "%d/%d", copied, m_nTotal);
        ShowMsgDialog(GetHWND(), TranslateText("部分文件未能复制，已复制：") + text, "", kMsgIconInfo, 0, 0);
    }
    Close(1);
}
