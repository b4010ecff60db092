// The arithmetic of the print dialog: the paper table (named sizes with their device paper codes and the
// page sizes the print system knows them by), the custom size rules and where a picture lands on the
// printable area in each scale mode. No state, no device.
#pragma once

#include <QPageSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace printing {

constexpr int kUserDefinedPaper = 256;

struct Paper {
    int code = 9;      // the device paper number; 256 user-defined
    int widthMm = 210; // as placed (landscape already swapped)
    int heightMm = 297;
    QPageSize::PageSizeId id = QPageSize::A4; // QPageSize::Custom for a custom size
};

// The row of the paper table for a name: the first twelve by the name's first two characters (A0..A5,
// B0..B5), Letter and Legal by the whole text. Orientation 1 swaps the sides. None when no row matches.
std::optional<Paper> LookupPaper(const QString& name, int orientation);
// A custom size from the two edits: portrait puts the smaller side first, landscape the larger. None
// when either side is not above 0. Always a custom page size (never a named paper's code).
std::optional<Paper> CustomPaper(int w, int h, int orientation);
// The page size sent to the printer: the named one, or a custom size in millimetres (portrait sides).
QPageSize PageSizeOf(const Paper& paper);

// Where a size starts within an area by an alignment: 0 at the start, 1 centred, 2 at the end.
int AlignedOffset(int area, int size, int align);

enum class ScaleMode { ActualSize = 0, Fit = 1, Stretch = 2 };

struct Placement {
    int x = 0, y = 0, width = 0, height = 0; // where the picture is drawn on the printable area
    // For actual size: the picture's top-left region (in picture pixels) that is drawn; the whole
    // picture in the other modes.
    int sourceWidth = 0, sourceHeight = 0;
};

// W x H printable device pixels, dx, dy device pixels per inch, a w x h picture at r dpi.
Placement PlacePicture(int W, int H, float dx, float dy, int r, int w, int h, ScaleMode mode, int alignHor,
                       int alignVer);

} // namespace printing
