// Memory pair, error texts, bounded copies, code-page conversions and system queries of Basekit.
#include "TestFolder.h"
#include "basekit/Basekit.h"

#include <algorithm>
#include <clocale>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

using basekit::test::ToU16;

namespace {

// Tests the small Basekit functions directly, mostly with tables of inputs and expected results.
// Strings that the library allocates go through TakeU16 or Take8, which copy the text and give the
// block back with BSK_Free before anything is compared, so a failed check leaks nothing. Both turn
// a null result into an empty string. Conversions to and from the ANSI form depend on the process
// locale, which LocaleScope sets for one table row at a time.
std::u16string TakeU16(char16_t* p) {
    std::u16string s = p ? std::u16string(p) : std::u16string();
    BSK_Free(p);
    return s;
}
std::string Take8(char* p) {
    std::string s = p ? std::string(p) : std::string();
    BSK_Free(p);
    return s;
}

// Sets the locale for one scope and goes back to "C" at the end, not to whatever was set before.
// If the name is unknown, setlocale changes nothing and ok() is false, so check it before relying
// on the locale.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {}
    ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

} // namespace

// Codes 0 to 19 have a text, and the neighbours -1 and 20 give null. The returned strings are not
// freed here, unlike those of the conversions.
TEST(BasekitErrors, TextsOfTheTableAndNothingOutside) {
    EXPECT_EQ(std::u16string(BSK_GetErrorStr(0)), u"no error");
    EXPECT_EQ(std::u16string(BSK_GetErrorStr(13)), u"failed to perform a file transfer");
    EXPECT_EQ(std::u16string(BSK_GetErrorStr(19)), u"failed to set AES decryption key");
    EXPECT_EQ(BSK_GetErrorStr(20), nullptr);
    EXPECT_EQ(BSK_GetErrorStr(-1), nullptr);
    std::set<std::u16string> distinct;
    for (int code = 0; code < 20; ++code) {
        ASSERT_NE(BSK_GetErrorStr(code), nullptr) << code;
        distinct.insert(BSK_GetErrorStr(code));
    }
    // A set drops duplicates, so 20 entries prove that no two codes share a text.
    EXPECT_EQ(distinct.size(), 20u);
}

TEST(BasekitMemory, AllocIsZeroFilledAndFreeTakesNull) {
    auto* block = static_cast<unsigned char*>(BSK_Alloc(100));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 100, [](unsigned char c) { return c == 0; }));
    BSK_Free(block);
    BSK_Free(nullptr);
    // A negative size gives null.
    EXPECT_EQ(BSK_Alloc(-1), nullptr);
}

// The count is the size of the target in characters, terminator included: 4 leaves room for "abc",
// 1 for the terminator alone, and 7 is the exact fit for "abcdef".
TEST(BasekitStrings, BoundedCopyCutsAndTerminates) {
    struct Case {
        int count;
        std::u16string expected;
    };
    for (const Case& c : {Case{4, u"abc"}, Case{1, u""}, Case{7, u"abcdef"}, Case{10, u"abcdef"}}) {
        char16_t wide[10];
        // The '#' fill shows which characters the copy touched.
        std::fill(std::begin(wide), std::end(wide), u'#');
        BSK_WCSCOPY(wide, c.count, u"abcdef");
        EXPECT_EQ(std::u16string(wide), c.expected) << c.count;
        // With count 10 the text and its terminator end at index 6, yet index 9 is zero too: the
        // copy pads the rest of the target with zeros. Smaller counts leave index 9 alone.
        EXPECT_EQ(wide[9], c.count == 10 ? u'\0' : u'#') << "nothing written beyond count " << c.count;
        char narrow[10];
        std::fill(std::begin(narrow), std::end(narrow), '#');
        BSK_STRCOPY(narrow, c.count, "abcdef");
        EXPECT_EQ(ToU16(narrow), c.expected) << c.count;
    }
    // A count of 0, a null source and a null target each do nothing, so the old text must survive.
    char16_t untouched[4] = {u'x', u'y', 0, u'#'};
    BSK_WCSCOPY(untouched, 0, u"abcdef");
    BSK_WCSCOPY(untouched, 4, nullptr);
    BSK_WCSCOPY(nullptr, 4, u"abc");
    EXPECT_EQ(std::u16string(untouched), u"xy");
}

