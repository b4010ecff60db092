// Translation files, the UI language choice and the text lookup.
#include "core/Translation.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fnmatch.h>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include <tinyxml2.h>

#include "core/ConctrlIni.h"
#include "core/Startup.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/SystemInfo.h"
#include "ui/PaintManager.h"

// Finds the translation files in a folder, picks the UI language from the stored setting or the
// system locale, and answers text lookups from the table loaded for it. LoadUiLanguage runs the
// whole chain: SelectUiLanguage fills the language globals, the chosen code names the XML file to
// load, and InstallTranslationMap publishes the result and hooks it into the UI painter. Lookups
// from any thread then read that shared table, and keys without a translation are gathered in a
// bounded list under a lock of its own.
std::vector<std::string> g_vecLanguageCodes;
std::vector<std::string> g_vecLanguageNames;

namespace {

// Null until the first InstallTranslationMap. The map is const and replaced as a whole, so readers
// need no lock, and a reader that has loaded the pointer keeps the old table alive across a
// switch.
std::atomic<std::shared_ptr<const TranslationMap>> g_translation;

// What the lookup could not translate; TranslateText runs on worker threads too.
struct Misses {
    // Guards both containers below: seen rejects repeats, inOrder keeps the order of first misses.
    std::mutex mutex;
    std::unordered_set<std::string> seen;
    std::vector<std::string> inOrder;
};
Misses& misses() {
    static Misses m;
    return m;
}
void noteMiss(const std::string& key) {
    Misses& m = misses();
    std::lock_guard lock(m.mutex);
    // The size is tested before the insert, so once the list is full seen stops growing as well.
    if (m.inOrder.size() < kMaxUntranslatedKeys && m.seen.insert(key).second)
        m.inOrder.push_back(key);
}

// The translation files of the pattern's folder that match its file-name part, by name.
std::vector<std::string> languageFiles(const std::filesystem::path& folder, const std::string& namePattern) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that cannot be opened sets ec and yields an empty list; an error part-way ends the
    // loop with the names found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.' && fnmatch(namePattern.c_str(), name.c_str(), 0) == 0)
            files.push_back(name);
    }
    // Directory order is unspecified, so sorting keeps the language list the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// "translate_zho_nan.xml" gives "zho_nan": what follows the first "_" of the name before its first ".".
std::string languageCodeOf(const std::string& file) {
    // Without a "." find gives npos and substr keeps the whole name; without a "_" the whole stem
    // is the code.
    std::string code = file.substr(0, file.find('.'));
    const size_t underscore = code.find('_');
    return underscore == std::string::npos ? code : code.substr(underscore + 1);
}

bool offers(const std::vector<std::string>& offered, const std::string& code) {
    return std::find(offered.begin(), offered.end(), code) != offered.end();
}

// Loads with entities processed and whitespace kept, as the texts were written.
bool loadDocument(const std::string& path, tinyxml2::XMLDocument& doc) {
    // Bounded and only a regular file: a table is kilobytes.
    std::string text;
    leafscan::sys::FileError error = leafscan::sys::FileError::None;
    return leafscan::sys::ReadRegularFile(path, leafscan::sys::kMaxTextFileBytes, text, error) &&
           doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
}

std::string attributeText(const tinyxml2::XMLElement* element, const char* name) {
    // Attribute gives null when the attribute is absent, and a std::string must not be built from
    // null.
    const char* value = element->Attribute(name);
    return value ? std::string(value) : std::string();
}

} // namespace

CLangDictionary& CLangDictionary::Instance() {
    static CLangDictionary dictionary;
    return dictionary;
}

