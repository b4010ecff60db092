// Every Chinese text the program can show has an English entry: the texts of the skins, every string
// literal of the programs' sources, and the entries themselves (English without Chinese, the same
// printf conversions as their keys). Read from the source tree, so a new text without its entry fails
// here before anyone sees it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "UiTestHarness.h"
#include "common/TextUtil.h"
#include "core/Translation.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = LEAFSCAN_SOURCE_DIR;

using ui::testing::HasCjk;

// Names that stay as they are in every language: the faces the skins and the code ask for (the UI
// layer maps them to installed fonts) and the languages' own names in the language chooser.
const std::set<std::string> kKeptNames = {"微软雅黑", "宋体", "黑体", "简体中文"};

// Sources whose Chinese literals are data rather than texts to translate, and why.
const std::map<std::string, std::string> kDataSources = {
    {"leafscan/ocr/OcrLanguageTable.cpp",
     "the recognition languages' Chinese names, the columns a Chinese UI shows; the English UI shows "
     "the table's English column"},
};

std::unique_ptr<TranslationMap> English() {
    return CLangDictionary::Instance().LoadTranslateFile(
        (kSource / "skin/Language/translate_eng.xml").string());
}

// The attributes of a skin element as the UI layer applies them: a Default element's "value" is an
// attribute list of its own that every control of its class receives.
void CollectAttributes(const tinyxml2::XMLElement* element,
                       std::vector<std::pair<std::string, std::string>>& out) {
    for (const auto* a = element->FirstAttribute(); a; a = a->Next())
        out.emplace_back(a->Name(), a->Value());
    if (std::string(element->Name()) == "Default" && element->Attribute("value")) {
        const std::string list = element->Attribute("value");
        for (size_t at = 0; at < list.size();) {
            const size_t eq = list.find("=\"", at);
            if (eq == std::string::npos)
                break;
            const size_t end = list.find('"', eq + 2);
            if (end == std::string::npos)
                break;
            std::string name = list.substr(at, eq - at);
            name.erase(0, name.find_first_not_of(' '));
            out.emplace_back(name, list.substr(eq + 2, end - eq - 2));
            at = end + 1;
        }
    }
}

struct SkinText {
    std::string file, attribute, text;
};

// Chinese attribute values of every skin file: the translated ones (text, tooltip, itemtext) and any
// other, which no lookup would ever reach.
void ScanSkins(std::vector<SkinText>& translated, std::vector<SkinText>& untranslatable) {
    for (const auto& e : fs::recursive_directory_iterator(kSource / "skin")) {
        if (!e.is_regular_file() || e.path().extension() != ".xml" ||
            e.path().parent_path().filename() == "Language")
            continue;
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(doc.LoadFile(e.path().c_str()), tinyxml2::XML_SUCCESS) << e.path();
        const std::string file = fs::relative(e.path(), kSource).string();
        std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
        while (!stack.empty()) {
            const tinyxml2::XMLElement* element = stack.back();
            stack.pop_back();
            for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
                stack.push_back(child);
            std::vector<std::pair<std::string, std::string>> attributes;
            CollectAttributes(element, attributes);
            for (const auto& [name, value] : attributes) {
                if (!HasCjk(value) || (name == "name" && kKeptNames.count(value)))
                    continue;
                if (name == "text" || name == "tooltip" || name == "itemtext")
                    translated.push_back({file, name, value});
                else if (!(std::string(element->Name()) == "Default" && name == "value"))
                    untranslatable.push_back({file, element->Name() + std::string(".") + name, value});
            }
        }
    }
}

struct Literal {
    std::string file;
    int line = 0;
    std::string text; // escapes resolved, adjacent pieces joined
    std::string call; // the function whose argument list holds it, empty outside any
};

// Log lines and standard-output traces are the developers' record, kept as the system writes them:
// no window shows them.
const std::set<std::string> kTraceCalls = {"WriteInfo", "WriteError", "fputs", "fprintf", "printf", "puts"};

