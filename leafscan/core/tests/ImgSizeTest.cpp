// The image size type and the digit-string functions of the file numbering.
#include <gtest/gtest.h>

#include "core/DigitStrings.h"
#include "core/ImgSize.h"

TEST(ImgSize, NegativeValuesGiveAnEmptySize) {
    // One negative side clears both, so (-1, 50) becomes 0 x 0 and not 0 x 50.
    EXPECT_EQ(CImgSize(-1, 50), CImgSize(0, 0));
    EXPECT_EQ(CImgSize(50, -1), CImgSize(0, 0));
    CImgSize size(640, 480);
    EXPECT_EQ(size.width, 640);
    EXPECT_EQ(size.height, 480);
    EXPECT_EQ(CImgSize().width, 0);
}

TEST(ImgSize, AssignAndCompare) {
    CImgSize size(100, 100);
    CImgSize other(100, 50);
    EXPECT_FALSE(size == other);
    // Comparing addresses shows that Assign returns the object itself and not a copy.
    EXPECT_EQ(&size.Assign(other), &size);
    EXPECT_EQ(size, CImgSize(100, 50));
    EXPECT_FALSE(CImgSize(100, 50) == CImgSize(50, 100));
}

TEST(DigitStrings, TrailingDigits) {
    // The last text ends in a full-width 1 followed by an ASCII 5, and only the 5 counts. Its
    // literal is split so that the 5 is not read as part of the hex escape.
    const std::pair<const char*, int> cases[] = {
        {"IMG_007", 3},
        {"page", 0},
        {"000123", 6},
        {"", 0},
        {"a1b22", 2},
        {"x\xef\xbc\x91"
         "5",
         1},
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(CountTrailingDigits(text), count) << text;
}

TEST(DigitStrings, DigitStringValue) {
    // A sign, a space or a letter makes the whole text invalid and gives -1, while an empty text
    // gives 0. Values too large for int32_t stop at 2147483647.
    const std::pair<const char*, int32_t> cases[] = {
        {"0042", 42},
        {"12a", -1},
        {"\xef\xbc\x91\xef\xbc\x92", -1}, // 12 in full-width digits
        {"", 0},
        {"-5", -1},
        {" 5", -1},
        {"2147483647", 2147483647},
        {"99999999999999", 2147483647},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseDigitString(text), value) << text;
}
