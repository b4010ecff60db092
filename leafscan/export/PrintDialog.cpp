/*
 * Runs the print settings dialog and the print job it starts. Control events in Notify change the
 * paper, orientation, alignment and scaling; ApplyPaperSettings turns the paper into page pixels
 * and FitPreview shows the sheet. StartPrint copies the settings into a request for a worker
 * thread, which reports to the window through posted messages. A timer watches m_bThreadRunning,
 * and EndOfWork joins the thread before it reads m_result and closes with the code that
 * OpenPrintingDialog returns. m_bStop goes the other way, from the window to the thread.
 */
#include "export/PrintDialog.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "export/ExportResolution.h"
#include "ui/Combo.h"
#include "ui/Container.h"
#include "ui/Option.h"
#include "view/ImageControlEx2.h"

#include <QPrinter>

#include <cstdlib>
#include <cstring>

namespace {
constexpr const char* kSection = "InitPrinterInformation";
constexpr const char* kKey = "Printer_SelectedItem";

bool IsSelected(ui::CPaintManagerUI& pm, const char* name) {
    auto* option = dynamic_cast<ui::COptionUI*>(pm.FindControl(name));
    return option != nullptr && option->IsSelected();
}
void Enable(ui::CPaintManagerUI& pm, const char* name, bool enabled) {
    if (auto* control = pm.FindControl(name))
        control->SetEnabled(enabled);
}
int ComboIndex(ui::CPaintManagerUI& pm, const char* name) {
    auto* combo = dynamic_cast<ui::CComboUI*>(pm.FindControl(name));
    return combo != nullptr ? combo->GetCurSel() : 0;
}
} // namespace

// Returned by reference so that a caller can install a function; while one is set, it gets the
// driver error text and no message box is shown.
std::function<void(const std::string&)>& CDUIPrintingDialog::DriverErrorHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::function<void(CDUIPrintingDialog&)>& CDUIPrintingDialog::ShownHook() {
    static std::function<void(CDUIPrintingDialog&)> hook;
    return hook;
}

CDUIPrintingDialog::CDUIPrintingDialog(std::string skinFile) : m_strSkinFile(std::move(skinFile)) {}

