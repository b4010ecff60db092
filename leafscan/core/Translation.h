// The translation dictionary and the UI language: one translation file per language in
// skin/Language/ ("translate_" + code + ".xml"), a key-to-text map of the chosen language that the UI
// layer and TranslateText look texts up in, and the skin folder of the language.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Key to text, both UTF-8.
using TranslationMap = std::unordered_map<std::string, std::string>;

// The languages offered, in file-name order: codes and display names at the same index.
extern std::vector<std::string> g_vecLanguageCodes;
extern std::vector<std::string> g_vecLanguageNames;

// Reads translation files and item files of the same shape. Stateless.
class CLangDictionary {
public:
    static CLangDictionary& Instance();

    // The entries of the file; empty when it cannot be read or parsed. A repeated key keeps its first
    // text.
    std::unique_ptr<TranslationMap> LoadTranslateFile(const std::string& path) const;
    // The root attribute "name" (empty when missing); false when the file has no root element.
    bool ReadLanguageName(const std::string& path, std::string& name) const;
    // The named attribute of the first entry whose "keyText" is the key and that has the attribute.
    // True when the file has a root element with at least one child element.
    bool FindText(const std::string& path, const std::string& key, const std::string& attribute,
                  std::string& text) const;

private:
    CLangDictionary() = default;
};

// Lists the files of the pattern (folder + "translate_*.xml"), fills the language lists and sets
// g_strLanguage to the stored choice (LanguageType / LanguageTypeSelect, exact match), else "eng".
// False, with nothing set, when no file matches.
bool SelectUiLanguage(const std::string& pattern);

// The start-up steps in one: chooses the language from program folder + "skin/Language/" and installs
// the map of its file (an empty one when none can be read). True when a language file was found.
bool LoadUiLanguage(const std::string& exeFolder);

// Makes the map the one every text is looked up in, and hands the lookup to the UI layer. Called at
// start-up before other threads run; a null map removes the translation.
void InstallTranslationMap(std::shared_ptr<const TranslationMap> map);
// The text of a key in the installed map; the key itself when there is no map, no entry or an empty
// text.
std::string TranslateText(const std::string& key);

// The reverse lookup: the key whose text in the installed map is the text; the text itself when no
// entry has it (an untranslated text is its own key).
std::string FindTranslateKeyByText(const std::string& text);

// The skin folder of a UI language code: "skin/Language_RUS/" for rus and ukr, "skin/Language_JPN/"
// for jpn, "skin/Language_ZHO/" for zho, else "skin/Language_Other/".
std::string GetLanguageSkinFolder(const std::string& languageCode);

// The face windows draw and measure their texts in for a UI language code: "MS Gothic" for jpn,
// else "微软雅黑" (the layer maps both to installed fonts).
std::string UiFontFaceFor(const std::string& languageCode);