std::unique_ptr<TranslationMap> CLangDictionary::LoadTranslateFile(const std::string& path) const {
    auto map = std::make_unique<TranslationMap>();
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // An unreadable or malformed file gives an empty map, not null, so callers can install the
    // result unchecked.
    if (!loadDocument(path, doc) || doc.RootElement() == nullptr)
        return map;
    // emplace does not overwrite, so the first entry of a repeated keyText wins. A missing dstText
    // is stored as empty, which TranslateText treats as untranslated.
    for (const auto* entry = doc.RootElement()->FirstChildElement(); entry;
         entry = entry->NextSiblingElement())
        map->emplace(attributeText(entry, "keyText"), attributeText(entry, "dstText"));
    return map;
}

bool CLangDictionary::ReadLanguageName(const std::string& path, std::string& name) const {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!loadDocument(path, doc) || doc.RootElement() == nullptr)
        return false;
    name = attributeText(doc.RootElement(), "name");
    return true;
}

// True means only that the table loaded and has entries. When no entry carries both the key and
// the attribute, text keeps the value the caller gave it.
bool CLangDictionary::FindText(const std::string& path, const std::string& key, const std::string& attribute,
                               std::string& text) const {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!loadDocument(path, doc) || doc.RootElement() == nullptr ||
        doc.RootElement()->FirstChildElement() == nullptr)
        return false;
    for (const auto* entry = doc.RootElement()->FirstChildElement(); entry;
         entry = entry->NextSiblingElement()) {
        const char* entryKey = entry->Attribute("keyText");
        if (entryKey == nullptr || key != entryKey)
            continue;
        // A matching entry without the attribute does not end the search; a later one with the
        // same key may still supply it.
        if (const char* value = entry->Attribute(attribute.c_str())) {
            text = value;
            break;
        }
    }
    return true;
}

std::vector<std::string> OfferedUiLanguages(const std::string& folder) {
    std::vector<std::string> codes;
    for (const auto& file : languageFiles(folder, "translate_*.xml"))
        codes.push_back(languageCodeOf(file));
    return codes;
}

std::string UiLanguageForLocale(const std::string& localeName, const std::vector<std::string>& offered) {
    // "zh_TW.UTF-8", "zh-Hant", "zh_CN.GB18030@stroke": the language, then region or script.
    const std::string language = localeName.substr(0, localeName.find_first_of("_-.@"));
    // "zho" must be offered even for a Traditional locale; "eng" is returned without checking that
    // it is offered.
    if (language != "zh" || !offers(offered, "zho"))
        return "eng";
    // For "zh_TW.UTF-8" language is "zh" and rest is "_TW.UTF-8", which contains "TW", so the
    // result is "zho_nan" if offered and "zho" otherwise.
    const std::string rest = localeName.substr(language.size());
    const bool traditional = rest.find("TW") != std::string::npos || rest.find("HK") != std::string::npos ||
                             rest.find("MO") != std::string::npos || rest.find("Hant") != std::string::npos;
    return traditional && offers(offered, "zho_nan") ? "zho_nan" : "zho";
}

std::string ChooseUiLanguage(const std::string& stored, const std::vector<std::string>& offered) {
    // A stored code whose file is no longer present falls through to the locale's choice.
    if (!stored.empty() && offers(offered, stored))
        return stored;
    return UiLanguageForLocale(leafscan::sys::uiLocaleName(), offered);
}

bool SelectUiLanguage(const std::string& pattern) {
    const std::filesystem::path patternPath(pattern);
    const std::filesystem::path folder = patternPath.parent_path();
    // The order the settings dialog offers them in: by name.
    const std::vector<std::string> files = languageFiles(folder, patternPath.filename().string());
    // Returning before the clears leaves the previous lists and g_strLanguage as they were.
    if (files.empty())
        return false;

    g_vecLanguageCodes.clear();
    g_vecLanguageNames.clear();
    for (const auto& file : files) {
        // An unreadable file still adds its empty name, so the same index in both vectors means
        // the same language.
        std::string name;
        CLangDictionary::Instance().ReadLanguageName((folder / file).string(), name);
        g_vecLanguageNames.push_back(name);
        g_vecLanguageCodes.push_back(languageCodeOf(file));
    }
    g_strLanguage = ChooseUiLanguage(g_ConfigIni.ReadString("LanguageType", "LanguageTypeSelect", ""),
                                     g_vecLanguageCodes);
    return true;
}

