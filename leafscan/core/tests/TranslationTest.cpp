// Translation files, the UI language choice, the text lookup and the skin folder rule.
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/AppStartup.h"
#include "core/ConctrlIni.h"
#include "core/Translation.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/PaintManager.h"

namespace fs = std::filesystem;

namespace {

// Follows UI texts from language files on disk to the lookup. The fixture tests write small XML
// files into a scoped test home, and where a choice matters useSettings loads a config.ini first,
// since SelectUiLanguage and LoadUiLanguage take the chosen code from the settings.
// CLangDictionary parses the files, and InstallTranslationMap makes one map current for
// TranslateText. That map and g_strLanguage outlive a test, so TearDown resets both. The last two
// tests need no fixture: they check the skin folder per language code and compare the keys of the
// shipped files.
struct TranslationFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    fs::path languages;

    void SetUp() override {
        languages = env.root() / "share/leafscan/skin/Language";
        fs::create_directories(languages);
        useSettings("");
    }
    void TearDown() override {
        InstallTranslationMap(nullptr);
        g_strLanguage.clear();
    }
    void useSettings(const std::string& text) {
        const std::string exe = (env.root() / "share/leafscan/").string();
        const std::string data = (env.dataHome() / "QuomInfo/").string();
        fs::create_directories(exe + "config");
        fs::create_directories(data);
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete before CopyConfigIni reads them. A second call in the same test truncates the
        // user file, so old settings do not linger.
        std::ofstream(exe + "config/config.ini") << "";
        std::ofstream(data + "config.ini") << text;
        // A failed ASSERT here leaves just this helper; the calling test is marked as failed but
        // runs on.
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(exe, data, "config.ini"), 0);
    }
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = languages / name;
        std::ofstream(path) << text;
        return path.string();
    }
    [[nodiscard]] std::string pattern() const { return (languages / "translate_*.xml").string(); }
};

// Five elements give four map entries: the second "扫描" is dropped, and the item without keyText is
// stored under the empty key. One element is named Entry, so the tests also show that the element
// name does not matter.
const char* kEnglish = R"(<?xml version="1.0" encoding="UTF-8"?>
<Language name="English">
  <Item keyText="扫描" dstText="Scan"/>
  <Item keyText="扫描" dstText="Second scan"/>
  <Entry keyText="空" dstText=""/>
  <Item keyText="amp" dstText="a &amp; b  &#x4e2d;"/>
  <Item dstText="no key"/>
</Language>)";

} // namespace

TEST_F(TranslationFixture, LanguageCodesFromFileNames) {
    write("translate_eng.xml", kEnglish);
    write("translate_zho.xml", R"(<Language name="中文"><Item keyText="a" dstText="b"/></Language>)");
    write("translate_zho_nan.xml", R"(<Language name="Nan"/>)");
    // Does not match the pattern, so it must not appear among the codes, while translate_bad.xml
    // matches and is listed although it cannot be parsed.
    write("readme.txt", "not a language");
    write("translate_bad.xml", "<Language name=");
    useSettings("[LanguageType]\nLanguageTypeSelect=zho_nan\n");
    ASSERT_TRUE(SelectUiLanguage(pattern()));
    // An unreadable file is still offered, without a name.
    EXPECT_EQ(g_vecLanguageCodes, (std::vector<std::string>{"bad", "eng", "zho", "zho_nan"}));
    // Names and codes are parallel lists: index 0 pairs the code "bad" with an empty name, index 3
    // pairs "zho_nan" with "Nan".
    EXPECT_EQ(g_vecLanguageNames, (std::vector<std::string>{"", "English", "中文", "Nan"}));
    EXPECT_EQ(g_strLanguage, "zho_nan");

    // The comparison counts case: "ENG" selects nothing and falls back to eng.
    useSettings("[LanguageType]\nLanguageTypeSelect=ENG\n");
    ASSERT_TRUE(SelectUiLanguage(pattern()));
    EXPECT_EQ(g_strLanguage, "eng");
    // A code without a file falls back to eng by name, not to the first entry, which would be
    // "bad".
    useSettings("[LanguageType]\nLanguageTypeSelect=fra\n");
    ASSERT_TRUE(SelectUiLanguage(pattern()));
    EXPECT_EQ(g_strLanguage, "eng");
}

TEST_F(TranslationFixture, NoFilesSetNothing) {
    // A value set beforehand shows that a failed selection leaves the global alone.
    g_strLanguage = "kept";
    EXPECT_FALSE(SelectUiLanguage(pattern()));
    EXPECT_EQ(g_strLanguage, "kept");
    EXPECT_FALSE(SelectUiLanguage((env.root() / "missing/translate_*.xml").string()));
}

