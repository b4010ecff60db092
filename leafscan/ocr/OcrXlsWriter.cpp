// The binary Excel 97-2003 workbook (BIFF8) in a compound file: the smallest set of records Excel
// and other readers take (fonts, cell formats, the Normal style, the sheets' names), text cells
// through the shared-string table, which CONTINUE records carry on past 8224 bytes.
#include "core/OcrTaskInfo.h"
#include "ocr/CompoundFile.h"
#include "ocr/OcrExportFiles.h"
#include "ocr/OcrSheetLayout.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// BIFF8 allows 8224 bytes of data per record; some readers refuse a record of exactly that size, so
// one byte less is used.
constexpr std::size_t kMaxRecordData = 8223;
constexpr int kMaxRows = 65536;
constexpr int kMaxColumns = 256;
constexpr std::uint16_t kCellXf = 15;    // the default cell format
constexpr std::uint16_t kRtlCellXf = 16; // the same, right to left

void Add16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

void Add32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Record(std::string& out, std::uint16_t type, const std::string& data) {
    Add16(out, type);
    Add16(out, static_cast<std::uint16_t>(data.size()));
    out += data;
}

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (char32_t c : Utf8ToCodePoints(text)) {
        if (c > 0xFFFF) {
            const char32_t v = c - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// A short Unicode string with a one-byte length, stored as 16-bit characters.
std::string ShortString(const std::string& text) {
    std::u16string u = Utf16(text);
    if (u.size() > 255)
        u.resize(255);
    std::string s;
    s += static_cast<char>(u.size());
    s += '\x01';
    for (char16_t c : u)
        Add16(s, c);
    return s;
}

std::string Bof(std::uint16_t kind) {
    std::string d;
    Add16(d, 0x0600);
    Add16(d, kind);
    Add16(d, 0x0DBB);
    Add16(d, 0x07CC);
    Add32(d, 0);
    Add32(d, 0x00000006);
    return d;
}

std::string Font() {
    std::string d;
    Add16(d, 200);    // 10 points
    Add16(d, 0);      // no attributes
    Add16(d, 0x7FFF); // automatic colour
    Add16(d, 400);    // normal weight
    Add16(d, 0);      // no super- or subscript
    d += '\0';        // no underline
    d += '\0';        // family
    d += '\0';        // character set
    d += '\0';
    return d + ShortString("Arial");
}

std::string Xf(bool style, bool rightToLeft) {
    std::string d;
    Add16(d, 0); // font
    Add16(d, 0); // number format: General
    Add16(d, style ? 0xFFF5 : 0x0001);
    d += '\x20';                      // aligned to the bottom
    d += '\0';                        // no rotation
    d += rightToLeft ? '\x80' : '\0'; // reading order
    d += style ? '\xF4' : (rightToLeft ? '\x10' : '\0');
    Add32(d, 0);
    Add32(d, 0);
    Add16(d, 0x20C0);
    return d;
}

// The shared strings, split into SST and CONTINUE records; where each eighth string starts is kept
// for the EXTSST index (its stream offset and its offset inside its record).
struct SharedStrings {
    std::vector<std::string> records;                         // record data: the first is the SST's
    std::vector<std::pair<std::size_t, std::size_t>> buckets; // (record index, offset in data)
};

SharedStrings BuildSharedStrings(const std::vector<std::u16string>& strings, std::uint32_t total) {
    SharedStrings sst;
    std::string current;
    Add32(current, total);
    Add32(current, static_cast<std::uint32_t>(strings.size()));
    const auto next = [&] {
        sst.records.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const std::u16string& s = strings[i];
        // The three header bytes and the first character never split.
        if (current.size() + 5 > kMaxRecordData)
            next();
        if (i % 8 == 0)
            sst.buckets.emplace_back(sst.records.size(), current.size());
        Add16(current, static_cast<std::uint16_t>(s.size()));
        current += '\x01';
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (current.size() + 2 > kMaxRecordData) {
                next();
                current += '\x01'; // a continued string repeats its option byte
            }
            Add16(current, s[k]);
        }
    }
    next();
    return sst;
}

std::string Workbook(const std::vector<SheetTable>& sheets) {
    std::map<std::string, std::uint32_t> index;
    std::vector<std::u16string> unique;
    std::uint32_t total = 0;
    for (const auto& sheet : sheets)
        for (const auto& cell : sheet.cells) {
            ++total;
            if (index.emplace(cell.text, static_cast<std::uint32_t>(unique.size())).second)
                unique.push_back(Utf16(cell.text));
        }

    std::string globals;
    Record(globals, 0x0809, Bof(0x0005));
    {
        std::string d;
        Add16(d, 1200); // the text is UTF-16
        Record(globals, 0x0042, d);
    }
    {
        std::string d;
        for (std::uint16_t v : {0, 0, 0x4000, 0x2000, 0x0038, 0, 0, 1, 0x0258})
            Add16(d, v);
        Record(globals, 0x003D, d);
    }
    for (int i = 0; i < 5; ++i) // font index 4 does not exist: five records are fonts 0, 1, 2, 3, 5
        Record(globals, 0x0031, Font());
    for (int i = 0; i < 15; ++i)
        Record(globals, 0x00E0, Xf(true, false));
    Record(globals, 0x00E0, Xf(false, false));
    Record(globals, 0x00E0, Xf(false, true));
    {
        std::string d;
        Add16(d, 0x8000); // built-in style 0 (Normal) on format 0
        d += '\0';
        d += '\xFF';
        Record(globals, 0x0293, d);
    }
    std::vector<std::size_t> sheetOffsetAt;
    for (const auto& sheet : sheets) {
        std::string d;
        sheetOffsetAt.push_back(globals.size() + 4);
        Add32(d, 0); // patched below
        Add16(d, 0);
        d += ShortString(sheet.name);
        Record(globals, 0x0085, d);
    }
    const SharedStrings sst = BuildSharedStrings(unique, total);
    std::vector<std::size_t> recordStart;
    for (std::size_t r = 0; r < sst.records.size(); ++r) {
        recordStart.push_back(globals.size());
        Record(globals, r == 0 ? 0x00FC : 0x003C, sst.records[r]);
    }
    {
        std::string d;
        Add16(d, 8);
        for (const auto& [record, offset] : sst.buckets) {
            Add32(d, static_cast<std::uint32_t>(recordStart[record] + 4 + offset));
            Add16(d, static_cast<std::uint16_t>(4 + offset));
            Add16(d, 0);
        }
        Record(globals, 0x00FF, d);
    }
    Record(globals, 0x000A, {});

    std::string out = globals;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const SheetTable& sheet = sheets[s];
        const std::uint32_t at = static_cast<std::uint32_t>(out.size());
        for (int i = 0; i < 4; ++i)
            out[sheetOffsetAt[s] + static_cast<std::size_t>(i)] = static_cast<char>((at >> (8 * i)) & 0xFF);
        Record(out, 0x0809, Bof(0x0010));
        {
            std::string d;
            Add32(d, 0);
            Add32(d, static_cast<std::uint32_t>(sheet.rows));
            Add16(d, 0);
            Add16(d, static_cast<std::uint16_t>(sheet.columns));
            Add16(d, 0);
            Record(out, 0x0200, d);
        }
        {
            std::string d;
            Add16(d, s == 0 ? 0x06B6 : 0x04B6); // the first sheet is the selected one
            for (std::uint16_t v : {0, 0, 64, 0, 0, 0})
                Add16(d, v);
            Add32(d, 0);
            Record(out, 0x023E, d);
        }
        for (const auto& cell : sheet.cells) {
            std::string d;
            Add16(d, static_cast<std::uint16_t>(cell.row));
            Add16(d, static_cast<std::uint16_t>(cell.column));
            Add16(d, cell.rightToLeft ? kRtlCellXf : kCellXf);
            Add32(d, index[cell.text]);
            Record(out, 0x00FD, d);
        }
        Record(out, 0x000A, {});
    }
    return out;
}

} // namespace

OcrExportResult WriteOcrXls(const OcrExportJob& job) {
    OcrExportResult result;
    // The binary workbook always takes the sheet-per-page layout.
    std::vector<SheetTable> sheets =
        LayOutSheets(job, XlsLayoutFor(kOcrXls, job.xlsLayoutPreference), kMaxRows, kMaxColumns);
    if (sheets.empty())
        sheets.push_back({"Sheet1", {}, 0, 0});
    const auto file = BuildCompoundFile("Workbook", Workbook(sheets));
    if (!file) {
        result.error = "the workbook is too large for the binary format";
        return result;
    }
    for (std::size_t p = 0; p < job.pages.size(); ++p)
        if (job.progress.pageWritten)
            job.progress.pageWritten(static_cast<int>(p));
    result.written = CommitOcrFile(job.target, *file, result.error);
    return result;
}
