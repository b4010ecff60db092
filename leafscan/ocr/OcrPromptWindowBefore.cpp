/*
 * Collects the languages, export type, layout and paper of a recognition task and writes them into
 * g_stuTaskTemplate. OnWindowInit builds the controls in a fixed order, Notify passes later events
 * to the language, type and search handlers, and OnConfirm copies the final state into the
 * template and g_ConfigIni. Two fields carry the language choice between handlers:
 * m_nLanguageSelection (1 to 5 for a remembered row, 6 for the tree) and m_strSelection, the text
 * on display. OnDestroy calls the owner only if OnConfirm has cleared m_bCancelled. Combo items
 * become stored codes, and codes items, through the OcrComboOrder tables.
 */
#include "ocr/OcrPromptWindowBefore.h"

#include "core/OcrTaskInfo.h"
#include "ocr/OcrLanguageChooser.h"

#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "core/UIAdaptation.h"
#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/Label.h"
#include "ui/Option.h"
#include "ui/ScrollBar.h"
#include "ui/TreeView.h"

#include <algorithm>

namespace {

// Names of the five remembered rows; the control holding a row's text has the same name plus an
// underscore, as in Lang1 and Lang1_.
constexpr const char* kLangRows[] = {"Lang1", "Lang2", "Lang3", "Lang4", "Lang5"};

bool IsPdfKey(const std::string& k) {
    return k == "pdf" || k == "pdfa_1a" || k == "pdfa_1b" || k == "pdfua";
}
bool IsWordKey(const std::string& k) {
    return k == "doc" || k == "docx";
}
bool IsExcelKey(const std::string& k) {
    return k == "xls" || k == "xlsx";
}

} // namespace

// The position in the list is the combo item, the number is the stored code. A stored 2 selects
// item 3, an unknown 7 selects item 0, and a combo without a selection yields 1.
const OcrComboOrder& PdfScenarioOrder() {
    static const OcrComboOrder o{{1, 3, 0, 2}, 0, 1};
    return o;
}
// Items 2 and 3 hold codes 3 and 2, so an item index cannot be stored directly even though the
// other positions agree.
const OcrComboOrder& PdfPaperSizeOrder() {
    static const OcrComboOrder o{{0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 10}, 0, 0};
    return o;
}
// The first four codes run backwards, so item 0 is 3; a missing selection yields the same 3.
const OcrComboOrder& RtfLayoutOrder() {
    static const OcrComboOrder o{{3, 2, 1, 0, 4}, 0, 3};
    return o;
}
const OcrComboOrder& XlsLayoutOrder() {
    static const OcrComboOrder o{{0, 1, 2}, 0, 0};
    return o;
}
// Code 6 sits at the end, which moves 7 to 9 up one place: item 6 is code 7 and item 9 is code 6.
// Unknown stored codes and a missing selection both end at 6, for which PaperTypeTwips has no
// size.
const OcrComboOrder& PaperTypeOrder() {
    static const OcrComboOrder o{{0, 1, 2, 3, 4, 5, 7, 8, 9, 6}, 9, 6};
    return o;
}

std::size_t ComboItemOfValue(const OcrComboOrder& order, std::int32_t value) {
    const auto it = std::find(order.values.begin(), order.values.end(), value);
    return it == order.values.end() ? order.outsideItem : static_cast<std::size_t>(it - order.values.begin());
}

std::int32_t ComboValueOfItem(const OcrComboOrder& order, int item) {
    if (item < 0 || static_cast<std::size_t>(item) >= order.values.size())
        return order.none;
    return order.values[static_cast<std::size_t>(item)];
}

// A twip is 1/1440 inch: code 7 is 12240 / 1440 = 8.5 inches wide and 15840 / 1440 = 11 inches
// high. Code 6 has no case of its own and yields 0 x 0.
TwipsSize PaperTypeTwips(std::int32_t code) {
    switch (code) {
    case 0:
        return {16838, 23811};
    case 1:
        return {11909, 16834};
    case 2:
        return {8391, 11909};
    case 3:
        return {20018, 28354};
    case 4:
        return {14177, 20018};
    case 5:
        return {10009, 14177};
    case 7:
        return {12240, 15840};
    case 8:
        return {12240, 20160};
    case 9:
        return {15840, 24480};
    default:
        return {};
    }
}