// The string literals of a C++ source: comments and character literals skipped, prefixes (u8, L, u,
// U) and raw strings understood, escapes resolved (\u and \x included, so a text cannot hide in
// escapes), and literals that only white space separates joined as the compiler joins them.
std::vector<Literal> StringLiterals(const std::string& file, const std::string& s) {
    std::vector<Literal> out;
    int line = 1;
    size_t lastEnd = std::string::npos; // where the previous literal ended, for joining
    std::vector<std::string> calls;     // the callee of every open parenthesis, empty for a group
    auto onlySpaceSince = [&](size_t from, size_t to) {
        return from != std::string::npos &&
               std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to),
                           [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    };
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
            if (i == std::string::npos)
                break;
        } else if (s.compare(i, 2, "/*") == 0) {
            const size_t end = s.find("*/", i + 2);
            line += static_cast<int>(
                std::count(s.begin() + static_cast<long>(i),
                           s.begin() + static_cast<long>(end == std::string::npos ? s.size() : end), '\n'));
            i = end == std::string::npos ? s.size() : end + 2;
        } else if (c == '(') {
            size_t b = i;
            while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t'))
                --b;
            size_t a = b;
            while (a > 0 && (std::isalnum(static_cast<unsigned char>(s[a - 1])) || s[a - 1] == '_'))
                --a;
            calls.push_back(s.substr(a, b - a));
            ++i;
        } else if (c == ')') {
            if (!calls.empty())
                calls.pop_back();
            ++i;
        } else if (c == '\'') {
            // A digit separator (1'000) is not a character literal.
            if (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) {
                ++i;
                continue;
            }
            for (++i; i < s.size() && s[i] != '\''; ++i)
                if (s[i] == '\\')
                    ++i;
            ++i;
        } else if (c == '"') {
            // A prefix right before the quote: R, u8R, LR, ... make it raw.
            size_t p = i;
            while (p > 0 && std::isalnum(static_cast<unsigned char>(s[p - 1])))
                --p;
            const std::string prefix = s.substr(p, i - p);
            const bool raw =
                !prefix.empty() && prefix.back() == 'R' &&
                (prefix == "R" || prefix == "u8R" || prefix == "LR" || prefix == "uR" || prefix == "UR");
            const int startLine = line;
            std::string text;
            size_t end;
            if (raw) {
                const size_t open = s.find('(', i);
                const std::string close = ")" + s.substr(i + 1, open - i - 1) + "\"";
                end = s.find(close, open);
                text = s.substr(open + 1, end - open - 1);
                end += close.size();
            } else {
                size_t j = i + 1;
                for (; j < s.size() && s[j] != '"'; ++j) {
                    if (s[j] != '\\') {
                        text += s[j];
                        continue;
                    }
                    const char e = s[++j];
                    switch (e) {
                    case 'n':
                        text += '\n';
                        break;
                    case 't':
                        text += '\t';
                        break;
                    case 'r':
                        text += '\r';
                        break;
                    case '0':
                        text += '\0';
                        break;
                    case 'x': {
                        size_t k = j + 1;
                        while (k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k])))
                            ++k;
                        text += static_cast<char>(std::stoul(s.substr(j + 1, k - j - 1), nullptr, 16));
                        j = k - 1;
                        break;
                    }
                    case 'u':
                    case 'U': {
                        const size_t digits = e == 'u' ? 4 : 8;
                        leafscan::text::AppendUtf8(
                            text, static_cast<char32_t>(std::stoul(s.substr(j + 1, digits), nullptr, 16)));
                        j += digits;
                        break;
                    }
                    case '\n':
                        ++line;
                        break;
                    default:
                        text += e;
                    }
                }
                end = j + 1;
            }
            line += static_cast<int>(
                std::count(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(end), '\n'));
            if (!out.empty() && onlySpaceSince(lastEnd, p))
                out.back().text += text;
            else
                out.push_back({file, startLine, text, calls.empty() ? std::string() : calls.back()});
            lastEnd = end;
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

// The program sources: everything but tests, fuzzers and benchmarks.
std::vector<Literal> ProgramLiterals() {
    std::vector<Literal> all;
    for (const char* top : {"leafscan", "faultpost", "platform", "pagepipe", "common"}) {
        for (const auto& e : fs::recursive_directory_iterator(kSource / top)) {
            const std::string rel = fs::relative(e.path(), kSource).string();
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h") ||
                rel.find("/tests/") != std::string::npos || rel.find("/testing/") != std::string::npos ||
                rel.find("/integration/") != std::string::npos ||
                rel.find("/fuzz/") != std::string::npos)
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            for (auto& literal : StringLiterals(rel, text.str()))
                all.push_back(std::move(literal));
        }
    }
    return all;
}

} // namespace

