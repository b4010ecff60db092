// The recognition languages: 186 rows tying the engine's language identifiers to their English,
// Simplified and Traditional Chinese names, in the three orders the user-interface languages show,
// the work copy the option window fills, the turning of a task's chosen names into the engine's
// language list, and the models and Debian packages each identifier needs.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

struct OcrLanguageRow {
    std::string LanguageId;
    std::string EnglishName;
    std::string ChsName;
    std::string ChtName;
};

inline constexpr std::size_t kOcrLanguageCount = 186;
using OcrLanguageTable = std::array<OcrLanguageRow, kOcrLanguageCount>;

// The Simplified-Chinese order ("zho"), the English order (every other code) and the Simplified-Chinese
// order with the two Norwegian written forms swapped ("zho_nan"). Constant once the program runs.
extern const OcrLanguageTable g_OcrLangTableZho;
extern const OcrLanguageTable g_OcrLangTableEng;
extern const OcrLanguageTable g_OcrLangTableZhoNan;

// The ordered table of a user-interface language code.
const OcrLanguageTable& OcrLanguageTableFor(const std::string& uiLanguage);
// Copies the table of the user-interface language into the work copy (done by the option window when
// it builds its language tree). The copy is guarded: the recogniser reads it on its own thread.
void FillOcrLanguageWorkTable(const std::string& uiLanguage);
// A copy of the work table; empty rows until it was filled.
OcrLanguageTable OcrLanguageWorkTable();

// The engine language list of a task's display names: for each name the identifier of the last row of
// the work copy whose English, Simplified or Traditional name equals it exactly, joined by ",". Names in
// no row are left out, each with a log line.
std::string BuildLanguageList(const std::vector<std::string>& languageNames);

// "; "-separated display names to "; "-separated row numbers of the table of the user-interface language
// (ChsName for "zho", ChtName for "zho_nan", EnglishName otherwise). Names in no row are left out; an
// unknown last name leaves the separator after the previous number.
std::string LanguageNamesToIndexList(const std::string& names, const std::string& uiLanguage);

// True when the comma-separated identifier list holds a language whose script needs shaping.
bool NeedsComplexScript(const std::string& languageList);

// What the recogniser needs for one identifier: its models joined by "+" (empty: no model exists for
// it) and, for digits, the characters it may read.
struct OcrEngineLanguage {
    const char* languageId;
    const char* models;
    const char* whitelist;
};
// Nothing for an identifier in no row.
const OcrEngineLanguage* EngineLanguageOf(const std::string& languageId);

// The models of an identifier list, each once in order, and what the list lacks.
struct OcrModelSet {
    std::string models;                    // "chi_sim+eng"
    std::string whitelist;                 // set only when every language of the list is the digits row
    std::vector<std::string> withoutModel; // identifiers no model exists for
};
OcrModelSet ModelsForLanguageList(const std::string& languageList);