// m_bCancelled starts at 1, so a window that goes away without OnConfirm counts as cancelled. The
// language list is cleared here because OnConfirm only appends to it.
COcrPromptWindowBefore::COcrPromptWindowBefore(std::string skinFile, TaskStarter owner, int singlePage)
    : m_owner(std::move(owner)), m_strSkinFile(std::move(skinFile)), m_nSinglePage(singlePage) {
    // Every confirmation starts from an empty language list.
    g_stuTaskTemplate.LanguageNames.clear();
}

COcrPromptWindowBefore::~COcrPromptWindowBefore() {
    DestroyQuietly();
}

ui::LRESULT COcrPromptWindowBefore::OnDestroy(ui::UINT, ui::WPARAM, ui::LPARAM, bool& handled) {
    handled = false;
    // The template and the paper size were filled by OnConfirm before it closed the window, so the
    // owner can read both at this point. An empty owner is allowed and simply not called.
    if (m_bCancelled == 0 && m_owner)
        m_owner(m_nPaperWidth, m_nPaperHeight, m_nSinglePage, m_bShowPageOrder);
    return 0;
}

// A name the skin does not contain is skipped silently, so callers can switch rows without
// checking that they exist.
void COcrPromptWindowBefore::SetVisible(const char* name, bool visible) {
    if (ui::CControlUI* c = m_pm.FindControl(name))
        c->SetVisible(visible);
}

ui::CComboUI* COcrPromptWindowBefore::Combo(const char* name) const {
    ui::CControlUI* c = m_pm.FindControl(name);
    return c != nullptr ? static_cast<ui::CComboUI*>(c->GetInterface("Combo")) : nullptr;
}

void COcrPromptWindowBefore::SelectComboItem(const char* name, std::size_t index) {
    ui::CComboUI* combo = Combo(name);
    if (combo == nullptr || combo->GetCount() == 0)
        return;
    // The order tables may name an item the skin's combo lacks: item 9 in a combo of 9 entries
    // falls back to item 0.
    if (index >= static_cast<std::size_t>(combo->GetCount()))
        index = 0;
    combo->SelectItem(static_cast<int>(index), false, false);
}

// A missing combo is treated like one without a selection: the index -1 makes ComboValueOfItem
// return the table's none value.
std::int32_t COcrPromptWindowBefore::ComboValue(const char* name, const OcrComboOrder& order) const {
    const ui::CComboUI* combo = Combo(name);
    return ComboValueOfItem(order, combo != nullptr ? combo->GetCurSel() : -1);
}

// The key is the control name of the selected item, such as pdf or docx, not its visible text, so
// translating the items does not change it. It is empty when nothing is selected, and the load and
// save methods then do nothing.
std::string COcrPromptWindowBefore::SelectedTypeKey() const {
    const ui::CComboUI* combo = Combo("Combo_OCR");
    if (combo == nullptr || combo->GetCurSel() < 0)
        return {};
    ui::CControlUI* item = combo->GetItemAt(combo->GetCurSel());
    return item != nullptr ? item->GetName() : std::string();
}

void COcrPromptWindowBefore::Notify(ui::TNotifyUI& msg) {
    // Handled ahead of the sender test, so initialisation also runs for a message that names no
    // sender.
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        OnWindowInit();
        return;
    }
    if (msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        OnClick(msg);
    } else if (msg.sType == ui::DUI_MSGTYPE_ITEMSELECT) {
        if (name == "Combo_OCR")
            OnExportTypeSelected();
        else if (name == "Combo_ProcessType")
            g_stuTaskTemplate.bAutoPreprocessImg =
                static_cast<ui::CComboUI*>(msg.pSender->GetInterface("Combo"))->GetCurSel() == 0 ? 0 : 1;
    } else if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED) {
        // The tree's check boxes have no names.
        if (name.empty()) {
            // The selection text is rebuilt from the boxes at each change, so it cannot drift from
            // them; SetLanguageShow then disables the confirm button once the last box is cleared.
            CollectCheckedLanguages();
            SetLanguageShow(m_strSelection);
        }
    } else if (name == "edtSearch") {
        if (msg.sType == ui::DUI_MSGTYPE_SETFOCUS)
            OnSearchFocus(true);
        else if (msg.sType == ui::DUI_MSGTYPE_KILLFOCUS)
            OnSearchFocus(false);
        else if (msg.sType == ui::DUI_MSGTYPE_TEXTCHANGED)
            OnSearchText();
    }
}

