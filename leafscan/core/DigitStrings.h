// Digits at the end of a name and names made of digits only, as the file numbering reads them.
#pragma once

#include <cstdint>
#include <string>

// Number of ASCII digits at the end of the text (UTF-8); any other character stops the count.
int CountTrailingDigits(const std::string& text);
// The decimal value when every character is an ASCII digit (the empty text gives 0; a value beyond the
// 32-bit range gives INT32_MAX), else -1.
int32_t ParseDigitString(const std::string& text);
