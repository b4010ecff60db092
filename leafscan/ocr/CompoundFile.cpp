/*
 * Builds a compound file, the container format of OLE structured storage, in memory with one named
 * stream under the root entry. The stream goes first into 512-byte sectors, directly or packed
 * into a mini stream, and the directory follows. Each appended part records its sector chain; once
 * all content is placed, the allocation table and then the header are computed from those records.
 * The result joins header, content and table in that order.
 */
#include "ocr/CompoundFile.h"

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kMiniSector = 64;
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// From offset 76, 109 sector numbers of 4 bytes end exactly at 512, the end of the header.
constexpr std::uint32_t kHeaderFatSlots = 109;

void Put16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Rounds up: for a size of 512, 513 bytes need two sectors, 512 need one and 0 need none.
std::uint32_t SectorsFor(std::size_t bytes, std::uint32_t size) {
    return static_cast<std::uint32_t>((bytes + size - 1) / size);
}

// One 128-byte directory entry.
std::string DirectoryEntry(const std::string& asciiName, std::uint8_t type, std::uint32_t child,
                           std::uint32_t start, std::uint32_t size) {
    std::string e(128, '\0');
    // Characters are stored as 16-bit units, at most 31, so a zero terminator still fits in the 64
    // bytes before the length field.
    for (std::size_t i = 0; i < asciiName.size() && i < 31; ++i)
        Put16(e, i * 2, static_cast<unsigned char>(asciiName[i]));
    Put16(e, 64, static_cast<std::uint16_t>((asciiName.size() + 1) * 2));
    e[66] = static_cast<char>(type);
    e[67] = 1; // black
    Put32(e, 68, kNoStream);
    Put32(e, 72, kNoStream);
    Put32(e, 76, child);
    Put32(e, 116, start);
    Put32(e, 120, size);
    return e;
}

std::string EmptyEntry() {
    std::string e(128, '\0');
    Put32(e, 68, kNoStream);
    Put32(e, 72, kNoStream);
    Put32(e, 76, kNoStream);
    return e;
}

} // namespace

std::optional<std::string> BuildCompoundFile(const std::string& streamName, const std::string& stream) {
    const bool mini = stream.size() < kMiniCutoff;
    // The sectors in file order: the stream (or the mini stream), the mini FAT, the directory, the FAT.
    std::string content; // everything that lives in regular sectors before the directory
    std::uint32_t streamStart = kEnd, miniStreamStart = kEnd, miniFatStart = kEnd;
    std::uint32_t miniStreamSize = 0, miniFatSectors = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chains; // first sector, count
    // Content always fills whole sectors, so its length gives the next sector number, and the
    // order of calls is the order in the file.
    const auto appendSectors = [&](const std::string& bytes) {
        const std::uint32_t first = static_cast<std::uint32_t>(content.size() / kSector);
        const std::uint32_t count = SectorsFor(bytes.size(), kSector);
        content += bytes;
        content.resize(static_cast<std::size_t>(first + count) * kSector, '\0');
        chains.emplace_back(first, count);
        return first;
    };
    std::string miniFat;
    if (mini) {
        std::string miniStream = stream;
        const std::uint32_t miniSectors = SectorsFor(stream.size(), kMiniSector);
        miniStream.resize(static_cast<std::size_t>(miniSectors) * kMiniSector, '\0');
        miniStreamSize = static_cast<std::uint32_t>(miniStream.size());
        if (!stream.empty())
            miniStreamStart = appendSectors(miniStream);
        miniFat.assign(kSector, '\0');
        // A stream below the cutoff needs at most 64 mini sectors, so one table sector with 128
        // entries is enough. For 100 bytes, entry 0 points to 1, entry 1 ends the chain and the
        // rest are free.
        for (std::uint32_t i = 0; i < kSector / 4; ++i)
            Put32(miniFat, i * 4, i < miniSectors ? (i + 1 < miniSectors ? i + 1 : kEnd) : kFree);
        if (miniSectors > 0) {
            miniFatStart = appendSectors(miniFat);
            miniFatSectors = 1;
        }
        // This start counts mini sectors inside the mini stream, not sectors of the file.
        streamStart = miniSectors > 0 ? 0 : kEnd;
    } else {
        streamStart = appendSectors(stream);
    }
    // The root entry holds the place and size of the mini stream, and its child is entry 1. Two
    // empty entries fill up the 512-byte sector.
    std::string directory =
        DirectoryEntry("Root Entry", 5, 1, miniStreamStart, miniStreamSize) +
        DirectoryEntry(streamName, 2, kNoStream, streamStart, static_cast<std::uint32_t>(stream.size())) +
        EmptyEntry() + EmptyEntry();
    const std::uint32_t directoryStart = appendSectors(directory);

    const std::uint32_t used = static_cast<std::uint32_t>(content.size() / kSector);
    // The table must also cover its own sectors: with 127 used sectors one is enough, with 128 two
    // are needed.
    std::uint32_t fatSectors = 1;
    while ((used + fatSectors) > fatSectors * (kSector / 4))
        ++fatSectors;
    // The header can list no more table sectors than this, which limits the file to 109 * 128 =
    // 13952 sectors; beyond that nothing is returned.
    if (fatSectors > kHeaderFatSlots)
        return std::nullopt;
    std::string fat(static_cast<std::size_t>(fatSectors) * kSector, '\0');
    for (std::uint32_t i = 0; i < fatSectors * (kSector / 4); ++i)
        Put32(fat, i * 4, kFree);
    for (const auto& [first, count] : chains)
        for (std::uint32_t k = 0; k < count; ++k)
            Put32(fat, (first + k) * 4, k + 1 < count ? first + k + 1 : kEnd);
    for (std::uint32_t k = 0; k < fatSectors; ++k)
        Put32(fat, (used + k) * 4, kFatSector);

    // The header is not counted as a sector, so sector 0 begins at byte 512 of the result.
    std::string header(kSector, '\0');
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i)
        header[static_cast<std::size_t>(i)] = static_cast<char>(signature[i]);
    Put16(header, 24, 0x003E); // minor version
    Put16(header, 26, 0x0003); // major version 3: 512-byte sectors
    Put16(header, 28, 0xFFFE); // little-endian
    Put16(header, 30, 9);      // sector shift
    Put16(header, 32, 6);      // mini sector shift
    Put32(header, 44, fatSectors);
    Put32(header, 48, directoryStart);
    Put32(header, 56, kMiniCutoff);
    Put32(header, 60, miniFatStart);
    Put32(header, 64, miniFatSectors);
    Put32(header, 68, kEnd); // no extra allocation sectors
    Put32(header, 72, 0);
    for (std::uint32_t i = 0; i < kHeaderFatSlots; ++i)
        Put32(header, 76 + i * 4, i < fatSectors ? used + i : kFree);
    return header + content + fat;
}