// The order matters. InitControls finds the tree and the search field the later steps use,
// LoadFavouriteLanguages sets the text that SetLanguageShow displays, and InitLanguageTree counts
// the languages per letter before HideEmptyLetterGroups reads those counts.
void COcrPromptWindowBefore::OnWindowInit() {
    // The languages.
    InitControls();
    LoadFavouriteLanguages();
    InitLanguageTree();
    SetLanguageShow(m_strSelection);
    HideEmptyLetterGroups();
    m_nJumpTarget = 0;
    // -1 differs from any jump target, so ScrollToLetterGroup really scrolls to the first group;
    // with 0 it would see target and current group as equal and return at once.
    m_nCurrentGroup = -1;
    ScrollToLetterGroup();
    // The window opens on remembered row 1, so the tree starts disabled and masked until the
    // LangOther row is clicked.
    SetLanguageTreeEnabled(false);
    // A single offered type, PDF or text, hides the paper and type rows.
    if (m_vecOfferedTypes.size() == 1 && m_vecOfferedTypes.front() == kOcrPdf) {
        for (const char* n : {"Label_Papertype", "Combo_Papertype", "varExprotFileType"})
            SetVisible(n, false);
        g_stuTaskTemplate.ExportType = kOcrPdf;
    }
    if (m_vecOfferedTypes.size() == 1 && m_vecOfferedTypes.front() == kOcrTxt) {
        for (const char* n : {"Label_Papertype", "Combo_Papertype", "varExprotFileType"})
            SetVisible(n, false);
        SetVisible("varExprotProcessModule", true);
        for (const char* n : {"Label_PDFPaperSize", "Combo_PDFPaperSize", "varRtfLayoutPreferenceModule",
                              "varPdfScenarioModule", "varXlsLayoutPreferenceModule"})
            SetVisible(n, false);
        g_stuTaskTemplate.ExportType = kOcrTxt;
    }
    // The offered types and the options of the selected one, as stored.
    ShowOfferedExportTypes();
    // Read only now because ShowOfferedExportTypes has just made the selection. An empty key hides
    // the three option modules and loads nothing.
    const std::string key = SelectedTypeKey();
    SetVisible("varRtfLayoutPreferenceModule", IsWordKey(key));
    SetVisible("varPdfScenarioModule", IsPdfKey(key));
    SetVisible("varXlsLayoutPreferenceModule", IsExcelKey(key));
    LoadOcrPromptSettings(key);
    // The search prompt.
    if (m_pSearch != nullptr)
        m_pSearch->SetText(m_strSearchPrompt);
    // A single page has nothing to sort.
    if (m_nSinglePage != 0)
        SetVisible("SortCheckBox", false);
    SetVisible("varExprotProcessModule", true);
    ApplyUIAdaptation(GetSkinFile(), &m_pm);
}

// Makes the items of the offered types visible and selects the first one in the order of
// m_vecOfferedTypes, not of the combo: with docx offered before pdf, docx is selected even if pdf
// stands higher in the list. Items that are not offered are left as they are.
void COcrPromptWindowBefore::ShowOfferedExportTypes() {
    ui::CComboUI* combo = Combo("Combo_OCR");
    if (combo == nullptr)
        return;
    int first = -1;
    for (const std::int32_t type : m_vecOfferedTypes) {
        // ExportTypeInfo can answer with the entry of another type; comparing the type back turns
        // that case into an empty key, which is skipped.
        const std::string key = ExportTypeInfo(type).type == type ? ExportTypeInfo(type).optionKey : "";
        if (key.empty())
            continue;
        for (int i = 0; i < combo->GetCount(); ++i)
            if (ui::CControlUI* item = combo->GetItemAt(i); item != nullptr && item->GetName() == key) {
                item->SetVisible(true);
                if (first < 0)
                    first = i;
            }
    }
    if (first >= 0) {
        combo->SelectItem(first, false, false);
        // The template follows the preselected item at once, because OnConfirm leaves ExportType
        // alone when the type combo is hidden.
        if (const auto type = ParseOcrExportType(SelectedTypeKey()))
            g_stuTaskTemplate.ExportType = *type;
    }
}

