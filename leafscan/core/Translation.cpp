// Translation files, the UI language choice and the text lookup.
#include "core/Translation.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fnmatch.h>

#include <tinyxml2.h>

#include "core/AppStartup.h"
#include "core/ConctrlIni.h"
#include "platform/sys/RegularFile.h"
#include "ui/PaintManager.h"

std::vector<std::string> g_vecLanguageCodes;
std::vector<std::string> g_vecLanguageNames;

namespace {

std::atomic<std::shared_ptr<const TranslationMap>> g_translation;

// Loads with entities processed and whitespace kept, as the texts were written.
bool loadDocument(const std::string& path, tinyxml2::XMLDocument& doc) {
    // Bounded and only a regular file: a table is kilobytes.
    std::string text;
    leafscan::sys::FileError error = leafscan::sys::FileError::None;
    return leafscan::sys::ReadRegularFile(path, leafscan::sys::kMaxTextFileBytes, text, error) &&
           doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
}

std::string attributeText(const tinyxml2::XMLElement* element, const char* name) {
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
    if (!loadDocument(path, doc) || doc.RootElement() == nullptr)
        return map;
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
        if (const char* value = entry->Attribute(attribute.c_str())) {
            text = value;
            break;
        }
    }
    return true;
}

bool SelectUiLanguage(const std::string& pattern) {
    namespace fs = std::filesystem;
    const fs::path patternPath(pattern);
    const fs::path folder = patternPath.parent_path();
    const std::string namePattern = patternPath.filename().string();
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (fnmatch(namePattern.c_str(), name.c_str(), 0) == 0)
            files.push_back(name);
    }
    if (files.empty())
        return false;
    // The order the settings dialog offers them in: by name.
    std::sort(files.begin(), files.end());

    g_strLanguage.clear();
    g_vecLanguageCodes.clear();
    g_vecLanguageNames.clear();
    const std::string stored = g_ConfigIni.ReadString("LanguageType", "LanguageTypeSelect", "");
    for (const auto& file : files) {
        if (file.empty() || file[0] == '.')
            continue;
        std::string name;
        CLangDictionary::Instance().ReadLanguageName((folder / file).string(), name);
        g_vecLanguageNames.push_back(name);
        std::string code = file.substr(0, file.find('.'));
        const size_t underscore = code.find('_');
        code = underscore == std::string::npos ? code : code.substr(underscore + 1);
        if (code == stored)
            g_strLanguage = code;
        g_vecLanguageCodes.push_back(code);
    }
    if (g_strLanguage.empty())
        g_strLanguage = "eng";
    return true;
}

bool LoadUiLanguage(const std::string& exeFolder) {
    const std::string folder = exeFolder + "skin/Language/";
    const bool found = SelectUiLanguage(folder + "translate_*.xml");
    std::shared_ptr<const TranslationMap> map =
        CLangDictionary::Instance().LoadTranslateFile(folder + "translate_" + g_strLanguage + ".xml");
    InstallTranslationMap(std::move(map));
    return found;
}

void InstallTranslationMap(std::shared_ptr<const TranslationMap> map) {
    g_translation.store(std::move(map));
    ui::CPaintManagerUI::SetTextTranslator([](const std::string& key) { return TranslateText(key); });
}

std::string TranslateText(const std::string& key) {
    const auto map = g_translation.load();
    if (map) {
        auto it = map->find(key);
        if (it != map->end() && !it->second.empty() && it->second != key)
            return it->second;
    }
    return key;
}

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
    if (languageCode == "zho")
        return "skin/Language_ZHO/";
    return "skin/Language_Other/";
}

std::string UiFontFaceFor(const std::string& languageCode) {
    return languageCode == "jpn" ? "MS Gothic" : "微软雅黑";
}
