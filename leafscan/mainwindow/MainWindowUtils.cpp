// The main window's small operations and plain helpers: names and folders of page files, the checks
// before batch work, the list accessors, the tool bars' enabled states and the naming state of the
// next captures.
#include "mainwindow/MainWindowUtils.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/ImgSize.h"
#include "core/PageFileOps.h"
#include "core/PageNaming.h"
#include "core/PathParts.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "core/WorkFolders.h"
#include "dialogs/MsgDialog.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/BackgroundTasks.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/PageSelection.h"
#include "pagefile/FileHelpers.h"
#include "scan/PicProcessThread.h"
#include "scan/ProcessCapture.h"
#include "scan/ScanState.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/Option.h"
#include "ui/Slider.h"
#include "view/ImageControlEx.h"
#include "view/MultipleRectControl.h"
#include "view/RubberBandControl.h"

#include <QCursor>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The controls EnableEditTools switches, and the page tools among them whose selection it clears.
constexpr const char* kEditTools[] = {
    "t2_arrow", "t4_lr",     "t4_ud",        "t4_121",         "t4_screen",         "t2_rect",
    "t2_cut",   "t2_Rotate", "t2_Parameter", "t2_NoiseManual", "Toolbar_ColorMode", "ParameterReset",
    "Printer",  "QuickOcr",  "t2_Formula",   "auxProcess",     "btnBarcode"};
constexpr const char* kPageTools[] = {"t2_arrow",  "t2_rect",      "t2_cut",
                                      "t2_Rotate", "t2_Parameter", "t2_NoiseManual"};

// A null control gives null, so callers can pass the result of FindControl straight in and test
// just the returned option.
ui::COptionUI* AsOption(ui::CControlUI* c) {
    return c != nullptr ? static_cast<ui::COptionUI*>(c->GetInterface("Option")) : nullptr;
}

} // namespace

// ---- plain helpers ----

bool IsValidPicShowType(int type) {
    return type >= 0 && type <= 3;
}

int ReadPicShowType() {
    const int type = g_ConfigIni.ReadInt("SettingInfo", "MainWindowPicShowType", 2);
    // The 2 covers both cases: an entry that is not there reads as the default, and a stored value
    // outside the range, such as 7, is replaced on reading. The stored entry itself is left as it
    // is.
    return IsValidPicShowType(type) ? type : 2;
}

void WritePicShowType(int type) {
    if (IsValidPicShowType(type))
        g_ConfigIni.WriteInt("SettingInfo", "MainWindowPicShowType", type);
}

std::string GetFolderOfPath(const std::string& path) {
    const auto first = path.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = path.find_last_not_of(" \t\r\n");
    const std::string trimmed = path.substr(first, last - first + 1);
    // Both separators are searched at once, so mixed paths work. "/scan/a.jpg" gives "/scan",
    // "/scan/" also gives "/scan", and "/a.jpg" gives an empty text because its separator is at
    // position 0.
    const auto cut = trimmed.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0)
        return {};
    return trimmed.substr(0, cut);
}

void GetWorkFolderByKind(int kind, std::string& folder) {
    switch (kind) {
    case 0:
        folder = g_WorkFolders.sources;
        break;
    case 1:
        folder = g_WorkFolders.lines;
        break;
    case 2:
        folder = g_WorkFolders.base;
        break;
    case 3:
        folder = g_strScanPath;
        break;
    default:
        break;
    }
}

bool IsJpegFile(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = path.substr(dot);
    // The parameter is an unsigned char because tolower is undefined for negative values, which
    // bytes of non-ASCII names can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".jpg" || ext == ".jpeg";
}

std::string CombinePath(const std::string& folder, const std::string& name) {
    std::string base = folder;
    // Stripping every trailing separator keeps the result at one "/" before the name: "/scan//"
    // and "a.jpg" give "/scan/a.jpg". The folder "/" shrinks to an empty text and still gives
    // "/a.jpg"; so does an empty folder.
    while (!base.empty() && (base.back() == '\\' || base.back() == '/'))
        base.pop_back();
    return base + "/" + name;
}

CImgSize GetPaperSizeMM(bool standardPaper, const std::string& paperName, bool portrait) {
    if (!standardPaper)
        return {0, 0};
    struct Paper {
        const char* name;
        int width, height;
    };
    static const Paper kPapers[] = {{"A3", 297, 420}, {"A4", 210, 297}, {"A5", 148, 210},
                                    {"B3", 353, 500}, {"B4", 250, 353}, {"B5", 176, 250}};
    // Names match exactly, including case. The table holds portrait sizes: "A4" gives 210 x 297 in
    // portrait and 297 x 210 in landscape.
    for (const Paper& p : kPapers)
        if (paperName == p.name)
            return portrait ? CImgSize(p.width, p.height) : CImgSize(p.height, p.width);
    return {0, 0};
}

