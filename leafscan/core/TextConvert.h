// Conversions between the program's UTF-8 text and the wide (UTF-16) and 8-bit locale ("ANSI")
// texts that files, devices and older interfaces hand over. Text is UTF-8 inside; these run at the
// edges only. None of them fails: what cannot be converted becomes a replacement character.
#pragma once

#include <string>
#include <string_view>

// Locale 8-bit text to UTF-16; bytes the locale's character set does not know become U+FFFD.
std::u16string AnsiToUnicode(std::string_view text);
// UTF-16 to the locale's 8-bit character set; characters it cannot show become "?".
std::string UnicodeToAnsi(std::u16string_view text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string UnicodeToUtf8(std::u16string_view text);
// UTF-8 to UTF-16, up to the first zero; invalid sequences become U+FFFD.
std::u16string Utf8ToUnicode(std::string_view text);

// The same as Utf8ToUnicode, under the name the translation reader uses.
std::u16string Utf8ToWide(std::string_view text);
// A wide path as the file functions take it (UTF-8 bytes on this system).
std::string WideToFileApiString(std::u16string_view text);

// Locale 8-bit text to UTF-8 and back, through the conversions above.
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);
