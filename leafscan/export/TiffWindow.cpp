/*
 * Lets the user export the checked pages as TIFF, either one file per page into a folder or all
 * pages into one file. Clicks set the colour mode and compression, which are shared through two
 * globals and limit each other's choices. OnStart copies the page paths, then StartMultiPageExport
 * or StartExport asks for the destination and starts the thread. CollectPages and MakeWork turn
 * this into batch items and the work run on them. A multi-page run is a single item, so its
 * progress, report and result come from a shared ExportResult instead of the frame's counts.
 */
#include "export/TiffWindow.h"

#include "batch/BMPWindow.h"
#include "batch/BatchTools.h"
#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/KeyboardHookPause.h"
#include "core/PageList.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "export/ExportPages.h"
#include "export/ExportResolution.h"
#include "export/ExportWindowSupport.h"
#include "export/TiffPageWriter.h"
#include "lists/FilePickers.h"
#include "ui/Label.h"
#include "ui/Option.h"
#include "ui/Progress.h"

#include <filesystem>
#include <mutex>
#include <stop_token>
#include <system_error>

namespace fs = std::filesystem;

// 2 means grey, 1 colour. The compression below is libtiff's code as WriteTiffPage takes it, 5
// being LZW.
int g_TiffColorMode = 1;
int g_TiffCompression = 5;

namespace {

// Options come in pairs, a name and the same name with a trailing underscore, and both are
// selected and enabled together. This list spells out both; the one below holds the plain names
// and its users add the underscore.
const char* const kColourOptions[] = {"TiffColor", "TiffColor_", "TiffGray", "TiffGray_"};
const char* const kCompressionPairs[] = {"CompressNone", "CompressLZW", "CompressJPEG", "CompressG4"};

// Any name but the three tested gives LZW.
int CompressionOfPair(const std::string& pair) {
    if (pair == "CompressNone")
        return 1;
    if (pair == "CompressJPEG")
        return 7;
    if (pair == "CompressG4")
        return 4;
    return 5;
}

} // namespace

// The globals outlive the window, so they are reset here and a choice from an earlier window does
// not carry over.
CTiffWindow::CTiffWindow(IBatchHost* owner) : CBatchWindowFrame("BatchTIFF.xml", owner) {
    g_TiffColorMode = 1;
    g_TiffCompression = 5;
}

// The thread is stopped while this class's members still exist, as the handlers of a running
// export use them.
CTiffWindow::~CTiffWindow() {
    StopThread();
}

// The frame's own report knows a multi-page run as one item; m_mergedReport, filled by
// OnWorkEnded, covers the pages.
const batch::BatchReport& CTiffWindow::GetExportReport() const {
    return m_bMultiPage ? m_mergedReport : GetReport();
}

void CTiffWindow::OnWindowInit() {
    // Brings the selection in line with the LZW code set by the constructor. The colour option is
    // read from the skin instead, and SelectColour then passes it on to the global and the
    // compression options.
    if (auto* lzw = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("CompressLZW")))
        lzw->Selected(true, false);
    const auto selected = [this](const char* name) {
        auto* option = dynamic_cast<ui::COptionUI*>(m_pm.FindControl(name));
        return option && option->IsSelected();
    };
    if (selected("TiffColor") || selected("TiffColor_"))
        SelectColour(false);
    else if (selected("TiffGray") || selected("TiffGray_"))
        SelectColour(true);
    std::vector<int> indexes;
    m_nTotal = m_pOwner ? m_pOwner->GetCheckedIndexes(indexes) : 0;
    SetProgress(0);
}

