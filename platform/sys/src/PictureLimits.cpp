// Header reading of JPEG, PNG, TIFF, BMP, GIF, WebP and PNM files, and the limits applied to it.
//
// "Far more pixels than the file can hold" is judged per format from the densest coding a real file of
// that format can reach, with room to spare: a Huffman-coded JPEG spends at least one bit on every 8 x 8
// block (512 pixels a byte for a grey progressive scan), deflate packs at most 1032 bytes into one (PNG),
// and uncompressed data needs its bytes. Codings without such a bound (arithmetic JPEG, compressed TIFF,
// run-length BMP, GIF, WebP) are held by the pixel limit alone.
#include "platform/sys/PictureLimits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace leafscan::sys {

namespace {

// ReadJpeg divides the pixel count by this: 8000 x 6000 is 48,000,000 pixels, so at least 11,718
// bytes must follow the first scan header.
constexpr std::uint64_t kJpegPixelsPerByte = 4096;   // 8 times the densest Huffman coding
constexpr std::uint64_t kDeflateBytesPerByte = 2064; // twice deflate's largest ratio
constexpr std::uint64_t kRawSlack = 2;               // uncompressed data: twice what the file holds
constexpr std::size_t kEndSearchBlock = 64 * 1024;

// Random access to the picture's bytes: in memory or through pread.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads up to n bytes at offset; the count read.
    virtual std::size_t Read(std::uint64_t offset, unsigned char* to, std::size_t n) const = 0;
    bool ReadExact(std::uint64_t offset, unsigned char* to, std::size_t n) const {
        // The offset is compared first so that the subtraction cannot wrap, and offset + n is
        // never formed because it could overflow. With Size() 100, offset 90 and n 20, the test 20
        // <= 10 fails and nothing is read.
        return offset <= Size() && n <= Size() - offset && Read(offset, to, n) == n;
    }
};

