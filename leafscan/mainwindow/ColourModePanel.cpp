// The colour-mode pane: its options, the shown page's mode and intensity on them, and the conversion
// of the shown page: the option's task behind the save wait dialog, the workers on the dialog's
// thread, and the outcome installed on the window's own thread.
#include "mainwindow/ColourModePanel.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/PageRecord.h"
#include "core/Translation.h"
#include "lists/DlgAuxProcess.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/ColorConvertPage.h"
#include "mainwindow/MainWindowUtils.h"
#include "scan/PageOperations.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"
#include "view/ImageControlEx.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr const char* kWhere = "ColourModePanel";

// The cast relies on GetInterface answering "Option" with a COptionUI pointer. Null in gives null
// out, so callers can pass a failed FindControl result straight through and test only the result.
ui::COptionUI* AsOption(ui::CControlUI* c) {
    return c != nullptr ? static_cast<ui::COptionUI*>(c->GetInterface("Option")) : nullptr;
}

ui::COptionUI* OptionNamed(ui::CPaintManagerUI& pm, const char* name) {
    return AsOption(pm.FindControl(name));
}

bool Contains(const std::vector<ui::CControlUI*>& controls, const ui::CControlUI* c) {
    return std::find(controls.begin(), controls.end(), c) != controls.end();
}

} // namespace

// Only stores references and looks nothing up. Until FindControls has run, the option groups and
// the mode map are empty, so a click posts nothing and the tool bar update finds no option to
// select.
ColourModePanel::ColourModePanel(IColourModeHost& host, PageList& pages, ui::CWindowWnd& window,
                                 ui::CPaintManagerUI& controls)
    : m_host(host), m_pages(pages), m_window(window), m_pm(controls) {}

void ColourModePanel::FindControls() {
    CopyOptionGroup(m_vecColorModeOptions, m_pm.GetOptionGroup("grpColorModule"));
    CopyOptionGroup(m_vecBWIntensity, m_pm.GetOptionGroup("BWIntensity"));
    CopyOptionGroup(m_vecSealIntensity, m_pm.GetOptionGroup("SealIntensity"));
    CopyOptionGroup(m_vecShadingIntensity, m_pm.GetOptionGroup("ShadingIntensity"));
    CopyOptionGroup(m_vecBWLink, m_pm.GetOptionGroup("BW_Link"));
    CopyOptionGroup(m_vecSealLink, m_pm.GetOptionGroup("Seal_Link"));
    CopyOptionGroup(m_vecShadingLink, m_pm.GetOptionGroup("Shading_Link"));
    // The keys are the mode numbers UpdateColorModeToolbar looks up, and together they cover 0 to
    // 8. A name FindControl does not find can leave a null entry, so whoever walks the map has to
    // test the pointer.
    for (const auto& [mode, name] : std::initializer_list<std::pair<int, const char*>>{{7, "pic_auto"},
                                                                                       {1, "pic_color"},
                                                                                       {2, "pic_shading"},
                                                                                       {3, "pic_seal"},
                                                                                       {4, "pic_gray"},
                                                                                       {5, "pic_throld"},
                                                                                       {6, "pic_ancient"},
                                                                                       {8, "pic_picture"},
                                                                                       {0, "pic_unchanged"}})
        m_mapColorModeOptions[mode] = m_pm.FindControl(name);
}

ui::CControlUI* ColourModePanel::SelectedModeOption() const {
    for (ui::CControlUI* option : m_vecColorModeOptions)
        if (ui::COptionUI* o = AsOption(option); o != nullptr && o->IsSelected())
            return option;
    return nullptr;
}

// Converts nothing itself: it queues the option's name, and the conversion starts when the window
// handles the message. The sender must not be null. A control in none of the mode or intensity
// groups posts nothing.
void ColourModePanel::OnOptionClick(ui::CControlUI* sender) {
    // The message carries its own copy of the name, so a later click never changes what an earlier
    // message says.
    const std::string& name = sender->GetName();
    auto post = [this](const std::string& option) {
        m_strPostedColorMode = option;
        ui::PostMessage(m_window.GetHWND(), WM_MAIN_COLOR_MODE_CHANGED, 0,
                        std::make_unique<std::string>(option));
    };
    for (ui::CControlUI* option : m_vecColorModeOptions)
        if (option != nullptr && option->GetName() == name)
            post(name);
    // Intensity options are matched by control identity, while the mode options above are matched
    // by name.
    for (const auto* group : {&m_vecBWIntensity, &m_vecShadingIntensity, &m_vecSealIntensity})
        if (Contains(*group, sender))
            post(name);
}

