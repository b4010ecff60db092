// The text conversions between UTF-8, UTF-16 and the locale's 8-bit character set.
#include <clocale>

#include <gtest/gtest.h>

#include "core/TextConvert.h"

TEST(TextConvert, Utf8AndUtf16RoundTrip) {
    const std::string texts[] = {"", "page", "\xe4\xb8\xad\xe6\x96\x87 p\xc3\xa1gina",
                                 "\xf0\x9f\x93\x96 book"};
    for (const auto& text : texts)
        EXPECT_EQ(UnicodeToUtf8(Utf8ToUnicode(text)), text);
    EXPECT_EQ(Utf8ToUnicode("\xe4\xb8\xad"), u"\u4e2d");
    EXPECT_EQ(Utf8ToUnicode("\xf0\x9f\x93\x96"), u"\U0001F4D6");
    EXPECT_EQ(UnicodeToUtf8(u"\u4e2d"), "\xe4\xb8\xad");
}

TEST(TextConvert, InvalidInputBecomesReplacementCharacters) {
    // A stray continuation byte, a truncated sequence, an overlong slash and an encoded surrogate.
    EXPECT_EQ(Utf8ToUnicode("a\x80"
                            "b"),
              u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUnicode("a\xe4\xb8"), u"a\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToUnicode("\xc0\xaf"), u"\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToUnicode("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(UnicodeToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
    // The UTF-8 text ends at its first zero.
    EXPECT_EQ(Utf8ToUnicode(std::string("ab\0cd", 5)), u"ab");
}

TEST(TextConvert, AnsiFollowsTheLocale) {
    // In the C locale the 8-bit set is ASCII: other characters become "?" and unknown bytes U+FFFD.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    EXPECT_EQ(UnicodeToAnsi(u"page \u4e2d1"), "page ?1");
    EXPECT_EQ(AnsiToUnicode("page"), u"page");
    EXPECT_EQ(AnsiToUnicode("a\xe9"
                            "b"),
              u"a\uFFFDb");
    EXPECT_EQ(AnsiToUnicode(std::string("ab\0cd", 5)), u"ab");

    if (std::setlocale(LC_ALL, "C.UTF-8") != nullptr) {
        EXPECT_EQ(UnicodeToAnsi(u"\u4e2d"), "\xe4\xb8\xad");
        EXPECT_EQ(AnsiToUnicode("\xe4\xb8\xad"), u"\u4e2d");
    }
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(WideToFileApiString(u"\u4e2d.jpg"), "\xe4\xb8\xad.jpg");
    EXPECT_EQ(Utf8ToWide("\xe4\xb8\xad"), u"\u4e2d");
}
