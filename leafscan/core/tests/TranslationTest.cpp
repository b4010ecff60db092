// Translation files, the UI language choice, the text lookup and the skin folder rule.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/ConctrlIni.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/PaintManager.h"

namespace fs = std::filesystem;

namespace {

// Takes translation files from disk to screen text: XML written to a scratch language folder is
// loaded into a map, the stored setting or the desktop locale picks a language, and lookups go
// through the installed map. The settings, the chosen language, the installed map and the record
// of untranslated keys are shared by the whole process, so tests using them set them up first.
// Files and settings must be written before SelectUiLanguage or LoadUiLanguage runs. The plain
// Translation tests need no scratch folder: they check rules on given values or compare the
// shipped files.
struct TranslationFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    fs::path languages;

    // Leaves an empty language folder and empty settings, so a test that writes no files has no
    // language to offer.
    void SetUp() override {
        // An English desktop unless a test says otherwise.
        useLocale("en_GB.UTF-8");
        languages = env.root() / "share/leafscan/skin/Language";
        fs::create_directories(languages);
        useSettings("");
    }
    // Both are globals that outlive the fixture. A map left installed would translate the next
    // test's lookups.
    void TearDown() override {
        InstallTranslationMap(nullptr);
        g_strLanguage.clear();
    }
    // The three variables blanked here take precedence over LANG. Without this, the locale of the
    // machine running the tests could decide the result.
    void useLocale(const std::string& locale) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.set(name, "");
        env.set("LANG", locale);
    }
    // Each call rewrites both files, so it replaces earlier settings instead of adding to them. A
    // failed ASSERT returns only from this helper; a test body that called it carries on with the
    // failure recorded.
    void useSettings(const std::string& text) {
        const std::string exe = (env.root() / "share/leafscan/").string();
        const std::string data = (env.dataHome() / "QuomInfo/").string();
        fs::create_directories(exe + "config");
        fs::create_directories(data);
        // The unnamed streams close at the end of their statements, so both files are complete
        // before CopyConfigIni reads them.
        std::ofstream(exe + "config/config.ini") << "";
        std::ofstream(data + "config.ini") << text;
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(exe, data, "config.ini"), 0);
    }
    // Returns the full path so the call can sit directly inside a loader call. A second write
    // under the same name replaces the file.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = languages / name;
        std::ofstream(path) << text;
        return path.string();
    }
    // The part matched by the star is the language code: translate_zho_nan.xml gives "zho_nan".
    [[nodiscard]] std::string pattern() const { return (languages / "translate_*.xml").string(); }
};

// Holds the odd cases together: a repeated key, an element not called Item, an empty text,
// character references with a double space, and an element without a key.
const char* kEnglish = R"(<?xml version="1.0" encoding="UTF-8"?>
<Language name="English">
  <Item keyText="扫描" dstText="Scan"/>
  <Item keyText="扫描" dstText="Second scan"/>
  <Entry keyText="空" dstText=""/>
  <Item keyText="amp" dstText="a &amp; b  &#x4e2d;"/>
  <Item dstText="no key"/>
</Language>)";

} // namespace

// Codes come back sorted, not in the order written, and the names run parallel to them: index 0 is
// "bad" with an empty name. The text file is not offered.
TEST_F(TranslationFixture, LanguageCodesFromFileNames) {
    write("translate_eng.xml", kEnglish);
    write("translate_zho.xml", R"(<Language name="中文"><Item keyText="a" dstText="b"/></Language>)");
    write("translate_zho_nan.xml", R"(<Language name="Nan"/>)");
    write("readme.txt", "not a language");
    write("translate_bad.xml", "<Language name=");
    useSettings("[LanguageType]\nLanguageTypeSelect=zho_nan\n");
    ASSERT_TRUE(SelectUiLanguage(pattern()));
    // An unreadable file is still offered, without a name.
    EXPECT_EQ(g_vecLanguageCodes, (std::vector<std::string>{"bad", "eng", "zho", "zho_nan"}));
    EXPECT_EQ(g_vecLanguageNames, (std::vector<std::string>{"", "English", "中文", "Nan"}));
    EXPECT_EQ(g_strLanguage, "zho_nan");

    // The comparison counts case: "ENG" selects nothing and falls back to the desktop's language.
    useSettings("[LanguageType]\nLanguageTypeSelect=ENG\n");
    ASSERT_TRUE(SelectUiLanguage(pattern()));
    EXPECT_EQ(g_strLanguage, "eng");
    // No file offers "fra", so the en_GB locale from SetUp decides.
    useSettings("[LanguageType]\nLanguageTypeSelect=fra\n");
    ASSERT_TRUE(SelectUiLanguage(pattern()));
    EXPECT_EQ(g_strLanguage, "eng");
}