TEST(TranslationCoverage, TheLiteralScannerReadsWhatTheCompilerReads) {
    const std::string source = R"src(
        // "注释" is a comment
        /* "块注释" too */
        char c = '"'; int n = 1'000;
        f("甲" "乙");
        g(u8"丙\n", "\u4e01", R"x(戊 "quoted")x");
        h("a\"b", k("己"));
    )src";
    const auto literals = StringLiterals("x.cpp", source);
    std::vector<std::string> texts;
    for (const auto& l : literals)
        texts.push_back(l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"甲乙", "丙\n", "丁", "戊 \"quoted\"", "a\"b", "己"}));
    ASSERT_EQ(literals.size(), 6U);
    EXPECT_EQ(literals[0].line, 5);
    EXPECT_EQ(literals[4].line, 7);
    EXPECT_EQ(literals[0].call, "f");
    EXPECT_EQ(literals[3].call, "g");
    EXPECT_EQ(literals[4].call, "h");
    EXPECT_EQ(literals[5].call, "k");
    EXPECT_TRUE(HasCjk("（"));
    EXPECT_TRUE(HasCjk("a中b"));
    EXPECT_FALSE(HasCjk("Café × 2 — ok"));
}

TEST(TranslationCoverage, EveryChineseSkinTextHasAnEnglishEntry) {
    const auto english = English();
    ASSERT_FALSE(english->empty());
    std::vector<SkinText> translated, untranslatable;
    ScanSkins(translated, untranslatable);
    ASSERT_GT(translated.size(), 500U) << "the skins were not found";
    for (const auto& t : translated) {
        auto it = english->find(t.text);
        if (it == english->end() || it->second.empty())
            ADD_FAILURE() << t.file << " " << t.attribute << "=\"" << t.text << "\" has no English entry";
    }
    // Chinese where no translation reaches it would show in every language.
    for (const auto& t : untranslatable)
        ADD_FAILURE() << t.file << " " << t.attribute << "=\"" << t.text
                      << "\" is not a translated attribute";
}

TEST(TranslationCoverage, EveryChineseLiteralOfTheProgramsHasAnEnglishEntry) {
    const auto english = English();
    ASSERT_FALSE(english->empty());
    const std::vector<Literal> literals = ProgramLiterals();
    ASSERT_GT(literals.size(), 10000U) << "the sources were not found";
    int chinese = 0;
    for (const Literal& l : literals) {
        if (!HasCjk(l.text))
            continue;
        ++chinese;
        if (kDataSources.count(l.file) || kKeptNames.count(l.text) || kTraceCalls.count(l.call))
            continue;
        auto it = english->find(l.text);
        if (it == english->end() || it->second.empty())
            ADD_FAILURE() << l.file << ":" << l.line << " \"" << l.text << "\" has no English entry";
    }
    EXPECT_GT(chinese, 0);
}

TEST(TranslationCoverage, EnglishEntriesAreEnglishAndKeepTheirKeysConversions) {
    const auto english = English();
    ASSERT_FALSE(english->empty());
    for (const auto& [key, text] : *english) {
        EXPECT_FALSE(HasCjk(text)) << key << " -> " << text;
        EXPECT_FALSE(text.empty()) << key;
        // A text handed to a printf-style function with the key's arguments must take the same ones.
        EXPECT_EQ(FormatConversions(key), FormatConversions(text)) << key << " -> " << text;
        // The English text of a key is never the key of another entry, so that a text translated
        // twice comes out the same.
        if (text != key && english->count(text))
            EXPECT_EQ(english->at(text), text) << key << " -> " << text;
    }
    const auto chinese =
        CLangDictionary::Instance().LoadTranslateFile((kSource / "skin/Language/translate_zho.xml").string());
    for (const auto& [key, text] : *chinese)
        EXPECT_EQ(FormatConversions(key), FormatConversions(text)) << key << " -> " << text;
}

TEST(TranslationCoverage, TheAllowedDataSourcesExist) {
    // An allowed source must exist, or its allowance hides nothing and should go.
    for (const auto& [file, reason] : kDataSources)
        EXPECT_TRUE(fs::exists(kSource / file)) << file << ": " << reason;
}

TEST(TranslationCoverage, TheChineseTableShowsTheSkinsOwnTexts) {
    const auto chinese =
        CLangDictionary::Instance().LoadTranslateFile((kSource / "skin/Language/translate_zho.xml").string());
    ASSERT_FALSE(chinese->empty());
    for (const auto& [key, text] : *chinese) {
        // The keys spaced for the width of a button ("确 定") show without the space.
        std::string unspaced = key;
        std::erase(unspaced, ' ');
        EXPECT_TRUE(text == key || (HasCjk(key) && text == unspaced)) << key << " -> " << text;
    }
}
