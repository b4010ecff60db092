// The PDF and TIFF export defaults sub-pages and the storage folder picker they use.
#include "settings/SettingDialog.h"

#include "core/ExportSettings.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "scan/ScanState.h"
#include "settings/FolderPicker.h"
#include "ui/Combo.h"
#include "ui/Option.h"

namespace {

// The position in this table is the stored Compress value minus one: CompressJPEG at index 2 is
// saved as 3, which LoadTiffPage's switch reads back as JPEG. Reordering the entries would change
// the meaning of settings already on disk.
const char* const kCompressions[] = {"CompressNone", "CompressLZW", "CompressJPEG", "CompressG4"};

} // namespace

// Both export pages come through here. The callers read folder only after a true answer, so a
// false one leaves their label and its tool tip as they were.
bool CSettingDialogUnfinished::SelectStorageFolder(std::string& folder, ui::HWND parent) {
    return PickWritableFolder(folder, parent, g_strStoragePath);
}

// Shows the program's current PDF options. Controls that depend on a tick box are enabled or
// disabled with it here, and OnExportSelectChanged repeats the same pairing when the user changes
// a box.
void CSettingDialogUnfinished::LoadPdfPage() {
    const PdfExportOptions& p = g_PdfExportOptions;
    Select("ExportOnReturnPDF", p.Output);
    Select("PDF_is_define_path", p.IsUseDefPath);
    Enable("PDF_SelectSavePath", p.IsUseDefPath);
    // The folder goes into the label's tool tip as well as its text, because SavePdfSettings reads
    // it back from the tool tip. With no folder stored, the skin's own text stays and no tool tip
    // is set here.
    if (!p.SaveFolderPath.empty())
        SetText("PDF_SavePathLabel", p.SaveFolderPath, true);
    Select("chk_SetPageSize", p.IsStandard);
    Enable("Combo_PageSize", p.IsStandard);
    Enable("Combo_PageStyle", p.IsStandard);
    Select(p.ExportStyle ? "PDF_Single" : "PDF_Multiple", true);
    LoadPdfCombos();
}

void CSettingDialogUnfinished::LoadPdfCombos() {
    const PdfExportOptions& p = g_PdfExportOptions;
    // PDF/A.
    const bool pdfa = p.PDFA == 1 || p.PDFA == 2;
    // PDFA is 1 for A-1a and 2 for A-1b; every other value counts as off, which clears and
    // disables both flavours. SavePdfSettings writes the same codes.
    Select("chk_PDF_format", pdfa);
    Enable("opt_PDF_format_A_1a", pdfa);
    Enable("opt_PDF_format_A_1b", pdfa);
    Select("opt_PDF_format_A_1a", p.PDFA == 1);
    Select("opt_PDF_format_A_1b", p.PDFA == 2);
    // The combo boxes, without notifications.
    if (auto* quality = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("Combo_PDFQuality")))
        quality->SelectItem(p.Quality == 50 ? 0 : p.Quality == 100 ? 2 : 1, false, false);
    // The page size is matched by its text, not by an index. If no entry has the stored text,
    // nothing is selected here.
    if (auto* size = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("Combo_PageSize")))
        for (int i = 0; i < size->GetCount(); ++i)
            if (size->GetItemAt(i)->GetText() == p.PageStyle) {
                size->SelectItem(i, false, false);
                break;
            }
    // Entry 0 stands for Align true and entry 1 for false; SavePdfSettings relies on the same
    // order.
    if (auto* style = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("Combo_PageStyle")))
        style->SelectItem(p.Align ? 0 : 1, false, false);
}

void CSettingDialogUnfinished::LoadTiffPage() {
    const TiffExportOptions& t = g_TiffExportOptions;
    Select("ExportOnReturn", t.Output);
    Select("Tiff_is_define_path", t.IsUseDefPath);
    Enable("TIFF_SelectSavePath", t.IsUseDefPath);
    if (!t.SaveFolderPath.empty())
        SetText("Tiff_SavePathLabel", t.SaveFolderPath, true);
    // Mode 2 is grey and anything else is shown as colour. The mode limits the compressions: JPEG
    // goes with colour only, G4 with grey only.
    const bool grey = t.Mode == 2;
    Select(grey ? "TiffGray" : "TiffColor", true);
    Enable("CompressJPEG", !grey);
    Enable("CompressG4", grey);
    // The limit also works in the other direction: a chosen JPEG or G4 disables the mode it cannot
    // be combined with, while no compression and LZW leave both modes open.
    switch (t.Compress) {
    case 1:
        Select("CompressNone", true);
        Enable("TiffColor", true);
        Enable("TiffGray", true);
        break;
    case 3:
        Select("CompressJPEG", true);
        Enable("TiffColor", true);
        Enable("TiffGray", false);
        break;
    case 4:
        Select("CompressG4", true);
        Enable("TiffColor", false);
        Enable("TiffGray", true);
        break;
    // Takes 2, the stored value of LZW, and any number outside 1 to 4.
    default:
        Select("CompressLZW", true);
        Enable("TiffColor", true);
        Enable("TiffGray", true);
        break;
    }
    Select(t.OutputForm == 2 ? "TIFF_Multiple" : "TIFF_Single", true);
}