// PDF types have their own paper combo, txt has no paper row, and the remaining types share
// Combo_Papertype. Both paper rows are set in each branch, so nothing stays behind from the type
// selected before.
void COcrPromptWindowBefore::ApplyTypeRows(const std::string& k) {
    if (IsPdfKey(k)) {
        SetVisible("Combo_Papertype", false);
        SetVisible("Label_Papertype", false);
        SetVisible("Label_PDFPaperSize", true);
        SetVisible("Combo_PDFPaperSize", true);
    } else if (k == "txt") {
        for (const char* n :
             {"Combo_Papertype", "Label_Papertype", "Label_PDFPaperSize", "Combo_PDFPaperSize"})
            SetVisible(n, false);
    } else {
        SetVisible("Label_PDFPaperSize", false);
        SetVisible("Combo_PDFPaperSize", false);
        SetVisible("Combo_Papertype", true);
        SetVisible("Label_Papertype", true);
    }
    SetVisible("varExprotProcessModule", true);
    SetVisible("varRtfLayoutPreferenceModule", IsWordKey(k));
    SetVisible("varPdfScenarioModule", IsPdfKey(k));
    SetVisible("varXlsLayoutPreferenceModule", IsExcelKey(k));
    if (ui::CComboUI* xls = Combo("Combo_XlsLayoutPreference")) {
        // Item 0 is left visible for both Excel types; the further layouts are for xlsx only. For
        // other types the selection goes back to item 0, so that no hidden item stays selected.
        for (int i = 1; i < xls->GetCount(); ++i)
            xls->GetItemAt(i)->SetVisible(k == "xlsx");
        if (k != "xlsx")
            SelectComboItem("Combo_XlsLayoutPreference", 0);
    }
}

// Options are stored only by OnConfirm, so changing the type reloads the stored values and drops
// unsaved choices. The reload is also needed because Word and Excel use the same Combo_Papertype
// with separate stored codes.
void COcrPromptWindowBefore::OnExportTypeSelected() {
    const std::string key = SelectedTypeKey();
    ApplyTypeRows(key);
    LoadOcrPromptSettings(key);
}

// Each default is a code, not an item: WordPaperType 6 becomes item 9 and WordLayoutPreference 3
// becomes item 0. doc and docx share their entries, and so do the four PDF keys; txt has none.
void COcrPromptWindowBefore::LoadOcrPromptSettings(const std::string& key) {
    const auto read = [](const char* k, int def) { return g_ConfigIni.ReadInt(kOcrPromptSection, k, def); };
    if (IsPdfKey(key)) {
        SelectComboItem("Combo_PdfScenario", ComboItemOfValue(PdfScenarioOrder(), read("PdfScenario", 1)));
        SelectComboItem("Combo_PDFPaperSize", ComboItemOfValue(PdfPaperSizeOrder(), read("PdfPaperSize", 0)));
    } else if (IsWordKey(key)) {
        SelectComboItem("Combo_RtfLayoutPreference",
                        ComboItemOfValue(RtfLayoutOrder(), read("WordLayoutPreference", 3)));
        SelectComboItem("Combo_Papertype", ComboItemOfValue(PaperTypeOrder(), read("WordPaperType", 6)));
    } else if (IsExcelKey(key)) {
        // xls is fixed to layout 0 without reading the entry, which belongs to xlsx alone.
        const int layout = key == "xls" ? 0 : read("ExcelLayoutPreference", 0);
        SelectComboItem("Combo_XlsLayoutPreference", ComboItemOfValue(XlsLayoutOrder(), layout));
        SelectComboItem("Combo_Papertype", ComboItemOfValue(PaperTypeOrder(), read("ExcelPaperType", 6)));
        if (ui::CComboUI* xls = Combo("Combo_XlsLayoutPreference")) {
            for (int i = 1; i < xls->GetCount(); ++i)
                xls->GetItemAt(i)->SetVisible(key == "xlsx");
            if (key != "xlsx")
                SelectComboItem("Combo_XlsLayoutPreference", 0);
        }
    }
}