// Destroying a joinable std::thread ends the program, and the worker uses members of this object,
// so the destructor asks it to stop and waits until RunPrintJobs has returned.
CDUIPrintingDialog::~CDUIPrintingDialog() {
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void CDUIPrintingDialog::SetPrintFiles(const std::string& current, const std::vector<std::string>& files) {
    m_strCurrent = current;
    m_vecFiles = files;
}

// Only shrinks, with one factor for both sides: a 1000 x 2000 sheet in a 400 x 500 panel has
// ratios 0.4 and 0.25 and becomes 250 x 500. A paper without a size gives 0 x 0, which FitPreview
// takes as nothing to show.
ui::Size CDUIPrintingDialog::FitSize(int panelW, int panelH, int paperW, int paperH) {
    if (paperW <= 0 || paperH <= 0)
        return {0, 0};
    if (panelW < paperW || panelH < paperH) {
        const float s = std::min(static_cast<float>(panelW) / paperW, static_cast<float>(panelH) / paperH);
        return {static_cast<int>(paperW * s), static_cast<int>(paperH * s)};
    }
    return {paperW, paperH};
}

// Centres the sheet and pulls each edge in by one pixel: 250 x 500 in a 400 x 500 panel at the
// origin gives 76, 1, 324, 499. A size of 0 gives crossed sides, so FitPreview tests the size
// before it uses the rectangle.
ui::Rect CDUIPrintingDialog::PlaceIn(const ui::Rect& panel, int w, int h) {
    const int cx = panel.GetWidth() / 2, cy = panel.GetHeight() / 2, hw = w / 2, hh = h / 2;
    return {panel.left + cx - hw + 1, panel.top + cy - hh + 1, panel.left + cx + hw - 1,
            panel.top + cy + hh - 1};
}

void CDUIPrintingDialog::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        for (const char* name : {"Label_progress1", "Label_progress2"})
            if (auto* label = m_pm.FindControl(name))
                label->SetText(" ");
        // The hints double as the mark of an untouched field: the focus handlers compare the text
        // with them, and EditValue reads a text with no leading number as 0.
        m_strWidthHint = TranslateText("宽度");
        m_strHeightHint = TranslateText("高度");
        if (auto* edit = m_pm.FindControl("Edit_Paper_Width"))
            edit->SetText(m_strWidthHint);
        if (auto* edit = m_pm.FindControl("Edit_Paper_Height"))
            edit->SetText(m_strHeightHint);
        SetEditsEnabled(false);
        if (auto* norm = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("PaperSize_Norm1")))
            norm->Selected(true, false);
        m_paper = printing::Paper{};
        m_nOrientation = 0;
        m_nAlignHor = m_nAlignVer = 1;
        m_mode = printing::ScaleMode::Fit;
        LoadPrinters();
        m_pPreview = new ImageControlEx2(ImageControlEx2::OwnerKind::Printing, this);
        m_pPreview->SetFloat(true);
        auto* panel = dynamic_cast<ui::CContainerUI*>(m_pm.FindControl("imgpanel"));
        if (panel != nullptr)
            panel->Add(m_pPreview);
        m_pPreview->SetAttribute("pos", "20,0,0,0");
        // A file list wins over the current file given to SetPrintFiles, which counts only when
        // the list is empty.
        if (!m_vecFiles.empty())
            m_strCurrent = m_vecFiles.front();
        if (!m_strCurrent.empty()) {
            const ui::Rect p = panel != nullptr ? panel->GetPos() : ui::Rect{};
            m_pPreview->SetImageFile(m_strCurrent, p.GetWidth(), p.GetHeight());
            // The resolution of the shown picture sets the scale of the sheet, so it must be known
            // before ApplyPaperSettings turns millimetres into pixels.
            m_nPageDpi = GetImageDpiOrDefault(m_strCurrent);
            ApplyPaperSettings();
        }
        if (!m_strTitle.empty())
            if (auto* title = m_pm.FindControl("labTitle"))
                title->SetText(m_strTitle);
        if (auto& hook = ShownHook())
            hook(*this);
        return;
    }
    if (msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        if (name == "closebtn" || name == "PrintCancel") {
            if (!IsPrinting())
                Close(2);
        } else if (name == "PrintBtn") {
            StartPrint();
        } else if (name == "PaperSize_Norm1" || name == "PaperSize_Norm2") {
            // Whichever of the pair was clicked, the first one ends up selected, because
            // ApplyPaperSettings looks at that one alone.
            if (auto* norm = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("PaperSize_Norm1")))
                norm->Selected(true, false);
            SetEditsEnabled(false);
            ApplyPaperSettings();
        } else if (name == "PaperSize_Custom1" || name == "PaperSize_Custom2") {
            if (auto* custom = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("PaperSize_Custom1")))
                custom->Selected(true, false);
            SetEditsEnabled(true);
            ApplyPaperSettings();
        } else if (name == "Paper_Ver1" || name == "Paper_Ver2" || name == "Paper_Hor1" ||
                   name == "Paper_Hor2") {
            m_nOrientation = name.rfind("Paper_Hor", 0) == 0 ? 1 : 0;
            ApplyPaperSettings();
        }
    } else if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED) {
        if (name == "PaperSize_Norm1" || name == "PaperSize_Norm2")
            Enable(m_pm, "PrintBtn", !m_vecFiles.empty() || !m_strCurrent.empty());
        else if (name == "PaperSize_Custom1" || name == "PaperSize_Custom2")
            Enable(m_pm, "PrintBtn", false); // a custom size is entered first
    } else if (msg.sType == ui::DUI_MSGTYPE_ITEMSELECT) {
        if (name == "Combo_Printer") {
            m_strSavedPrinter = msg.pSender->GetText();
            g_ConfigIni.WriteString(kSection, kKey, m_strSavedPrinter);
        } else if (name == "Combo_AlignHor") {
            m_nAlignHor = ComboIndex(m_pm, "Combo_AlignHor");
            ApplyPaperSettings();
        } else if (name == "Combo_AlignVer") {
            m_nAlignVer = ComboIndex(m_pm, "Combo_AlignVer");
            ApplyPaperSettings();
        } else if (name == "Combo_PrintScale") {
            const int index = ComboIndex(m_pm, "Combo_PrintScale");
            // The combo's items must stand in the order of the ScaleMode values, as the index is
            // cast directly; a negative index or one above 2 becomes 1.
            m_mode = static_cast<printing::ScaleMode>(index < 0 || index > 2 ? 1 : index);
            ApplyPaperSettings();
        } else if (name == "Combo_PaperSizeNorm") {
            ApplyPaperSettings();
        } else if (name == "Combo_PageStyle") {
            m_nOrientation = ComboIndex(m_pm, "Combo_PageStyle") == 0 ? 0 : 1;
            ApplyPaperSettings();
        }
    } else if (msg.sType == ui::DUI_MSGTYPE_SETFOCUS) {
        if (name == "Edit_Paper_Width" && msg.pSender->GetText() == m_strWidthHint) {
            msg.pSender->SetText("");
            ApplyPaperSettings();
        } else if (name == "Edit_Paper_Height" && msg.pSender->GetText() == m_strHeightHint) {
            msg.pSender->SetText("");
            ApplyPaperSettings();
        }
    } else if (msg.sType == ui::DUI_MSGTYPE_KILLFOCUS) {
        if (name == "Edit_Paper_Width")
            OnEditKillFocus("Edit_Paper_Width", "Edit_Paper_Height");
        else if (name == "Edit_Paper_Height")
            OnEditKillFocus("Edit_Paper_Height", "Edit_Paper_Width");
    }
}