bool LoadUiLanguage(const std::string& exeFolder) {
    // Plain concatenation: exeFolder has to end with a slash.
    const std::string folder = exeFolder + "skin/Language/";
    const bool found = SelectUiLanguage(folder + "translate_*.xml");
    // Must follow SelectUiLanguage, which sets g_strLanguage. The table is loaded even when no
    // file was found, and then may simply be empty.
    std::shared_ptr<const TranslationMap> map =
        CLangDictionary::Instance().LoadTranslateFile(folder + "translate_" + g_strLanguage + ".xml");
    InstallTranslationMap(std::move(map));
    return found;
}

void InstallTranslationMap(std::shared_ptr<const TranslationMap> map) {
    g_translation.store(std::move(map));
    // The lambda captures no map; each call goes through TranslateText and so sees whichever table
    // is installed at that moment.
    ui::CPaintManagerUI::SetTextTranslator([](const std::string& key) { return TranslateText(key); });
}

std::string TranslateText(const std::string& key) {
    const auto map = g_translation.load();
    if (map) {
        auto it = map->find(key);
        if (it != map->end() && !it->second.empty())
            return it->second;
        // Reached for an absent key and for one whose translation is empty. Before a table is
        // installed nothing is noted.
        if (!key.empty())
            noteMiss(key);
    }
    return key;
}

// Lists the printf conversions in order: "%d of %5.1f%%" gives "%d" and "%5.1f", as "%%" is a
// literal percent sign and takes no argument.
std::vector<std::string> FormatConversions(const std::string& text) {
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() &&
               std::string_view("-+ #0123456789.*lhzjtL").find(text[j]) != std::string_view::npos)
            ++j;
        // j stands on the conversion letter, so the piece includes it. After a lone "%" at the end
        // j equals the size, and substr clamps the piece to "%".
        found.push_back(text.substr(i, j + 1 - i));
        i = j;
    }
    return found;
}

std::string TranslateFormatOf(const std::string& key) {
    std::string text = TranslateText(key);
    // The lists must agree in order, flags and widths. A translation turning "%s: %d" into "%d:
    // %s" would make printf read its arguments with the wrong types, so the key itself is used.
    return FormatConversions(text) == FormatConversions(key) ? text : key;
}

std::vector<std::string> UntranslatedKeys() {
    Misses& m = misses();
    std::lock_guard lock(m.mutex);
    // The copy is made while the lock is held, so the caller can walk it as other threads add
    // misses.
    return m.inOrder;
}

void ClearUntranslatedKeys() {
    Misses& m = misses();
    std::lock_guard lock(m.mutex);
    // Both are emptied together; a key left in seen could not be listed again.
    m.seen.clear();
    m.inOrder.clear();
}

// Reverse lookup by a scan of the whole table. If several keys share a translation, the first in
// the map's iteration order is returned; without a match the text comes back unchanged.
std::string FindTranslateKeyByText(const std::string& text) {
    const auto map = g_translation.load();
    if (map)
        for (const auto& [key, translated] : *map)
            if (translated == text && !key.empty())
                return key;
    return text;
}

std::string GetLanguageSkinFolder(const std::string& languageCode) {
    if (languageCode == "rus" || languageCode == "ukr")
        return "skin/Language_RUS/";
    if (languageCode == "jpn")
        return "skin/Language_JPN/";
    // Whole codes are compared, so "zho_nan" does not match here and gets the Language_Other
    // folder, as "eng" does.
    if (languageCode == "zho")
        return "skin/Language_ZHO/";
    return "skin/Language_Other/";
}

std::string UiFontFaceFor(const std::string& languageCode) {
    return languageCode == "jpn" ? "MS Gothic" : "微软雅黑";
}