TEST_F(TranslationFixture, MapKeepsTheFirstEntryAndEmptyTextsShowTheirKey) {
    auto map = CLangDictionary::Instance().LoadTranslateFile(write("translate_eng.xml", kEnglish));
    ASSERT_EQ(map->size(), 4U);
    EXPECT_EQ(map->at("扫描"), "Scan");
    // Entities are decoded and the two spaces before the last character survive, so the parser
    // must not collapse white space.
    EXPECT_EQ(map->at("amp"), "a & b  中");
    EXPECT_EQ(map->at(""), "no key");
    // The map is handed over here; the local pointer must not be used afterwards.
    InstallTranslationMap(std::move(map));
    EXPECT_EQ(TranslateText("扫描"), "Scan");
    // The key is in the map, but with an empty text, so the lookup treats it like a missing one.
    EXPECT_EQ(TranslateText("空"), "空");
    EXPECT_EQ(TranslateText("not in the map"), "not in the map");
    // The UI layer's skin texts go through the same map.
    EXPECT_EQ(ui::CPaintManagerUI::TranslateText("扫描"), "Scan");
    InstallTranslationMap(nullptr);
    EXPECT_EQ(TranslateText("扫描"), "扫描");
}

TEST_F(TranslationFixture, UnreadableFilesGiveAnEmptyMap) {
    EXPECT_TRUE(CLangDictionary::Instance()
                    .LoadTranslateFile(write("bad.xml", "<Language><Item keyText="))
                    .get()
                    ->empty());
    EXPECT_TRUE(CLangDictionary::Instance().LoadTranslateFile((languages / "none.xml").string())->empty());
    // The starting value "x" makes the last check meaningful: a readable file without a name
    // attribute succeeds and overwrites it with an empty string.
    std::string name = "x";
    EXPECT_FALSE(CLangDictionary::Instance().ReadLanguageName(write("bad2.xml", "garbage"), name));
    EXPECT_TRUE(CLangDictionary::Instance().ReadLanguageName(write("noname.xml", "<Language/>"), name));
    EXPECT_EQ(name, "");
}

TEST_F(TranslationFixture, ItemFileLookup) {
    // The custom delimiter x is needed because "German (first)" contains a bracket followed by a
    // quote, which would end a plain raw string.
    const std::string items = write("items.xml", R"x(<Items>
  <Item keyText="French" zhoText="法语"/>
  <Item keyText="German" engText="German (first)"/>
  <Item keyText="German" engText="Deutsch" zhoText="德语"/>
</Items>)x");
    std::string text;
    // The first German item has no zhoText, so the search must go on to the second one.
    EXPECT_TRUE(CLangDictionary::Instance().FindText(items, "German", "zhoText", text));
    EXPECT_EQ(text, "德语");
    EXPECT_TRUE(CLangDictionary::Instance().FindText(items, "German", "engText", text));
    EXPECT_EQ(text, "German (first)");
    text = "unchanged";
    // French exists without engText: the call still returns true and leaves the output as it was,
    // so true alone does not mean that a text was written.
    EXPECT_TRUE(CLangDictionary::Instance().FindText(items, "French", "engText", text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_FALSE(
        CLangDictionary::Instance().FindText(write("empty.xml", "<Items/>"), "German", "engText", text));
}

TEST_F(TranslationFixture, StartUpLoadsTheChosenLanguage) {
    write("translate_eng.xml", kEnglish);
    // The text differs from its key by the "!", so a loaded map can be told apart from the
    // fallback to the key.
    write("translate_zho.xml", R"(<Language name="中文"><Item keyText="扫描" dstText="扫描!"/></Language>)");
    useSettings("[LanguageType]\nLanguageTypeSelect=zho\n");
    ASSERT_TRUE(LoadUiLanguage((env.root() / "share/leafscan/").string()));
    EXPECT_EQ(g_strLanguage, "zho");
    EXPECT_EQ(TranslateText("扫描"), "扫描!");
    // Without any file every text shows its key.
    EXPECT_FALSE(LoadUiLanguage((env.root() / "elsewhere/").string()));
    // The zho map of the earlier load must be gone, or this would still give "扫描!".
    EXPECT_EQ(TranslateText("扫描"), "扫描");
}

TEST(Translation, SkinFolderRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"rus", "skin/Language_RUS/"},   {"ukr", "skin/Language_RUS/"},   {"jpn", "skin/Language_JPN/"},
        {"zho", "skin/Language_ZHO/"},   {"eng", "skin/Language_Other/"}, {"", "skin/Language_Other/"},
        {"ZHO", "skin/Language_Other/"},
    };
    for (const auto& [code, folder] : cases)
        EXPECT_EQ(GetLanguageSkinFolder(code), folder) << code;
}

TEST(Translation, ShippedFilesHoldTheSameKeys) {
    const std::string folder = LEAFSCAN_SOURCE_DIR "/skin/Language/";
    auto eng = CLangDictionary::Instance().LoadTranslateFile(folder + "translate_eng.xml");
    auto zho = CLangDictionary::Instance().LoadTranslateFile(folder + "translate_zho.xml");
    // Without this check two unreadable files would give two empty key sets, and the comparison
    // below would pass.
    ASSERT_FALSE(eng->empty());
    std::set<std::string> engKeys, zhoKeys;
    for (const auto& [key, text] : *eng) {
        engKeys.insert(key);
        // An empty English text would make the lookup show the key instead.
        EXPECT_FALSE(text.empty()) << key;
    }
    for (const auto& [key, text] : *zho)
        zhoKeys.insert(key);
    EXPECT_EQ(engKeys, zhoKeys);
    std::string name;
    ASSERT_TRUE(CLangDictionary::Instance().ReadLanguageName(folder + "translate_zho.xml", name));
    EXPECT_FALSE(name.empty());
}
