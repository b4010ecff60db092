// The rules of the recognition-language chooser without its window: selection texts and the row
// numbers they are stored as, the remembered selections of each user-interface language with their
// defaults, their reordering after a confirmation, and the letter group each language is listed under.
#pragma once

#include "ocr/OcrLanguageTable.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

// Separator of the display names in a selection text, and of the row numbers in a stored value.
inline constexpr const char* kSelectionSeparator = "; ";
// The stored row numbers belong to the table of this many rows; other stamps make them stale.
inline constexpr const char* kOcrLangProfile = "FRE11_186";
inline constexpr int kMaxFavouriteLanguages = 5;
// 26 letters and a last group without text.
inline constexpr int kLetterGroupCount = 27;

// The parts of a text between "; " separators; a non-empty rest after the last separator counts,
// an empty one does not.
std::vector<std::string> SplitSelectionText(const std::string& text);
// A row number 0..185 of digits only (white space around it trimmed); nothing for any other text.
std::optional<int> ParseLanguageIndex(const std::string& text);
// The display name of a row in the column of the user-interface language; empty outside the table.
std::string GetLanguageNameByIndex(int row, const std::string& uiLanguage);
// "41; 75" to "English; Japanese" (parts that are no row number are skipped).
std::string LanguageIndexListToNames(const std::string& indexList, const std::string& uiLanguage);
// The settings section of the remembered selections; empty when the code is not an installed
// user-interface language (then nothing is read from or written to the settings).
std::string OcrLanguageSection(const std::string& uiLanguage);
// The default of a favourite key from the default file (attribute code + "Text"), as names.
std::string ReadDefaultFavouriteLanguage(const std::string& defaultFile, const std::string& key,
                                         const std::string& uiLanguage);
// The stored favourite (its "!" removed) as names, else the default.
std::string ReadFavouriteLanguage(const std::string& section, const std::string& key,
                                  const std::string& defaultFile, const std::string& uiLanguage);
// The favourites a window shows: stale stamps cleared first, then up to five (two for languages
// other than zho, zho_nan and eng), empty ones left out.
std::vector<std::string> LoadFavouriteLanguageList(const std::string& uiLanguage,
                                                   const std::string& defaultFile);
// The favourites after a confirmation. chosen 1..5: that favourite moves to the front; 6 (the tree):
// the selection goes to the front, a sixth entry dropped, an equal one moved rather than repeated.
std::vector<std::string> ReorderFavouriteLanguages(const std::vector<std::string>& favourites,
                                                   const std::string& selection, int chosen);
// Writes the favourites as row numbers with "!" and the stamp (nothing without a section).
void StoreFavouriteLanguages(const std::vector<std::string>& favourites, const std::string& uiLanguage);
// Appends the names of a selection text.
void AppendLanguageNamesFromText(const std::string& selection, std::vector<std::string>& names);
// The letter group (0 "A" .. 25 "Z") of each row of the user-interface language's table; -1 for a
// row no group takes.
std::array<int, kOcrLanguageCount> LetterGroupsOfRows(const std::string& uiLanguage);
// How many languages the Simplified-Chinese names put under each letter from row 8 on.
const std::array<int, 26>& ChineseLetterGroupCounts();