// The mode comes from the caller, but the intensity, capture mode and scan style come from the
// selected record. With no valid selection the default-made record stands in for it. The record is
// copied under the hold so that the controls are changed after the hold has ended.
void ColourModePanel::UpdateColorModeToolbar(int mode) {
    ImageItemInfo page;
    {
        auto lock = m_pages.Hold();
        const int selected = m_pages.Selection();
        if (selected >= 0 && selected < static_cast<int>(m_pages.Records().size()))
            page = m_pages.Records()[static_cast<size_t>(selected)];
    }
    // Every intensity level unselected and disabled.
    for (const auto* group : {&m_vecBWIntensity, &m_vecSealIntensity, &m_vecShadingIntensity})
        for (ui::CControlUI* c : *group)
            if (ui::COptionUI* option = AsOption(c))
                option->Selected(false, false);
    // Everything is disabled first, links included, so that a level group left enabled by the
    // previous page cannot stay so. Only the group belonging to the mode is enabled again further
    // down.
    for (const auto* group : {&m_vecBWIntensity, &m_vecSealIntensity, &m_vecShadingIntensity, &m_vecBWLink,
                              &m_vecSealLink, &m_vecShadingLink})
        for (ui::CControlUI* c : *group)
            if (c != nullptr)
                c->SetEnabled(false);
    // The picture mode's option only for pages captured in picture mode.
    const bool pictureMode = page.nCaptureColorMode == 8;
    for (const char* name : {"PictureModePadding", "pic_picture"})
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetVisible(pictureMode);
    // Pages of a fixed scan style keep their colour mode.
    const bool fixed = page.nScanStyle == 4;
    SetControlsEnabled(m_pm, "Toolbar_ColorMode", !fixed);
    for (const auto& [option_mode, c] : m_mapColorModeOptions)
        if (c != nullptr)
            c->SetEnabled(!fixed);
    // The page's colour mode selected (unknown modes as colour).
    const int shown = mode >= 0 && mode <= 8 ? mode : 1;
    // Uses the corrected mode: -1 or 9 selects the option of mode 1. The intensity choice below
    // tests the uncorrected mode, so such a page gets no level group.
    auto it = m_mapColorModeOptions.find(shown);
    if (it != m_mapColorModeOptions.end())
        if (ui::COptionUI* option = AsOption(it->second))
            option->Selected(true, false);
    // The intensity levels of the modes that have them.
    const char* prefix = nullptr;
    const std::vector<ui::CControlUI*>* levels = nullptr;
    const std::vector<ui::CControlUI*>* links = nullptr;
    if (mode == 2) {
        prefix = "ShadingIntensity";
        levels = &m_vecShadingIntensity;
        links = &m_vecShadingLink;
    } else if (mode == 3) {
        prefix = "SealIntensity";
        levels = &m_vecSealIntensity;
        links = &m_vecSealLink;
    } else if (mode == 5) {
        prefix = "BWIntensity";
        levels = &m_vecBWIntensity;
        links = &m_vecBWLink;
    }
    // The prefix and both group pointers are set together, so passing this test also means levels
    // and links can be dereferenced.
    if (prefix == nullptr)
        return;
    for (const auto* group : {levels, links})
        for (ui::CControlUI* c : *group)
            if (c != nullptr)
                c->SetEnabled(true);
    // A recorded level outside 1 to 5 shows as 3: in mode 5 a record with 0 selects
    // "BWIntensity3", one with 4 selects "BWIntensity4".
    const int level = page.nColorIntensity >= 1 && page.nColorIntensity <= 5 ? page.nColorIntensity : 3;
    if (ui::COptionUI* option = AsOption(m_pm.FindControl(prefix + std::to_string(level))))
        option->Selected(true, false);
}

