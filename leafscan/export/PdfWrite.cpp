// The page geometry keeps the precision of each step as it was fixed (single precision where the sizes
// are scaled, double where millimetres become pixels), so pages come out the size they always had.
#include "export/PdfWrite.h"

#include "core/DailyLog.h"
#include "export/ExportClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

// Fills the geometry of a page of pw x ph pixels at d dpi with the picture centred on it, as large as
// fits; false when the page leaves the readers' range.
bool PlacePicture(int width, int height, long long pw, long long ph, int d, float widthPt, float heightPt,
                  PdfPageGeometry& g);

std::string Ref(int object) {
    return std::to_string(object) + " 0 R";
}

const char* ColorSpaceOf(int components) {
    return components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
}

// Copies exactly size bytes, because that number is already announced as the stream's length. A
// file that has become shorter since its header was read gives a short read and fails; one that
// has grown is cut at size.
bool CopyFileIntoStream(PdfDocument& document, const std::string& path, std::uint64_t size) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyChunk)));
    std::uint64_t left = size;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const std::size_t got = std::fread(buffer.data(), 1, want, file.get());
        if (got != want || !document.WriteStreamData(buffer.data(), got))
            return false;
        left -= got;
    }
    return true;
}

} // namespace

// Works in whole pixels: the paper becomes pw x ph at dpi, and if the picture is larger, the
// resolution is raised. For 3000 x 2000 at 300 dpi on 210 x 297 mm the paper is 2480 x 3507, s is
// 0.8267 and the resolution becomes 362, which makes the paper 2992 x 4232. Truncating can leave
// the paper a few pixels short, here 8, and PlacePicture then shrinks the drawing to it.
bool ComputePdfPageGeometry(int width, int height, int paperWidthMm, int paperHeightMm, int dpi,
                            PdfPageGeometry& g) {
    g = {};
    if (width <= 0 || height <= 0 || dpi < 1 || paperWidthMm < 0 || paperHeightMm < 0)
        return false;
    int d = dpi;
    long long pw = width;
    long long ph = height;
    if (paperWidthMm != 0 || paperHeightMm != 0) {
        const double mmW = static_cast<float>(paperWidthMm);
        const double mmH = static_cast<float>(paperHeightMm);
        pw = static_cast<long long>(mmW / 25.4 * d);
        ph = static_cast<long long>(mmH / 25.4 * d);
        if (pw < width || ph < height) {
            const float s = std::min(static_cast<float>(pw) / static_cast<float>(width),
                                     static_cast<float>(ph) / static_cast<float>(height));
            // A single paper side of 0 gives a ratio of 0 and ends here, before the division. The
            // negated comparison refuses NaN as well.
            if (!(s > 0.0f))
                return false;
            const float scaled = static_cast<float>(d) / s;
            // The cast to int is undefined for a value out of range, so the limit is tested while
            // the value is still a float.
            if (!(scaled < 2147483647.0f))
                return false;
            d = static_cast<int>(scaled);
            pw = static_cast<long long>(mmW / 25.4 * d);
            ph = static_cast<long long>(mmH / 25.4 * d);
        }
    }
    if (pw <= 0 || ph <= 0 || pw > 0x7FFFFFFF || ph > 0x7FFFFFFF || d < 1)
        return false;
    // The page size is worked back from the truncated pixels, so it can be slightly under the
    // paper: 2992 / 362 * 72 is about 595.09 points, where 210 mm are 595.28.
    return PlacePicture(
        width, height, pw, ph, d,
        static_cast<float>(static_cast<double>(static_cast<float>(pw) / static_cast<float>(d)) * 72.0),
        static_cast<float>(static_cast<double>(static_cast<float>(ph) / static_cast<float>(d)) * 72.0), g);
}

// Here the resolution is rounded up, so that the picture fits: 3000 x 2000 at 300 dpi on 612 x 792
// points has a fit of 0.85, 300 / 0.85 is 352.9 and becomes 353, and the paper is 3000 x 3883
// pixels. With just one paper side 0 the call fails.
bool ComputePdfPageGeometryOnPaper(int width, int height, double paperWidthPt, double paperHeightPt, int dpi,
                                   PdfPageGeometry& g) {
    g = {};
    if (paperWidthPt == 0 && paperHeightPt == 0)
        return ComputePdfPageGeometry(width, height, 0, 0, dpi, g);
    if (width <= 0 || height <= 0 || dpi < 1 || !(paperWidthPt > 0) || !(paperHeightPt > 0))
        return false;
    // A picture larger than the paper at its resolution raises the resolution until it fits; the page
    // keeps the paper's size to the point whatever the resolution.
    double d = dpi;
    const double fit = std::min(paperWidthPt / 72.0 * d / width, paperHeightPt / 72.0 * d / height);
    if (fit < 1.0)
        d = std::ceil(d / fit);
    if (!(d < 2147483647.0))
        return false;
    const double pw = std::floor(paperWidthPt / 72.0 * d);
    const double ph = std::floor(paperHeightPt / 72.0 * d);
    if (pw < 1 || ph < 1 || pw > 0x7FFFFFFF || ph > 0x7FFFFFFF)
        return false;
    return PlacePicture(width, height, static_cast<long long>(pw), static_cast<long long>(ph),
                        static_cast<int>(d), static_cast<float>(paperWidthPt),
                        static_cast<float>(paperHeightPt), g);
}