// idle is true when no export runs. OnStart disables everything before it asks for anything, so
// each of its ways out without a started thread has to call this with true again.
void CTiffWindow::SetControlsEnabled(bool idle) {
    for (const char* name : kColourOptions)
        if (auto* control = m_pm.FindControl(name))
            control->SetEnabled(idle);
    for (const char* pair : kCompressionPairs)
        for (const std::string& name : {std::string(pair), std::string(pair) + "_"})
            if (auto* control = m_pm.FindControl(name))
                control->SetEnabled(idle);
    if (idle) // the colour rule disables one compression pair again
        SelectColour(g_TiffColorMode == 2);
    for (const char* group : {"OP_layer", "OP_layerImage"})
        if (const auto* options = m_pm.GetOptionGroup(group))
            for (auto* option : *options)
                option->SetEnabled(idle);
    for (const char* name : {"TiffSortCheckBox", "ScanCheckButton"})
        if (auto* control = m_pm.FindControl(name))
            control->SetEnabled(idle);
    for (const char* name : {"MProgress", "MProgressCtrl"})
        if (auto* control = m_pm.FindControl(name))
            control->SetEnabled(!idle);
    if (auto* status = m_pm.FindControl("Status"))
        status->SetVisible(!idle);
}

// Grey rules out JPEG, because WriteTiffPage stores grey as a palette page; colour rules out Group
// 4, which holds one bit per pixel. This changes which compressions can be picked, not the one
// already in g_TiffCompression.
void CTiffWindow::SelectColour(bool grey) {
    for (const char* name : kColourOptions)
        if (auto* option = dynamic_cast<ui::COptionUI*>(m_pm.FindControl(name))) {
            const bool isGrey = std::string(name).rfind("TiffGray", 0) == 0;
            option->Selected(isGrey == grey, false);
        }
    for (const char* name : {"CompressG4", "CompressG4_"})
        if (auto* control = m_pm.FindControl(name))
            control->SetEnabled(grey);
    for (const char* name : {"CompressJPEG", "CompressJPEG_"})
        if (auto* control = m_pm.FindControl(name))
            control->SetEnabled(!grey);
    g_TiffColorMode = grey ? 2 : 1;
}

// The counterpart of SelectColour: Group 4 (4) turns the colour options off and JPEG (7) the grey
// ones, while LZW and no compression allow both. The colour mode itself stays as it is.
void CTiffWindow::SelectCompression(const std::string& pair) {
    for (const char* other : kCompressionPairs)
        for (const std::string& name : {std::string(other), std::string(other) + "_"})
            if (auto* option = dynamic_cast<ui::COptionUI*>(m_pm.FindControl(name)))
                option->Selected(pair == other, false);
    const int code = CompressionOfPair(pair);
    const bool colourAllowed = code != 4;
    const bool greyAllowed = code != 7;
    for (const char* name : {"TiffColor", "TiffColor_"})
        if (auto* control = m_pm.FindControl(name))
            control->SetEnabled(colourAllowed);
    for (const char* name : {"TiffGray", "TiffGray_"})
        if (auto* control = m_pm.FindControl(name))
            control->SetEnabled(greyAllowed);
    g_TiffCompression = code;
}

void CTiffWindow::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_CLICK && msg.pSender && !IsRunning()) {
        std::string name = msg.pSender->GetName();
        // These two buttons go on to the frame. Other clicks end here while no export runs; during
        // a run, all clicks are passed on.
        if (name != "ScanCheckButton" && name != "closebtn") {
            // Both options of a pair act alike: "TiffGray_" is handled as "TiffGray".
            if (!name.empty() && name.back() == '_')
                name.pop_back();
            if (name == "TiffColor")
                SelectColour(false);
            else if (name == "TiffGray")
                SelectColour(true);
            for (const char* pair : kCompressionPairs)
                if (name == pair)
                    SelectCompression(pair);
            return;
        }
    }
    if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED && msg.pSender) {
        // The output form: "multilayer" (or its picture) is one multi-page file.
        if (auto* option = dynamic_cast<ui::COptionUI*>(msg.pSender)) {
            const std::string groupName = option->GetGroup();
            // The option that loses its selection is ignored; the newly selected one decides the
            // form.
            if ((groupName == "OP_layer" || groupName == "OP_layerImage") && option->IsSelected()) {
                m_bMultiPage = option->GetName().find("multilayer") != std::string::npos;
                // Keep the text and the picture of the form paired by position.
                const auto* texts = m_pm.GetOptionGroup("OP_layer");
                const auto* pictures = m_pm.GetOptionGroup("OP_layerImage");
                if (texts && pictures)
                    for (std::size_t k = 0; k < texts->size() && k < pictures->size(); ++k) {
                        // Read from left to right: does the name contain "multilayer", and does
                        // that answer equal the chosen form? With multi-page chosen, such a name
                        // gives true == true and is turned on, another gives false == true and is
                        // turned off.
                        const bool on =
                            (*texts)[k]->GetName().find("multilayer") != std::string::npos == m_bMultiPage;
                        for (auto* control : {(*texts)[k], (*pictures)[k]})
                            if (auto* o = dynamic_cast<ui::COptionUI*>(control); o && o->IsSelected() != on)
                                o->Selected(on, false);
                    }
            }
        }
        return;
    }
    CBatchWindowFrame::Notify(msg);
}

