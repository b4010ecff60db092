// The code-page conversions of Basekit over iconv, and their exported forms.
#include "Text.h"

#include "basekit/Basekit.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace basekit {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Converts strings between UTF-8, UTF-16 and the locale's character set. The typed functions
// choose a charset pair and a replacement for Convert, which runs the iconv loop and returns raw
// bytes; BytesToU16 turns these into char16_t where the target is UTF-16. The exported functions
// run this inside Exported and copy the result into a BSK_Alloc block, which is released with
// BSK_Free. UTF-8 to the locale's set, and the reverse, take two steps through UTF-16.
constexpr const char* kUtf16 = "UTF-16LE";
#else
// Naming the byte order makes iconv use the layout char16_t has in memory and keeps it from
// writing a byte order mark.
constexpr const char* kUtf16 = "UTF-16BE";
#endif
constexpr const char* kUtf8 = "UTF-8";

const char* LocaleCharset() {
    const char* set = nl_langinfo(CODESET);
    return (set && *set) ? set : "ANSI_X3.4-1968";
}

class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~IconvHandle() {
        // A failed iconv_open leaves nothing to close, and (iconv_t)-1 must not reach iconv_close.
        if (valid())
            iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    // iconv_open reports failure as (iconv_t)-1.
    [[nodiscard]] bool valid() const {
        return cd_ != reinterpret_cast<iconv_t>(-1); // NOLINT(performance-no-int-to-ptr)
    }
    [[nodiscard]] iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// How many input bytes one unconvertible character takes, so that it can be stepped over.
std::size_t SkipLength(const char* in, std::size_t left, bool utf16In) {
    // In byte charsets one byte is stepped over at a time, so a broken sequence of several bytes
    // can yield several replacements.
    if (!utf16In || left < 2)
        return 1;
    char16_t unit;
    std::memcpy(&unit, in, 2);
    // A whole pair counts as one character: D83D DE00 skips 4 bytes and gives one replacement,
    // while D83D followed by 0041 skips 2, so the 'A' is still converted.
    if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
        char16_t next;
        std::memcpy(&next, in + 2, 2);
        if (next >= 0xDC00 && next <= 0xDFFF)
            return 4;
    }
    return 2;
}

// Calls iconv until the input is used up, then once more without input to flush any shift state.
// The replacement is copied in as raw bytes, so it must already be encoded in the target charset.
std::optional<std::string> Convert(const char* to, const char* from, const void* data, std::size_t bytes,
                                   bool utf16In, std::string_view replacement) {
    IconvHandle cd(to, from);
    if (!cd.valid())
        return std::nullopt;
    std::string out;
    // Five ASCII bytes need 10 in UTF-16 and get 26 here. The extra 16 keep the buffer from being
    // empty, so that doubling it always gains room.
    out.resize(bytes * 2 + 16);
    std::size_t used = 0;
    char* in = const_cast<char*>(static_cast<const char*>(data));
    std::size_t inLeft = bytes;
    bool flushing = false;
    for (;;) {
        // Computed afresh on each pass, because a resize can move the buffer.
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        std::size_t r = flushing ? iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft)
                                 : iconv(cd.get(), &in, &inLeft, &dst, &dstLeft);
        // Updated before r is examined: iconv may have written output, and moved in forward,
        // before it stopped with an error.
        used = out.size() - dstLeft;
        if (r != static_cast<std::size_t>(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (out.size() - used < replacement.size())
            out.resize(out.size() * 2 + replacement.size());
        std::memcpy(out.data() + used, replacement.data(), replacement.size());
        used += replacement.size();
        if (errno == EILSEQ) {
            std::size_t skip = SkipLength(in, inLeft, utf16In);
            // Keeps inLeft from wrapping below zero.
            skip = skip > inLeft ? inLeft : skip;
            in += skip;
            inLeft -= skip;
        } else {
            // EINVAL: the input ends inside a character.
            inLeft = 0;
        }
    }
    out.resize(used);
    return out;
}

std::u16string BytesToU16(const std::string& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
}

// U+FFFD as two bytes in host order, the same layout that kUtf16 names.
const std::string kU16Replacement = [] {
    char16_t c = 0xFFFD;
    return std::string(reinterpret_cast<const char*>(&c), 2);
}();

} // namespace