// The count is the size of the whole buffer, not the room left. With 8 and "abcde" there is space
// for two more characters and the terminator, which gives "abcdexy".
TEST(BasekitStrings, BoundedAppendKeepsTheBufferTerminated) {
    char narrow[8] = "abcde";
    BSK_STRCAT(narrow, 8, "xyz");
    EXPECT_STREQ(narrow, "abcdexy");
    char16_t wide[8] = u"ab";
    BSK_WCSCAT(wide, 8, u"cd");
    EXPECT_EQ(std::u16string(wide), u"abcd");
    // A buffer without a terminator inside count is cut at count - 1 before appending.
    char full[4] = {'a', 'b', 'c', 'd'};
    // The cut to "abc" already fills the four characters with the terminator, so nothing of "z"
    // fits.
    BSK_STRCAT(full, 4, "z");
    EXPECT_STREQ(full, "abc");
    char same[4] = "ab";
    BSK_STRCAT(same, 0, "z");
    BSK_STRCAT(same, 4, nullptr);
    EXPECT_STREQ(same, "ab");
}

namespace {

// Picks the function that a table row calls. Ansi stands for the character set of the current
// locale, so those rows need the right locale name.
enum class Conv { Utf8ToU16, U16ToUtf8, U16ToAnsi, AnsiToU16, Utf8ToAnsi, AnsiToUtf8 };

// One table row. Depending on conv, one of the two inputs and one of the two outputs is used, and
// the others stay empty.
struct ConvCase {
    const char* name;
    const char* locale;
    Conv conv;
    std::u16string wideIn;
    std::string narrowIn;
    std::u16string wideOut;
    std::string narrowOut;
};

// Invalid input and characters the locale's set cannot hold become U+FFFD or '?', never NULL.
const ConvCase kConversions[] = {
    {"utf8 empty", "C", Conv::Utf8ToU16, {}, "", u"", {}},
    {"utf8 ascii", "C", Conv::Utf8ToU16, {}, "abc", u"abc", {}},
    {"utf8 bmp and pair",
     "C",
     Conv::Utf8ToU16,
     {},
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     u"\u00e9\u20ac\U0001F600",
     {}},
    {"utf8 truncated", "C", Conv::Utf8ToU16, {}, "a\xC3", u"a\uFFFD", {}},
    {"utf8 bad byte",
     "C",
     Conv::Utf8ToU16,
     {},
     "a\xFF"
     "b",
     u"a\uFFFDb",
     {}},
    {"utf8 encoded surrogate", "C", Conv::Utf8ToU16, {}, "\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFDz", {}},
    {"u16 pair", "C", Conv::U16ToUtf8, u"\u00e9\U0001F600", {}, {}, "\xC3\xA9\xF0\x9F\x98\x80"},
    {"u16 lone high",
     "C",
     Conv::U16ToUtf8,
     std::u16string{u'x', char16_t(0xD800), u'y'},
     {},
     {},
     "x\xEF\xBF\xBDy"},
    {"u16 lone low", "C", Conv::U16ToUtf8, std::u16string{char16_t(0xDC00)}, {}, {}, "\xEF\xBF\xBD"},
    {"u16 high at end",
     "C",
     Conv::U16ToUtf8,
     std::u16string{u'x', char16_t(0xD83D)},
     {},
     {},
     "x\xEF\xBF\xBD"},
    {"ansi C unrepresentable", "C", Conv::U16ToAnsi, u"caf\u00e9 \U0001F600!", {}, {}, "caf? ?!"},
    {"ansi utf8 locale", "C.UTF-8", Conv::U16ToAnsi, u"caf\u00e9", {}, {}, "caf\xC3\xA9"},
    {"ansi C high byte", "C", Conv::AnsiToU16, {}, "caf\xE9", u"caf\uFFFD", {}},
    {"ansi utf8 locale in", "C.UTF-8", Conv::AnsiToU16, {}, "caf\xC3\xA9", u"caf\u00e9", {}},
    {"utf8 to ansi C", "C", Conv::Utf8ToAnsi, {}, "\xC3\xA9t\xC3\xA9", {}, "?t?"},
    {"utf8 to ansi utf8", "C.UTF-8", Conv::Utf8ToAnsi, {}, "\xE2\x82\xAC", {}, "\xE2\x82\xAC"},
    {"ansi to utf8 C", "C", Conv::AnsiToUtf8, {}, "a\x80", {}, "a\xEF\xBF\xBD"},
    {"ansi to utf8 utf8", "C.UTF-8", Conv::AnsiToUtf8, {}, "\xE2\x82\xAC", {}, "\xE2\x82\xAC"},
};

} // namespace