void COcrPromptWindowBefore::SaveOcrPromptSettings(const std::string& key) {
    const auto write = [](const char* k, int v) { g_ConfigIni.WriteInt(kOcrPromptSection, k, v); };
    if (IsPdfKey(key)) {
        write("PdfScenario", ComboValue("Combo_PdfScenario", PdfScenarioOrder()));
        write("PdfPaperSize", ComboValue("Combo_PDFPaperSize", PdfPaperSizeOrder()));
    } else if (IsWordKey(key)) {
        write("WordLayoutPreference", ComboValue("Combo_RtfLayoutPreference", RtfLayoutOrder()));
        write("WordPaperType", ComboValue("Combo_Papertype", PaperTypeOrder()));
    } else if (IsExcelKey(key)) {
        // Nothing is written for xls, so the forced 0 does not overwrite the layout remembered for
        // xlsx.
        if (key != "xls")
            write("ExcelLayoutPreference", ComboValue("Combo_XlsLayoutPreference", XlsLayoutOrder()));
        write("ExcelPaperType", ComboValue("Combo_Papertype", PaperTypeOrder()));
    }
}

void COcrPromptWindowBefore::OnClick(ui::TNotifyUI& msg) {
    const std::string& name = msg.pSender->GetName();
    if (name == "OcrPromptCheckButton") {
        OnConfirm();
        return;
    }
    if (name == "closebtn") {
        // Set before Close, so that OnDestroy finds the window cancelled and does not call the
        // owner.
        m_bCancelled = 1;
        Close(2);
        return;
    }
    if (name == "SortCheckBox") {
        // The click arrives before the box changes: the flag is the state it is about to take.
        const auto* box = static_cast<ui::COptionUI*>(msg.pSender->GetInterface("Option"));
        m_bShowPageOrder = box != nullptr && box->IsSelected() ? 0 : 1;
        return;
    }
    // Each row answers to two controls: a click on Lang3 or on Lang3_ gives row 2 and
    // m_nLanguageSelection 3. kMaxFavouriteLanguages must not exceed the number of names in
    // kLangRows.
    for (int row = 0; row < kMaxFavouriteLanguages; ++row) {
        const std::string dot = kLangRows[row];
        if (name == dot || name == dot + "_") {
            // Disabling the tree also clears its boxes, so ticks made earlier do not come back
            // when the user returns to the tree.
            SetLanguageTreeEnabled(false);
            SelectLanguageRow(dot, dot + "_");
            m_nLanguageSelection = row + 1;
            if (ui::CControlUI* text = m_pm.FindControl(dot + "_"))
                m_strSelection = text->GetText();
            SetLanguageShow(m_strSelection);
            return;
        }
    }
    if (name == "LangOther" || name == "LangOther_") {
        SetLanguageTreeEnabled(true);
        SelectLanguageRow("LangOther", "LangOther_");
        if (m_pSearch != nullptr)
            m_pSearch->SetEnabled(true);
        m_nLanguageSelection = 6;
        // Enabling the tree has just cleared all boxes, so the text becomes empty and the confirm
        // button stays disabled until a language is ticked. Clicking LangOther again drops the
        // ticks in the same way.
        CollectCheckedLanguages();
        SetLanguageShow(m_strSelection);
    }
}