void CTiffWindow::OnStart() {
    // A runner still held in m_runner blocks a new start, even when it is no longer running.
    if (IsRunning() || m_runner)
        return;
    m_vecFiles.clear();
    SetControlsEnabled(false);
    std::vector<int> indexes;
    m_nTotal = m_pOwner ? m_pOwner->GetCheckedIndexes(indexes) : 0;
    if (m_pProgress)
        m_pProgress->SetMaxValue(m_nTotal);
    SetProgress(0);
    if (m_nTotal < 1) {
        if (auto* status = dynamic_cast<ui::CLabelUI*>(m_pStatus)) {
            status->SetVisible(true);
            status->SetTextColor(0xFFFF0000);
            status->SetText(TranslateText("请先在右侧列表中选取目标文件！"));
        }
        SetControlsEnabled(true);
        // SetControlsEnabled(true) has just hidden Status, so the message must be made visible
        // again after it.
        if (m_pStatus)
            m_pStatus->SetVisible(true);
        return;
    }
    {
        // The paths are copied while the page list is held, and the hold ends with this block,
        // before a dialog opens. Checked indexes outside the list are dropped. m_pOwner is set
        // here, because without it m_nTotal would be 0.
        auto lock = m_pOwner->Pages().Hold();
        for (int index : indexes)
            if (index >= 0 && index < static_cast<int>(m_pOwner->Pages().Records().size()))
                m_vecFiles.push_back(m_pOwner->Pages().Records()[static_cast<std::size_t>(index)].csDst);
    }
    auto* sort = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("TiffSortCheckBox"));
    if (sort && sort->IsSelected())
        AskExportPageOrder(GetHWND(), m_vecFiles);
    // Counted again from the list, which can be shorter than the number of checked pages.
    m_nTotal = static_cast<int>(m_vecFiles.size());
    if (m_pProgress)
        m_pProgress->SetMaxValue(m_nTotal);
    SetProgress(0);
    if (m_bMultiPage)
        StartMultiPageExport();
    else
        StartExport();
}

void CTiffWindow::StartMultiPageExport() {
    const ui::HWND host = m_pOwner ? m_pOwner->GetBatchHostWindow() : nullptr;
    std::string target;
    int chosen = 0;
    {
        // The pause lasts for this block, so it ends as soon as the file dialog is closed.
        const KeyboardHookPause pause(host);
        chosen =
            SelectFileToSave(target, "tiff (*.tif)", "", GetHWND(), SuggestedExportName(m_vecFiles, ".tif"));
    }
    // Here 0 means a file was chosen, whereas BrowseForFolder in StartExport reports a choice with
    // 1.
    if (chosen != 0 || target.empty()) {
        SetControlsEnabled(true);
        return;
    }
    const fs::path path(target);
    // "scan" becomes "scan.tif", while "scan.tiff" is kept. This comes before the checks below, so
    // that they look at the final name.
    if (path.extension().empty())
        target += ".tif";
    for (const auto& page : m_vecFiles) {
        std::error_code error;
        // Compares the files themselves, so another spelling of a page's path is caught too. A
        // target that does not exist yet gives false, and the export goes on.
        if (fs::equivalent(page, target, error)) {
            ShowMsgDialog(GetHWND(), TranslateText("存储位置不允许与当前文件相同！"), "", 1, 0, 0);
            SetControlsEnabled(true);
            return;
        }
    }
    if (fs::exists(target) &&
        ShowMsgDialog(GetHWND(), TranslateText("该文件夹下存在同名文件，是否覆盖？"), "", 3, 1, 0) != 1) {
        SetControlsEnabled(true);
        return;
    }
    // Must be set before StartThread, since CollectPages and MakeWork read it.
    m_strOutputFile = target;
    if (!StartThread())
        SetControlsEnabled(true);
}