// Runs once the option has changed, so IsSelected already gives the new state. Only controls are
// touched; the global export options keep their values until the write-back.
void CSettingDialogUnfinished::OnExportSelectChanged(const std::string& name) {
    if (name == "chk_SetPageSize") {
        const bool on = IsSelected(name);
        Enable("Combo_PageSize", on);
        Enable("Combo_PageStyle", on);
    } else if (name == "PDF_is_define_path") {
        Enable("PDF_SelectSavePath", IsSelected(name));
    } else if (name == "chk_PDF_format") {
        const bool on = IsSelected(name);
        Enable("opt_PDF_format_A_1a", on);
        Enable("opt_PDF_format_A_1b", on);
        // Ticking PDF/A with no flavour chosen picks A-1a, so a ticked box has a flavour to show.
        // A flavour that is already selected is kept.
        if (on && !IsSelected("opt_PDF_format_A_1a") && !IsSelected("opt_PDF_format_A_1b"))
            Select("opt_PDF_format_A_1a", true);
        // Both flavours are cleared, so ticking the box again starts from A-1a.
        if (!on) {
            Select("opt_PDF_format_A_1a", false);
            Select("opt_PDF_format_A_1b", false);
        }
    } else if (name == "Tiff_is_define_path") {
        Enable("TIFF_SelectSavePath", IsSelected(name));
    }
}

void CSettingDialogUnfinished::OnPdfSettingsNotify(const std::string& name) {
    if (name == "opt_PDF_format_A_1a" || name == "opt_PDF_format_A_1b") {
        Select(name, true);
    } else if (name == "PDF_SelectSavePath") {
        std::string folder;
        if (SelectStorageFolder(folder, GetHWND()))
            SetText("PDF_SavePathLabel", folder, true);
    }
}

// Keeps colour mode and compression compatible while the user clicks: each choice disables what
// cannot go with it, so the pair that SaveTiffSettings reads needs no further check there.
void CSettingDialogUnfinished::OnTiffSettingsNotify(const std::string& name) {
    if (name == "TIFF_SelectSavePath" || name == "SelectSavePath") {
        std::string folder;
        if (SelectStorageFolder(folder, GetHWND()))
            SetText("Tiff_SavePathLabel", folder, true);
    } else if (name == "TiffColor" || name == "TiffGray") {
        const bool grey = name == "TiffGray";
        Select(name, true);
        Enable("CompressG4", grey);
        Enable("CompressJPEG", !grey);
    } else if (name == "CompressNone" || name == "CompressLZW") {
        // Neither of these depends on the mode, so this lifts the lock that an earlier JPEG or G4
        // choice put on one of the two modes.
        Select(name, true);
        Enable("TiffColor", true);
        Enable("TiffGray", true);
    } else if (name == "CompressJPEG" || name == "CompressG4") {
        // JPEG leaves only colour available, G4 only grey. For example, after CompressG4 the
        // TiffColor option is disabled until another compression is chosen.
        const bool jpeg = name == "CompressJPEG";
        Select(name, true);
        Enable("TiffColor", jpeg);
        Enable("TiffGray", !jpeg);
    }
}