// Copies the state in dependent steps: languages first, then options and paper, then the type,
// since the Excel rule and the key for saving depend on the type. Option combos are read for every
// type, so a PDF task also carries the Word and Excel values.
void COcrPromptWindowBefore::OnConfirm() {
    // Languages.
    if (m_nLanguageSelection == 6) {
        const std::vector<std::string> checked = CheckedLanguages();
        // Leaves before anything is written; the window stays open and a later confirmation starts
        // from the same state.
        if (checked.empty())
            return;
        for (const auto& n : checked)
            g_stuTaskTemplate.LanguageNames.push_back(n);
        // SaveFavouriteLanguages works from m_strSelection, so the text is brought in line with
        // the ticked boxes first.
        CollectCheckedLanguages();
    } else {
        AppendLanguageNamesFromText(m_strSelection, g_stuTaskTemplate.LanguageNames);
    }
    SaveFavouriteLanguages();
    // Preprocessing of the pages.
    if (const ui::CComboUI* process = Combo("Combo_ProcessType"))
        g_stuTaskTemplate.bAutoPreprocessImg = process->GetCurSel() == 0 ? 0 : 1;
    else
        g_stuTaskTemplate.bAutoPreprocessImg = 0;
    // The layout, scenario and paper of the outputs.
    g_stuTaskTemplate.RtfPageSynthesisMode = ComboValue("Combo_RtfLayoutPreference", RtfLayoutOrder());
    g_stuTaskTemplate.PdfScenario = ComboValue("Combo_PdfScenario", PdfScenarioOrder());
    g_stuTaskTemplate.PdfPaperSize = ComboValue("Combo_PDFPaperSize", PdfPaperSizeOrder());
    g_stuTaskTemplate.XlsLayoutPreference = ComboValue("Combo_XlsLayoutPreference", XlsLayoutOrder());
    // The paper size of the output, in twips.
    const ui::CComboUI* paper = Combo("Combo_Papertype");
    // Item 6 is code 7 and gives 12240 x 15840. Item 9, code 6, gives 0 x 0, the same as a combo
    // that is missing or has no selection.
    const TwipsSize size = paper != nullptr && paper->GetCurSel() >= 0
                               ? PaperTypeTwips(ComboValue("Combo_Papertype", PaperTypeOrder()))
                               : TwipsSize{};
    m_nPaperWidth = size.width;
    m_nPaperHeight = size.height;
    // The chosen type; a table keeps no layout preference.
    const std::string key = SelectedTypeKey();
    // With the type combo hidden, ExportType keeps the value set while the window was initialised.
    if (const ui::CComboUI* type = Combo("Combo_OCR"); type != nullptr && type->IsVisible())
        if (const auto parsed = ParseOcrExportType(key))
            g_stuTaskTemplate.ExportType = *parsed;
    if (g_stuTaskTemplate.ExportType == kOcrXls)
        g_stuTaskTemplate.XlsLayoutPreference = 0;
    // A single offered type hides the type row; its key is the template's type.
    SaveOcrPromptSettings(key.empty() ? ExportTypeInfo(g_stuTaskTemplate.ExportType).optionKey : key);
    // Must precede Close: OnDestroy reads the flag to decide whether the owner is called.
    m_bCancelled = 0;
    Close(1);
}

// ---- the language chooser ----

void COcrPromptWindowBefore::InitControls() {
    m_pLanguageList =
        static_cast<ui::CTreeViewUI*>(m_pm.FindControl("language_list") != nullptr
                                          ? m_pm.FindControl("language_list")->GetInterface("TreeView")
                                          : nullptr);
    // Nodes the tree already holds are removed, so that InitLanguageTree fills an empty list.
    if (m_pLanguageList != nullptr)
        m_pLanguageList->RemoveAll();
    ui::CControlUI* search = m_pm.FindControl("edtSearch");
    m_pSearch = search != nullptr ? static_cast<ui::CEditUI*>(search->GetInterface("Edit")) : nullptr;
    // The prompt doubles as the mark of an unused search field: OnSearchFocus and OnSearchText
    // compare the field's text with it.
    m_strSearchPrompt = TranslateText("索引搜索");
}

void COcrPromptWindowBefore::LoadFavouriteLanguages() {
    m_vecFavourites = LoadFavouriteLanguageList(g_strLanguage, AppFolders::Instance().GetExeFolder() +
                                                                   "skin/Ocr_Const_Item_FRE11.xml");
    // Row i shows HorLang(i + 1) and fills kLangRows[i], so the loaded list may hold at most five
    // entries.
    for (std::size_t i = 0; i < m_vecFavourites.size(); ++i) {
        SetVisible(("HorLang" + std::to_string(i + 1)).c_str(), true);
        if (ui::CControlUI* text = m_pm.FindControl(std::string(kLangRows[i]) + "_")) {
            text->SetText(m_vecFavourites[i]);
            text->SetToolTip(m_vecFavourites[i]);
        }
    }
    // Matches the initial m_nLanguageSelection of 1: confirming without a click takes the first
    // row.
    if (ui::CControlUI* first = m_pm.FindControl("Lang1_"))
        m_strSelection = first->GetText();
}