namespace {

// The larger ratio of picture to page decides, so the tighter side fills the page and the other
// keeps the proportions. A ratio below 1 enlarges: 1000 x 1000 on 2000 x 4000 has 0.5 and 0.25, is
// drawn 2000 x 2000 and starts at y 1000. g is filled before the size test, so after false its
// values must not be used.
bool PlacePicture(int width, int height, long long pw, long long ph, int d, float widthPt, float heightPt,
                  PdfPageGeometry& g) {
    g.pagePixelWidth = static_cast<int>(pw);
    g.pagePixelHeight = static_cast<int>(ph);
    g.dpi = d;
    g.scale = static_cast<float>(72.0 / d);
    g.widthPt = widthPt;
    g.heightPt = heightPt;

    const float rx = static_cast<float>(width) / static_cast<float>(static_cast<unsigned>(pw));
    const float ry = static_cast<float>(height) / static_cast<float>(static_cast<unsigned>(ph));
    const float r = std::max(rx, ry);
    // Single precision can round the quotient past the page; without the min the unsigned
    // subtraction below would wrap to a huge offset.
    g.drawWidth = std::min(static_cast<unsigned>(static_cast<float>(width) / r), static_cast<unsigned>(pw));
    g.drawHeight = std::min(static_cast<unsigned>(static_cast<float>(height) / r), static_cast<unsigned>(ph));
    g.x = static_cast<float>((static_cast<unsigned>(pw) - g.drawWidth) / 2);
    g.y = static_cast<float>((static_cast<unsigned>(ph) - g.drawHeight) / 2);
    return g.widthPt >= kPdfMinPagePt && g.widthPt <= kPdfMaxPagePt && g.heightPt >= kPdfMinPagePt &&
           g.heightPt <= kPdfMaxPagePt;
}

} // namespace

unsigned CPdfWrite::WritePage2FileAutoResize(PdfDocument& document, const std::string& picturePath,
                                             int structParentKey, int paperWidthMm, int paperHeightMm,
                                             int dpi, bool tagged, int quality, std::string* reason,
                                             const PdfPageDecorator& decorate) {
    return WritePage(
        document, picturePath, structParentKey, dpi,
        [&](int width, int height, PdfPageGeometry& g) {
            return ComputePdfPageGeometry(width, height, paperWidthMm, paperHeightMm, dpi, g);
        },
        tagged, quality, reason, decorate);
}

unsigned CPdfWrite::WritePageOnPaper(PdfDocument& document, const std::string& picturePath,
                                     int structParentKey, double paperWidthPt, double paperHeightPt, int dpi,
                                     bool tagged, int quality, std::string* reason,
                                     const PdfPageDecorator& decorate) {
    return WritePage(
        document, picturePath, structParentKey, dpi,
        [&](int width, int height, PdfPageGeometry& g) {
            return ComputePdfPageGeometryOnPaper(width, height, paperWidthPt, paperHeightPt, dpi, g);
        },
        tagged, quality, reason, decorate);
}