TEST_F(TranslationFixture, WithoutAStoredChoiceTheDesktopLocaleChooses) {
    write("translate_eng.xml", kEnglish);
    write("translate_zho.xml", R"(<Language name="中文"/>)");
    // The environment is applied over blanked locale variables, so a row lists only what it needs.
    struct Case {
        const char* settings;
        std::map<std::string, std::string> environment;
        const char* language;
    };
    const Case cases[] = {
        {"", {{"LANG", "zh_CN.UTF-8"}}, "zho"},
        {"", {{"LANG", "en_US.UTF-8"}}, "eng"},
        {"", {{"LANG", "de_DE.UTF-8"}}, "eng"},
        {"", {{"LANG", "C"}}, "eng"},
        {"", {}, "eng"},
        // The more particular variables win, as they do for every program of the desktop.
        {"", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, "zho"},
        {"", {{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "en_GB.UTF-8"}}, "eng"},
        {"", {{"LANG", "zh_TW.UTF-8"}}, "zho"}, // no traditional file here: the Chinese one
        // A stored choice of an offered language holds on any desktop; an empty or unknown one does not.
        {"[LanguageType]\nLanguageTypeSelect=eng\n", {{"LANG", "zh_CN.UTF-8"}}, "eng"},
        {"[LanguageType]\nLanguageTypeSelect=zho\n", {{"LANG", "en_US.UTF-8"}}, "zho"},
        {"[LanguageType]\nLanguageTypeSelect=\n", {{"LANG", "zh_CN.UTF-8"}}, "zho"},
        {"[LanguageType]\nLanguageTypeSelect=fra\n", {{"LANG", "zh_SG.UTF-8"}}, "zho"},
    };
    for (const Case& c : cases) {
        // Clears what the previous row set. Otherwise LC_ALL=en_GB.UTF-8 would still win in the
        // zh_TW row after it and give "eng" instead of "zho".
        useLocale("");
        for (const auto& [name, value] : c.environment)
            env.set(name, value);
        useSettings(c.settings);
        // True even when the stored choice is unknown, because files exist and the fallback finds
        // one.
        ASSERT_TRUE(SelectUiLanguage(pattern()));
        EXPECT_EQ(g_strLanguage, c.language) << c.settings << " " << c.environment.size();
    }
}

