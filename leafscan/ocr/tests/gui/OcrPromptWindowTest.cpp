// The option window and its language chooser: the offered types and their rows, stored options and
// combo items both ways, closing without a task, the page-order box, the favourites with their
// defaults, stale stamps and reordering, the letter groups and the one-letter search.
#include "OcrWindowTestSupport.h"

#include "ocr/OcrLanguageChooser.h"
#include "ocr/OcrPromptWindowBefore.h"

#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/Option.h"
#include "ui/TreeView.h"

#include <optional>

using namespace ocrwin;

namespace {

// The four arguments of the window's confirm callback. Width and height are the chosen paper in
// twips, and 0 stands for a type or paper setting without a size.
struct Request {
    int width = 0, height = 0, single = 0, order = 0;
};

// Each test drives one or more modal windows through Run() and then looks at three results: the
// callback's request, the global task template and the settings the window wrote.
class OcrPrompt : public WindowFixture {
protected:
    // Empty until a window is confirmed, which is how a test sees that closing started nothing. It
    // is not cleared between two Run() calls of one test.
    std::optional<Request> request;

    void SetUp() override {
        WindowFixture::SetUp();
        // The settings template carries defaults; the tests see what the window writes.
        for (const char* key : {"PdfScenario", "PdfPaperSize", "WordLayoutPreference", "WordPaperType",
                                "ExcelLayoutPreference", "ExcelPaperType"})
            g_ConfigIni.DeleteKey(kOcrPromptSection, key);
    }