void CTiffWindow::StartExport() {
    const ui::HWND host = m_pOwner ? m_pOwner->GetBatchHostWindow() : nullptr;
    std::string folder;
    int chosen = 0;
    {
        const KeyboardHookPause pause(host);
        chosen = BrowseForFolder(folder, GetHWND(), 0);
    }
    if (chosen != 1 || folder.empty()) {
        SetControlsEnabled(true);
        return;
    }
    std::error_code error;
    // create_directory makes just the last level of the path; with a missing parent it fails and
    // the message is shown.
    if (!fs::is_directory(folder) && !fs::create_directory(folder, error)) {
        ShowMsgDialog(GetHWND(), TranslateText("文件创建失败，请检查存储位置！"), "", 1, 0, 0);
        SetControlsEnabled(true);
        return;
    }
    // Targets match m_vecFiles by position; the work in MakeWork relies on this when it looks up
    // an item's target by its index.
    m_vecTargets = batch::PlanCopyTargets(m_vecFiles, folder, ".tif");
    for (const auto& target : m_vecTargets) {
        if (fs::exists(target)) {
            if (ShowMsgDialog(GetHWND(), TranslateText("该文件夹下存在同名文件，是否覆盖？"), "", 3, 1, 0) !=
                1) {
                SetControlsEnabled(true);
                return;
            }
            break; // one question covers every target
        }
    }
    m_strOutputFolder = folder;
    if (!StartThread())
        SetControlsEnabled(true);
}

std::vector<batch::BatchItem> CTiffWindow::CollectPages() {
    std::vector<batch::BatchItem> items;
    if (m_bMultiPage) {
        // The whole file is one item: one worker writes every page in order.
        items.push_back({0, m_strOutputFile, 0, {}});
        return items;
    }
    // The position serves as the item's number, so it also finds the entry in m_vecTargets.
    for (std::size_t i = 0; i < m_vecFiles.size(); ++i)
        items.push_back({static_cast<int>(i), m_vecFiles[i], static_cast<int>(i), {}});
    return items;
}

batch::BatchRunner::Work CTiffWindow::MakeWork() {
    // Copied out of the globals, so that the work keeps the options it was started with.
    const bool grey = g_TiffColorMode == 2;
    const int compression = g_TiffCompression;
    if (!m_bMultiPage) {
        const std::vector<std::string> targets = m_vecTargets;
        return [targets, grey, compression](const batch::BatchItem& item, batch::BatchRunner&) {
            pagefile::PageOutcome outcome;
            outcome.status = pagefile::PageStatus::Failed;
            // The output lives inside this call. On a failed page Commit is not reached, the
            // object is destroyed on return, and nothing takes the target's name.
            const auto file = TiffOutputFile::Open(targets[static_cast<std::size_t>(item.index)]);
            if (!file) {
                outcome.reason = "the file could not be created";
                return outcome;
            }
            const int written = WriteTiffPage(*file, item.path, grey, compression,
                                              static_cast<float>(GetImageDpiOrDefault(item.path)));
            if (written == kTiffPageWritten && file->Commit()) {
                outcome.status = pagefile::PageStatus::Done;
            } else {
                // A failed Commit also ends here: written is then kTiffPageWritten, so the reason
                // is "write failed".
                outcome.reason =
                    written == kTiffUnreadablePicture ? "not a readable picture" : "write failed";
            }
            return outcome;
        };
    }
    // Shared by the work, which fills it, and m_merged, through which OnWorkEnded and ResultOfRun
    // read it.
    auto result = std::make_shared<ExportResult>();
    m_merged = result;
    TiffPagesJob job;
    job.pages = m_vecFiles;
    job.target = m_strOutputFile;
    job.grey = grey;
    job.compression = compression;
    job.dpiOf = [](const std::string& page) { return GetImageDpiOrDefault(page); };
    return MergedExportWork(std::move(job), &WriteTiffPages, result, GetHWND(), kPagesWrittenMessage);
}

