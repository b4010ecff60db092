// The char16_t printf formatter behind the file log.
#include "U16Format.h"

#include <climits>
#include <cstdio>

namespace basekit {
namespace {

// Expands a char16_t printf format into a UTF-16 string of limited length. FormatU16 walks the
// format once, and for each conversion it reads flags, width, precision and length modifier while
// building an ASCII copy in pattern. Numbers go through Number and snprintf with that pattern and
// are widened unit by unit; strings and characters bypass snprintf and are padded by PutPadded.
// Everything ends in Output, which drops what exceeds the limit and trims a split surrogate pair
// in Take. Arguments must be fetched in format order and with the promoted types, or the later
// ones are misread.
static_assert(sizeof(long) == sizeof(long long) && sizeof(std::size_t) == sizeof(long long),
              "the length modifiers l, ll and z are read as one 64-bit type");

class Output {
public:
    explicit Output(std::size_t maxChars) : max_(maxChars) {}
    void Put(char16_t c) {
        if (text_.size() < max_)
            text_.push_back(c);
    }
    void Put(const char16_t* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            Put(s[i]);
    }
    void Pad(std::size_t n, char16_t c) {
        // Stopping at the limit spares the loop a wide field's remaining padding.
        for (std::size_t i = 0; i < n && !Full(); ++i)
            Put(c);
    }
    [[nodiscard]] bool Full() const { return text_.size() >= max_; }
    std::u16string Take() {
        // A high surrogate left alone at the cut would make the line undecodable.
        if (text_.size() == max_ && !text_.empty() && text_.back() >= 0xD800 && text_.back() <= 0xDBFF)
            text_.pop_back();
        return std::move(text_);
    }

private:
    std::size_t max_;
    std::u16string text_;
};

// Numbers are formatted by the C library in ASCII; only the digits are widened afterwards.
template <class T> std::string Number(const std::string& pattern, T value) {
    // Results of up to 63 characters fit beside the terminator. A longer one, such as width 100,
    // makes snprintf return 100, and the second call fills a string of 101 whose last byte, the
    // terminator, is then removed.
    char small[64];
    int n = std::snprintf(small, sizeof small, pattern.c_str(), value);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof small)
        return {small, static_cast<std::size_t>(n)};
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), pattern.c_str(), value);
    big.pop_back();
    return big;
}

bool IsFlag(char16_t c) {
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0';
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Pads with spaces to width, counted in UTF-16 units: n = 3 and width 5 give two spaces, before
// the text or, with left, after it. A negative width means none was given.
void PutPadded(Output& out, const char16_t* s, std::size_t n, int width, bool left) {
    std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    std::size_t pad = w > n ? w - n : 0;
    if (!left)
        out.Pad(pad, u' ');
    out.Put(s, n);
    if (left)
        out.Pad(pad, u' ');
}

} // namespace