// Runs one conversion from start to end on the window's thread: fill the job, show the modal
// dialog whose thread runs the worker, install the outcome, lay the window out again. An unknown
// option or a page index out of range returns before the dialog, and then the relayout is skipped
// too.
void ColourModePanel::ApplyColorMode(const std::string& optionName) {
    int intensity = 0;
    const std::uint32_t task = ColorModeTaskOfOption(optionName, &intensity);
    if (task == 0) {
        // A dialog without a step would wait for ever: nothing to convert.
        g_Log.WriteInfo("[%s--%d]No colour task for %s", kWhere, __LINE__, optionName.c_str());
        return;
    }
    g_Log.WriteInfo("[%s--%d]Colour mode option %s: task %u", kWhere, __LINE__, optionName.c_str(), task);
    // Only an intensity option changes the remembered level; a mode option leaves the value of the
    // last intensity click in place.
    if (task == 9)
        m_nColorIntensity = intensity;
    {
        // What lives in controls is read here, on this thread; the worker sees only the copy.
        std::lock_guard lock(m_colorLock);
        m_colorJob = {};
        CMyDuiListviewUI* list = m_host.ColourPageList();
        ImageControlEx* view = m_host.ColourPageView();
        // An intensity change works on the page the window already holds, a mode change on the
        // list's current row. Without a list the index is -1, which the range check below turns
        // away.
        m_colorJob.index =
            task == 9 ? m_host.ColourPageIndex() : (list != nullptr ? list->GetCurrentIndex() : -1);
        m_colorJob.target = view != nullptr ? view->GetImageFile() : std::string();
        m_colorJob.currentMode = m_nColorMode;
        m_colorJob.intensity = m_nColorIntensity;
        m_colorJob.minSide = view != nullptr ? view->DisplayLevelMinSide() : 2048;
        // Drops any outcome left from an earlier run, so the install after the dialog can only
        // meet one made for this job.
        m_colorOutcome.reset();
    }
    const int index = m_colorJob.index;
    m_host.SetColourPageIndex(index);
    {
        // The hold must end before the dialog opens: the worker takes it on the dialog's thread
        // while this thread waits in ShowModal.
        auto lock = m_pages.Hold();
        if (index < 0 || index >= static_cast<int>(m_pages.Records().size()))
            return; // no page to convert
    }
    {
        auto dialog =
            std::make_unique<CDlgAuxProcessSave>("DlgChangeOneModal.xml", &m_host.ColourDialogOwner());
        dialog->SetTaskType(task);
        // Created without the visible style, so the dialog is centred before ShowModal puts it on
        // screen.
        if (dialog->Create(m_window.GetHWND(), TranslateText("保存辅助处理结果"),
                           ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) != nullptr) {
            dialog->CenterWindow();
            dialog->ShowModal();
        } else {
            g_Log.WriteError("[%s--%d]The wait dialog could not be made: %s", kWhere, __LINE__,
                             dialog->GetSkinError().c_str());
        }
    }
    // An outcome that came after the dialog's loop had ended is still installed.
    OnColorConvertOutcome();
    m_host.RelayoutAfterColourMode();
}

// An intensity click keeps the mode and changes the level: with mode 5 shown, "BWIntensity4"
// converts in mode 5 at level 4. The lock is released before the call below, which takes the same
// non-recursive mutex.
void ColourModePanel::RunIntensityWorker() {
    int mode = -1;
    {
        std::lock_guard lock(m_colorLock);
        mode = m_colorJob.currentMode;
    }
    RunColorConvertWorker(mode, true);
}

// Works from copies of the job and the record, so no lock is held during the slow file work. Each
// early return leaves no outcome: the dialog's end then finds nothing to install, and the view and
// record stay unchanged.
void ColourModePanel::RunColorConvertWorker(int mode, bool intensity) {
    ColorConvertJob job;
    {
        std::lock_guard lock(m_colorLock);
        job = m_colorJob;
    }
    const ColorConvertRow* row = ColorConvertRowOfMode(mode);
    if (row == nullptr)
        return;
    if (intensity && (!row->leveled || job.intensity < 1 || job.intensity > 5))
        return;
    ImageItemInfo page;
    {
        auto lock = m_pages.Hold();
        if (job.index < 0 || job.index >= static_cast<int>(m_pages.Records().size()))
            return;
        page = m_pages.Records()[static_cast<size_t>(job.index)];
    }
    // The skip test is for mode changes only. A new intensity has the same mode as the page, yet
    // still has to be converted.
    if (!intensity && ColorConvertSkips(mode, page.nColorMode, job.currentMode, page.nChannelKind))
        return;
    // The base file comes first, the import base only when that name is empty. A record with
    // neither name ends here without an outcome, unlike a named file that is gone, which is
    // reported below and empties the view.
    const std::string source = !page.csBase.empty() ? page.csBase : page.csBaseImport;
    if (source.empty())
        return;
    auto outcome = std::make_unique<ColorConvertOutcome>();
    outcome->mode = mode;
    outcome->index = job.index;
    outcome->withIntensity = intensity;
    // The level to record: the clicked one for an intensity change, 3 for a mode change to a
    // leveled mode, and 0 for other modes, which keeps the record's level.
    outcome->level = intensity ? job.intensity : (row->leveled ? kColorConvertLevel : 0);
    outcome->target = job.target;
    // With an error code the existence test does not throw; a path that cannot be queried counts
    // as missing.
    std::error_code ec;
    if (!std::filesystem::exists(source, ec)) {
        outcome->sourceMissing = true;
    } else if (job.target.empty()) {
        g_Log.WriteError("[%s--%d]No page shown to convert into (%s)", kWhere, __LINE__, row->worker);
        return;
    } else {
        ConvertPageFile(*outcome, source, job.minSide);
    }
    {
        // The lock must be released before SendMessage. The handler takes it on the window's
        // thread while this thread waits for the handler to return, so holding it here would block
        // both.
        std::lock_guard lock(m_colorLock);
        m_colorOutcome = std::move(outcome);
    }
    // The window's thread installs it; the dialog closes only after this returns.
    ui::SendMessage(m_window.GetHWND(), WM_MAIN_COLOR_CONVERT_RESULT, 0, 0);
}