std::size_t U16Length(const char16_t* text) {
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

std::optional<std::u16string> Utf8ToU16(std::string_view text) {
    auto bytes = Convert(kUtf16, kUtf8, text.data(), text.size(), false, kU16Replacement);
    if (!bytes)
        return std::nullopt;
    return BytesToU16(*bytes);
}

std::optional<std::string> U16ToUtf8(std::u16string_view text) {
    return Convert(kUtf8, kUtf16, text.data(), text.size() * 2, true, "\xEF\xBF\xBD");
}

std::optional<std::string> U16ToLocale(std::u16string_view text) {
    return Convert(LocaleCharset(), kUtf16, text.data(), text.size() * 2, true, "?");
}

std::optional<std::u16string> LocaleToU16(std::string_view text) {
    auto bytes = Convert(kUtf16, LocaleCharset(), text.data(), text.size(), false, kU16Replacement);
    if (!bytes)
        return std::nullopt;
    return BytesToU16(*bytes);
}

// Room is reserved for the terminator but only the characters are copied, so termination rests on
// BSK_Alloc handing out zeroed memory.
char* NewString(std::string_view text) {
    auto* block = static_cast<char*>(BSK_Alloc(static_cast<int>(text.size() + 1)));
    if (block)
        std::memcpy(block, text.data(), text.size());
    return block;
}

char16_t* NewString(std::u16string_view text) {
    auto* block = static_cast<char16_t*>(BSK_Alloc(static_cast<int>((text.size() + 1) * 2)));
    if (block)
        std::memcpy(block, text.data(), text.size() * 2);
    return block;
}

} // namespace basekit

using namespace basekit;

namespace {

// A string too long for an int-sized BSK_Alloc block cannot be handed out.
constexpr std::size_t kMaxBlock = 0x7FFFFFF0u / 2;

// Turns an exception, such as a failed allocation in std::string, into a null result, so that none
// crosses the C interface.
template <class Result, class Fn> Result* Exported(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

extern "C" {

char16_t* BSK_UTF8_To_UNICODE(const char* text) {
    return Exported<char16_t>([&]() -> char16_t* {
        if (!text)
            return nullptr;
        auto r = Utf8ToU16(text);
        // Below kMaxBlock units, (size + 1) * 2 is at most 0x7FFFFFF0, which still fits the int
        // that NewString passes to BSK_Alloc.
        return (r && r->size() < kMaxBlock) ? NewString(std::u16string_view(*r)) : nullptr;
    });
}

char* BSK_UNICODE_To_UTF8(const char16_t* text) {
    return Exported<char>([&]() -> char* {
        if (!text)
            return nullptr;
        auto r = U16ToUtf8(std::u16string_view(text, U16Length(text)));
        return (r && r->size() < kMaxBlock) ? NewString(std::string_view(*r)) : nullptr;
    });
}

char* BSK_UNICODE_To_ANSI(const char16_t* text) {
    return Exported<char>([&]() -> char* {
        if (!text)
            return nullptr;
        auto r = U16ToLocale(std::u16string_view(text, U16Length(text)));
        return (r && r->size() < kMaxBlock) ? NewString(std::string_view(*r)) : nullptr;
    });
}

char16_t* BSK_ANSI_To_UNICODE(const char* text) {
    return Exported<char16_t>([&]() -> char16_t* {
        if (!text)
            return nullptr;
        auto r = LocaleToU16(text);
        return (r && r->size() < kMaxBlock) ? NewString(std::u16string_view(*r)) : nullptr;
    });
}

char* BSK_UTF8_To_ANSI(const char* text) {
    char16_t* wide = BSK_UTF8_To_UNICODE(text);
    if (!wide)
        return nullptr;
    // The intermediate string is freed whether or not this step succeeds. An invalid UTF-8 byte is
    // U+FFFD by now and ends as '?' if the locale's set lacks that character.
    char* result = BSK_UNICODE_To_ANSI(wide);
    BSK_Free(wide);
    return result;
}

char* BSK_ANSI_To_UTF8(const char* text) {
    char16_t* wide = BSK_ANSI_To_UNICODE(text);
    if (!wide)
        return nullptr;
    char* result = BSK_UNICODE_To_UTF8(wide);
    BSK_Free(wide);
    return result;
}

} // extern "C"
