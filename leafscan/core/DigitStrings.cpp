// Digit-string helpers of the file numbering.
#include "core/DigitStrings.h"

#include <limits>

namespace {
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

int CountTrailingDigits(const std::string& text) {
    int count = 0;
    for (auto it = text.rbegin(); it != text.rend() && isAsciiDigit(*it); ++it)
        ++count;
    return count;
}

int32_t ParseDigitString(const std::string& text) {
    int64_t value = 0;
    for (char c : text) {
        // Bytes of a multi-byte character (full-width digits among them) are never ASCII digits.
        if (!isAsciiDigit(c))
            return -1;
        if (value <= std::numeric_limits<int32_t>::max())
            value = value * 10 + (c - '0');
    }
    return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(value);
}
