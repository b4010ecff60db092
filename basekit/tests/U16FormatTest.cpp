// The char16_t printf formatter: conversions, flags, width, precision and the length cap.
#include "U16Format.h"

#include <climits>
#include <cstdarg>
#include <gtest/gtest.h>

namespace {

// Checks basekit::FormatU16 by comparing its results with literal strings. F turns a variadic call
// into the va_list that FormatU16 takes, so the argument types in each test must suit the
// conversions. The three tests cover ordinary conversions, unknown or unfinished ones, and the
// cap, which counts char16_t units.
std::u16string F(std::size_t max, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string s = basekit::FormatU16(format, args, max);
    va_end(args);
    return s;
}

constexpr std::size_t kMax = 4095;

} // namespace

TEST(BasekitFormat, ConversionsAsPrintfWritesThem) {
    struct Case {
        std::u16string got, want;
    };
    // Three expectations are less obvious. The double nearest 2.005 lies just below it and gives
    // 2.00; 0.25 is an exact tie and rounds to the even digit, 0.2; 70000 cut to 16 bits is 70000
    // - 65536 = 4464.
    const Case cases[] = {
        {F(kMax, u"%d files", 3), u"3 files"},
        {F(kMax, u"[%5d][%-5d][%05d][%+d]", 42, 42, 42, 42), u"[   42][42   ][00042][+42]"},
        {F(kMax, u"%u %x %X %o", 4294967295u, 255u, 255u, 8u), u"4294967295 ff FF 10"},
        {F(kMax, u"%ld %lld %llx", -7L, LLONG_MIN, 0x1234567890ULL), u"-7 -9223372036854775808 1234567890"},
        {F(kMax, u"%zu %zd", std::size_t(12), std::ptrdiff_t(-3)), u"12 -3"},
        {F(kMax, u"%f|%.2f|%8.3f|%-8.1f|", 3.14159, 2.005, -1.5, 0.25), u"3.141590|2.00|  -1.500|0.2     |"},
        {F(kMax, u"%c%c%3c", u'\u00e9', u'x', u'y'), u"\u00e9x  y"},
        {F(kMax, u"<%s> <%.3s> <%6s> <%-6s>", u"w\u00f6rld", u"abcdef", u"ab", u"ab"),
         u"<w\u00f6rld> <abc> <    ab> <ab    >"},
        {F(kMax, u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {F(kMax, u"100%% %*d|%-*d|%.*f", 4, 7, 3, 1, 2, 1.0), u"100%    7|1  |1.00"},
        {F(kMax, u"%hd %hu", 70000, 70000), u"4464 4464"},
        {F(kMax, u"%s \U0001F600", u"\U0001F601"), u"\U0001F601 \U0001F600"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(BasekitFormat, UnknownConversionsTakeNoArgument) {
    int written = 99;
    // %n is never honoured: it is written as it stands and the pointer is not consumed.
    EXPECT_EQ(F(kMax, u"a%nb%qc%d", 5, &written), u"a%nb%qc5");
    // The value is still 99, so nothing was stored through the pointer.
    EXPECT_EQ(written, 99);
    EXPECT_EQ(F(kMax, u"end%"), u"end%");
    EXPECT_EQ(F(kMax, u"end%5"), u"end%5");
}

TEST(BasekitFormat, OutputIsCutAtTheCapNeverInsideAPair) {
    EXPECT_EQ(F(4, u"abcdef"), u"abcd");
    EXPECT_EQ(F(4, u"%d", 123456), u"1234");
    // The emoji needs two units and only one is left after abc, so the whole pair is dropped.
    EXPECT_EQ(F(4, u"abc%s", u"\U0001F600"), u"abc");
    EXPECT_EQ(F(3, u"%*d", 1000000000, 1), u"   ");
    // A negative width means left-justified, and INT_MIN has no positive int counterpart. The
    // padding fills the cap, so the bar never appears.
    EXPECT_EQ(F(3, u"%*d|", INT_MIN, 1), u"1  ");
    std::u16string exact(kMax, u'x');
    EXPECT_EQ(F(kMax, u"%s", exact.c_str()), exact);
    std::u16string longer(kMax + 10, u'y');
    EXPECT_EQ(F(kMax, u"%s", longer.c_str()).size(), kMax);
}
