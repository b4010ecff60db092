// The modal window shown before a text-recognition task is queued: the recognition languages (five
// remembered selections or the tree of every language), automatic preprocessing, the export type the
// opening command offers and that type's layout, paper and PDF options. Confirming fills the task
// template and remembers the options; the task is asked for only when the window is gone, so the
// windows that follow (page order, save dialog) never sit under it.
#pragma once

#include "ui/WindowImplBase.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ui {
class CComboUI;
class CTreeViewUI;
class CTreeNodeUI;
class CEditUI;
class COptionUI;
} // namespace ui

// Settings section of the per-type options.
inline constexpr const char* kOcrPromptSection = "OcrPromptSettings";

// The combos' item orders as stored values, and what each gives when nothing fits.
struct OcrComboOrder {
    std::vector<std::int32_t> values;
    std::size_t outsideItem; // the item a stored value outside the list selects
    std::int32_t none;       // the value when no item is selected or there is no combo
};
const OcrComboOrder& PdfScenarioOrder();
const OcrComboOrder& PdfPaperSizeOrder();
const OcrComboOrder& RtfLayoutOrder();
const OcrComboOrder& XlsLayoutOrder();
const OcrComboOrder& PaperTypeOrder();
// The item of a stored value, and the value of an item (-1: none selected).
std::size_t ComboItemOfValue(const OcrComboOrder& order, std::int32_t value);
std::int32_t ComboValueOfItem(const OcrComboOrder& order, int item);
// The page size in twips of a paper type code (0 x 0 for none and unknown codes).
struct TwipsSize {
    std::int32_t width = 0, height = 0;
};
TwipsSize PaperTypeTwips(std::int32_t code);

class COcrPromptWindowBefore : public ui::WindowImplBase {
public:
    // Asked with (paper width, paper height in twips, single-page mode, page-order flag) once a confirmed
    // window is destroyed.
    using TaskStarter = std::function<void(int, int, int, int)>;

    COcrPromptWindowBefore(std::string skinFile, TaskStarter owner, int singlePage);
    ~COcrPromptWindowBefore() override;

    std::string GetWindowClassName() const override { return "OcrPromptWindowBefore"; }
    std::string GetSkinFile() override { return m_strSkinFile; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnDestroy(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    void SetFileList(const std::vector<std::int32_t>& types) { m_vecOfferedTypes = types; }

    // State the confirmation and the tests read.
    int LanguageSelection() const { return m_nLanguageSelection; }
    const std::string& SelectionText() const { return m_strSelection; }
    const std::vector<std::string>& Favourites() const { return m_vecFavourites; }
    bool IsCancelled() const { return m_bCancelled != 0; }
    int PageOrderFlag() const { return m_bShowPageOrder; }
    const std::vector<std::int32_t>& OfferedTypes() const { return m_vecOfferedTypes; }
    int CurrentLetterGroup() const { return m_nCurrentGroup; }
    ui::CTreeViewUI* LanguageTree() const { return m_pLanguageList; }
    ui::CTreeNodeUI* LetterGroup(int index) const { return m_groups[static_cast<std::size_t>(index)]; }

private:
    void OnWindowInit();
    void OnClick(ui::TNotifyUI& msg);
    void OnConfirm();
    void OnExportTypeSelected();
    std::string SelectedTypeKey() const;
    void ApplyTypeRows(const std::string& key);
    void LoadOcrPromptSettings(const std::string& key);
    void SaveOcrPromptSettings(const std::string& key);
    void SetVisible(const char* name, bool visible);
    ui::CComboUI* Combo(const char* name) const;
    void SelectComboItem(const char* combo, std::size_t index);
    std::int32_t ComboValue(const char* combo, const OcrComboOrder& order) const;
    void ShowOfferedExportTypes();

    // The language chooser.
    void InitControls();
    void LoadFavouriteLanguages();
    void InitLanguageTree();
    void SetLanguageTreeEnabled(bool enabled);
    void SetLanguageShow(const std::string& text);
    void CollectCheckedLanguages();
    void ScrollToLetterGroup();
    void SaveFavouriteLanguages();
    void HideEmptyLetterGroups();
    void SelectLanguageRow(const std::string& dot, const std::string& text);
    void OnSearchFocus(bool focused);
    void OnSearchText();
    std::vector<std::string> CheckedLanguages() const;

    int m_nLanguageSelection = 1;
    std::vector<std::string> m_vecFavourites;
    std::string m_strSelection;
    ui::CTreeViewUI* m_pLanguageList = nullptr;
    std::array<ui::CTreeNodeUI*, 27> m_groups{};
    std::array<int, 27> m_groupSizes{};
    int m_nJumpTarget = 0;
    int m_nCurrentGroup = 0;
    ui::CEditUI* m_pSearch = nullptr;
    std::string m_strSearchPrompt;
    int m_bCancelled = 1;
    TaskStarter m_owner;
    std::string m_strSkinFile;
    std::int32_t m_nPaperHeight = 0;
    std::int32_t m_nPaperWidth = 0;
    int m_nSinglePage = 0;
    std::vector<std::int32_t> m_vecOfferedTypes;
    int m_bShowPageOrder = 0;
};
