// For tests: files an attacker or a careless user hands the program. Tiny pictures whose headers
// claim enormous sizes (decompression bombs) in JPEG, PNG, TIFF and BMP; special files under ordinary
// names (a FIFO, a device, a folder, a sparse file past a size bound); and the growth of a process's
// resident memory while one of them goes through an entry point.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace leafscan::testing {

using Bytes = std::vector<unsigned char>;

enum class BombFormat { Jpeg, Png, Tiff, Bmp };

inline const char* BombExtension(BombFormat format) {
    switch (format) {
    case BombFormat::Jpeg:
        return ".jpg";
    case BombFormat::Png:
        return ".png";
    case BombFormat::Tiff:
        return ".tif";
    case BombFormat::Bmp:
        return ".bmp";
    }
    return ".bin";
}

namespace hostile_detail {

inline void Put16Be(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
inline void Put32Be(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(v >> s));
}
inline void Put16Le(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void Put32Le(Bytes& b, std::uint32_t v) {
    for (int s = 0; s <= 24; s += 8)
        b.push_back(static_cast<unsigned char>(v >> s));
}

inline std::uint32_t Crc32(const unsigned char* p, std::size_t n, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void PngChunk(Bytes& b, const char* type, const Bytes& data) {
    Put32Be(b, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    b.insert(b.end(), typed.begin(), typed.end());
    Put32Be(b, Crc32(typed.data(), typed.size()));
}

} // namespace hostile_detail

// A baseline grey JPEG of width x height whose every 8 x 8 block is flat mid-grey: with one-code Huffman
// tables a block costs two zero bits. scanBytes of that data follow the header (then EOI); the whole
// picture needs ceil(w/8) * ceil(h/8) / 4 bytes, so fewer make a bomb whose data ends early, and
// WholeJpegScanBytes makes a real picture of the densest coding a Huffman JPEG has.
inline std::size_t WholeJpegScanBytes(int width, int height) {
    const std::size_t blocks = std::size_t((width + 7) / 8) * std::size_t((height + 7) / 8);
    return (blocks * 2 + 7) / 8;
}
inline Bytes FlatGreyJpeg(int width, int height, std::size_t scanBytes) {
    using namespace hostile_detail;
    Bytes b = {0xFF, 0xD8};
    // DQT: table 0, all ones.
    b.insert(b.end(), {0xFF, 0xDB});
    Put16Be(b, 67);
    b.push_back(0x00);
    b.insert(b.end(), 64, 1);
    // SOF0: 8 bits, height, width, one component with table 0.
    b.insert(b.end(), {0xFF, 0xC0});
    Put16Be(b, 11);
    b.push_back(8);
    Put16Be(b, static_cast<unsigned>(height));
    Put16Be(b, static_cast<unsigned>(width));
    b.insert(b.end(), {1, 1, 0x11, 0});
    // DHT: DC table 0 and AC table 0, each a single one-bit code (DC category 0; AC end of block).
    for (unsigned char cls : {0x00, 0x10}) {
        b.insert(b.end(), {0xFF, 0xC4});
        Put16Be(b, 2 + 1 + 16 + 1);
        b.push_back(cls);
        b.push_back(1);
        b.insert(b.end(), 15, 0);
        b.push_back(0x00);
    }
    // SOS: one component, tables 0/0, full spectrum.
    b.insert(b.end(), {0xFF, 0xDA});
    Put16Be(b, 8);
    b.insert(b.end(), {1, 1, 0x00, 0, 63, 0});
    b.insert(b.end(), scanBytes, 0x00);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// A grey PNG header of width x height with one empty deflate block of data.
inline Bytes PngBomb(std::uint32_t width, std::uint32_t height) {
    using namespace hostile_detail;
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32Be(ihdr, width);
    Put32Be(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    PngChunk(b, "IHDR", ihdr);
    PngChunk(b, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    PngChunk(b, "IEND", {});
    return b;
}

// A grey deflate-compressed TIFF of width x height with one strip of a few bytes.
inline Bytes TiffBomb(std::uint32_t width, std::uint32_t height) {
    using namespace hostile_detail;
    Bytes b = {'I', 'I', 42, 0};
    Put32Le(b, 8);
    struct Entry {
        unsigned tag, type;
        std::uint32_t value;
    };
    const std::uint32_t dataAt = 8 + 2 + 10 * 12 + 4;
    const Entry entries[] = {{256, 4, width},  {257, 4, height}, {258, 3, 8},      {259, 3, 8}, {262, 3, 1},
                             {273, 4, dataAt}, {277, 3, 1},      {278, 4, height}, {279, 4, 8}, {284, 3, 1}};
    Put16Le(b, 10);
    for (const Entry& e : entries) {
        Put16Le(b, e.tag);
        Put16Le(b, e.type);
        Put32Le(b, 1);
        if (e.type == 3) {
            Put16Le(b, e.value);
            Put16Le(b, 0);
        } else {
            Put32Le(b, e.value);
        }
    }
    Put32Le(b, 0);
    b.insert(b.end(), {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    return b;
}

// A 24-bit uncompressed BMP header of width x height with a few bytes of pixels.
inline Bytes BmpBomb(std::uint32_t width, std::uint32_t height) {
    using namespace hostile_detail;
    Bytes b = {'B', 'M'};
    Put32Le(b, 14 + 40 + 16);
    Put32Le(b, 0);
    Put32Le(b, 14 + 40);
    Put32Le(b, 40);
    Put32Le(b, width);
    Put32Le(b, height);
    Put16Le(b, 1);
    Put16Le(b, 24);
    Put32Le(b, 0);
    Put32Le(b, 0);
    Put32Le(b, 2835);
    Put32Le(b, 2835);
    Put32Le(b, 0);
    Put32Le(b, 0);
    b.insert(b.end(), 16, 0x80);
    return b;
}

inline Bytes MakeBomb(BombFormat format, std::uint32_t width, std::uint32_t height) {
    switch (format) {
    case BombFormat::Jpeg:
        return FlatGreyJpeg(static_cast<int>(width), static_cast<int>(height), 2048);
    case BombFormat::Png:
        return PngBomb(width, height);
    case BombFormat::Tiff:
        return TiffBomb(width, height);
    case BombFormat::Bmp:
        return BmpBomb(width, height);
    }
    return {};
}

struct BombCase {
    BombFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::string Name() const {
        static const char* const kNames[] = {"jpeg", "png", "tiff", "bmp"};
        return std::string(kNames[static_cast<int>(format)]) + "_" + std::to_string(width) + "x" +
               std::to_string(height);
    }
};

// The bomb table: each format at 30000 x 30000, 65500 x 65500, 1 x 65500 and 15000 x 15000 (past the
// pixel limit with both sides inside the side limit).
inline std::vector<BombCase> BombTable() {
    std::vector<BombCase> cases;
    for (BombFormat f : {BombFormat::Jpeg, BombFormat::Png, BombFormat::Tiff, BombFormat::Bmp})
        for (auto [w, h] : {std::pair{30000u, 30000u}, {65500u, 65500u}, {1u, 65500u}, {15000u, 15000u}})
            cases.push_back({f, w, h});
    return cases;
}

inline bool WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Special files under a page's or a setting's name.
enum class SpecialKind { Fifo, Device, DeviceLink, Folder, Oversized };

inline const char* SpecialName(SpecialKind kind) {
    switch (kind) {
    case SpecialKind::Fifo:
        return "fifo";
    case SpecialKind::Device:
        return "device";
    case SpecialKind::DeviceLink:
        return "link_to_dev_zero";
    case SpecialKind::Folder:
        return "folder";
    case SpecialKind::Oversized:
        return "oversized";
    }
    return "special";
}

inline std::vector<SpecialKind> SpecialTable() {
    return {SpecialKind::Fifo, SpecialKind::Device, SpecialKind::DeviceLink, SpecialKind::Folder,
            SpecialKind::Oversized};
}

// Makes the special file at path (which must not exist) and returns the path to hand to the entry
// point: path itself, or /dev/zero for Device; empty on failure. DeviceLink is a symbolic link to
// /dev/zero, Oversized a sparse regular file of `oversize` bytes.
inline std::filesystem::path MakeSpecialFile(SpecialKind kind, const std::filesystem::path& path,
                                             std::uint64_t oversize) {
    std::error_code ec;
    switch (kind) {
    case SpecialKind::Fifo:
        return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::filesystem::path();
    case SpecialKind::Device:
        return "/dev/zero";
    case SpecialKind::DeviceLink:
        std::filesystem::create_symlink("/dev/zero", path, ec);
        return ec ? std::filesystem::path() : path;
    case SpecialKind::Folder:
        std::filesystem::create_directory(path, ec);
        return ec ? std::filesystem::path() : path;
    case SpecialKind::Oversized: {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            return {};
        const bool ok = ::ftruncate(::fileno(f), static_cast<off_t>(oversize)) == 0;
        std::fclose(f);
        return ok ? path : std::filesystem::path();
    }
    }
    return {};
}

// Resident memory of a process (this one by default) as /proc reports it, in bytes.
inline std::int64_t ProcStatusBytes(const char* field, pid_t pid = 0) {
    const std::string file = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
    std::ifstream in(file);
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stoll(line.substr(n + 1)) * 1024;
    return -1;
}

// The highest resident size a process reaches from construction on, above its size then: the peak
// mark is reset (clear_refs 5) so that earlier peaks do not count.
class ResidentGrowth {
public:
    explicit ResidentGrowth(pid_t pid = 0) : pid_(pid) {
        const std::string file =
            pid == 0 ? "/proc/self/clear_refs" : "/proc/" + std::to_string(pid) + "/clear_refs";
        std::ofstream(file) << "5";
        base_ = ProcStatusBytes("VmRSS", pid);
    }
    std::int64_t PeakBytes() const { return ProcStatusBytes("VmHWM", pid_) - base_; }
    double PeakMegabytes() const { return static_cast<double>(PeakBytes()) / (1 << 20); }

private:
    pid_t pid_;
    std::int64_t base_ = 0;
};

inline constexpr std::int64_t kBombGrowthLimit = std::int64_t{100} << 20;

} // namespace leafscan::testing