// Borrows the buffer without copying or freeing it, so the bytes must outlive the source.
class MemorySource final : public Source {
public:
    MemorySource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::size_t Read(std::uint64_t offset, unsigned char* to, std::size_t n) const override {
        // Must come before the subtraction below, which would wrap for an offset past the end.
        if (offset >= size_)
            return 0;
        n = std::min<std::size_t>(n, size_ - static_cast<std::size_t>(offset));
        std::memcpy(to, data_ + offset, n);
        return n;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// Holds a descriptor it neither opens nor closes. The size is the one given at construction; if
// the file shrinks later, Read comes back short and ReadExact turns that into a failure.
class DescriptorSource final : public Source {
public:
    DescriptorSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::size_t Read(std::uint64_t offset, unsigned char* to, std::size_t n) const override {
        std::size_t done = 0;
        while (done < n) {
            // pread takes its own offset, so the descriptor's file position stays where the caller
            // left it. It may return fewer bytes than asked, hence the loop.
            const ssize_t got = ::pread(fd_, to + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            // End of file and a read error both end the loop; the caller sees just a short count.
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int fd_;
    std::uint64_t size_;
};

std::uint32_t Be16(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 8) | p[1];
}
std::uint32_t Be32(const unsigned char* p) {
    // Each byte is widened to an unsigned 32-bit value before the shift. Left as a promoted int, a
    // first byte of 0x80 or more would be shifted into the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t Le16(const unsigned char* p) {
    return (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint32_t Le32(const unsigned char* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// What a reader hands to Check. Fits here means only that the header is sound; Check applies the
// size limits afterwards and may still turn it into TooLarge.
struct Verdict {
    PictureCheck check = PictureCheck::Unknown;
    PictureHeader header;
    // What the pixel data needs at least, in bytes of the file; 0 when the coding has no bound.
    std::uint64_t leastBytes = 0;
    std::uint64_t dataBytes = 0; // the bytes the pixel data can occupy
};

// A reader's verdict until its header has been read whole.
Verdict DamagedUntilRead(PictureFormat format) {
    // The readers start from this value and return it as it stands at any failed step, so an early
    // return means Damaged without setting anything. Only the last steps of a reader change the
    // check to Fits.
    Verdict v;
    v.header.format = format;
    v.check = PictureCheck::Damaged;
    return v;
}

// The last EOI marker after the first scan: a file that lost its end has none (inside entropy-coded
// data every 0xFF is followed by 0x00 or a restart marker, so FF D9 there is the real end).
bool JpegEndsAfter(const Source& source, std::uint64_t scanStart) {
    std::array<unsigned char, kEndSearchBlock + 1> block{};
    std::uint64_t end = source.Size();
    while (end > scanStart) {
        // Walks backwards from the end of the file, where the marker normally is. For a size of
        // 100,000 and a scanStart of 600, the first block begins at 34,464 and the second at 600.
        const std::uint64_t begin = end - std::min<std::uint64_t>(kEndSearchBlock, end - scanStart);
        // One byte of overlap with the following block, so a marker across the edge is seen.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(end + 1, source.Size()) - begin);
        if (source.Read(begin, block.data(), n) != n)
            return false;
        // Starts at the last pair, n - 2 and n - 1, and goes down to pair 0 and 1. With n == 1 the
        // body does not run, so block[i + 1] stays inside the bytes read.
        for (std::size_t i = n - 1; i-- > 0;)
            if (block[i] == 0xFF && block[i + 1] == 0xD9)
                return true;
        end = begin;
    }
    return false;
}

Verdict ReadJpeg(const Source& source) {
    Verdict v = DamagedUntilRead(PictureFormat::Jpeg);
    // Check has already matched FF D8 at the start, so the walk begins at the marker after it.
    // From here on, i points at the 0xFF of a marker each time round.
    std::uint64_t i = 2;
    bool haveFrame = false;
    bool arithmetic = false;
    unsigned char b[10];
    for (;;) {
        if (!source.ReadExact(i, b, 2))
            return v; // the header or the picture data is cut short
        if (b[0] != 0xFF)
            return v;
        const unsigned char marker = b[1];
        if (marker == 0xFF) { // fill byte
            // Moves by one byte, not two, because the second 0xFF may itself be the start of the
            // marker.
            ++i;
            continue;
        }
        // SOI, TEM and the restart markers stand alone without a length field; reading one would
        // take the next marker for a length.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9)
            return v; // the end before any picture data
        if (!source.ReadExact(i + 2, b + 2, 2))
            return v;
        const std::uint32_t length = Be16(b + 2);
        // The length counts its own two bytes, so a smaller value is invalid. Every segment that
        // passes moves i forward by at least four, which keeps the walk finite.
        if (length < 2)
            return v;
        // The SOF markers lie in C0 to CF, but C4 (DHT), C8 (reserved) and CC (DAC) share that
        // range and carry no picture size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !haveFrame) {
            // Eight covers the length (2), precision (1), height (2), width (2) and component
            // count (1). The five bytes read land at b[4] to b[8], with the height before the
            // width.
            if (length < 8 || !source.ReadExact(i + 4, b + 4, 5))
                return v;
            v.header.height = Be16(b + 5);
            v.header.width = Be16(b + 7);
            haveFrame = true;
            // With C8 and CC already excluded, the frame types from C9 up are the arithmetic-coded
            // ones, for which no byte bound is set.
            arithmetic = marker >= 0xC9;
        }
        // The first scan header ends the walk: the frame must have come before it, and
        // entropy-coded data follows it instead of length-prefixed segments.
        if (marker == 0xDA) {
            if (!haveFrame || v.header.width == 0 || v.header.height == 0)
                return v; // no frame, or a height left to a DNL marker the decoders do not take
            const std::uint64_t scanStart = i + 2 + length;
            if (scanStart >= source.Size() || !JpegEndsAfter(source, scanStart))
                return v;
            v.check = PictureCheck::Fits;
            // Counts everything after the first scan header, including the later scans of a
            // progressive file and the tables between them.
            v.dataBytes = source.Size() - scanStart;
            if (!arithmetic) {
                const std::uint64_t pixels =
                    static_cast<std::uint64_t>(v.header.width) * static_cast<std::uint64_t>(v.header.height);
                v.leastBytes = pixels / kJpegPixelsPerByte;
            }
            return v;
        }
        i += 2 + length;
    }
}

Verdict ReadPng(const Source& source) {
    Verdict v = DamagedUntilRead(PictureFormat::Png);
    unsigned char b[26];
    // The first 26 bytes are the signature (8), the chunk length (4), "IHDR" (4), the width (4),
    // the height (4), the depth and the colour type.
    if (!source.ReadExact(0, b, sizeof b) || std::memcmp(b + 12, "IHDR", 4) != 0)
        return v;
    v.header.width = Be32(b + 16);
    v.header.height = Be32(b + 20);
    const unsigned depth = b[24];
    const unsigned type = b[25];
    unsigned channels = 0;
    // Samples per pixel by colour type: grey and palette index 1, RGB 3, grey with alpha 2, RGB
    // with alpha 4. A palette picture stores one index, not three colours.
    switch (type) {
    case 0:
    case 3:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return v;
    }
    if (depth == 0 || depth > 16 || v.header.width == 0 || v.header.height == 0)
        return v;
    // The last chunk of a whole file is IEND.
    unsigned char end[8];
    // The smallest layout is the signature (8), a whole IHDR chunk (25) and an empty IEND chunk
    // (12). IEND's type and checksum are the last eight bytes, so data appended after IEND also
    // gives Damaged.
    if (source.Size() < 8 + 25 + 12 || !source.ReadExact(source.Size() - 8, end, 8) ||
        std::memcmp(end, "IEND", 4) != 0)
        return v;
    v.check = PictureCheck::Fits;
    // Each row has one filter byte before its packed samples. For 1000 x 1000 RGB at depth 8, a
    // row is 1 + 3000 bytes, and 3,001,000 / 2064 asks for at least 1453 bytes.
    const std::uint64_t row = 1 + (static_cast<std::uint64_t>(v.header.width) * channels * depth + 7) / 8;
    v.leastBytes = row * static_cast<std::uint64_t>(v.header.height) / kDeflateBytesPerByte;
    v.dataBytes = source.Size();
    return v;
}

// Reads the first directory only. Little selects the byte order for every number; big selects the
// BigTIFF layout with 64-bit counts and offsets.
Verdict ReadTiff(const Source& source, bool little, bool big) {
    Verdict v = DamagedUntilRead(PictureFormat::Tiff);
    auto u16 = [little](const unsigned char* p) { return little ? Le16(p) : Be16(p); };
    auto u32 = [little](const unsigned char* p) { return little ? Le32(p) : Be32(p); };
    auto u64 = [&](const unsigned char* p) {
        const std::uint64_t a = u32(p), c = u32(p + 4);
        return little ? (c << 32) | a : (a << 32) | c;
    };
    unsigned char b[20];
    std::uint64_t ifd = 0;
    if (big) {
        // These 12 bytes are the offset size, which must be 8, two reserved bytes, and the 64-bit
        // offset of the first directory at b + 4.
        if (!source.ReadExact(4, b, 12) || u16(b) != 8)
            return v;
        ifd = u64(b + 4);
    } else {
        if (!source.ReadExact(4, b, 4))
            return v;
        ifd = u32(b);
    }
    const std::size_t entrySize = big ? 20 : 12;
    std::uint64_t count = 0;
    // The directory offset comes straight from the file and may be anything; ReadExact fails when
    // it points outside.
    if (big ? !source.ReadExact(ifd, b, 8) : !source.ReadExact(ifd, b, 2))
        return v;
    count = big ? u64(b) : u16(b);
    // Caps the loop below, which does one read per entry; a 64-bit count could otherwise ask for
    // an endless number of them.
    if (count == 0 || count > 4096)
        return v;
    std::uint64_t compression = 1, samples = 1, bits = 1;
    for (std::uint64_t k = 0; k < count; ++k) {
        // In the classic layout with the directory at 8, entry 2 is at 8 + 2 + 2 * 12 = 34.
        const std::uint64_t at = ifd + (big ? 8 : 2) + k * entrySize;
        if (!source.ReadExact(at, b, entrySize))
            return v;
        const unsigned tag = u16(b);
        const unsigned type = u16(b + 2);
        const std::uint64_t values = big ? u64(b + 4) : u32(b + 4);
        const unsigned char* field = b + (big ? 12 : 8);
        std::uint64_t value = 0;
        // Types 3, 4 and 16 are 16-, 32- and 64-bit unsigned numbers. Short values sit at the
        // start of the field in either byte order, so reading from field works for both; other
        // types are skipped.
        if (type == 3)
            value = u16(field);
        else if (type == 4)
            value = u32(field);
        else if (type == 16 && big)
            value = u64(field);
        else
            continue;
        switch (tag) {
        case 256:
            // Clamped before the cast so that a huge 64-bit value stays positive and is later
            // refused as too large instead of turning negative.
            v.header.width = static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX));
            break;
        case 257:
            v.header.height = static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX));
            break;
        case 258:
            // Several samples list their sizes elsewhere; the first entry's inline value serves when
            // there is one, else 8 bits (the usual depth) for the estimate.
            bits = values == 1 || (type == 3 && values <= (big ? 4u : 2u)) ? value : 8;
            break;
        case 259:
            compression = value;
            break;
        case 277:
            samples = value;
            break;
        default:
            break;
        }
    }
    if (v.header.width <= 0 || v.header.height <= 0)
        return v;
    v.check = PictureCheck::Fits;
    // For other compressions, or sample layouts out of range, leastBytes and dataBytes both stay 0
    // and the byte test in Check passes.
    if (compression == 1 && samples >= 1 && samples <= 16 && bits >= 1 && bits <= 64) {
        const std::uint64_t row = (static_cast<std::uint64_t>(v.header.width) * samples * bits + 7) / 8;
        v.leastBytes = row / kRawSlack * static_cast<std::uint64_t>(v.header.height);
        v.dataBytes = source.Size();
    }
    return v;
}

Verdict ReadBmp(const Source& source) {
    Verdict v = DamagedUntilRead(PictureFormat::Bmp);
    unsigned char b[34];
    // 26 bytes are the 14-byte file header plus the smallest, 12-byte, information header. The
    // longer read comes only once the header size shows there is more.
    if (!source.ReadExact(0, b, 26))
        return v;
    const std::uint32_t dib = Le32(b + 14);
    std::uint32_t bpp = 0, compression = 0;
    // The 12-byte header has 16-bit sides; headers of 40 bytes and more have signed 32-bit sides
    // and a compression field.
    if (dib == 12) {
        v.header.width = Le16(b + 18);
        v.header.height = Le16(b + 20);
        bpp = Le16(b + 24);
    } else if (dib >= 40) {
        if (!source.ReadExact(0, b, sizeof b))
            return v;
        const auto w = static_cast<std::int32_t>(Le32(b + 18));
        const auto h = static_cast<std::int32_t>(Le32(b + 22));
        v.header.width = w;
        // A negative height is a top-down picture.
        v.header.height = h < 0 ? -static_cast<std::int64_t>(h) : h;
        bpp = Le16(b + 28);
        compression = Le32(b + 30);
    } else {
        return v;
    }
    if (v.header.width <= 0 || v.header.height <= 0 || bpp == 0 || bpp > 64)
        return v;
    v.check = PictureCheck::Fits;
    // These codes store plain pixels, the last two with channel masks.
    if (compression == 0 || compression == 3 || compression == 6) {
        // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, and (120 + 31) / 32 * 4
        // gives 16 bytes.
        const std::uint64_t stride = (static_cast<std::uint64_t>(v.header.width) * bpp + 31) / 32 * 4;
        v.leastBytes = stride / kRawSlack * static_cast<std::uint64_t>(v.header.height);
        v.dataBytes = source.Size();
    }
    return v;
}

Verdict ReadGif(const Source& source) {
    Verdict v = DamagedUntilRead(PictureFormat::Gif);
    unsigned char b[10];
    if (!source.ReadExact(0, b, sizeof b))
        return v;
    // This is the logical screen, the canvas for all frames; the sizes of single frames are not
    // read.
    v.header.width = Le16(b + 6);
    v.header.height = Le16(b + 8);
    if (v.header.width > 0 && v.header.height > 0)
        v.check = PictureCheck::Fits;
    return v;
}

Verdict ReadWebP(const Source& source) {
    Verdict v = DamagedUntilRead(PictureFormat::WebP);
    unsigned char b[30];
    if (!source.ReadExact(0, b, sizeof b))
        return v;
    if (std::memcmp(b + 12, "VP8X", 4) == 0) {
        // The extended form stores each side less one in 24 little-endian bits: bytes 7F 07 00 are
        // 1919, so the width is 1920.
        v.header.width = 1 + (b[24] | (b[25] << 8) | (b[26] << 16));
        v.header.height = 1 + (b[27] | (b[28] << 8) | (b[29] << 16));
    } else if (std::memcmp(b + 12, "VP8L", 4) == 0 && b[20] == 0x2F) {
        // The lossless form packs both sides, each less one, into 14 bits apiece, the width
        // lowest.
        const std::uint32_t bits = Le32(b + 21);
        v.header.width = 1 + (bits & 0x3FFF);
        v.header.height = 1 + ((bits >> 14) & 0x3FFF);
    } else if (std::memcmp(b + 12, "VP8 ", 4) == 0 && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A) {
        // The lossy form stores the sides themselves; the top two bits of each field are a scaling
        // hint and are masked off.
        v.header.width = Le16(b + 26) & 0x3FFF;
        v.header.height = Le16(b + 28) & 0x3FFF;
    } else {
        return v;
    }
    if (v.header.width > 0 && v.header.height > 0)
        v.check = PictureCheck::Fits;
    return v;
}

// P1 to P6 (whitespace and comments between the numbers) and P7 (WIDTH and HEIGHT lines).
Verdict ReadPnm(const Source& source) {
    Verdict v = DamagedUntilRead(PictureFormat::Pnm);
    std::array<unsigned char, 1024> text{};
    // A short read is fine here, because a small picture can be shorter than the buffer. The
    // header must lie within these first 1024 bytes.
    const std::size_t n = source.Read(0, text.data(), text.size());
    const char kind = static_cast<char>(text[1]);
    std::size_t i = 2;
    auto word = [&]() -> std::string {
        for (;;) {
            while (i < n && std::isspace(text[i]))
                ++i;
            if (i < n && text[i] == '#') {
                while (i < n && text[i] != '\n')
                    ++i;
                continue;
            }
            break;
        }
        std::string w;
        // Returns an empty string once the text runs out, which number turns into -1 and the P7
        // loop takes as its end.
        while (i < n && !std::isspace(text[i]) && w.size() < 24)
            w += static_cast<char>(text[i++]);
        return w;
    };
    auto number = [](const std::string& w) -> std::int64_t {
        // At most 12 digits reach stoll, so it can neither overflow nor throw. The -1 for anything
        // else is caught by the tests for values <= 0.
        if (w.empty() || w.size() > 12 || w.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoll(w);
    };
    std::int64_t maxValue = 1;
    std::int64_t samples = kind == '3' || kind == '6' ? 3 : 1;
    if (kind == '7') {
        // The keys may come in any order. Unknown words, such as a tuple type and its value, are
        // passed over one at a time.
        for (std::string w = word(); !w.empty() && w != "ENDHDR"; w = word()) {
            if (w == "WIDTH")
                v.header.width = number(word());
            else if (w == "HEIGHT")
                v.header.height = number(word());
            else if (w == "DEPTH")
                samples = number(word());
            else if (w == "MAXVAL")
                maxValue = number(word());
        }
    } else {
        v.header.width = number(word());
        v.header.height = number(word());
        // The bitmap forms P1 and P4 have no maximum value in their header, so it stays 1.
        if (kind != '1' && kind != '4')
            maxValue = number(word());
    }
    if (v.header.width <= 0 || v.header.height <= 0 || maxValue <= 0 || samples <= 0 || samples > 4)
        return v;
    v.check = PictureCheck::Fits;
    const auto w = static_cast<std::uint64_t>(v.header.width),
               h = static_cast<std::uint64_t>(v.header.height);
    const std::uint64_t sampleBytes = maxValue > 255 ? 2 : 1;
    if (kind == '4')
        v.leastBytes = (w + 7) / 8 * h;
    else if (kind >= '5')
        v.leastBytes = w * h * static_cast<std::uint64_t>(samples) * sampleBytes;
    else // text forms: at least a digit for every sample
        v.leastBytes = w * h * static_cast<std::uint64_t>(samples);
    // A P6 picture of 100 x 100 with maximum 255 needs 30,000 bytes, halved to 15,000 by the
    // slack.
    v.leastBytes /= kRawSlack;
    v.dataBytes = source.Size();
    return v;
}

PictureCheck Check(const Source& source, PictureHeader* header) {
    unsigned char b[12]{};
    const std::size_t n = source.Read(0, b, sizeof b);
    Verdict v;
    // Each test checks n before comparing, so a short file matches only signatures it holds in
    // full. A file that matches none keeps the default verdict, Unknown.
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        v = ReadJpeg(source);
    else if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        v = ReadPng(source);
    else if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0))
        v = ReadTiff(source, b[0] == 'I', false);
    else if (n >= 4 && (std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0))
        v = ReadTiff(source, b[0] == 'I', true);
    else if (n >= 2 && b[0] == 'B' && b[1] == 'M')
        v = ReadBmp(source);
    else if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
        v = ReadGif(source);
    else if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
        v = ReadWebP(source);
    else if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' && std::isspace(b[2]))
        v = ReadPnm(source);
    // Copied before the verdict is looked at, so a caller also gets the format, and any sides
    // already read, of a damaged or oversized picture.
    if (header)
        *header = v.header;
    if (v.check != PictureCheck::Fits)
        return v.check;
    // Must come before the byte test: with huge sides the products behind leastBytes can wrap to a
    // small number, and such sides are turned away here.
    if (!PictureSizeFits(v.header.width, v.header.height))
        return PictureCheck::TooLarge;
    if (v.leastBytes > v.dataBytes)
        return PictureCheck::TooLarge;
    return PictureCheck::Fits;
}

} // namespace

