// The translation dictionary and the UI language: one translation file per language in
// skin/Language/ ("translate_" + code + ".xml"), a key-to-text map of the chosen language that the UI
// layer and TranslateText look texts up in, and the skin folder of the language.
#pragma once

#include <cstdio>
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

// The language codes of the translation files of a folder ("translate_" + code + ".xml"), by name.
std::vector<std::string> OfferedUiLanguages(const std::string& folder);

// The UI language a desktop locale name asks for ("zh_CN.UTF-8", "de_DE", "C", empty): a Chinese
// locale gives "zho", or "zho_nan" for the traditional script (Taiwan, Hong Kong, Macau, "Hant") when
// that is offered; every other locale, and Chinese when it is not offered, gives "eng".
std::string UiLanguageForLocale(const std::string& localeName, const std::vector<std::string>& offered);
// The UI language of a program: the stored choice when a file offers it (exact match, case counts),
// else the one the desktop's locale asks for (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
std::string ChooseUiLanguage(const std::string& stored, const std::vector<std::string>& offered);

// Lists the files of the pattern (folder + "translate_*.xml"), fills the language lists and sets
// g_strLanguage by ChooseUiLanguage from the stored choice (LanguageType / LanguageTypeSelect).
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

// The printf conversions of a text in order, flags, widths and lengths included ("%d", "%3d", "%.1f",
// "%s"); "%%" is none.
std::vector<std::string> FormatConversions(const std::string& text);
// The translation of a printf-style key: the key itself when the translation's conversions are not the
// key's (in the same order), so that a faulty language file cannot make a format read the wrong
// arguments.
std::string TranslateFormatOf(const std::string& key);
// The translation of a printf-style key ("（%d/%d）") filled with the arguments.
template <class... Args> std::string TranslateFormat(const std::string& key, Args... args) {
    const std::string format = TranslateFormatOf(key);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const int length = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format.c_str(), args...);
#pragma GCC diagnostic pop
    return text;
}

// The keys TranslateText was asked for while a map was installed and could not translate (no entry,
// or an empty text), each once, in the order first met; what a window showed untranslated. The list
// keeps at most kMaxUntranslatedKeys so that a long session cannot grow it without end.
constexpr std::size_t kMaxUntranslatedKeys = 4096;
std::vector<std::string> UntranslatedKeys();
void ClearUntranslatedKeys();

// The reverse lookup: the key whose text in the installed map is the text; the text itself when no
// entry has it (an untranslated text is its own key).
std::string FindTranslateKeyByText(const std::string& text);

// The skin folder of a UI language code: "skin/Language_RUS/" for rus and ukr, "skin/Language_JPN/"
// for jpn, "skin/Language_ZHO/" for zho, else "skin/Language_Other/".
std::string GetLanguageSkinFolder(const std::string& languageCode);

// The face windows draw and measure their texts in for a UI language code: "MS Gothic" for jpn,
// else "微软雅黑" (the layer maps both to installed fonts).
std::string UiFontFaceFor(const std::string& languageCode);