// A traditional Chinese locale (TW, HK, Hant) gets "zho_nan" only if it is offered, otherwise
// "zho", and "eng" if neither is. "zhx_CN" shows that the language part must be exactly "zh", not
// merely begin with it.
TEST(Translation, LocaleRule) {
    const std::vector<std::string> both{"eng", "zho"};
    const std::vector<std::string> three{"eng", "zho", "zho_nan"};
    const std::vector<std::string> english{"eng"};
    struct Case {
        const char* locale;
        // Refers to one of the lists above without copying it, so they must outlive the table.
        const std::vector<std::string>& offered;
        const char* language;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", both, "zho"},
        {"zh", both, "zho"},
        {"zh_CN.GB18030@stroke", both, "zho"},
        {"zh_TW.UTF-8", three, "zho_nan"},
        {"zh_HK", three, "zho_nan"},
        {"zh-Hant", three, "zho_nan"},
        {"zh_CN.UTF-8", three, "zho"},
        {"zh_TW.UTF-8", both, "zho"},
        {"zh_CN.UTF-8", english, "eng"},
        {"zhx_CN", both, "eng"},
        {"en_US.UTF-8", both, "eng"},
        {"ja_JP.UTF-8", both, "eng"},
        {"", both, "eng"},
        {"POSIX", both, "eng"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiLanguageForLocale(c.locale, c.offered), c.language) << c.locale;
}

// Takes the folder with its trailing slash, not a pattern. A file counts by its name alone, so one
// without a language name is listed, while a leading dot or another prefix rules it out. A missing
// folder gives an empty list.
TEST_F(TranslationFixture, OfferedLanguagesAreTheFilesOfTheFolder) {
    write("translate_zho.xml", "<Language/>");
    write("translate_eng.xml", "<Language/>");
    write("translate_zho_nan.xml", "<Language/>");
    write("other.xml", "<Language/>");
    write(".translate_hidden.xml", "<Language/>");
    EXPECT_EQ(OfferedUiLanguages(languages.string() + "/"),
              (std::vector<std::string>{"eng", "zho", "zho_nan"}));
    EXPECT_TRUE(OfferedUiLanguages((env.root() / "none/").string()).empty());
}

TEST_F(TranslationFixture, TheLookupRecordsWhatItCouldNotTranslate) {
    auto map = CLangDictionary::Instance().LoadTranslateFile(write("translate_eng.xml", kEnglish));
    // The record is shared by the process, so keys missed in earlier tests could otherwise appear
    // in the lists compared below.
    ClearUntranslatedKeys();
    // Without a map nothing is translated and nothing is asked of a language: nothing is recorded.
    InstallTranslationMap(nullptr);
    TranslateText("扫描");
    EXPECT_TRUE(UntranslatedKeys().empty());

    InstallTranslationMap(std::move(map));
    EXPECT_EQ(TranslateText("扫描"), "Scan");
    EXPECT_EQ(TranslateText("未知"), "未知");
    EXPECT_EQ(TranslateText("空"), "空"); // an entry without a text
    // A repeated miss must not add a second entry; the list below holds this key once, at the
    // place of its first miss.
    EXPECT_EQ(TranslateText("未知"), "未知");
    // Skin texts are looked up through the same function.
    EXPECT_EQ(ui::CPaintManagerUI::TranslateText("皮肤"), "皮肤");
    EXPECT_EQ(UntranslatedKeys(), (std::vector<std::string>{"未知", "空", "皮肤"}));

    // Lookups from worker threads are recorded as well, each key once.
    {
        // The jthreads join when this vector is destroyed, so all lookups have finished before the
        // count after the block is read.
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([t] {
                // Four threads make 800 lookups over 300 different keys, and their ranges overlap:
                // thread 0 uses 0 to 199, thread 1 uses 200 to 299 and then 0 to 99. Threads
                // therefore race to record the same key.
                for (int i = 0; i < 200; ++i)
                    TranslateText("线程" + std::to_string((t * 200 + i) % 300));
            });
    }
    // The three keys recorded above plus the 300 from the workers.
    EXPECT_EQ(UntranslatedKeys().size(), 3U + 300U);

    ClearUntranslatedKeys();
    EXPECT_TRUE(UntranslatedKeys().empty());
    // Bounded: a session that meets endless new keys keeps only the first ones.
    for (std::size_t i = 0; i < kMaxUntranslatedKeys + 10; ++i)
        TranslateText("键" + std::to_string(i));
    const auto kept = UntranslatedKeys();
    ASSERT_EQ(kept.size(), kMaxUntranslatedKeys);
    EXPECT_EQ(kept.front(), "键0");
    ClearUntranslatedKeys();
}

// On failure the previous language code stays as it was, both for an empty folder and for a
// missing one, so callers must look at the return value.
TEST_F(TranslationFixture, NoFilesSetNothing) {
    g_strLanguage = "kept";
    EXPECT_FALSE(SelectUiLanguage(pattern()));
    EXPECT_EQ(g_strLanguage, "kept");
    EXPECT_FALSE(SelectUiLanguage((env.root() / "missing/translate_*.xml").string()));
}

TEST_F(TranslationFixture, MapKeepsTheFirstEntryAndEmptyTextsShowTheirKey) {
    auto map = CLangDictionary::Instance().LoadTranslateFile(write("translate_eng.xml", kEnglish));
    // Five elements give four entries: the second "扫描" is dropped, Entry counts like Item, and the
    // element without a key is stored under the empty string.
    ASSERT_EQ(map->size(), 4U);
    EXPECT_EQ(map->at("扫描"), "Scan");
    EXPECT_EQ(map->at("amp"), "a & b  中");
    EXPECT_EQ(map->at(""), "no key");
    // Ownership passes on here and leaves the local pointer null, so the checks on the map's
    // contents have to come first.
    InstallTranslationMap(std::move(map));
    EXPECT_EQ(TranslateText("扫描"), "Scan");
    EXPECT_EQ(TranslateText("空"), "空");
    EXPECT_EQ(TranslateText("not in the map"), "not in the map");
    // The UI layer's skin texts go through the same map.
    EXPECT_EQ(ui::CPaintManagerUI::TranslateText("扫描"), "Scan");
    InstallTranslationMap(nullptr);
    EXPECT_EQ(TranslateText("扫描"), "扫描");
}

// A broken or missing file gives an empty map, never a null pointer; the results are dereferenced
// without a check.
TEST_F(TranslationFixture, UnreadableFilesGiveAnEmptyMap) {
    EXPECT_TRUE(CLangDictionary::Instance()
                    .LoadTranslateFile(write("bad.xml", "<Language><Item keyText="))
                    .get()
                    ->empty());
    EXPECT_TRUE(CLangDictionary::Instance().LoadTranslateFile((languages / "none.xml").string())->empty());
    // Starts non-empty to prove that a well-formed file without a name succeeds and overwrites the
    // value with an empty string.
    std::string name = "x";
    EXPECT_FALSE(CLangDictionary::Instance().ReadLanguageName(write("bad2.xml", "garbage"), name));
    EXPECT_TRUE(CLangDictionary::Instance().ReadLanguageName(write("noname.xml", "<Language/>"), name));
    EXPECT_EQ(name, "");
}

TEST_F(TranslationFixture, ItemFileLookup) {
    const std::string items = write("items.xml", R"x(<Items>
  <Item keyText="French" zhoText="法语"/>
  <Item keyText="German" engText="German (first)"/>
  <Item keyText="German" engText="Deutsch" zhoText="德语"/>
</Items>)x");
    std::string text;
    // The first German item has no zhoText, so the search goes on to the second. For engText the
    // first item already has an answer and wins.
    EXPECT_TRUE(CLangDictionary::Instance().FindText(items, "German", "zhoText", text));
    EXPECT_EQ(text, "德语");
    EXPECT_TRUE(CLangDictionary::Instance().FindText(items, "German", "engText", text));
    EXPECT_EQ(text, "German (first)");
    // The French item exists but lacks engText: the call still returns true and leaves the output
    // alone. True therefore means the key was found, not that a text was written.
    text = "unchanged";
    EXPECT_TRUE(CLangDictionary::Instance().FindText(items, "French", "engText", text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_FALSE(
        CLangDictionary::Instance().FindText(write("empty.xml", "<Items/>"), "German", "engText", text));
}

// LoadUiLanguage takes the program folder with its trailing slash, finds skin/Language below it,
// and both selects the language and installs its map.
TEST_F(TranslationFixture, StartUpLoadsTheChosenLanguage) {
    write("translate_eng.xml", kEnglish);
    write("translate_zho.xml", R"(<Language name="中文"><Item keyText="扫描" dstText="扫描!"/></Language>)");
    useSettings("[LanguageType]\nLanguageTypeSelect=zho\n");
    ASSERT_TRUE(LoadUiLanguage((env.root() / "share/leafscan/").string()));
    EXPECT_EQ(g_strLanguage, "zho");
    EXPECT_EQ(TranslateText("扫描"), "扫描!");
    // Without any file every text shows its key.
    EXPECT_FALSE(LoadUiLanguage((env.root() / "elsewhere/").string()));
    EXPECT_EQ(TranslateText("扫描"), "扫描");
}

// Codes are compared by case, so "ZHO" ends in the Other folder just like an unknown or empty
// code.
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
    // Unreadable files load as empty maps, and two empty key sets would compare equal, so this has
    // to stop the test first.
    ASSERT_FALSE(eng->empty());
    std::set<std::string> engKeys, zhoKeys;
    for (const auto& [key, text] : *eng) {
        engKeys.insert(key);
        // An empty text would make the lookup show the Chinese key in the English interface.
        EXPECT_FALSE(text.empty()) << key;
    }
    for (const auto& [key, text] : *zho)
        zhoKeys.insert(key);
    EXPECT_EQ(engKeys, zhoKeys);
    std::string name;
    ASSERT_TRUE(CLangDictionary::Instance().ReadLanguageName(folder + "translate_zho.xml", name));
    EXPECT_FALSE(name.empty());
}

// Each conversion keeps its flags, width, precision and length, so "%3d" and "%d" count as
// different. A doubled percent sign yields nothing.
TEST(Translation, FormatConversionsInOrder) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"第%d页，共%3d页 %% %s %.1f", {"%d", "%3d", "%s", "%.1f"}},
        {"%-8s|%+05d|%lld|%zu", {"%-8s", "%+05d", "%lld", "%zu"}},
        {"100%%", {}},
        {"no conversions", {}},
        {"50%", {"%"}}, // a bare sign at the end is a conversion a format would misread
    };
    for (const auto& [text, conversions] : cases)
        EXPECT_EQ(FormatConversions(text), conversions) << text;
}