void ColourModePanel::OnColorConvertOutcome() {
    std::unique_ptr<ColorConvertOutcome> outcome;
    {
        std::lock_guard lock(m_colorLock);
        // The move empties the member, so the outcome is installed once. The second call, made by
        // ApplyColorMode after the dialog, finds null and returns.
        outcome = std::move(m_colorOutcome);
    }
    ImageControlEx* view = m_host.ColourPageView();
    if (!outcome || view == nullptr)
        return;
    // A missing source counts as converted: the view is emptied, but the record still takes the
    // requested mode.
    const bool converted = outcome->sourceMissing || outcome->result == 0;
    // Modes converted without an intensity show their default level.
    if (!outcome->withIntensity) {
        if (outcome->mode == ANCI)
            if (ui::COptionUI* o = OptionNamed(m_pm, "ShadingIntensity3"))
                o->Selected(false, false);
        if (outcome->mode == BW)
            if (ui::COptionUI* o = OptionNamed(m_pm, "BWIntensity3"))
                o->Selected(true, false);
    }
    // The page's edits and adjustments start afresh.
    view->m_bModified = false;
    m_host.ResetAdjustSteps();
    // The converted picture is shown, or an empty view when its source is gone.
    if (outcome->sourceMissing) {
        view->SetImageFile(std::string());
        m_host.FitImageView(true);
    } else {
        // The size is read before the picture is moved away, since a moved-from Mat is empty.
        const int width = outcome->picture.cols;
        const int height = outcome->picture.rows;
        view->SetDecodedImage(outcome->target, std::move(outcome->picture), std::move(outcome->levels));
        {
            // The index is checked again at each hold, because the list is not held between these
            // steps. A width of 0 means no picture was decoded, and the record then keeps its old
            // size.
            auto lock = m_pages.Hold();
            if (outcome->index >= 0 && outcome->index < static_cast<int>(m_pages.Records().size()) &&
                width > 0) {
                m_pages.Records()[static_cast<size_t>(outcome->index)].nWidth = width;
                m_pages.Records()[static_cast<size_t>(outcome->index)].nHeight = height;
            }
        }
        m_host.FitImageView(false);
        if (outcome->withIntensity && m_host.BoxToolOpen() && view->GetRubberBand() != nullptr &&
            view->GetRubberBand()->IsVisible())
            view->GetBoxSelectImage();
    }
    // The tool bar shows the new mode, or the record's when the conversion failed.
    int recordMode = m_nColorMode;
    {
        auto lock = m_pages.Hold();
        if (outcome->index >= 0 && outcome->index < static_cast<int>(m_pages.Records().size()))
            recordMode = m_pages.Records()[static_cast<size_t>(outcome->index)].nColorMode;
    }
    if (converted) {
        m_nColorMode = outcome->mode;
    } else {
        // The page file is as it was: the tool bar shows what the record holds.
        ++m_nFailedConversions;
        m_nColorMode = recordMode;
        g_Log.WriteError("[%s--%d]Colour conversion to mode %d failed (%d): %s kept", kWhere, __LINE__,
                         outcome->mode, outcome->result, outcome->target.c_str());
    }
    // Posted, not sent, so it is handled after this function has returned and the record below has
    // been updated.
    m_window.PostMessage(WM_MAIN_COLOR_CONVERT_DONE, 0, 0);
    // The record and its copies in the name groups take the new mode and level.
    if (converted) {
        auto lock = m_pages.Hold();
        if (outcome->index >= 0 && outcome->index < static_cast<int>(m_pages.Records().size())) {
            ImageItemInfo& record = m_pages.Records()[static_cast<size_t>(outcome->index)];
            record.nColorMode = outcome->mode;
            if (outcome->level > 0)
                record.nColorIntensity = outcome->level;
            // Called after both fields are set, so the copies get the final values, and with the
            // page list still held, which the host's implementation must allow for.
            m_host.ReplaceNamingEntries(record);
        }
    }
    // The page's thumbnail follows.
    CMyDuiListviewUI* list = m_host.ColourPageList();
    // Checked against the list control's own count, which is separate from the number of records.
    // The refresh also runs after a failed conversion.
    if (outcome->index >= 0 && list != nullptr && outcome->index < list->GetCount())
        list->RefreshItemThumb(outcome->index, true);
}