// 0 stands for no usable value: an empty text, a negative number or one above 100000. Trailing
// text is ignored, so 210mm gives 210. For a number too long for its type strtol returns the
// type's limit, which the range test refuses. FindControl is not const, hence the cast.
int CDUIPrintingDialog::EditValue(const char* name) const {
    auto* edit = const_cast<ui::CPaintManagerUI&>(m_pm).FindControl(name);
    if (edit == nullptr)
        return 0;
    const std::string text = edit->GetText();
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || v < 0 || v > 100000)
        return 0;
    return static_cast<int>(v);
}

// Print is enabled once both sides are usable: with 210 typed as width and the height still
// showing its hint, EditValue(other) is 0 and the button goes off. An unusable entry is replaced
// by its hint.
void CDUIPrintingDialog::OnEditKillFocus(const char* self, const char* other) {
    if (EditValue(self) == 0) {
        if (auto* edit = m_pm.FindControl(self))
            edit->SetText(std::strcmp(self, "Edit_Paper_Width") == 0 ? m_strWidthHint : m_strHeightHint);
        Enable(m_pm, "PrintBtn", false);
    } else {
        Enable(m_pm, "PrintBtn", EditValue(other) > 0);
    }
    ApplyPaperSettings();
}

void CDUIPrintingDialog::SetEditsEnabled(bool custom) {
    Enable(m_pm, "Edit_Paper_Width", custom);
    Enable(m_pm, "Edit_Paper_Height", custom);
    Enable(m_pm, "Combo_PaperSizeNorm", !custom);
}

// Fills the printer combo and preselects an entry from the name saved in the settings.
// m_bPrinterFound is false when the entry picked is not the saved printer.
void CDUIPrintingDialog::LoadPrinters() {
    m_strSavedPrinter = g_ConfigIni.ReadString(kSection, kKey, "");
    auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("Combo_Printer"));
    const QStringList shown = printing::PrinterListForDialog(printing::CurrentPrintTarget());
    if (shown.isEmpty()) {
        Enable(m_pm, "PrintBtn", false);
        return;
    }
    if (combo == nullptr)
        return;
    for (const QString& printer : shown) {
        const int index = combo->AddString(printer.toStdString());
        if (auto* item = combo->GetItemAt(index))
            item->SetToolTip(printer.toStdString());
    }
    const int selected = printing::SelectSavedPrinter(shown, QString::fromStdString(m_strSavedPrinter));
    m_bPrinterFound = shown.at(selected).toStdString() == m_strSavedPrinter;
    combo->SelectItem(selected, false, false);
}

