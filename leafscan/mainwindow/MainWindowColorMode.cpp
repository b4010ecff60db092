// Colour conversion of the shown page: the option's task behind the save wait dialog, the workers on
// the dialog's thread, and the outcome installed on the window's own thread.
#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/Translation.h"
#include "lists/DlgAuxProcess.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/ColorConvertPage.h"
#include "mainwindow/MainWindow.h"
#include "scan/PageOperations.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"

#include <filesystem>

namespace {

constexpr const char* kWhere = "MainWindow::ColorMode";

// Gives null both for an unknown name and for a control that does not offer the "Option"
// interface, so callers need a single test.
ui::COptionUI* OptionNamed(ui::CPaintManagerUI& pm, const char* name) {
    ui::CControlUI* c = pm.FindControl(name);
    return c != nullptr ? static_cast<ui::COptionUI*>(c->GetInterface("Option")) : nullptr;
}

} // namespace

// Works on the window's thread: it turns the option's name into a task number, copies the state of
// the controls into m_colorJob, then blocks in the modal dialog while a worker reads that job. The
// result comes back through m_colorOutcome.
void MainWindow::ApplyColorMode(const std::string& optionName) {
    int intensity = 0;
    const std::uint32_t task = ColorModeTaskOfOption(optionName, &intensity);
    if (task == 0) {
        // A dialog without a step would wait for ever: nothing to convert.
        g_Log.WriteInfo("[%s--%d]No colour task for %s", kWhere, __LINE__, optionName.c_str());
        return;
    }
    g_Log.WriteInfo("[%s--%d]Colour mode option %s: task %u", kWhere, __LINE__, optionName.c_str(), task);
    // Only task 9 takes its intensity from the option. For the other tasks the stored value stays;
    // it still goes into the job, but workers started with false for the intensity do not use it.
    if (task == 9)
        m_nColorIntensity = intensity;
    {
        // What lives in controls is read here, on this thread; the worker sees only the copy.
        std::lock_guard lock(m_colorLock);
        // Starting from an empty job keeps a field that is not set below from carrying over a
        // value of the previous conversion.
        m_colorJob = {};
        // Task 9 stays on the window's current page, the others follow the list's current item.
        // Without a list the index is -1, which the range check below turns away.
        m_colorJob.index =
            task == 9 ? m_nCurIndex : (m_pListPic != nullptr ? m_pListPic->GetCurrentIndex() : -1);
        m_colorJob.target = m_pImageCtrl != nullptr ? m_pImageCtrl->GetImageFile() : std::string();
        m_colorJob.currentMode = m_nColorMode;
        m_colorJob.intensity = m_nColorIntensity;
        m_colorJob.minSide = m_pImageCtrl != nullptr ? m_pImageCtrl->DisplayLevelMinSide() : 2048;
        // The call after the dialog installs whatever the slot holds, so an outcome of an earlier
        // run has to be gone before this one starts.
        m_colorOutcome.reset();
    }
    m_nCurIndex = m_colorJob.index;
    {
        // The hold ends with this block, before the dialog opens. The worker takes the same lock,
        // so keeping it through ShowModal would leave worker and dialog waiting for each other.
        auto lock = m_pages.Hold();
        if (m_nCurIndex < 0 || m_nCurIndex >= static_cast<int>(m_pages.Records().size()))
            return; // no page to convert
    }
    {
        auto dialog = std::make_unique<CDlgAuxProcessSave>("DlgChangeOneModal.xml", this);
        dialog->SetTaskType(task);
        // WS_VISIBLE is masked out so that the dialog does not appear before CenterWindow has
        // placed it. If it cannot be made, no worker has filled the slot, and the code below only
        // refreshes the layout.
        if (dialog->Create(GetHWND(), TranslateText("保存辅助处理结果"),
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
    RefreshViewLayout(0);
}

// This method and the similar ones below each fix a mode for the shared worker. Passing false
// means that the skip test applies and that a levelled mode uses its default level.
void MainWindow::AuxProcess_ColorConvert_COLOR_WL() {
    RunColorConvertWorker(COLOR_WL, false);
}
void MainWindow::AuxProcess_ColorConvert_CRED() {
    RunColorConvertWorker(CRED, false);
}
void MainWindow::AuxProcess_ColorConvert_WHITE_PB() {
    RunColorConvertWorker(WHITE_PB, false);
}
void MainWindow::AuxProcess_ColorConvert_GRAY() {
    RunColorConvertWorker(GRAY, false);
}
void MainWindow::AuxProcess_ColorConvert_BW() {
    RunColorConvertWorker(BW, false);
}
void MainWindow::AuxProcess_ColorConvert_AUTO() {
    RunColorConvertWorker(AUTO, false);
}
void MainWindow::AuxProcess_ColorConvert_UNCHANGED() {
    RunColorConvertWorker(UNCHANGED, false);
}
void MainWindow::AuxProcess_ColorConvert_PICTURE() {
    RunColorConvertWorker(PICTURE, false);
}
void MainWindow::AuxProcess_ColorConvert_ANCI() {
    RunColorConvertWorker(ANCI, false);
}
// Takes the mode from the job, not from m_nColorMode, which the window's thread may change. The
// current mode is thus converted again, this time with the chosen level.
void MainWindow::AuxProcess_ColorConvertWithIntensity() {
    int mode = -1;
    {
        std::lock_guard lock(m_colorLock);
        mode = m_colorJob.currentMode;
    }
    RunColorConvertWorker(mode, true);
}

// Copies the job, checks mode and level, copies the page's record, converts into a fresh outcome
// and hands that over. An early return leaves the slot empty, so nothing is installed.
void MainWindow::RunColorConvertWorker(int mode, bool intensity) {
    ColorConvertJob job;
    {
        std::lock_guard lock(m_colorLock);
        job = m_colorJob;
    }
    const ColorConvertRow* row = ColorConvertRowOfMode(mode);
    if (row == nullptr)
        return;
    // A level makes sense only for a levelled row and within 1 to 5: with 0 or 6 the worker ends
    // here without an outcome.
    if (intensity && (!row->leveled || job.intensity < 1 || job.intensity > 5))
        return;
    ImageItemInfo page;
    {
        auto lock = m_pages.Hold();
        if (job.index < 0 || job.index >= static_cast<int>(m_pages.Records().size()))
            return;
        // The record is copied so that the list's lock is not held during the conversion.
        page = m_pages.Records()[static_cast<size_t>(job.index)];
    }
    // A run with an intensity passes over this test: its mode is the current one by design, and
    // what changes is the level.
    if (!intensity && ColorConvertSkips(mode, page.nColorMode, job.currentMode, page.nChannelKind))
        return;
    // csBaseImport serves only when csBase is empty. With both empty there is nothing to read.
    const std::string source = !page.csBase.empty() ? page.csBase : page.csBaseImport;
    if (source.empty())
        return;
    auto outcome = std::make_unique<ColorConvertOutcome>();
    outcome->mode = mode;
    outcome->index = job.index;
    outcome->withIntensity = intensity;
    // With intensity 4 the level is 4; without one, a levelled row gets kColorConvertLevel and any
    // other row 0. The installing side reads 0 as "leave the record's intensity alone".
    outcome->level = intensity ? job.intensity : (row->leveled ? kColorConvertLevel : 0);
    outcome->target = job.target;
    std::error_code ec;
    // Tested before the target, so a missing source yields an outcome even when no page is shown.
    // With an error code passed in, exists() also gives false when the path cannot be queried.
    if (!std::filesystem::exists(source, ec)) {
        outcome->sourceMissing = true;
    } else if (job.target.empty()) {
        g_Log.WriteError("[%s--%d]No page shown to convert into (%s)", kWhere, __LINE__, row->worker);
        return;
    } else {
        ConvertPageFile(*outcome, source, job.minSide);
    }
    {
        // The lock must be free again before the message is sent: the window's thread takes it in
        // OnColorConvertOutcome while this thread waits for the answer.
        std::lock_guard lock(m_colorLock);
        m_colorOutcome = std::move(outcome);
    }
    // The window's thread installs it; the dialog closes only after this returns.
    ui::SendMessage(GetHWND(), WM_MAIN_COLOR_CONVERT_RESULT, 0, 0);
}

void MainWindow::FitImageView(bool imported) {
    if (m_pImageCtrl == nullptr)
        return;
    m_pImageCtrl->ResetZoom();
    RefreshViewLayout(imported ? 1 : 0);
}

// Moving the pointer out under the lock empties the slot, so an outcome is installed once even if
// this is called again at the end of ApplyColorMode. The rest then works without the lock.
void MainWindow::OnColorConvertOutcome() {
    std::unique_ptr<ColorConvertOutcome> outcome;
    {
        std::lock_guard lock(m_colorLock);
        outcome = std::move(m_colorOutcome);
    }
    if (!outcome || m_pImageCtrl == nullptr)
        return;
    // A missing source counts as converted: the record takes the new mode although the view is
    // emptied. Only a nonzero result with the source present is a failure.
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
    m_pImageCtrl->m_bModified = false;
    ResetAdjustValues(true, true, true);
    // The converted picture is shown, or an empty view when its source is gone.
    if (outcome->sourceMissing) {
        m_pImageCtrl->SetImageFile(std::string());
        FitImageView(true);
    } else {
        // The size is read before the picture is moved into the view, since the moved-from picture
        // can no longer be relied on for it.
        const int width = outcome->picture.cols;
        const int height = outcome->picture.rows;
        m_pImageCtrl->SetDecodedImage(outcome->target, std::move(outcome->picture),
                                      std::move(outcome->levels));
        {
            auto lock = m_pages.Hold();
            // The index is checked again because the list was not locked during the conversion. A
            // width of 0 means no picture came, and the record keeps its old size.
            if (outcome->index >= 0 && outcome->index < static_cast<int>(m_pages.Records().size()) &&
                width > 0) {
                m_pages.Records()[static_cast<size_t>(outcome->index)].nWidth = width;
                m_pages.Records()[static_cast<size_t>(outcome->index)].nHeight = height;
            }
        }
        FitImageView(false);
        if (outcome->withIntensity && m_nEditMode == 1 && m_pImageCtrl->GetRubberBand() != nullptr &&
            m_pImageCtrl->GetRubberBand()->IsVisible())
            m_pImageCtrl->GetBoxSelectImage();
    }
    // The tool bar shows the new mode, or the record's when the conversion failed.
    int recordMode = m_nColorMode;
    {
        // Read before the record takes the new mode further down. If the page is no longer in the
        // list, the mode shown so far stands in.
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
    // Posted, not sent, so its handler runs from the queue later and not in the middle of this
    // method, before the record is updated.
    PostMessage(WM_MAIN_COLOR_CONVERT_DONE, 0, 0);
    // The record and its copies in the name groups take the new mode and level.
    if (converted) {
        auto lock = m_pages.Hold();
        if (outcome->index >= 0 && outcome->index < static_cast<int>(m_pages.Records().size())) {
            ImageItemInfo& record = m_pages.Records()[static_cast<size_t>(outcome->index)];
            record.nColorMode = outcome->mode;
            if (outcome->level > 0)
                record.nColorIntensity = outcome->level;
            // Entries are matched by csDst and overwritten whole, so the width and height stored
            // above reach the copies together with mode and level.
            for (CRulesAndCount& group : m_vecNameGroups)
                for (ImageItemInfo& entry : group.files)
                    if (entry.csDst == record.csDst)
                        entry = record;
        }
    }
    // The page's thumbnail follows.
    if (outcome->index >= 0 && m_pListPic != nullptr && outcome->index < m_pListPic->GetCount())
        m_pListPic->RefreshItemThumb(outcome->index, true);
}
