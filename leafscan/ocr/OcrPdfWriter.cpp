// The searchable PDF: each page's picture through the export's PDF page writer, and over it an
// invisible text layer (rendering mode 3) that places every recognised word where the picture shows
// it, in a glyph-less font whose one glyph is stretched to the word's width. The text maps back to
// Unicode through the font's ToUnicode table, so readers copy and search it. PDF/A-1a files also get
// one paragraph structure element per text line beside the picture's figure.
#include "core/OcrTaskInfo.h"
#include "ocr/OcrExport.h"
#include "ocr/OcrExportFiles.h"

#include "core/PictureFile.h"
#include "core/PrivateTempFolder.h"
#include "export/PaperSizes.h"
#include "export/PdfColorProfile.h"
#include "export/PdfDocument.h"
#include "export/PdfWrite.h"
#include "platform/sys/RegularFile.h"
#include "scan/ProcessCapture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kReducedDpi = 150;
// The glyph-less font's one glyph is half an em wide.
constexpr double kGlyphAdvance = 0.5;

std::string Ref(int object) {
    return std::to_string(object) + " 0 R";
}

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

bool ReadBytes(const fs::path& path, std::string& bytes) {
    leafscan::sys::FileError error = leafscan::sys::FileError::None;
    return leafscan::sys::ReadRegularFile(path, leafscan::sys::kMaxPageFileBytes, bytes, error) &&
           !bytes.empty();
}

// The font objects, written once, when the first page needs them.
class TextLayerFont {
public:
    explicit TextLayerFont(fs::path fontFile) : fontFile_(std::move(fontFile)) {}

    // The Type0 font's object, or 0 with the document's error.
    int Object(PdfDocument& document) {
        if (type0_ != 0)
            return type0_;
        std::string program;
        if (!ReadBytes(fontFile_, program)) {
            document.RaiseError(kPdfFileOpenError);
            return 0;
        }
        const int file = document.ReserveObject();
        const int descriptor = document.ReserveObject();
        const int map = document.ReserveObject();
        const int cidFont = document.ReserveObject();
        toUnicode_ = document.ReserveObject();
        const int type0 = document.ReserveObject();
        if (type0 == 0)
            return 0;
        // Every character code draws glyph 1, the font's only visible glyph.
        std::string gids(65536 * 2, '\0');
        for (std::size_t i = 1; i < gids.size(); i += 2)
            gids[i] = 1;
        std::string packed(compressBound(gids.size()), '\0');
        uLongf packedSize = packed.size();
        if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                      reinterpret_cast<const Bytef*>(gids.data()), gids.size(), 9) != Z_OK) {
            document.RaiseError(kPdfInvalidObject);
            return 0;
        }
        packed.resize(packedSize);
        const bool ok =
            document.WriteStreamObject(file, " /Length1 " + std::to_string(program.size()), program) &&
            document.WriteObject(descriptor,
                                 "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 "
                                 "/FontBBox [0 0 500 1000] /ItalicAngle 0 /Ascent 1000 /Descent 0 "
                                 "/CapHeight 1000 /StemV 80 /FontFile2 " +
                                     Ref(file) + " >>") &&
            document.WriteStreamObject(map, " /Filter /FlateDecode", packed) &&
            document.WriteObject(cidFont, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont "
                                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                                          "/Supplement 0 >> /FontDescriptor " +
                                              Ref(descriptor) + " /DW 500 /CIDToGIDMap " + Ref(map) +
                                              " >>") &&
            document.WriteObject(type0, "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding "
                                        "/Identity-H /DescendantFonts [" +
                                            Ref(cidFont) + "] /ToUnicode " + Ref(toUnicode_) + " >>");
        if (!ok)
            return 0;
        type0_ = type0;
        return type0_;
    }

    // The word's characters as character codes. Characters of the 16-bit range are their own codes;
    // those beyond it take the codes of the surrogate range, which no character has, one code each in
    // the order they first appear; the text map turns each back into its character.
    std::string Codes(const std::u32string& word) {
        std::string hex;
        for (char32_t c : word) {
            unsigned code = 0xFFFD;
            if (c <= 0xFFFF && !(c >= 0xD800 && c <= 0xDFFF)) {
                code = static_cast<unsigned>(c);
            } else if (c > 0xFFFF && c <= 0x10FFFF) {
                const auto found = std::find(beyond_.begin(), beyond_.end(), c);
                if (found != beyond_.end())
                    code = kFirstBeyondCode + static_cast<unsigned>(found - beyond_.begin());
                else if (beyond_.size() < kBeyondCodes) {
                    code = kFirstBeyondCode + static_cast<unsigned>(beyond_.size());
                    beyond_.push_back(c);
                }
            }
            hex += Hex4(code);
        }
        return hex;
    }

    // Writes the text map once every page has been coded; true when there is no font to map.
    bool Finish(PdfDocument& document) const {
        return type0_ == 0 || document.WriteStreamObject(toUnicode_, "", ToUnicodeCMap());
    }