// Common path of both public writers. The picture's object goes into the file first, then the
// decorator and the structure element add to page, and AddPage comes last, because content,
// resources or entries added after it would miss the page.
unsigned CPdfWrite::WritePage(PdfDocument& document, const std::string& picturePath, int structParentKey,
                              int dpi, const std::function<bool(int, int, PdfPageGeometry&)>& computeGeometry,
                              bool tagged, int quality, std::string* reason,
                              const PdfPageDecorator& decorate) {
    std::string why;
    const auto refuse = [&](unsigned status, std::string text) {
        if (reason != nullptr)
            *reason = std::move(text);
        return status;
    };
    if (document.Broken())
        return refuse(document.ErrorNo(), "the PDF file could not be written");

    // Everything that can refuse the page is settled before any of it goes into the file.
    PdfPageImage image;
    const bool pdfa = document.Conformance() != PdfAConformance::None || document.OutputIntent() != 0;
    if (PreparePdfPageImage(picturePath, quality, pdfa, image, why) != kPdfOk) {
        g_Log.WriteError("%s[%d] Load picture fail!", "CPdfWrite::WritePage2FileAutoResize", __LINE__);
        return refuse(kPdfInvalidImage, why);
    }
    PdfPageGeometry geometry;
    if (!computeGeometry(image.width, image.height, geometry)) {
        // The error is raised so that its number can be logged, then reset so that one page of a
        // bad size does not stand in the way of the next.
        document.RaiseError(kPdfInvalidPageSize, static_cast<unsigned>(dpi));
        g_Log.WriteError("%s [%d]PDF CreateError[%d]", "CPdfWrite::WritePage2FileAutoResize", __LINE__,
                         static_cast<int>(document.ErrorNo()));
        document.ResetError();
        return refuse(kPdfInvalidPageSize, "the page would be smaller than 3 or larger than 14400 points");
    }

    PdfPageBuilder page;
    // Reserved this early because structure elements point to page.object before the page itself
    // is added.
    page.object = document.ReserveObject();
    if (page.object == 0)
        return refuse(document.ErrorNo(), "out of memory");
    page.widthPt = geometry.widthPt;
    page.heightPt = geometry.heightPt;
    const std::string s = PdfReal(geometry.scale);
    // No q goes before this matrix, so it holds for everything that follows in the content, the
    // decorator's part included: all of it counts in pixels. At 300 dpi the scale is 0.24, and a
    // width of 2550 becomes 612 points.
    page.content = s + " 0 0 " + s + " 0 0 cm\n";
    // The picture takes MCID 0 here and in AddTaggedFigureNode below; the two must agree, and a
    // decorator that adds marked content needs other numbers.
    unsigned status = draw_image(document, page, image, geometry.x, geometry.y, geometry.drawWidth,
                                 geometry.drawHeight, tagged, 0);
    if (status == kPdfOk && decorate)
        status = decorate(document, page, geometry);
    // This has to come before AddPage, since it appends /StructParents to the page's entries.
    if (status == kPdfOk && tagged) {
        status = AddTaggedFigureNode(document, page, structParentKey, 0);
        if (status != kPdfOk)
            g_Log.WriteError("%s[%d] AddTaggedFigureNode Failed,ErrCode = %x",
                             "CPdfWrite::WritePage2FileAutoResize", __LINE__, status);
    }
    if (status == kPdfOk)
        status = document.AddPage(page);
    if (status != kPdfOk) {
        g_Log.WriteError("%s [%d]PDF CreateError[%d]", "CPdfWrite::WritePage2FileAutoResize", __LINE__,
                         static_cast<int>(status));
        document.ResetError();
        return refuse(status,
                      document.Broken() ? "the PDF file could not be written" : "the page was refused");
    }
    return kPdfOk;
}

// The picture's data go straight into the document as an object of their own; page gets just a
// name, a reference and the drawing operators.
unsigned CPdfWrite::draw_image(PdfDocument& document, PdfPageBuilder& page, const PdfPageImage& image,
                               float x, float y, unsigned width, unsigned height, bool tagged, int mcid) {
    const int object = document.ReserveObject();
    if (object == 0)
        return document.ErrorNo();
    std::string entries = " /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
                          " /Height " + std::to_string(image.height) + " /ColorSpace " +
                          ColorSpaceOf(image.components) + " /BitsPerComponent 8 /Filter /DCTDecode";
    // Each pair 1 0 turns one of the four channels round, so a stored 255 is read as 0.
    if (image.components == 4 && image.invertedCmyk)
        entries += " /Decode [1 0 1 0 1 0 1 0]";
    const bool fromFile = !image.file.empty();
    const std::uint64_t length = fromFile ? image.fileSize : image.encoded.size();
    if (!document.BeginStreamObject(object, entries, length))
        return document.ErrorNo();
    const bool copied = fromFile ? CopyFileIntoStream(document, image.file, length)
                                 : document.WriteStreamData(image.encoded.data(), image.encoded.size());
    // The stream is ended even when the copy failed, hence the order of the two tests. A picture
    // file that cannot be read sets no error in the document, so kPdfFileIoError is returned then
    // and the failure does not pass for 0.
    if (!document.EndStreamObject() || !copied)
        return document.ErrorNo() != 0 ? document.ErrorNo() : kPdfFileIoError;

    const std::string name = "/Im" + std::to_string(object);
    page.xobjects += " " + name + " " + Ref(object);
    if (tagged) {
        if (const unsigned status = BeginMarkedContentForFigure(&page, mcid); status != kPdfOk) {
            g_Log.WriteError("%s[%d] BeginMarkedContentForFigure Failed,ErrCode = %x",
                             "CPdfWrite::draw_image", __LINE__, status);
            return status;
        }
    }
    // An image is painted into a square of one unit, so width and height are the scale of the
    // matrix and x, y its shift. A single 0 stays 0; only both together mean the pixel size. q and
    // Q keep the matrix from reaching later content.
    const float w = width == 0 && height == 0 ? static_cast<float>(image.width) : static_cast<float>(width);
    const float h = width == 0 && height == 0 ? static_cast<float>(image.height) : static_cast<float>(height);
    page.content += "q\n" + PdfReal(w) + " 0 0 " + PdfReal(h) + " " + PdfReal(x) + " " + PdfReal(y) +
                    " cm\n" + name + " Do\nQ\n";
    if (tagged) {
        if (const unsigned status = EndMarkedContent(&page); status != kPdfOk) {
            g_Log.WriteError("%s[%d] EndMarkedContent Failed,ErrCode = %x", "CPdfWrite::draw_image", __LINE__,
                             status);
            return status;
        }
    }
    return kPdfOk;
}