// ---- operations of the main window ----

void MainWindow::DisableCloseButton() {
    SetControlEnabled("closebtn", false);
}

void MainWindow::EnableCloseButton() {
    SetControlEnabled("closebtn", true);
}

void SetControlsEnabled(ui::CPaintManagerUI& pm, const std::string& name, bool enable) {
    // A skin may show one button in more than one pane (the preview and save of the correction panes):
    // every control of the name follows.
    if (ui::CControlUI* root = pm.GetRoot(); root != nullptr && !name.empty())
        root->FindControl(
            [&name, enable](ui::CControlUI* c, const void*) -> ui::CControlUI* {
                if (c->GetName() == name)
                    c->SetEnabled(enable);
                // Null means "not found yet", which keeps the search going through the rest of the
                // tree. Returning the control here would stop at the first one of the name.
                return nullptr;
            },
            nullptr, ui::UIFIND_ALL);
    pm.Invalidate();
}

void MainWindow::SetControlEnabled(const std::string& name, bool enable) {
    SetControlsEnabled(m_pm, name, enable);
}

void MainWindow::UnlockToolbar() {
    static const char* kNames[] = {
        "auxProcess",     "AddFile", "QuickOcr",  "t2_Formula",   "ProcessMode",
        "t2_arrow",       "t4_lr",   "t4_ud",     "t4_121",       "t4_screen",
        "t2_rect",        "t2_cut",  "t2_Rotate", "t2_Parameter", "Toolbar_ColorMode",
        "ParameterReset", "Printer", "btnBarcode"};
    // The menu's options are kept as a group of their own and are not in the name list, so they
    // are enabled separately.
    if (m_pScannerMenu != nullptr)
        EnableControls(*m_pScannerMenu, true);
    for (const char* name : kNames)
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetEnabled(true);
    if (ui::COptionUI* arrow = AsOption(m_pm.FindControl("t2_arrow")))
        arrow->Selected(true, false);
    // The position in this array is the show type, so the order matters. With m_nPicShowType 2 the
    // loop shows "t4_ud" and hides the other three; exactly one button is visible for a type from
    // 0 to 3.
    static const char* kDisplayButtons[] = {"t4_121", "t4_lr", "t4_ud", "t4_screen"}; // types 0, 1, 2, 3
    for (int type = 0; type < 4; ++type)
        if (ui::CControlUI* c = m_pm.FindControl(kDisplayButtons[type]))
            c->SetVisible(type == m_nPicShowType);
}

// Returns the status of CheckFileValidity unchanged, 0 meaning that the file can be used. Any
// other status is shown to the user and then logged; caller serves just to tell in the log which
// operation asked.
int MainWindow::CheckFileValidityWithWndMsg(const std::string& path, const std::string& caller) {
    const int status = CheckFileValidity(path);
    if (status == 0)
        return 0;
    const char* text = g_strLanguage == "zho"
                           ? "文件加载失败，请确认文件是否存在以及文件存储路径是否有效！"
                           : "File Loading failed, Please confirm whether the file exists and whether the "
                             "file storage path is valid!";
    ShowMsgDialog(GetHWND(), text, "", kMsgIconInfo, 0, 0);
    g_Log.WriteError("[%s--%d]Invalid File---CallInfo = %s,FileStatus = %d,filename = %s",
                     "MainWindow::CheckFileValidityWithWndMsg", __LINE__, caller.c_str(), status,
                     path.c_str());
    return status;
}

bool MainWindow::CheckBatchDeleteSelection() {
    {
        // The inner block ends the lock before the checked rows are read and before the message
        // box opens, so the page list is not held while the user reads the message. An empty list
        // is refused without a message.
        auto lock = m_pages.Hold();
        if (m_pages.Records().empty())
            return false;
    }
    std::vector<int> checked;
    if (GetCheckedIndexes(checked) > 0)
        return true;
    ShowMsgDialog(GetHWND(), TranslateText("请先在右侧列表中选取目标文件！"), "", kMsgIconInfo, 0, 0);
    return false;
}

bool MainWindow::IsPathInOcrTask(const std::string& path) const {
    // Tasks in state 0 or 1 count as holding their pages; a task in another state does not. Paths
    // are compared as plain text, so the same file written in a different way is not recognised.
    for (const OcrTaskState& task : GetOcrTaskStates())
        if ((task.state == 0 || task.state == 1) &&
            std::find(task.paths.begin(), task.paths.end(), path) != task.paths.end())
            return true;
    return false;
}

std::string MainWindow::GetNamePrefix(const std::string& path) {
    const std::string title = GetFileTitleOfPath(path);
    // Walks back over the digits at the end of the title: "image00012" gives "image", and "a1b2"
    // gives "a1b" since digits further inside stay. A title made of digits alone gives an empty
    // prefix.
    size_t end = title.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(title[end - 1])))
        --end;
    return title.substr(0, end);
}

