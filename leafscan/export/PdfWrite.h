// The PDF page writer: one page per picture, sized to the picture at its resolution or to a paper
// size, the picture drawn on it; for PDF/A-1a the page is tagged as a figure of the document's
// structure tree. With the document's dates and its sRGB output intent (PdfColorProfile.h) this is
// everything the PDF exports share.
#pragma once

#include "export/PdfDocument.h"
#include "export/PdfPageImage.h"

#include <functional>
#include <string>

// Page size and picture placement. Sizes are pixels at dpi; one user unit of the page's content is one
// pixel once the content is scaled by 72 / dpi.
struct PdfPageGeometry {
    int pagePixelWidth = 0;
    int pagePixelHeight = 0;
    int dpi = 0;     // after the scaling that lets a large picture fit its paper
    float scale = 0; // 72 / dpi
    float widthPt = 0;
    float heightPt = 0;
    float x = 0;
    float y = 0;
    unsigned drawWidth = 0;
    unsigned drawHeight = 0;
};

// Pages smaller or larger than this are refused by PDF readers.
inline constexpr float kPdfMinPagePt = 3.0f;
inline constexpr float kPdfMaxPagePt = 14400.0f;

// The geometry of a picture of width x height pixels at dpi, on a paper of whole millimetres (both 0:
// the picture's own size). False when the sizes are not positive or the page leaves 3..14400 points.
bool ComputePdfPageGeometry(int width, int height, int paperWidthMm, int paperHeightMm, int dpi,
                            PdfPageGeometry& geometry);
// The same on a paper given in points, which the page keeps exactly (US papers are whole inches, not
// whole millimetres); both 0: the picture's own size.
bool ComputePdfPageGeometryOnPaper(int width, int height, double paperWidthPt, double paperHeightPt, int dpi,
                                   PdfPageGeometry& geometry);

// Called after the picture is drawn and before the page is written: other writers add their content,
// resources, objects and structure elements here. A non-zero status refuses the page.
using PdfPageDecorator = std::function<unsigned(PdfDocument&, PdfPageBuilder&, const PdfPageGeometry&)>;

class CPdfWrite {
public:
    virtual ~CPdfWrite() = default;

    // Adds one page for the picture file and draws it. 0 when the page is in the document; otherwise
    // nothing of it is, the error is logged and reason (when given) says why. quality 1..89 encodes
    // the picture again at that quality; 90 and above keep a JPEG's own bytes.
    unsigned WritePage2FileAutoResize(PdfDocument& document, const std::string& picturePath,
                                      int structParentKey, int paperWidthMm, int paperHeightMm, int dpi,
                                      bool tagged, int quality, std::string* reason = nullptr,
                                      const PdfPageDecorator& decorate = {});
    // The same on a paper in points.
    unsigned WritePageOnPaper(PdfDocument& document, const std::string& picturePath, int structParentKey,
                              double paperWidthPt, double paperHeightPt, int dpi, bool tagged, int quality,
                              std::string* reason = nullptr, const PdfPageDecorator& decorate = {});

    // Draws the picture on the page at (x, y) with the given size in user units (both 0: its own
    // pixel size), writing the picture's object; tagged pages get it as marked content mcid.
    unsigned draw_image(PdfDocument& document, PdfPageBuilder& page, const PdfPageImage& image, float x,
                        float y, unsigned width, unsigned height, bool tagged, int mcid);

private:
    unsigned WritePage(PdfDocument& document, const std::string& picturePath, int structParentKey, int dpi,
                       const std::function<bool(int, int, PdfPageGeometry&)>& computeGeometry, bool tagged,
                       int quality, std::string* reason, const PdfPageDecorator& decorate);
};

// Finds the structure tree of the document or makes it, and marks the document as tagged.
unsigned CreateTaggedStructTree(PdfDocument& document, PdfStructTree*& tree);
// Records the page as a Figure element with marked content mcid under the page's structure-parent key.
unsigned AddTaggedFigureNode(PdfDocument& document, PdfPageBuilder& page, int structParentKey, int mcid);
// The same for any element type; keys come in ascending order, and one key may get several elements,
// kept in MCID order whatever order they come in.
unsigned AddTaggedElement(PdfDocument& document, PdfPageBuilder& page, int structParentKey, const char* type,
                          int mcid);
unsigned BeginMarkedContentForFigure(PdfPageBuilder* page, int mcid);
unsigned EndMarkedContent(PdfPageBuilder* page);

// The creation and modification date of the document: now, in local time with its zone.
void SetPdfInfoDates(PdfDocument& document);