// Reads the controls into a copy of the options, adds every value to the batch and queues the
// assignment to the global in apply. Nothing of the running program changes here, so a failed
// write can still leave it as it was.
void CSettingDialogUnfinished::SaveTiffSettings(CConctrlIni::Batch& batch,
                                                std::vector<std::function<void()>>& apply) {
    TiffExportOptions t = g_TiffExportOptions;
    const char* s = "SettingInfo_TIFF";
    t.Output = IsSelected("ExportOnReturn");
    // This section stores Output as the words true and false, while SavePdfSettings writes 1 or 0
    // for its own Output. Code that reads the keys has to respect the difference.
    batch.WriteString(s, "Output", t.Output ? "true" : "false");
    t.IsUseDefPath = IsSelected("Tiff_is_define_path");
    batch.WriteInt(s, "IsUseDefPath", t.IsUseDefPath ? 1 : 0);
    // The label's tool tip holds the folder it shows; its skin text is never a folder.
    if (ui::CControlUI* label = m_pm.FindControl("Tiff_SavePathLabel");
        label != nullptr && !label->GetToolTip().empty())
        t.SaveFolderPath = label->GetToolTip();
    batch.WriteString(s, "SaveFolderPath", t.SaveFolderPath);
    // No control on the page edits SaveFilePath; the value in the program is written back
    // unchanged.
    batch.WriteString(s, "SaveFilePath", t.SaveFilePath);
    t.Mode = IsSelected("TiffGray") ? 2 : 1;
    batch.WriteInt(s, "Mode", t.Mode);
    // Starts at 1, no compression, which also stands when none of the four options is selected.
    // With CompressG4 selected the loop ends at i = 3 and stores 4.
    t.Compress = 1;
    for (int i = 0; i < 4; ++i)
        if (IsSelected(kCompressions[i]))
            t.Compress = i + 1;
    batch.WriteInt(s, "Compress", t.Compress);
    t.OutputForm = IsSelected("TIFF_Multiple") ? 2 : 1;
    batch.WriteInt(s, "OutputForm", t.OutputForm);
    // The copy is captured by value because the function runs after this method has returned and
    // its local t is gone.
    apply.push_back([t] { g_TiffExportOptions = t; });
}

// Works like SaveTiffSettings, on a copy with a queued assignment. Each combo is read only if it
// exists and has a selection; otherwise the copy keeps the program's value and that one is
// written.
void CSettingDialogUnfinished::SavePdfSettings(CConctrlIni::Batch& batch,
                                               std::vector<std::function<void()>>& apply) {
    PdfExportOptions p = g_PdfExportOptions;
    const char* s = "SettingInfo_PDF";
    p.Output = IsSelected("ExportOnReturnPDF");
    batch.WriteInt(s, "Output", p.Output ? 1 : 0);
    // A combo of a page never shown has no selection (hidden items cannot be chosen): what was read stays.
    auto* quality = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("Combo_PDFQuality"));
    // Entries 0, 1 and 2 give 50, 75 and 100. LoadPdfCombos shows any quality other than 50 or 100
    // as the middle entry, so a value of 60 becomes 75 once that entry is read back here.
    if (const int q = quality != nullptr ? quality->GetCurSel() : -1; q >= 0)
        p.Quality = q == 0 ? 50 : q == 2 ? 100 : 75;
    batch.WriteInt(s, "Quality", p.Quality);
    p.IsStandard = IsSelected("chk_SetPageSize");
    batch.WriteInt(s, "IsStandard", p.IsStandard ? 1 : 0);
    // The entry's text is stored, which is what LoadPdfCombos searches for, so the order of the
    // list can change without altering a saved size.
    if (auto* size = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("Combo_PageSize"));
        size != nullptr && size->GetCurSel() >= 0)
        p.PageStyle = size->GetItemAt(size->GetCurSel())->GetText();
    batch.WriteString(s, "PageStyle", p.PageStyle);
    if (auto* style = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("Combo_PageStyle"));
        style != nullptr && style->GetCurSel() >= 0)
        p.Align = style->GetCurSel() == 0;
    batch.WriteInt(s, "Align", p.Align ? 1 : 0);
    // An unticked box gives 0 whatever the flavours say. A ticked one gives 2 for A-1b and 1 in
    // every other case, even if neither flavour is selected.
    p.PDFA = !IsSelected("chk_PDF_format") ? 0 : IsSelected("opt_PDF_format_A_1b") ? 2 : 1;
    batch.WriteInt(s, "PDFA", p.PDFA);
    p.ExportStyle = IsSelected("PDF_Single");
    batch.WriteInt(s, "ExportStyle", p.ExportStyle ? 1 : 0);
    p.IsUseDefPath = IsSelected("PDF_is_define_path");
    batch.WriteInt(s, "IsUseDefPath", p.IsUseDefPath ? 1 : 0);
    if (ui::CControlUI* label = m_pm.FindControl("PDF_SavePathLabel");
        label != nullptr && !label->GetToolTip().empty())
        p.SaveFolderPath = label->GetToolTip();
    batch.WriteString(s, "SaveFolderPath", p.SaveFolderPath);
    batch.WriteString(s, "SaveFilePath", p.SaveFilePath);
    apply.push_back([p] { g_PdfExportOptions = p; });
}