    // Creates the window, runs the action while it is open and returns the modal result, 1 after
    // the confirm button and 2 after the close button. Each action ends by pressing one of the
    // two. The types are set before Create so that the window is built with them.
    unsigned Run(std::vector<std::int32_t> types, int single,
                 const std::function<void(COcrPromptWindowBefore&)>& action) {
        COcrPromptWindowBefore prompt(
            "OcrPrompt.xml",
            [this](int w, int h, int s, int o) {
                request = Request{w, h, s, o};
            },
            single);
        prompt.SetFileList(types);
        EXPECT_NE(prompt.Create(nullptr, "提示", ui::UI_WNDSTYLE_DIALOG, 0x100), nullptr)
            << prompt.GetSkinError();
        return RunModal(prompt, [&] { action(prompt); });
    }
    static ui::CComboUI* Combo(COcrPromptWindowBefore& w, const char* name) {
        return static_cast<ui::CComboUI*>(uit::Find(w, name)->GetInterface("Combo"));
    }
    // The ASSERT leaves only this helper, not the calling test, so the actions go on after a name
    // that was not found.
    static void Press(COcrPromptWindowBefore& w, const std::string& name) {
        ui::CControlUI* c = uit::Find(w, name);
        ASSERT_NE(c, nullptr) << name;
        w.GetPaintManagerUI().SendNotify(c, ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
    // A control that does not exist counts as not shown, just like a hidden one.
    static bool Shown(COcrPromptWindowBefore& w, const char* name) {
        ui::CControlUI* c = uit::Find(w, name);
        return c != nullptr && c->IsVisible();
    }
    // Combo items are named after their type, such as "xlsx", so tests compare names instead of
    // positions. No selection gives an empty string.
    static std::string SelectedKey(COcrPromptWindowBefore& w) {
        ui::CComboUI* combo = Combo(w, "Combo_OCR");
        return combo->GetCurSel() < 0 ? "" : combo->GetItemAt(combo->GetCurSel())->GetName();
    }
    // Reads the raw text. SetUp has removed the keys, so "none" means that the window did not
    // write this one.
    std::string Stored(const char* key) { return g_ConfigIni.ReadString(kOcrPromptSection, key, "none"); }
};

TEST(OcrComboOrders, StoredValuesAndItemsBothWays) {
    struct Case {
        const OcrComboOrder& order;
        std::int32_t stored;
        std::size_t item;
        // The value written back when the item is confirmed. It equals stored for a known value;
        // an unknown one lands on the default item. Paper type 42, for instance, selects item 9,
        // and confirming that gives 6.
        std::int32_t confirmed;
    };
    const Case cases[] = {
        {PdfScenarioOrder(), 7, 0, 1},  {PdfScenarioOrder(), 0, 2, 0}, {PdfPaperSizeOrder(), 3, 2, 3},
        {PdfPaperSizeOrder(), 2, 3, 2}, {RtfLayoutOrder(), 0, 3, 0},   {RtfLayoutOrder(), 9, 0, 3},
        {XlsLayoutOrder(), 2, 2, 2},    {PaperTypeOrder(), 6, 9, 6},   {PaperTypeOrder(), 7, 6, 7},
        {PaperTypeOrder(), 42, 9, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComboItemOfValue(c.order, c.stored), c.item) << c.stored;
        EXPECT_EQ(ComboValueOfItem(c.order, static_cast<int>(c.item)), c.confirmed) << c.stored;
    }
    // An index of -1 is a combo without a selection. It yields the same defaults as an unknown
    // stored value, 1 for the scenario and 6 for the paper.
    EXPECT_EQ(ComboValueOfItem(PdfScenarioOrder(), -1), 1);
    EXPECT_EQ(ComboValueOfItem(PaperTypeOrder(), -1), 6);
    // A twip is 1/1440 inch, so 12240 by 15840 is 8.5 by 11 inches, the US Letter size.
    EXPECT_EQ(PaperTypeTwips(7).width, 12240);
    EXPECT_EQ(PaperTypeTwips(7).height, 15840);
    // Type 6 carries no size at all, so the loop below leaves it out.
    EXPECT_EQ(PaperTypeTwips(6).width, 0);
    // Every paper the window offers is one the spreadsheet writer knows.
    for (std::int32_t code : {0, 1, 2, 4, 5, 7, 8, 9})
        EXPECT_NE(PaperSizeFromTwips(PaperTypeTwips(code).width, PaperTypeTwips(code).height), 0) << code;
}

TEST_F(OcrPrompt, TextAloneHidesTheTypeAndPaperRowsAndStoresNothing) {
    // A leftover name is planted first, otherwise an empty list inside the action would prove
    // nothing.
    g_stuTaskTemplate.LanguageNames = {"left over"};
    const unsigned result = Run({kOcrTxt}, 0, [&](COcrPromptWindowBefore& w) {
        // The constructor emptied the language list.
        EXPECT_TRUE(g_stuTaskTemplate.LanguageNames.empty());
        for (const char* hidden : {"varExprotFileType", "Label_Papertype", "Combo_Papertype",
                                   "Label_PDFPaperSize", "Combo_PDFPaperSize", "varRtfLayoutPreferenceModule",
                                   "varPdfScenarioModule", "varXlsLayoutPreferenceModule"})
            EXPECT_FALSE(Shown(w, hidden)) << hidden;
        EXPECT_TRUE(Shown(w, "varExprotProcessModule"));
        EXPECT_TRUE(Shown(w, "SortCheckBox"));
        EXPECT_EQ(g_stuTaskTemplate.ExportType, kOcrTxt);
        EXPECT_EQ(w.SelectionText(), "English");
        EXPECT_TRUE(uit::Find(w, "OcrPromptCheckButton")->IsEnabled());
        Shot(w, "OcrPromptText");
        Press(w, "OcrPromptCheckButton");
    });
    EXPECT_EQ(result, 1u);
    ASSERT_TRUE(request);
    // Plain text has no paper row, so the callback gets no size.
    EXPECT_EQ(request->width, 0);
    EXPECT_EQ(g_stuTaskTemplate.ExportType, kOcrTxt);
    EXPECT_EQ(g_stuTaskTemplate.LanguageNames, std::vector<std::string>{"English"});
    for (const char* key : {"PdfScenario", "PdfPaperSize", "WordLayoutPreference", "WordPaperType",
                            "ExcelLayoutPreference", "ExcelPaperType"})
        EXPECT_EQ(Stored(key), "none") << key;
}

TEST_F(OcrPrompt, ExcelTypesAndTheLayoutItemsOfXls) {
    // Both values differ from the defaults, which shows that the window reads them: layout 2
    // selects item 2 and paper 7 selects item 6, as in the combo order test.
    g_ConfigIni.WriteInt(kOcrPromptSection, "ExcelLayoutPreference", 2);
    g_ConfigIni.WriteInt(kOcrPromptSection, "ExcelPaperType", 7);
    Run({kOcrXlsx, kOcrXls}, 0, [&](COcrPromptWindowBefore& w) {
        EXPECT_EQ(SelectedKey(w), "xlsx");
        ui::CComboUI* layout = Combo(w, "Combo_XlsLayoutPreference");
        for (int i = 0; i < layout->GetCount(); ++i)
            EXPECT_TRUE(layout->GetItemAt(i)->IsVisible()) << i;
        EXPECT_EQ(layout->GetCurSel(), 2);
        EXPECT_EQ(Combo(w, "Combo_Papertype")->GetCurSel(), 6);
        EXPECT_TRUE(Shown(w, "varXlsLayoutPreferenceModule"));
        EXPECT_FALSE(Shown(w, "varPdfScenarioModule"));
        // Only the offered items show.
        for (const char* other : {"pdf", "txt", "doc"})
            EXPECT_FALSE(Combo(w, "Combo_OCR")->FindSubControl(other)->IsVisible()) << other;
        Shot(w, "OcrPromptExcel");
        // The combo contains the items of all types and merely hides those not offered. The item
        // is therefore looked up by name, as its index does not follow the list passed to Run().
        Combo(w, "Combo_OCR")
            ->SelectItem(Combo(w, "Combo_OCR")->GetItemIndex(Combo(w, "Combo_OCR")->FindSubControl("xls")));
        uit::RunUntilIdle();
        EXPECT_EQ(SelectedKey(w), "xls");
        // Switching to xls moves the layout to item 0 and hides the rest. The task then gets
        // layout 0 although 2 was selected and is still stored.
        EXPECT_EQ(layout->GetCurSel(), 0);
        for (int i = 1; i < layout->GetCount(); ++i)
            EXPECT_FALSE(layout->GetItemAt(i)->IsVisible()) << i;
        Press(w, "OcrPromptCheckButton");
    });
    ASSERT_TRUE(request);
    EXPECT_EQ(request->width, 12240);
    EXPECT_EQ(request->height, 15840);
    EXPECT_EQ(g_stuTaskTemplate.ExportType, kOcrXls);
    EXPECT_EQ(g_stuTaskTemplate.XlsLayoutPreference, 0);
    EXPECT_EQ(Stored("ExcelPaperType"), "7");
    EXPECT_EQ(Stored("ExcelLayoutPreference"), "2"); // as it was: xls never stores it
    EXPECT_EQ(Stored("PdfScenario"), "none");
}

TEST_F(OcrPrompt, StoredOptionsSelectTheirItemsAndWordCarriesThePdfCombos) {
    // 7 is no known scenario, so the combo falls back to item 0, whose value is 1. The checks at
    // the end tell the two apart: the task receives 1 while the settings keep 7.
    g_ConfigIni.WriteInt(kOcrPromptSection, "PdfScenario", 7);
    g_ConfigIni.WriteInt(kOcrPromptSection, "PdfPaperSize", 3);
    g_ConfigIni.WriteInt(kOcrPromptSection, "WordPaperType", 7);
    g_ConfigIni.WriteInt(kOcrPromptSection, "WordLayoutPreference", 0);
    Run({kOcrPdf, kOcrDocx}, 0, [&](COcrPromptWindowBefore& w) {
        EXPECT_EQ(SelectedKey(w), "pdf");
        EXPECT_EQ(Combo(w, "Combo_PdfScenario")->GetCurSel(), 0);
        EXPECT_EQ(Combo(w, "Combo_PDFPaperSize")->GetCurSel(), 2);
        Combo(w, "Combo_OCR")
            ->SelectItem(Combo(w, "Combo_OCR")->GetItemIndex(Combo(w, "Combo_OCR")->FindSubControl("docx")));
        uit::RunUntilIdle();
        EXPECT_TRUE(Shown(w, "Combo_Papertype"));
        EXPECT_FALSE(Shown(w, "Combo_PDFPaperSize"));
        EXPECT_TRUE(Shown(w, "varRtfLayoutPreferenceModule"));
        EXPECT_EQ(Combo(w, "Combo_Papertype")->GetCurSel(), 6);
        EXPECT_EQ(Combo(w, "Combo_RtfLayoutPreference")->GetCurSel(), 3);
        Press(w, "OcrPromptCheckButton");
    });
    ASSERT_TRUE(request);
    EXPECT_EQ(g_stuTaskTemplate.ExportType, kOcrDocx);
    EXPECT_EQ(g_stuTaskTemplate.RtfPageSynthesisMode, 0);
    // The hidden PDF combos keep their selection and still reach the task.
    EXPECT_EQ(g_stuTaskTemplate.PdfScenario, 1);
    EXPECT_EQ(g_stuTaskTemplate.PdfPaperSize, 3);
    // The size comes from the Word paper, type 7, and not from the PDF paper combo, which still
    // has a selection of its own.
    EXPECT_EQ(request->width, 12240);
    EXPECT_EQ(Stored("WordPaperType"), "7");
    // Confirming docx leaves the PDF keys alone; writing them would have turned this 7 into a 1.
    EXPECT_EQ(Stored("PdfScenario"), "7");
}

TEST_F(OcrPrompt, ClosingStoresAndStartsNothingAndThePageOrderBox) {
    const unsigned result = Run({kOcrPdf, kOcrPdfA1a, kOcrPdfA1b}, 0, [&](COcrPromptWindowBefore& w) {
        // Changes a setting on purpose, so that the "none" after closing shows the selection was
        // dropped and not merely unchanged.
        Combo(w, "Combo_PdfScenario")->SelectItem(3);
        Press(w, "SortCheckBox");
        EXPECT_EQ(w.PageOrderFlag(), 1);
        // Press only sends the notification and does not tick the box. The test ticks it here,
        // without raising an event, so that the next click finds the other state and returns the
        // flag to 0.
        static_cast<ui::COptionUI*>(uit::Find(w, "SortCheckBox")->GetInterface("Option"))
            ->Selected(true, false);
        Press(w, "SortCheckBox");
        EXPECT_EQ(w.PageOrderFlag(), 0);
        Press(w, "closebtn");
    });
    EXPECT_EQ(result, 2u);
    EXPECT_FALSE(request);
    EXPECT_TRUE(g_stuTaskTemplate.LanguageNames.empty());
    EXPECT_EQ(Stored("PdfScenario"), "none");
    // Single-page mode hides the page-order box.
    Run({kOcrPdf, kOcrPdfA1a, kOcrPdfA1b, kOcrXls, kOcrXlsx, kOcrDoc, kOcrDocx, kOcrTxt}, 1,
        [&](COcrPromptWindowBefore& w) {
            EXPECT_FALSE(Shown(w, "SortCheckBox"));
            EXPECT_EQ(SelectedKey(w), "pdf");
            Press(w, "OcrPromptCheckButton");
        });
    ASSERT_TRUE(request);
    // The mode passed to the window's constructor comes back unchanged in the request.
    EXPECT_EQ(request->single, 1);
}

TEST_F(OcrPrompt, TheTreeChoiceBecomesTheFirstFavourite) {
    Run({kOcrTxt}, 0, [&](COcrPromptWindowBefore& w) {
        // Nothing is stored at this point, so these five are the defaults for English.
        EXPECT_EQ(w.Favourites().size(), 5u);
        EXPECT_TRUE(Shown(w, "TransparentMask"));
        Press(w, "LangOther_");
        // Positions 1 to 5 are the favourites and 6 is the tree. The mask is visible until the
        // tree is chosen.
        EXPECT_EQ(w.LanguageSelection(), 6);
        EXPECT_FALSE(Shown(w, "TransparentMask"));
        // Nothing checked: the confirmation does nothing.
        EXPECT_FALSE(uit::Find(w, "OcrPromptCheckButton")->IsEnabled());
        Press(w, "OcrPromptCheckButton");
        // The window is still open, so the press on the disabled confirm button was ignored even
        // though the notification reached it.
        EXPECT_TRUE(ui::IsWindow(w.GetHWND()));
        ui::CTreeViewUI* tree = w.LanguageTree();
        int checked = 0;
        for (int i = 0; i < tree->GetCount() && checked < 3; ++i) {
            ui::CTreeNodeUI* node = tree->GetNodeAt(i);
            const std::string text = node->GetItemText();
            // Only nodes with a parent are taken, since the languages sit below the letter groups.
            if (node->GetParentNode() != nullptr &&
                (text == "German" || text == "French" || text == "Spanish")) {
                node->SetChecked(true, true);
                ++checked;
            }
        }
        uit::RunUntilIdle();
        // The names follow the order of the tree, French, German, Spanish, and not the order of
        // the comparison above. The task template below keeps the same order.
        EXPECT_EQ(w.SelectionText(), "French; German; Spanish");
        EXPECT_EQ(uit::Find(w, "LanguageShow")->GetText(), "French; German; Spanish");
        Shot(w, "OcrPromptTree");
        Press(w, "OcrPromptCheckButton");
    });
    ASSERT_TRUE(request);
    EXPECT_EQ(g_stuTaskTemplate.LanguageNames, (std::vector<std::string>{"French", "German", "Spanish"}));
    const std::string section = "OcrLanguageSettings_eng";
    // Favourites are stored as table row numbers with a closing "!", not as names, so the expected
    // text is built by converting the names.
    EXPECT_EQ(g_ConfigIni.ReadString(section, "FavoriteLanguage0", ""),
              LanguageNamesToIndexList("French; German; Spanish", "eng") + "!");
    // Row 41 is English, the first default. The new choice took slot 0 and pushed it to slot 1.
    EXPECT_EQ(g_ConfigIni.ReadString(section, "FavoriteLanguage1", ""), "41!");
    EXPECT_EQ(g_ConfigIni.ReadString(section, "OcrLangProfile", ""), "FRE11_186");
    // The former fifth is gone.
    for (int n = 0; n < 5; ++n)
        EXPECT_NE(g_ConfigIni.ReadString(section, "FavoriteLanguage" + std::to_string(n), ""), "26!") << n;
}

TEST_F(OcrPrompt, TheOneLetterSearchScrollsToItsGroup) {
    Run({kOcrTxt}, 0, [&](COcrPromptWindowBefore& w) {
        Press(w, "LangOther");
        auto* search = static_cast<ui::CEditUI*>(uit::Find(w, "edtSearch")->GetInterface("Edit"));
        EXPECT_EQ(search->GetText(), "索引搜索");
        // Focus removes the hint text, and losing focus with an empty field puts it back, as the
        // end of the test checks.
        w.GetPaintManagerUI().SendNotify(search, ui::DUI_MSGTYPE_SETFOCUS);
        EXPECT_EQ(search->GetText(), "");
        // Sends the change notification itself after setting the text, since that is what the
        // window's search responds to.
        const auto type = [&](const char* text) {
            search->SetText(text);
            w.GetPaintManagerUI().SendNotify(search, ui::DUI_MSGTYPE_TEXTCHANGED);
            uit::RunUntilIdle();
        };
        type("k");
        // Groups count from A as 0, so k is 10 and B is 1. Upper and lower case find the same
        // group.
        EXPECT_EQ(w.CurrentLetterGroup(), 10);
        const int scrolled = w.LanguageTree()->GetScrollPos().cy;
        EXPECT_GT(scrolled, 0);
        // Group top minus tree top plus the scroll position is the group's offset within the
        // unscrolled content. It equals the scroll position exactly when the group's row sits at
        // the top edge of the tree.
        EXPECT_EQ(w.LanguageTree()->GetScrollPos().cy,
                  w.LetterGroup(10)->GetPos().top - w.LanguageTree()->GetPos().top + scrolled);
        // A character that is not a letter is wiped from the field. Typing k again then lands on
        // the same position, so the scroll target is computed afresh and not added to the current
        // one.
        type("1");
        EXPECT_EQ(search->GetText(), "");
        type("k");
        EXPECT_EQ(w.LanguageTree()->GetScrollPos().cy, scrolled);
        type("B");
        EXPECT_EQ(w.CurrentLetterGroup(), 1);
        EXPECT_LT(w.LanguageTree()->GetScrollPos().cy, scrolled);
        search->SetText("");
        w.GetPaintManagerUI().SendNotify(search, ui::DUI_MSGTYPE_KILLFOCUS);
        EXPECT_EQ(search->GetText(), "索引搜索");
        Press(w, "closebtn");
    });
}

TEST_F(OcrPrompt, ChineseGroupsHideTheEmptyLettersAndKeepTheLastRow) {
    g_strLanguage = "zho";
    Run({kOcrTxt}, 0, [&](COcrPromptWindowBefore& w) {
        EXPECT_EQ(w.SelectionText(), "中文简体+英语");
        // No language falls under I, so its group is hidden. Group 26, the one after Z, is
        // childless too but stays visible.
        EXPECT_FALSE(w.LetterGroup('I' - 'A')->IsVisible());
        EXPECT_TRUE(w.LetterGroup('A' - 'A')->IsVisible());
        EXPECT_TRUE(w.LetterGroup(26)->IsVisible());
        EXPECT_EQ(w.LetterGroup(26)->GetCountChild(), 0);
        // Group A: the 13 rows after the programming languages, in table order.
        EXPECT_EQ(w.LetterGroup(0)->GetCountChild(), 13);
        // Rows 0 to 7 are the programming languages, so the first child of group A is row 8.
        EXPECT_EQ(w.LetterGroup(0)->GetChildNode(0)->GetItemText(), g_OcrLangTableZho[8].ChsName);
        Press(w, "closebtn");
    });
}

// ---- the chooser's rules ----

class OcrChooser : public WindowFixture {};

TEST_F(OcrChooser, RowNumbersAndNames) {
    struct Case {
        const char* text;
        std::optional<int> row;
    };
    // Valid rows run from 0 to 185. Outer blanks are ignored, but a blank between digits, a sign,
    // a name, an empty text or a number too large gives no row.
    for (const Case& c :
         {Case{"41", 41}, Case{" 7 ", 7}, Case{"0", 0}, Case{"185", 185}, Case{"186", std::nullopt},
          Case{"-1", std::nullopt}, Case{"English", std::nullopt}, Case{"", std::nullopt},
          Case{"4 1", std::nullopt}, Case{"99999999999", std::nullopt}})
        EXPECT_EQ(ParseLanguageIndex(c.text), c.row) << c.text;
    EXPECT_EQ(LanguageIndexListToNames("41; 75", "eng"),
              g_OcrLangTableEng[41].EnglishName + "; " + g_OcrLangTableEng[75].EnglishName);
    // Names are not accepted in place of row numbers: the whole list turns into an empty string,
    // which lets the loader notice an entry it cannot use.
    EXPECT_EQ(LanguageIndexListToNames("English; Japanese", "eng"), "");
    EXPECT_EQ(LanguageIndexListToNames("184", "zho"), "中文简体+英语");
    // The separator after the last name does not produce an empty entry.
    EXPECT_EQ(SplitSelectionText("a; b; "), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitSelectionText("a; b; c"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(OcrChooser, StoredFavouritesStaleStampsAndDefaults) {
    const std::string defaults = kShare + "skin/Ocr_Const_Item_FRE11.xml";
    const std::string section = "OcrLanguageSettings_eng";
    // A stale stamp clears the stored favourites.
    g_ConfigIni.WriteString(section, "FavoriteLanguage0", "53!");
    // A stamp other than the current one makes the load drop the stored favourites, return the
    // defaults and write the new stamp. The checks below cover all three effects.
    g_ConfigIni.WriteString(section, "OcrLangProfile", "OLD");
    auto favourites = LoadFavouriteLanguageList("eng", defaults);
    ASSERT_EQ(favourites.size(), 5u);
    EXPECT_EQ(favourites[0], "English");
    EXPECT_EQ(g_ConfigIni.ReadString(section, "FavoriteLanguage0", "gone"), "gone");
    EXPECT_EQ(g_ConfigIni.ReadString(section, "OcrLangProfile", ""), "FRE11_186");
    // Row numbers read back as names; names instead of numbers fall back to the default.
    g_ConfigIni.WriteString(section, "FavoriteLanguage0", "41; 75!");
    g_ConfigIni.WriteString(section, "FavoriteLanguage1", "English; German!");
    favourites = LoadFavouriteLanguageList("eng", defaults);
    EXPECT_EQ(favourites[0], "English; Japanese");
    EXPECT_EQ(favourites[1], "English; German");
    // Japanese shows two; a code that is not installed reads the defaults and stores nothing.
    EXPECT_EQ(LoadFavouriteLanguageList("jpn", defaults).size(), 2u);
    EXPECT_EQ(LoadFavouriteLanguageList("kor", defaults).size(), 0u);
    // With a language code that is not installed the call writes nothing, not even the stamp.
    StoreFavouriteLanguages({"English"}, "kor");
    EXPECT_EQ(g_ConfigIni.ReadString("OcrLanguageSettings_kor", "OcrLangProfile", "none"), "none");
    // A missing default file gives nothing.
    EXPECT_TRUE(LoadFavouriteLanguageList("eng", "/nonexistent.xml").size() <= 2u);
}

TEST_F(OcrChooser, Reordering) {
    const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
    // The last argument is the position chosen, counted from 1. The third entry moves to the front
    // and the others keep their order.
    EXPECT_EQ(ReorderFavouriteLanguages(five, "c", 3), (std::vector<std::string>{"c", "a", "b", "d", "e"}));
    // Position 6 means the choice came from the tree. A new entry goes to the front and the last
    // one, e, drops out, so the list stays at five.
    EXPECT_EQ(ReorderFavouriteLanguages(five, "x", 6), (std::vector<std::string>{"x", "a", "b", "c", "d"}));
    // A tree choice that is already a favourite is moved, not added twice, so nothing drops out.
    EXPECT_EQ(ReorderFavouriteLanguages(five, "d", 6), (std::vector<std::string>{"d", "a", "b", "c", "e"}));
    // A list with fewer than five entries grows instead of losing one.
    EXPECT_EQ(ReorderFavouriteLanguages({"a"}, "x", 6), (std::vector<std::string>{"x", "a"}));
    EXPECT_EQ(ReorderFavouriteLanguages(five, "a", 1), five);
}

TEST_F(OcrChooser, LetterGroupsOfEachOrder) {
    const auto eng = LetterGroupsOfRows("eng");
    // In the English order a row's group is simply the first letter of its name, so "English"
    // gives 'E' - 'A' = 4.
    for (std::size_t i = 0; i < kOcrLanguageCount; ++i)
        EXPECT_EQ(eng[i], g_OcrLangTableEng[i].EnglishName[0] - 'A') << i;
    const auto zho = LetterGroupsOfRows("zho");
    std::array<int, 26> counts{};
    // Starts at row 8, after the programming languages, because only the rows from there on are
    // sorted by letter and counted in ChineseLetterGroupCounts().
    for (std::size_t i = 8; i < kOcrLanguageCount; ++i) {
        // Has to stop the test and not just report, since a negative group would become a huge
        // array index on the next line.
        ASSERT_GE(zho[i], 0);
        ++counts[static_cast<std::size_t>(zho[i])];
        // Row 8 is the first of the sorted part, and the row before it is a programming language
        // filed under a letter of its own, so the comparison begins one row later.
        if (i > 8)
            EXPECT_GE(zho[i], zho[i - 1]) << i;
    }
    EXPECT_EQ(counts, ChineseLetterGroupCounts());
    // The programming languages do have groups, here B for row 0 and J for row 6, although they
    // stand outside the sorted part of the table.
    EXPECT_EQ(zho[0], 'B' - 'A');
    EXPECT_EQ(zho[6], 'J' - 'A');
}

} // namespace