private:
    static constexpr unsigned kFirstBeyondCode = 0xD800;
    static constexpr std::size_t kBeyondCodes = 0x800;

    std::string ToUnicodeCMap() const {
        std::string ranges;
        int count = 0;
        for (unsigned high = 0; high < 256; ++high) {
            if (high >= 0xD8 && high <= 0xDF)
                continue;
            ranges +=
                "<" + Hex4(high << 8) + "> <" + Hex4((high << 8) | 0xFF) + "> <" + Hex4(high << 8) + ">\n";
            ++count;
        }
        std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                           "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        // At most 100 entries per block.
        std::size_t start = 0;
        while (count > 0) {
            const int n = std::min(count, 100);
            std::size_t end = start;
            for (int i = 0; i < n; ++i)
                end = ranges.find('\n', end) + 1;
            cmap +=
                std::to_string(n) + " beginbfrange\n" + ranges.substr(start, end - start) + "endbfrange\n";
            start = end;
            count -= n;
        }
        for (std::size_t first = 0; first < beyond_.size(); first += 100) {
            const std::size_t n = std::min<std::size_t>(beyond_.size() - first, 100);
            cmap += std::to_string(n) + " beginbfchar\n";
            for (std::size_t i = first; i < first + n; ++i) {
                const unsigned v = static_cast<unsigned>(beyond_[i]) - 0x10000;
                cmap += "<" + Hex4(kFirstBeyondCode + static_cast<unsigned>(i)) + "> <" +
                        Hex4(0xD800 + (v >> 10)) + Hex4(0xDC00 + (v & 0x3FF)) + ">\n";
            }
            cmap += "endbfchar\n";
        }
        return cmap + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    }

    fs::path fontFile_;
    int type0_ = 0;
    int toUnicode_ = 0;
    std::vector<char32_t> beyond_; // characters beyond U+FFFF, by their code's offset
};

// The invisible text of one page, in the page's user units (picture pixels scaled into the drawn area).
unsigned AddTextLayer(PdfDocument& document, PdfPageBuilder& page, const PdfPageGeometry& g,
                      const ocr::PageResult& result, TextLayerFont& font, bool tagged, int key) {
    if (result.width <= 0 || result.height <= 0)
        return kPdfOk;
    const int fontObject = font.Object(document);
    if (fontObject == 0)
        return document.ErrorNo() != 0 ? document.ErrorNo() : kPdfFileOpenError;
    page.fonts += " /FOcr " + Ref(fontObject);
    const double sx = static_cast<double>(g.drawWidth) / result.width;
    const double sy = static_cast<double>(g.drawHeight) / result.height;
    const auto X = [&](double x) { return g.x + x * sx; };
    const auto Y = [&](double y) { return g.y + (result.height - y) * sy; };
    int mcid = 1; // MCID 0 is the picture's figure
    std::string& c = page.content;
    for (const auto& block : result.blocks)
        for (const auto& paragraph : block.paragraphs)
            for (const auto& line : paragraph.lines) {
                if (line.words.empty())
                    continue;
                if (tagged) {
                    c += "/P <</MCID " + std::to_string(mcid) + ">> BDC\n";
                    if (const unsigned s = AddTaggedElement(document, page, key, "P", mcid); s != kPdfOk)
                        return s;
                    ++mcid;
                }
                const double size = std::max(1.0, (line.height + line.descent) * sy);
                const double baseline = Y(line.box.bottom - line.descent);
                c += "BT\n3 Tr\n/FOcr " + PdfReal(size) + " Tf\n";
                // In a right-to-left paragraph the words stand in reading order from the right; each
                // word's own span decides where it goes, so the order of drawing does not matter.
                for (std::size_t w = 0; w < line.words.size(); ++w) {
                    const auto& word = line.words[w];
                    std::u32string chars = Utf8ToCodePoints(word.text);
                    if (chars.empty())
                        continue;
                    double left = word.box.left, right = word.box.right;
                    // A word reaches to the next one's start, with the space that stands between them, so
                    // that readers see the words apart.
                    if (w + 1 < line.words.size()) {
                        const auto& next = line.words[w + 1].box;
                        if (!paragraph.rightToLeft && next.left > right) {
                            right = next.left;
                            chars.push_back(U' ');
                        } else if (paragraph.rightToLeft && next.right < left) {
                            left = next.right;
                            chars.push_back(U' ');
                        }
                    }
                    const double width = std::max(1.0, (right - left) * sx);
                    const double natural = chars.size() * kGlyphAdvance * size;
                    c += PdfReal(100.0 * width / natural) + " Tz\n1 0 0 1 " + PdfReal(X(left)) + " " +
                         PdfReal(baseline) + " Tm\n<" + font.Codes(chars) + "> Tj\n";
                }
                c += "ET\n";
                if (tagged)
                    c += "EMC\n";
            }
    return kPdfOk;
}

struct PaperPt {
    double width = 0;
    double height = 0;
};

