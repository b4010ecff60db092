// A printf-style formatter for char16_t formats, so UTF-16 text never goes through the wchar_t family.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace basekit {

// Conversions: %s (char16_t string), %c (char16_t), %d %i %u %x %X %o with h, l, ll and z, %f %F %e %E
// %g %G, %p and %%, with flags, width and precision (also *). An unknown conversion is copied as
// written and takes no argument. The result is cut to maxChars UTF-16 units, never inside a pair.
std::u16string FormatU16(const char16_t* format, va_list args, std::size_t maxChars);

} // namespace basekit