// Starts from the controls and m_nOrientation each time, so a handler can call it after any
// change. When the paper name is unknown, or both or neither of the two options are selected,
// m_paper keeps its last value.
void CDUIPrintingDialog::ApplyPaperSettings() {
    const bool norm = IsSelected(m_pm, "PaperSize_Norm1"), custom = IsSelected(m_pm, "PaperSize_Custom1");
    if (norm && !custom) {
        if (auto* combo = m_pm.FindControl("Combo_PaperSizeNorm"))
            if (const auto paper =
                    printing::LookupPaper(QString::fromStdString(combo->GetText()), m_nOrientation))
                m_paper = *paper;
    } else if (custom && !norm) {
        const int w = EditValue("Edit_Paper_Width"), h = EditValue("Edit_Paper_Height");
        if (const auto paper = printing::CustomPaper(w, h, m_nOrientation)) {
            m_paper = *paper;
        } else {
            m_paper.widthMm = m_paper.heightMm = 0; // nothing to preview until both sides are typed
            m_paper.id = QPageSize::Custom;
        }
    }
    // Rounded down: 210 mm at 300 dpi is 63000 / 25.4, or 2480 pixels, and 297 mm is 3507. A paper
    // of 0 mm gives 0, and FitPreview hides the sheet.
    m_nPaperPxW = static_cast<int>(static_cast<double>(m_paper.widthMm * m_nPageDpi) / 25.4);
    m_nPaperPxH = static_cast<int>(static_cast<double>(m_paper.heightMm * m_nPageDpi) / 25.4);
    FitPreview();
}

void CDUIPrintingDialog::FitPreview() {
    if (m_pPreview == nullptr || m_strCurrent.empty())
        return;
    auto* panel = m_pm.FindControl("imgpanel");
    if (panel == nullptr)
        return;
    const ui::Rect p = panel->GetPos();
    const ui::Size size = FitSize(p.GetWidth(), p.GetHeight(), m_nPaperPxW, m_nPaperPxH);
    const ui::Rect r = PlaceIn(p, size.cx, size.cy);
    if (size.cx <= 0 || size.cy <= 0) {
        m_pPreview->SetVisible(false);
        return;
    }
    m_pPreview->SetVisible(true);
    // The float position counts from the panel's corner, while SetPos takes the rectangle in the
    // coordinates of the panel's own position.
    static_cast<ui::CControlUI*>(m_pPreview)
        ->SetFloatPos({r.left - p.left, r.top - p.top, r.right - p.left, r.bottom - p.top});
    m_pPreview->SetPos(r);
    // The sheet in page pixels, with the picture placed on it as the print job will place it.
    m_pPreview->SetPaperSize(m_nPaperPxW, m_nPaperPxH);
    m_pPreview->SetImageFile(m_strCurrent, r.GetWidth(), r.GetHeight());
    m_pPreview->SetPrintDpi(m_nPageDpi);
    m_pPreview->SetPaperSize(m_nPaperPxW, m_nPaperPxH);
    m_pPreview->SetAlignHor(m_nAlignHor);
    m_pPreview->SetAlignVer(m_nAlignVer);
    m_pPreview->SetScaleMode(static_cast<int>(m_mode));
    m_pPreview->SetRenderRequest(10);
    m_pPreview->Invalidate();
}

void CDUIPrintingDialog::StartPrint() {
    // A paper option can enable the Print button again during a job, so the button alone does not
    // prevent a second start; assigning over a thread that is still joinable would end the
    // program.
    if (IsPrinting())
        return;
    printing::PrintRequest request;
    if (auto* combo = m_pm.FindControl("Combo_Printer"))
        request.printer = QString::fromStdString(combo->GetText());
    m_nCopies = EditValue("Edit_PrintNum");
    request.copies = m_nCopies;
    request.paper = m_paper;
    request.orientation = m_nOrientation;
    request.alignHor = m_nAlignHor;
    request.alignVer = m_nAlignVer;
    request.mode = m_mode;
    request.files = m_vecFiles;
    if (request.files.empty() && !m_strCurrent.empty())
        request.files.push_back(m_strCurrent);
    for (const char* name : {"PrintBtn", "closebtn", "PrintCancel"})
        Enable(m_pm, name, false);
    SetTimer(kTimerEnd, 500);
    // Set before the thread exists: set afterwards, it could overwrite the false of a job that
    // ended at once, and the timer would wait for ever.
    m_bThreadRunning = true;
    const ui::HWND hwnd = GetHWND();
    const printing::PrintTarget target = printing::CurrentPrintTarget();
    // Request, target and window handle are captured by value, so changes made in the dialog
    // during the job do not reach it. m_result needs no lock, because EndOfWork reads it after the
    // join.
    m_thread = std::thread([this, request, target, hwnd] {
        m_result = printing::RunPrintJobs(request, target, &m_bStop, [hwnd](int copy, int page) {
            ui::PostMessage(hwnd, kProgressMessage, static_cast<ui::WPARAM>(copy),
                            static_cast<ui::LPARAM>(page));
        });
        // Posted before m_bThreadRunning falls, so the message is in the queue before the timer
        // can see the end and close the dialog.
        if (m_result.driverError)
            ui::PostMessage(hwnd, kDriverErrorMessage, 0, 0);
        m_bThreadRunning = false;
    });
}