const char* PictureCheckText(PictureCheck check) {
    switch (check) {
    case PictureCheck::Fits:
        return "picture";
    case PictureCheck::TooLarge:
        return "picture too large";
    case PictureCheck::Damaged:
        return "damaged picture";
    case PictureCheck::Unknown:
        return "not a picture";
    case PictureCheck::NoFile:
        return "cannot open";
    }
    return "not a picture";
}

bool PictureSizeFits(std::int64_t width, std::int64_t height) {
    // The sides are tested first, and the product is formed only when both are within the limit.
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

PictureCheck CheckPictureBytes(const unsigned char* data, std::size_t size, PictureHeader* header) {
    // Cleared before any early return, so the caller's header never keeps values from an earlier
    // picture.
    if (header)
        *header = {};
    if (data == nullptr || size == 0)
        return PictureCheck::Unknown;
    return Check(MemorySource(data, size), header);
}

PictureCheck CheckPictureDescriptor(int fd, PictureHeader* header) {
    if (header)
        *header = {};
    struct stat st {};
    // Pipes, devices and folders are refused because the readers need a fixed size and reads at
    // any offset. The descriptor stays open and remains the caller's.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return PictureCheck::NoFile;
    return Check(DescriptorSource(fd, static_cast<std::uint64_t>(st.st_size)), header);
}

PictureCheck CheckPictureFile(const std::filesystem::path& path, PictureHeader* header,
                              FileError* fileError) {
    if (header)
        *header = {};
    FileError error = FileError::None;
    const int fd = OpenRegularFile(path, error);
    // Set before the descriptor is tested, so the caller learns why an open failed while the
    // result itself says just NoFile.
    if (fileError)
        *fileError = error;
    if (fd < 0)
        return PictureCheck::NoFile;
    const PictureCheck check = CheckPictureDescriptor(fd, header);
    ::close(fd);
    return check;
}

} // namespace leafscan::sys
