// Text conversions shared inside Basekit: UTF-8, UTF-16 (char16_t) and the locale's character set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace basekit {

// Invalid input and characters the target cannot hold become a replacement character (U+FFFD, or
// '?' in the locale's set), as the system conversions of the exported interface have always done.
// Empty only when iconv itself is not available for the pair.
std::optional<std::u16string> Utf8ToU16(std::string_view text);
std::optional<std::string> U16ToUtf8(std::u16string_view text);
std::optional<std::string> U16ToLocale(std::u16string_view text);
std::optional<std::u16string> LocaleToU16(std::string_view text);

std::size_t U16Length(const char16_t* text);

// Copies text and its terminator into a new BSK_Alloc block; NULL when there is no memory.
char* NewString(std::string_view text);
char16_t* NewString(std::u16string_view text);

} // namespace basekit