ui::LRESULT CDUIPrintingDialog::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                                    bool& handled) {
    if (msg == kProgressMessage) {
        const int pages = static_cast<int>(m_vecFiles.empty() ? 1 : m_vecFiles.size());
        // With 2 copies of 3 files, wParam 1 and lParam 0 show as 1/2 and 1/3. The text before the
        // numbers comes from the control named by prefix; if that is missing, the numbers stand
        // alone.
        auto show = [this](const char* label, const char* prefix, int i, int n) {
            auto* control = m_pm.FindControl(label);
            auto* temp = m_pm.FindControl(prefix);
            if (control != nullptr)
                control->SetText((temp != nullptr ? temp->GetText() : std::string()) + std::to_string(i) +
                                 "/" + std::to_string(n));
        };
        show("Label_progress1", "Label_progress1Temp", static_cast<int>(wParam), m_nCopies);
        show("Label_progress2", "Label_progress2Temp", static_cast<int>(lParam) + 1,
             pages); // the page index is 0-based
        handled = true;
        return 0;
    }
    if (msg == kDriverErrorMessage) {
        handled = true;
        const std::string text = TranslateText("打印机驱动错误");
        if (auto& hook = DriverErrorHook())
            hook(text);
        else
            ShowMsgDialog(GetHWND(), text, TranslateText("错误"), 0, 0, 0);
        return 0;
    }
    return ui::WindowImplBase::HandleCustomMessage(msg, wParam, lParam, handled);
}

void CDUIPrintingDialog::EndOfWork() {
    KillTimer(kTimerEnd);
    if (m_thread.joinable())
        m_thread.join(); // the thread has left its work; this only collects it
    // 1 means that at least one job was done, 2 that none was. A close asked for during the job
    // gives 0 even if jobs were done before it took effect.
    Close(m_result.jobsDone > 0 && !m_bCloseAsked ? 1 : (m_bCloseAsked ? 0 : 2));
}

ui::LRESULT CDUIPrintingDialog::OnTimer(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) {
    if (wParam == kTimerEnd) {
        handled = true;
        // A finished job shows as a joinable thread with the flag down. After the join the thread
        // is no longer joinable, so EndOfWork does not run again.
        if (!m_bThreadRunning && m_thread.joinable())
            EndOfWork();
        return 0;
    }
    return ui::WindowImplBase::OnTimer(msg, wParam, lParam, handled);
}

ui::LRESULT CDUIPrintingDialog::OnClose(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) {
    // Marking the message as handled without passing it on keeps the window open while the worker
    // runs.
    if (m_thread.joinable() && m_bThreadRunning) {
        // Stop at the next page; the end timer closes once the thread is out.
        m_bStop = true;
        m_bCloseAsked = true;
        handled = true;
        return 0;
    }
    return ui::WindowImplBase::OnClose(msg, wParam, lParam, handled);
}

// Blocks until the dialog is closed. The result 0 also stands for a window that could not be
// created. Files and title are set before Create, because the window's initialisation reads them.
int OpenPrintingDialog(ui::HWND owner, const std::string& title, const std::vector<std::string>& files,
                       const std::string& shownFile) {
    CDUIPrintingDialog dialog;
    dialog.SetPrintFiles(shownFile, files);
    dialog.SetTitle(title);
    if (dialog.Create(owner, TranslateText("打印设置"), ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
        return 0;
    dialog.CenterWindow();
    return static_cast<int>(dialog.ShowModal());
}

#include "batch/BatchTools.h"

// Ties the dialog to the batch tool name batch_Print. With nothing checked, the default result is
// returned and no dialog opens. The empty title leaves the label's own text, and pagesTotal counts
// the checked files, whatever came of the job.
void RegisterPrintingDialog() {
    RegisterBatchToolFactory("batch_Print", [](IBatchHost& owner, const BatchToolEntry&) {
        BatchToolResult result;
        std::vector<std::string> files;
        owner.GetCheckedPaths(files);
        if (files.empty())
            return result;
        result.pagesTotal = static_cast<int>(files.size());
        result.result =
            static_cast<unsigned>(OpenPrintingDialog(owner.GetBatchHostWindow(), "", files, files.front()));
        return result;
    });
}