void MainWindow::UpdateNamingState(const std::string& lastPagePath) {
    std::string prefix;
    int digits = 5;
    // An empty path takes the default branch without being split. Otherwise SplitNameSerial fills
    // prefix and digits, and a negative serial leads to the defaults as well, whatever it left in
    // those two.
    const std::int64_t serial = lastPagePath.empty() ? -1 : SplitNameSerial(lastPagePath, prefix, digits);
    if (serial >= 0) {
        g_nNameUsing = serial;
        // The next number lies two after the last page's serial, and g_count below is derived from
        // it. A last serial of 7 gives a next number of 9 and a count of 17; the defaults give 1
        // and 1.
        g_nNextFileNo = serial + 2;
        g_csNamePrefix = prefix;
        g_nNameDigits = digits;
    } else {
        // Without a usable serial every naming value is set back together, so that no prefix or
        // digit count from an earlier folder stays in use. g_bDefaultName is set in this branch
        // and left alone in the other.
        g_nNameUsing = 0;
        g_nNextFileNo = 1;
        g_bDefaultName = 1;
        g_csNamePrefix = "image";
        g_nNameDigits = 5;
    }
    // Must follow both branches, because it reads the g_nNextFileNo they have just stored. The LL
    // factor makes the multiplication 64 bits wide.
    g_count = 2LL * g_nNextFileNo.load() - 1;
}

int MainWindow::GetTreeNodeCount() const {
    return m_pListPic != nullptr ? m_pListPic->GetCount() : -1;
}

int MainWindow::GetCheckedIndexes(std::vector<int>& indexes) const {
    // Rows are appended and the return value is the size of the whole vector, so pass an empty one
    // to get the number of checked rows. While the list does not show its check mode through
    // GetVisibleFolderBtn, nothing is added, even if nodes are still checked.
    if (m_pListPic == nullptr || !m_pListPic->GetVisibleFolderBtn())
        return static_cast<int>(indexes.size());
    for (int i = 0; i < m_pListPic->GetCount(); ++i)
        if (IsTreeNodeChecked(i))
            indexes.push_back(i);
    return static_cast<int>(indexes.size());
}

void MainWindow::UpdateNamingGroupEntries(const std::vector<ImageItemInfo>& records) {
    UpdateRuleGroupEntries(m_vecNameGroups, records);
}

int MainWindow::GetCheckedPaths(std::vector<std::string>& paths) const {
    std::vector<int> indexes;
    GetCheckedIndexes(indexes);
    // Row numbers are used as positions in m_vsPathList, so both must be in the same order. A row
    // beyond the end of the path list is skipped, which means that fewer paths than checked rows
    // can come back.
    for (int i : indexes)
        if (i < static_cast<int>(m_vsPathList.size()))
            paths.push_back(m_vsPathList[static_cast<size_t>(i)]);
    return static_cast<int>(paths.size());
}

bool MainWindow::IsTreeNodeChecked(int index) const {
    // A missing list and a row without a node both count as unchecked, so GetCheckedIndexes needs
    // no check of its own for them.
    const ui::CTreeNodeUI* node = m_pListPic != nullptr ? m_pListPic->NodeOfItem(index) : nullptr;
    return node != nullptr && node->GetChecked();
}

void MainWindow::ShowListTip(bool show) {
    // The tip and the list are opposites: showing one hides the other. Each is handled separately,
    // so a missing one does not keep the other from changing.
    if (m_pScannerListTip != nullptr)
        m_pScannerListTip->SetVisible(show);
    if (m_pScannerList != nullptr)
        m_pScannerList->SetVisible(!show);
    if (ui::CControlUI* pane = m_pm.FindControl("PageRight"))
        pane->Invalidate();
}

void MainWindow::LeaveEditTool() {
    // The box tool's band, when shown, goes with its buttons and their background.
    if (m_pImageCtrl != nullptr && m_pBoxBand != nullptr && m_pBoxBand->IsVisible())
        m_pImageCtrl->CloseSelectBox();
    // The mode is reset even when there is no image control, so the window does not stay in a tool
    // that has nothing to work on.
    m_nEditMode = 0;
    if (m_pImageCtrl != nullptr) {
        m_pImageCtrl->SetMode(0);
        // The several-rectangles tool's child goes with the tool.
        if (CMultipleRectControl* rects = m_pImageCtrl->GetRectControl())
            m_pImageCtrl->Remove(rects);
    }
}