// The paper of a preset in points, turned to the picture; 0 x 0 for the picture's own size. ISO and JIS
// papers are defined in millimetres, the others in inches: each is taken from the unit it is defined in,
// so that neither is rounded through the other.
PaperPt PaperOf(std::int32_t preset, int pictureWidth, int pictureHeight) {
    const PdfPaperPreset p = PdfPaperPresetOf(ClampPdfPaperSize(preset));
    if (p.width == 0 || p.height == 0)
        return {};
    const PaperSizeMm mm = StandardPaperSizeMm(p.paper);
    PaperPt pt = mm.width != 0 ? PaperPt{mm.width * 72.0 / 25.4, mm.height * 72.0 / 25.4}
                               : PaperPt{p.width / 20.0, p.height / 20.0};
    if ((pictureWidth > pictureHeight) != (pt.width > pt.height))
        std::swap(pt.width, pt.height);
    return pt;
}

struct PagePicture {
    std::string path;
    int dpi = 300;
    int quality = 100;
};

// The picture the page shows: the corrected one as it is, else the page file at the scenario's quality,
// brought down to 150 dpi first when the scenario asks for it.
bool ChoosePicture(const OcrExportPage& page, int quality, bool reduce, std::vector<std::string>& temporary,
                   PagePicture& out, std::string& error) {
    if (!page.correctedPicture.empty()) {
        out = {page.correctedPicture, page.dpi, 100};
        return true;
    }
    out = {page.picturePath, page.dpi, quality};
    if (!reduce || page.dpi <= kReducedDpi)
        return true;
    const cv::Mat picture = ReadPictureFile(page.picturePath, cv::IMREAD_UNCHANGED);
    if (picture.empty()) {
        error = "cannot read " + page.picturePath;
        return false;
    }
    cv::Mat small;
    const double f = static_cast<double>(kReducedDpi) / page.dpi;
    cv::resize(picture, small, cv::Size(), f, f, cv::INTER_AREA);
    const std::string folder = PrivateTempFolder();
    const std::string path = folder.empty() ? std::string() : MakeUniquePagePath(folder, "ocr_pdf_");
    if (path.empty()) {
        error = "no private folder for the reduced pictures";
        return false;
    }
    temporary.push_back(path);
    if (!cv::imwrite(path, small, {cv::IMWRITE_JPEG_QUALITY, quality})) {
        error = "cannot write the reduced picture";
        return false;
    }
    out = {path, kReducedDpi, 100};
    return true;
}

} // namespace

OcrExportResult WriteOcrPdf(const OcrExportJob& job) {
    OcrExportResult result;
    std::vector<std::string> temporary;
    struct Cleanup {
        std::vector<std::string>& files;
        ~Cleanup() {
            for (const auto& f : files) {
                std::error_code ec;
                fs::remove(f, ec);
            }
        }
    } cleanup{temporary};

    if (job.pages.empty()) {
        result.error = "no page";
        return result;
    }
    unsigned status = kPdfOk;
    auto document = PdfDocument::Create(job.target, status);
    if (!document) {
        result.error = "cannot create the file beside " + job.target.string();
        return result;
    }
    const PdfAConformance conformance = job.exportType == kOcrPdfA1a   ? PdfAConformance::A1a
                                        : job.exportType == kOcrPdfA1b ? PdfAConformance::A1b
                                                                       : PdfAConformance::None;
    if (conformance != PdfAConformance::None) {
        const unsigned intent = AppendPdfAOutputIntent(*document);
        if (intent == kPdfFileIoError) {
            result.error = "the PDF file could not be written";
            return result;
        }
        if (intent != kPdfOk || document->SetConformance(conformance) != kPdfOk) {
            result.error = "no usable sRGB colour profile for PDF/A";
            return result;
        }
    }
    const std::int32_t scenario = ClampPdfScenario(job.pdfScenario);
    const int quality = PdfQualityForScenario(scenario);
    const bool reduce = PdfPictureSettingForScenario(scenario) == 1;
    const bool tagged = conformance == PdfAConformance::A1a;
    TextLayerFont font(job.glyphlessFont);
    CPdfWrite writer;
    for (std::size_t i = 0; i < job.pages.size(); ++i) {
        const OcrExportPage& page = job.pages[i];
        PagePicture picture;
        if (!ChoosePicture(page, quality, reduce, temporary, picture, result.error))
            return result;
        const PaperPt paper = PaperOf(job.pdfPaperSize, page.result.width, page.result.height);
        const int key = static_cast<int>(i);
        const PdfPageDecorator decorate = [&](PdfDocument& d, PdfPageBuilder& b, const PdfPageGeometry& g) {
            return AddTextLayer(d, b, g, page.result, font, tagged, key);
        };
        std::string reason;
        status = writer.WritePageOnPaper(*document, picture.path, key, paper.width, paper.height, picture.dpi,
                                         tagged, picture.quality, &reason, decorate);
        if (status != kPdfOk) {
            // A page of recognised text that cannot be written fails the file: its text would be lost.
            result.error = "page " + std::to_string(i + 1) + ": " + reason;
            return result;
        }
        if (job.progress.pageWritten)
            job.progress.pageWritten(key);
    }
    SetPdfInfoDates(*document);
    if (!font.Finish(*document) || document->Save() != kPdfOk) {
        result.error = "cannot write " + job.target.string();
        return result;
    }
    result.written = true;
    return result;
}