// Decoding replaces bad input byte by byte: the three bytes ED A0 80 encode a surrogate, which
// UTF-8 forbids, and give three U+FFFD.
TEST(BasekitConversions, TableOfCodePageConversions) {
    for (const ConvCase& c : kConversions) {
        SCOPED_TRACE(c.name);
        // Created anew for each row and destroyed at its end, so one row's locale does not reach
        // the next.
        LocaleScope locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        switch (c.conv) {
        case Conv::Utf8ToU16:
            EXPECT_EQ(TakeU16(BSK_UTF8_To_UNICODE(c.narrowIn.c_str())), c.wideOut);
            break;
        case Conv::U16ToUtf8:
            EXPECT_EQ(Take8(BSK_UNICODE_To_UTF8(c.wideIn.c_str())), c.narrowOut);
            break;
        case Conv::U16ToAnsi:
            // A surrogate pair counts as one character: in the "C" locale the emoji becomes a
            // single '?', not two.
            EXPECT_EQ(Take8(BSK_UNICODE_To_ANSI(c.wideIn.c_str())), c.narrowOut);
            break;
        case Conv::AnsiToU16:
            EXPECT_EQ(TakeU16(BSK_ANSI_To_UNICODE(c.narrowIn.c_str())), c.wideOut);
            break;
        case Conv::Utf8ToAnsi:
            // The replacement is also per character here, so the two bytes of an accented letter
            // turn into one '?'.
            EXPECT_EQ(Take8(BSK_UTF8_To_ANSI(c.narrowIn.c_str())), c.narrowOut);
            break;
        case Conv::AnsiToUtf8:
            EXPECT_EQ(Take8(BSK_ANSI_To_UTF8(c.narrowIn.c_str())), c.narrowOut);
            break;
        }
    }
}

TEST(BasekitConversions, NullInGivesNullOut) {
    EXPECT_EQ(BSK_UTF8_To_UNICODE(nullptr), nullptr);
    EXPECT_EQ(BSK_UNICODE_To_UTF8(nullptr), nullptr);
    EXPECT_EQ(BSK_UNICODE_To_ANSI(nullptr), nullptr);
    EXPECT_EQ(BSK_ANSI_To_UNICODE(nullptr), nullptr);
    EXPECT_EQ(BSK_UTF8_To_ANSI(nullptr), nullptr);
    EXPECT_EQ(BSK_ANSI_To_UTF8(nullptr), nullptr);
}

// The table cannot tell a null result from an empty one, because TakeU16 maps both to an empty
// string. This test looks at the pointer itself.
TEST(BasekitConversions, EmptyTextGivesATerminatedBlock) {
    char16_t* wide = BSK_UTF8_To_UNICODE("");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0);
    BSK_Free(wide);
}

// Takes the expected value from the kernel's processor description. Some systems have no "model
// name" line there, and the test is then skipped rather than failed.
TEST(BasekitSystem, CpuTypeMatchesTheProcessorName) {
    std::ifstream info("/proc/cpuinfo");
    std::string line, model;
    while (std::getline(info, line))
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 1);
            break;
        }
    if (model.empty())
        GTEST_SKIP() << "no model name in /proc/cpuinfo";
    // Lower case lets "GenuineIntel" and "AMD" match the plain words below. The unsigned char
    // parameter matters, as tolower is undefined for negative values other than EOF.
    std::transform(model.begin(), model.end(), model.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // 2 stands for Intel, 1 for AMD and 0 for any other name.
    int expected = model.find("intel") != std::string::npos ? 2
                   : model.find("amd") != std::string::npos ? 1
                                                            : 0;
    EXPECT_EQ(BSK_GetCPUType(), expected) << model;
}

TEST(BasekitSystem, NoWindowsVersionToTell) {
    EXPECT_EQ(BSK_GetWINType(), 0);
}

// The returned 36 counts the characters without the terminator: 32 hexadecimal digits and four
// dashes.
TEST(BasekitSystem, GuidTextHasTheFixedShapeAndDiffers) {
    char16_t first[48], second[48];
    std::fill(std::begin(first), std::end(first), u'#');
    ASSERT_EQ(BSK_GenerateGUID(first), 36);
    ASSERT_EQ(BSK_GenerateGUID(second), 36);
    std::u16string text(first);
    // The buffer was filled with '#', so a length of 36 also proves that a terminator was written
    // after the text.
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23. The digits have
        // to be upper case.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(text[i], u'-') << i;
        else
            EXPECT_TRUE((text[i] >= u'0' && text[i] <= u'9') || (text[i] >= u'A' && text[i] <= u'F')) << i;
    }
    // The first digit of the third group is the version; 4 marks a randomly generated identifier.
    EXPECT_EQ(text[14], u'4');
    EXPECT_NE(text, std::u16string(second));
}