std::u16string FormatU16(const char16_t* format, va_list args, std::size_t maxChars) {
    Output out(maxChars);
    va_list ap;
    // Works on a copy, so the caller's args is not advanced and stays the caller's to end.
    va_copy(ap, args);
    const char16_t* p = format;
    while (*p && !out.Full()) {
        if (*p != u'%') {
            out.Put(*p++);
            continue;
        }
        const char16_t* start = p++;
        // The ASCII form of this conversion, handed to snprintf for numbers only.
        std::string pattern = "%";
        bool left = false;
        // '0' is taken here as a flag, so the width digits that follow never start with it.
        while (IsFlag(*p)) {
            left = left || *p == u'-';
            pattern.push_back(static_cast<char>(*p++));
        }
        int width = -1;
        if (*p == u'*') {
            width = va_arg(ap, int);
            ++p;
            // As in C, a negative '*' width means left alignment: -8 becomes the flag '-' and
            // width 8. INT_MIN has no positive counterpart in int, hence INT_MAX, which the cap
            // below reduces.
            if (width < 0) {
                left = true;
                pattern.push_back('-');
                width = width == INT_MIN ? INT_MAX : -width;
            }
        } else if (IsDigit(*p)) {
            width = 0;
            while (IsDigit(*p))
                width = width < 100000 ? width * 10 + (*p++ - u'0') : (++p, width);
        }
        // Nothing wider than the whole message can show; the cap also bounds the work.
        constexpr int kMaxField = 8192;
        width = width > kMaxField ? kMaxField : width;
        if (width >= 0)
            pattern += std::to_string(width);
        int precision = -1;
        if (*p == u'.') {
            ++p;
            // A '.' without digits means precision 0. A negative '*' precision counts as not
            // given, and nothing is added to the pattern.
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(ap, int);
                ++p;
            } else {
                while (IsDigit(*p))
                    precision = precision < 100000 ? precision * 10 + (*p++ - u'0') : (++p, precision);
            }
            precision = precision > kMaxField ? kMaxField : precision;
            if (precision >= 0) {
                pattern.push_back('.');
                pattern += std::to_string(precision);
            }
        }
        int longs = 0;
        bool shortArg = false, sizeArg = false;
        if (*p == u'h') {
            shortArg = true;
            ++p;
            if (*p == u'h')
                ++p;
        } else if (*p == u'z') {
            sizeArg = true;
            ++p;
        } else {
            // At most two are taken. In "%llld" the third 'l' becomes the conversion character,
            // which is unknown, so "%lll" is copied and the 'd' follows as plain text.
            while (*p == u'l' && longs < 2) {
                ++longs;
                ++p;
            }
        }
        const char16_t conv = *p;
        // The format ended inside a conversion: "abc%5" prints its "%5" as written. p stays on the
        // terminator, and the break leaves the loop.
        if (conv == 0) {
            out.Put(start, static_cast<std::size_t>(p - start));
            break;
        }
        ++p;
        std::string number;
        switch (conv) {
        case u'%':
            // Here continue goes on to the next piece of the format, while the number cases use
            // break to reach the widening loop below the switch.
            out.Put(u'%');
            continue;
        case u's': {
            const char16_t* s = va_arg(ap, const char16_t*);
            if (!s)
                s = u"(null)";
            std::size_t len = 0;
            // The precision limits the units taken: "%.3s" with "abcdef" prints "abc".
            while (s[len] && (precision < 0 || len < static_cast<std::size_t>(precision)))
                ++len;
            PutPadded(out, s, len, width, left);
            continue;
        }
        case u'c': {
            const auto c = static_cast<char16_t>(va_arg(ap, int));
            PutPadded(out, &c, 1, width, left);
            continue;
        }
        case u'd':
        case u'i':
            // long, long long and size_t travel alike through the variable arguments here.
            if (sizeArg || longs > 0) {
                pattern += "lld";
                number = Number(pattern, va_arg(ap, long long));
            } else {
                pattern += "d";
                const int v = va_arg(ap, int);
                // A short arrives promoted to int, so it is fetched as int and narrowed
                // afterwards: 65537 with %hd prints 1.
                number = Number(pattern, shortArg ? static_cast<short>(v) : v);
            }
            break;
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            const char c = static_cast<char>(conv);
            if (sizeArg || longs > 0) {
                pattern += "ll";
                pattern.push_back(c);
                number = Number(pattern, va_arg(ap, unsigned long long));
            } else {
                pattern.push_back(c);
                const unsigned v = va_arg(ap, unsigned);
                number = Number(pattern, shortArg ? static_cast<unsigned short>(v) : v);
            }
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
            pattern.push_back(static_cast<char>(conv));
            number = Number(pattern, va_arg(ap, double));
            break;
        case u'p':
            // The fixed pattern leaves out flags, width and precision.
            number = Number("%p", va_arg(ap, void*));
            break;
        default:
            // Unknown (and %n, which is never honoured): written as it stands, no argument taken.
            out.Put(start, static_cast<std::size_t>(p - start));
            continue;
        }
        for (char c : number)
            out.Put(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    va_end(ap);
    return out.Take();
}

} // namespace basekit