// The multi-page work reports its progress by this message, with the number of pages in wParam.
// The number is kept so that OnPageFinished can show it again.
ui::LRESULT CTiffWindow::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                             bool& handled) {
    if (msg == kPagesWrittenMessage) {
        handled = true;
        m_nPagesShown = static_cast<int>(wParam);
        SetProgress(m_nPagesShown);
        return 0;
    }
    return CBatchWindowFrame::HandleCustomMessage(msg, wParam, lParam, handled);
}

void CTiffWindow::OnPageFinished(const batch::BatchItem&) {
    if (m_bMultiPage) // the frame counted the one item; the pages are counted by the worker
        SetProgress(m_nPagesShown);
}

// Multi-page runs only: turns the shared result into the size flag and the report handed out by
// GetExportReport, and logs each page left out with its reason. It must run before those are read.
void CTiffWindow::OnWorkEnded(int) {
    if (!m_bMultiPage || !m_merged)
        return;
    m_bSizeExceeded = m_merged->sizeExceeded;
    m_mergedReport = ReportOfExport(*m_merged, static_cast<int>(m_vecFiles.size()));
    for (const auto& page : m_merged->skipped)
        g_Log.WriteError("[%s--%d]TIFF page left out: %s: %s", "CTiffWindow::OnWorkEnded", __LINE__,
                         page.path.c_str(), page.reason.c_str());
    if (m_bSizeExceeded)
        g_Log.WriteError("[%s--%d]Export TIFF File Error:ERROR_TIFF_EXPORT_SIZE_EXCEED_4GB", "TiffWindow.cpp",
                         __LINE__);
}

// Changes a result of 1 to 2 when nothing was written, after telling the user. A partial success
// stays 1: with 3 of 5 single files done, Done() is 3 and no message appears. A multi-page run
// without a result counts as nothing written.
ui::UINT CTiffWindow::ResultOfRun(ui::UINT result) {
    if (result != 1)
        return result;
    const bool wroteNothing = m_bMultiPage ? !(m_merged && m_merged->written) : GetReport().Done() == 0;
    if (!wroteNothing)
        return 1;
    std::string text = "文件写入失败！";
    if (m_bMultiPage && m_merged) {
        if (m_merged->failure == ExportFailure::Create)
            g_Log.WriteError("[%s--%d]TIFFOpenW error", "TiffWindow.cpp", __LINE__);
        text = ExportFailureText(*m_merged);
    }
    ShowMsgDialog(GetHWND(), TranslateText(text), "", 1, 0, 0);
    return 2;
}

// The factory runs the window modally and copies the report, total and size flag before the window
// is destroyed at the end of the call. If the window cannot be created, the result goes back with
// its default values.
void RegisterTiffTool() {
    RegisterBatchToolFactory("batch_TIFF", [](IBatchHost& owner, const BatchToolEntry& tool) {
        BatchToolResult result;
        CTiffWindow window(&owner);
        if (window.Create(owner.GetBatchHostWindow(), TranslateText(tool.caption), ui::UI_WNDSTYLE_DIALOG,
                          0) == nullptr)
            return result;
        window.CenterWindow();
        result.result = window.ShowModal();
        result.report = window.GetExportReport();
        result.pagesTotal = window.GetTotal();
        result.tiffTooLarge = window.SizeExceeded();
        return result;
    });
}