unsigned CreateTaggedStructTree(PdfDocument& document, PdfStructTree*& tree) {
    tree = document.StructTree();
    if (tree == nullptr) {
        try {
            tree = &document.CreateStructTree();
        } catch (const std::bad_alloc&) {
            return document.RaiseError(kPdfInvalidObject);
        }
        // 0 is no object number, as with ReserveObject, so a tree lacking one of these three
        // objects is refused.
        if (tree->root == 0 || tree->parentTree == 0 || tree->documentElement == 0)
            return document.RaiseError(kPdfInvalidObject);
    }
    document.SetMarked();
    return kPdfOk;
}

// Keeps two lists: tree->elements in order of arrival, and tree->nums with one entry per key,
// holding indices into the first. Indices stay good when the vector grows, where pointers would
// not. Calls for one key must follow each other: after keys 0, 0, 1 another 0 is refused.
unsigned AddTaggedElement(PdfDocument& document, PdfPageBuilder& page, int structParentKey, const char* type,
                          int mcid) {
    PdfStructTree* tree = nullptr;
    if (const unsigned status = CreateTaggedStructTree(document, tree); status != kPdfOk)
        return status;
    if (structParentKey < 0 || (!tree->nums.empty() && structParentKey < tree->nums.back().key))
        return document.RaiseError(kPdfDictItemNotFound, static_cast<unsigned>(structParentKey));
    try {
        tree->elements.push_back({type, page.object, mcid});
        const int element = static_cast<int>(tree->elements.size() - 1);
        // A new key means the page's first element. /StructParents is added just then, because a
        // second one would repeat the entry in the page's dictionary.
        if (tree->nums.empty() || tree->nums.back().key != structParentKey) {
            tree->nums.push_back({structParentKey, {element}});
            page.entries += " /StructParents " + std::to_string(structParentKey);
        } else {
            // The parent tree's array of a page is indexed by MCID: a caller's elements may come
            // before the picture's figure (MCID 0) is recorded.
            auto& elements = tree->nums.back().elements;
            // If a decorator has recorded MCID 1 and 2 as elements 0 and 1, the figure arrives as
            // element 2 with MCID 0; the search stops at the front and the array becomes 2, 0, 1.
            const auto at = std::find_if(elements.begin(), elements.end(),
                                         [&](int e) { return tree->elements[e].mcid > mcid; });
            elements.insert(at, element);
        }
    } catch (const std::bad_alloc&) {
        return document.RaiseError(kPdfInvalidObject);
    }
    tree->parentTreeNextKey = structParentKey + 1;
    return kPdfOk;
}

unsigned AddTaggedFigureNode(PdfDocument& document, PdfPageBuilder& page, int structParentKey, int mcid) {
    return AddTaggedElement(document, page, structParentKey, "Figure", mcid);
}

unsigned BeginMarkedContentForFigure(PdfPageBuilder* page, int mcid) {
    if (page == nullptr)
        return kPdfInvalidPage;
    if (page->mode != PdfPageBuilder::Mode::PageDescription)
        return kPdfInvalidGraphicsMode;
    char buffer[64] = {};
    // The longest line, with an 11-character number, has 34 characters, so the buffer does not cut
    // it.
    std::snprintf(buffer, sizeof buffer, "/Figure <</MCID %d>> BDC\n", mcid);
    page->content += buffer;
    return kPdfOk;
}

// Takes no MCID: EMC closes the sequence opened last, so calls must pair with the ones that begin.
unsigned EndMarkedContent(PdfPageBuilder* page) {
    if (page == nullptr)
        return kPdfInvalidPage;
    if (page->mode != PdfPageBuilder::Mode::PageDescription)
        return kPdfInvalidGraphicsMode;
    page->content += "EMC\n";
    return kPdfOk;
}

void SetPdfInfoDates(PdfDocument& document) {
    document.SetDates(PdfDateFromTime(ExportClockNow()));
}