// The conversions of key and translation are compared as ordered lists. "第%d页" has %d but its
// translation has %s, so the key itself becomes the format; "共%d页，%s" has the same two conversions
// in swapped order and is refused too.
TEST_F(TranslationFixture, FormatsUseATranslationOnlyWithTheKeysConversions) {
    InstallTranslationMap(
        CLangDictionary::Instance().LoadTranslateFile(write("translate_eng.xml", R"x(<Language>
  <Item keyText="（%d/%d）" dstText="(%d/%d)"/>
  <Item keyText="第%d页" dstText="Page %s"/>
  <Item keyText="共%d页，%s" dstText="%s: %d pages"/>
  <Item keyText="%d%%完成" dstText="%d%% done"/>
</Language>)x")));
    EXPECT_EQ(TranslateFormat("（%d/%d）", 3, 12), "(3/12)");
    EXPECT_EQ(TranslateFormat("%d%%完成", 40), "40% done");
    // A translation that would read the arguments as other types, or in another order, is not used.
    EXPECT_EQ(TranslateFormat("第%d页", 7), "第7页");
    EXPECT_EQ(TranslateFormat("共%d页，%s", 4, "书"), "共4页，书");
    EXPECT_EQ(TranslateFormat("未知%d", 1), "未知1");
    // Long results are whole.
    const std::string longText(300, 'x');
    EXPECT_EQ(TranslateFormat("%s", longText.c_str()), longText);
}