// Builds 27 headings, A to Z plus an unlabelled one at index 26, and hangs each language under the
// heading LetterGroupsOfRows gives for it. The work table is filled before it is read and shares
// its row index with groupsOfRows. The nodes are handed to the tree with Add and AddChildNode;
// m_groups only keeps pointers to the headings and nothing here deletes them.
void COcrPromptWindowBefore::InitLanguageTree() {
    FillOcrLanguageWorkTable(g_strLanguage);
    if (m_pLanguageList == nullptr)
        return;
    const OcrLanguageTable work = OcrLanguageWorkTable();
    const auto groupsOfRows = LetterGroupsOfRows(g_strLanguage);
    m_groupSizes.fill(0);
    for (int g = 0; g < kLetterGroupCount; ++g) {
        auto* group = new ui::CTreeNodeUI;
        const std::string text = g < 26 ? std::string("    ") + static_cast<char>('A' + g) : std::string();
        group->SetItemText(text);
        group->SetUserData(text);
        group->SetPadding({0, 2, 2, 0});
        group->SetFixedHeight(20);
        group->SetBkColor(g == 26 ? 0xFFFFFFFF : 0xFFD4D5D9);
        m_pLanguageList->Add(group);
        // A letter is a heading, not a choice (the tree shows every node's box when it is added).
        group->SetVisibleFolderBtn(false);
        m_groups[static_cast<std::size_t>(g)] = group;
    }
    const std::string exe = AppFolders::Instance().GetExeFolder();
    const std::string folderAttr =
        "padding=\"0,5,0,0\" normalimage=\"file='" + exe +
        "skin/check_normal.png' source='0,0,16,16' dest='0,0,14,14'\" selectedimage=\"file='" + exe +
        "skin/check_down.png' source='0,0,16,16' dest='0,0,14,14'\"";
    for (std::size_t row = 0; row < kOcrLanguageCount; ++row) {
        const int g = groupsOfRows[row];
        // A negative group marks a language that is not offered, and its row gets no node.
        if (g < 0)
            continue;
        const auto& r = work[row];
        // The name in the interface language is more than a label: CheckedLanguages returns this
        // text, and OnConfirm puts it into the template.
        const std::string& name =
            g_strLanguage == "zho" ? r.ChsName : (g_strLanguage == "zho_nan" ? r.ChtName : r.EnglishName);
        auto* node = new ui::CTreeNodeUI;
        node->SetAttribute("folderattr", folderAttr);
        node->SetPadding({10, 2, 2, 0});
        node->SetItemTextColor(0xFF282E41);
        node->SetItemText(name);
        node->SetUserData(name);
        node->SetFixedHeight(20);
        m_groups[static_cast<std::size_t>(g)]->AddChildNode(node);
        ++m_groupSizes[static_cast<std::size_t>(g)];
    }
}

// The loop stops before index 26, so the unlabelled group stays visible even without languages.
void COcrPromptWindowBefore::HideEmptyLetterGroups() {
    for (int g = 0; g < 26; ++g)
        if (m_groups[static_cast<std::size_t>(g)] != nullptr &&
            m_groupSizes[static_cast<std::size_t>(g)] == 0)
            m_groups[static_cast<std::size_t>(g)]->SetVisible(false);
}

void COcrPromptWindowBefore::SetLanguageTreeEnabled(bool enabled) {
    if (m_pLanguageList != nullptr) {
        for (int i = 0; i < m_pLanguageList->GetCount(); ++i) {
            ui::CTreeNodeUI* node = m_pLanguageList->GetNodeAt(i);
            if (node == nullptr)
                continue;
            // Boxes are cleared in both directions, on enabling as well as on disabling.
            // m_strSelection is not touched, so the caller has to set it afterwards.
            node->SetChecked(false, false);
            node->GetFolderButton()->SetEnabled(enabled);
            node->SetEnabled(enabled);
            if (node->GetItemButton() != nullptr)
                node->GetItemButton()->SetEnabled(enabled);
        }
        if (ui::CScrollBarUI* bar = m_pLanguageList->GetVerticalScrollBar())
            bar->SetEnabled(enabled);
        // Applied again after the nodes were switched on, so letters without languages stay
        // hidden.
        if (enabled)
            HideEmptyLetterGroups();
    }
    SetVisible("TransparentMask", !enabled);
}

void COcrPromptWindowBefore::SetLanguageShow(const std::string& text) {
    if (ui::CControlUI* show = m_pm.FindControl("LanguageShow"))
        show->SetText(text);
    // An empty selection cannot be confirmed, so each change of m_strSelection should be followed
    // by a call to this method.
    if (ui::CControlUI* ok = m_pm.FindControl("OcrPromptCheckButton"))
        ok->SetEnabled(!text.empty());
}