void MainWindow::ResetAdjustValues(bool contrast, bool sharpness, bool brightness) {
    // Each row points at the step member itself, so writing through the row changes the window's
    // state. The member is set to 0 even when the skin lacks the slider.
    const struct {
        bool on;
        int* value;
        const char* control;
    } rows[] = {{contrast, &m_nContrastStep, "sliderContrast"},
                {sharpness, &m_nSharpnessStep, "sliderAcutance"},
                {brightness, &m_nBrightnessStep, "sliderBright"}};
    for (const auto& row : rows) {
        if (!row.on)
            continue;
        *row.value = 0;
        if (ui::CControlUI* c = m_pm.FindControl(row.control))
            c->SetText("0");
    }
}

bool MainWindow::IsCursorOverImagePanel() const {
    if (m_pImgPanel == nullptr || GetWidget() == nullptr)
        return false;
    // The cursor position comes in screen coordinates while the panel's rectangle is relative to
    // the window, so it is converted before the comparison.
    const QPoint p = GetWidget()->mapFromGlobal(QCursor::pos());
    return m_pImgPanel->GetPos().Contains({p.x(), p.y()});
}

void MainWindow::EnableEditTools(bool enable) {
    for (const char* name : kEditTools)
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetEnabled(enable);
    // The tool tab is hidden in both directions, since enabling the tools does not choose one of
    // them.
    if (m_pToolTab != nullptr)
        m_pToolTab->SetVisible(false);
    // The state follows the tools, so that the next shown page enables them again whichever path
    // disabled them.
    g_nPageToolsState = enable ? 2 : 0;
    // Selections are cleared just when disabling; enabling leaves them as they are.
    if (!enable)
        for (const char* name : kPageTools)
            if (ui::COptionUI* option = AsOption(m_pm.FindControl(name)))
                option->Selected(false, false);
}

void MainWindow::UpdateSelectCount() {
    // The count is refreshed while the list is in its check mode. WriteSelectCount has no such
    // condition and outside that mode writes 0 as the checked part.
    if (m_pListPic != nullptr && m_pListPic->GetVisibleFolderBtn())
        WriteSelectCount();
}

void MainWindow::WriteSelectCount() {
    std::vector<int> checked;
    GetCheckedIndexes(checked);
    // All entries: the records, also those whose rows are still being added.
    const int all = m_pListPic != nullptr ? m_pListPic->GetPendingItemCount() : 0;
    // The text is checked rows over all entries, such as "3/12". The second number can be ahead of
    // the visible rows while they are being added.
    if (ui::CControlUI* label = m_pm.FindControl("SelectNum"))
        label->SetText(std::to_string(checked.size()) + "/" + std::to_string(all));
}

void MainWindow::ResetRotateControls() {
    if (m_pRotateAngleLabel != nullptr)
        m_pRotateAngleLabel->SetText("0°");
    if (m_pRotateSlider != nullptr)
        m_pRotateSlider->SetValue(0);
}

void MainWindow::SwitchListMode(int mode) {
    // Mode 1 is the video list; any other value switches back from it.
    SetVideoMode(mode == 1);
}

void MainWindow::ArmRelayoutTimer(bool) {
    SetTimer(TIMER_MAIN_RELAYOUT, 50);
}

ui::CControlUI* MainWindow::Toolbar(const std::string& name) const {
    // A lookup with find leaves the map unchanged for an unknown name, which the const method
    // requires; the caller gets null.
    auto it = m_mapToolbar.find(name);
    return it != m_mapToolbar.end() ? it->second : nullptr;
}

int MainWindow::SplitString(const std::string& text, std::vector<std::string>& out,
                            const std::string& delimiter) {
    // An empty delimiter would be found at every position without moving on, and the loop below
    // would not end. It is answered with an emptied vector and 0, whereas the normal path appends
    // to what out already holds.
    if (delimiter.empty()) {
        out.clear();
        return 0;
    }
    size_t from = 0;
    for (size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, from)) {
        out.push_back(text.substr(from, at - from));
        from = at + delimiter.size();
    }
    // The rest after the last delimiter is added even when empty: "a||b" split at "|" gives "a",
    // "" and "b", and an empty text gives one empty piece. The returned count includes entries
    // that were in out before.
    out.push_back(text.substr(from));
    return static_cast<int>(out.size());
}

std::string MainWindow::CutUtf8(const std::string& text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the other bytes mark where
        // characters begin. The cut falls before the first character too many and does not split
        // one: "éab" with a limit of 2 is cut at byte 3 and gives "éa".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == maxChars)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

bool PagePathExists(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, whereas stat would follow it and report a dangling link as
    // missing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsPathInsideFolder(const std::string& path, const std::string& folder) {
    // A path no longer than the folder cannot be inside it, so the folder itself gives false. This
    // check also keeps the index in the next statement within the path.
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    // A matching beginning is not enough: "/scan/10/a.jpg" starts with "/scan/1" but goes on with
    // "0", so it is outside. A folder that already ends in "/" has settled this in the comparison.
    return folder.back() == '/' || path[folder.size()] == '/';
}
