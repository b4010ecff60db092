// Text conversions of Leafscan: UTF-8 and UTF-16 by hand, the locale's character set through iconv.
#include "core/TextConvert.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace {

// Stands in for malformed input in both directions. Its UTF-8 form, EF BF BD, is the literal
// fallback AnsiToUtf8 hands to convert.
constexpr char32_t kReplacement = 0xFFFD;

// Does not check c, so the caller must already have replaced surrogates, as UnicodeToUtf8 does.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // What is left after the subtraction fits in 20 bits, ten for each half of the pair:
        // U+1F600 leaves 0xF600, which gives D83D DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Decodes one UTF-8 character at text[i], advancing i; malformed input (overlong forms, surrogates,
// truncated sequences) gives U+FFFD and skips one byte.
char32_t decodeUtf8(std::string_view text, size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    char32_t c = 0;
    // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        c = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        c = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        c = b0 & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // Must come before the loop, which reads text[i + k] without a bounds check of its own.
    if (i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so a good character after a broken sequence survives:
            // E2 41 42 gives U+FFFD, "A", "B".
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return c;
}

const char* localeCharset() {
    const char* set = nl_langinfo(CODESET);
    return set && *set ? set : "ANSI_X3.4-1968";
}

bool localeIsUtf8() {
    const char* set = localeCharset();
    return strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "utf8") == 0;
}

// Converts with iconv; on a byte or character the target cannot take, emits the fallback and skips
// one input unit (unitSize bytes, or one UTF-8 character when the input is UTF-8).
std::string convert(const char* to, const char* from, std::string_view input, std::string_view fallback,
                    bool inputIsUtf8) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) { // NOLINT(performance-no-int-to-ptr)
        // A character set iconv does not know: keep ASCII, replace the rest.
        std::string out;
        for (size_t i = 0; i < input.size();) {
            const auto c = static_cast<unsigned char>(input[i]);
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++i;
            } else {
                // One fallback per character, not per byte, when the input is UTF-8: a two-byte
                // letter becomes a single "?".
                out += fallback;
                if (inputIsUtf8)
                    decodeUtf8(input, i);
                else
                    ++i;
            }
        }
        return out;
    }
    std::string out;
    std::string buffer(4096, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    while (true) {
        char* dst = buffer.data();
        size_t dstLeft = buffer.size();
        size_t r =
            inLeft ? iconv(cd, &in, &inLeft, &dst, &dstLeft) : iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        // Appended before r is examined, because iconv may have converted part of the input before
        // it stopped with an error.
        out.append(buffer.data(), buffer.size() - dstLeft);
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0)
                break;
            continue;
        }
        // The buffer is full; in and inLeft already stand past the converted part, so the next
        // round resumes there with an empty buffer.
        if (errno == E2BIG)
            continue;
        if (inLeft == 0)
            break;
        // EILSEQ or EINVAL: the unit cannot be converted (or is cut off at the end).
        out += fallback;
        size_t skip = 1;
        if (inputIsUtf8) {
            // Decoded for its length only. It moves on by at least one byte, so the loop cannot
            // stall; a euro sign bound for ISO-8859-1 skips three bytes and leaves one "?".
            size_t i = 0;
            decodeUtf8(std::string_view(in, inLeft), i);
            skip = i;
        }
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::u16string Utf8ToUnicode(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::u16string out;
    // Enough for any input: no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
        appendUtf16(out, decodeUtf8(text, i));
    return out;
}

// Zeros inside the text are kept here, unlike in Utf8ToUnicode.
std::string UnicodeToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Reverses appendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string AnsiToUtf8(std::string_view text) {
    // The round trip through UTF-16 replaces invalid bytes with U+FFFD and ends the text at its
    // first zero; the iconv branch below does not stop at a zero.
    if (localeIsUtf8())
        return UnicodeToUtf8(Utf8ToUnicode(text));
    return convert("UTF-8", localeCharset(), text, "\xEF\xBF\xBD", false);
}

std::string Utf8ToAnsi(std::string_view text) {
    if (localeIsUtf8())
        return UnicodeToUtf8(Utf8ToUnicode(text));
    return convert(localeCharset(), "UTF-8", text, "?", true);
}

std::u16string AnsiToUnicode(std::string_view text) {
    // The wide text is read back up to its terminator, so a zero inside ends it.
    return Utf8ToUnicode(AnsiToUtf8(text.substr(0, text.find('\0'))));
}

// Cutting at the first zero up front gives the same end in both branches of Utf8ToAnsi.
std::string UnicodeToAnsi(std::u16string_view text) {
    return Utf8ToAnsi(UnicodeToUtf8(text.substr(0, text.find(u'\0'))));
}

std::u16string Utf8ToWide(std::string_view text) {
    return Utf8ToUnicode(text);
}

// The locale plays no part: a path becomes UTF-8 even where Utf8ToAnsi would produce another
// character set.
std::string WideToFileApiString(std::u16string_view text) {
    return UnicodeToUtf8(text);
}