std::vector<std::string> COcrPromptWindowBefore::CheckedLanguages() const {
    std::vector<std::string> names;
    if (m_pLanguageList == nullptr)
        return names;
    for (int i = 0; i < m_pLanguageList->GetCount(); ++i) {
        ui::CTreeNodeUI* node = m_pLanguageList->GetNodeAt(i);
        // Nodes without a parent are letter headings and are left out. The names come in tree
        // order, not in the order they were ticked.
        if (node != nullptr && node->GetParentNode() != nullptr && node->GetChecked())
            names.push_back(node->GetItemText());
    }
    return names;
}

void COcrPromptWindowBefore::CollectCheckedLanguages() {
    std::string text;
    // The separator goes in front of each name but the first; without ticks the text becomes
    // empty.
    for (const auto& n : CheckedLanguages())
        text += (text.empty() ? "" : kSelectionSeparator) + n;
    m_strSelection = text;
}

// Sets both controls of a row, because the click reached only one of them.
void COcrPromptWindowBefore::SelectLanguageRow(const std::string& dot, const std::string& text) {
    for (const std::string& n : {dot, text})
        if (ui::CControlUI* c = m_pm.FindControl(n))
            if (auto* option = static_cast<ui::COptionUI*>(c->GetInterface("Option")))
                option->Selected(true, false);
}

void COcrPromptWindowBefore::OnSearchFocus(bool focused) {
    if (m_pSearch == nullptr)
        return;
    if (focused) {
        // Clears the field only if it holds the prompt; a letter typed earlier stays. The prompt
        // goes before the limit drops to a single character.
        if (m_pSearch->GetText() == m_strSearchPrompt) {
            m_pSearch->SetTextColor(0xFF808080);
            m_pSearch->SetText("");
        }
        m_pSearch->SetMaxChar(1);
    } else if (m_pSearch->GetText().empty()) {
        // The limit first: the one-letter limit would cut the placeholder.
        m_pSearch->SetMaxChar(8);
        m_pSearch->SetText(m_strSearchPrompt);
        m_pSearch->SetTextColor(0xFFCACACA);
    }
}

void COcrPromptWindowBefore::OnSearchText() {
    if (m_pSearch == nullptr)
        return;
    const std::string text = m_pSearch->GetText();
    if (text.empty() || text == m_strSearchPrompt)
        return;
    // A character of several bytes has a size above 1, becomes '\0' and is rejected like a digit.
    // Both c and C give 2.
    const char c = text.size() == 1 ? text.front() : '\0';
    if (c >= 'A' && c <= 'Z')
        m_nJumpTarget = c - 'A';
    else if (c >= 'a' && c <= 'z')
        m_nJumpTarget = c - 'a';
    else {
        // If clearing raises another text change, the test for empty text above ends it.
        m_pSearch->SetText("");
        return;
    }
    ScrollToLetterGroup();
}

// Adds up heights instead of asking for a position. Headings and languages take 20 + 2 + 2 = 24
// each, so with 2 headings and 5 languages shown above the target the offset is 7 * 24 + 2 = 170.
// For a hidden empty letter this lands where the next shown row begins.
void COcrPromptWindowBefore::ScrollToLetterGroup() {
    if (m_nJumpTarget == m_nCurrentGroup)
        return;
    ui::CTreeNodeUI* target = m_groups[static_cast<std::size_t>(m_nJumpTarget)];
    if (m_pLanguageList != nullptr && target != nullptr) {
        // Rows out of view are placed only when they scroll in: count the rows above the group.
        int offset = 0;
        for (int i = 0; i < m_pLanguageList->GetCount(); ++i) {
            ui::CTreeNodeUI* node = m_pLanguageList->GetNodeAt(i);
            if (node == target)
                break;
            if (node != nullptr && node->IsShownInTree())
                offset += node->GetFixedHeight() + node->GetPadding().top + node->GetPadding().bottom;
        }
        offset += target->GetPadding().top;
        m_pLanguageList->SetScrollPos({0, offset});
    }
    m_nCurrentGroup = m_nJumpTarget;
}

// Needs the final m_strSelection and row number, so OnConfirm calls it after settling the
// languages. The list is stored under g_strLanguage, as it was loaded.
void COcrPromptWindowBefore::SaveFavouriteLanguages() {
    m_vecFavourites = ReorderFavouriteLanguages(m_vecFavourites, m_strSelection, m_nLanguageSelection);
    StoreFavouriteLanguages(m_vecFavourites, g_strLanguage);
}
