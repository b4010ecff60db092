/*
 * Turns a paper name or a typed size into a Paper, a Paper into Qt's page size, and a picture's
 * size into its spot on the printable area. The functions share only a constant table and keep
 * nothing between calls. Unusable input gives nullopt or a zero-sized placement, so results need
 * checking before use.
 */
#include "view/PrintLayout.h"

#include <algorithm>

namespace printing {

namespace {

struct Row {
    const char* prefix;
    bool whole; // matched by the whole text
    int code;
    int w, h;
    QPageSize::PageSizeId id;
};

// Sides are portrait millimetres. Code 256 also stands for named sizes here, so the code alone
// does not tell a custom paper; the id does.
const Row kRows[] = {
    {"A0", false, 256, 841, 1189, QPageSize::A0},
    {"A1", false, 256, 594, 841, QPageSize::A1},
    {"A2", false, 66, 420, 594, QPageSize::A2},
    {"A3", false, 8, 297, 420, QPageSize::A3},
    {"A4", false, 9, 210, 297, QPageSize::A4},
    {"A5", false, 11, 148, 210, QPageSize::A5},
    {"B0", false, 256, 1000, 1414, QPageSize::B0},
    {"B1", false, 256, 707, 1000, QPageSize::B1},
    {"B2", false, 256, 500, 707, QPageSize::B2},
    {"B3", false, 256, 353, 500, QPageSize::B3},
    {"B4", false, 12, 250, 353, QPageSize::B4},
    {"B5", false, 13, 176, 250, QPageSize::B5},
    {"Letter(216\u00D7279)", true, 1, 216, 279, QPageSize::Letter},
    {"Legal(216\u00D7356)", true, 5, 216, 356, QPageSize::Legal},
};

} // namespace

// Area 100 and size 40 give 30 when centred and 60 at the end. A size above the area gives a
// negative offset for 1 and 2.
int AlignedOffset(int area, int size, int align) {
    switch (align) {
    case 1:
        return (area - size) / 2;
    case 2:
        return area - size;
    default:
        return 0;
    }
}

std::optional<Paper> LookupPaper(const QString& name, int orientation) {
    for (const Row& row : kRows) {
        const QString key = QString::fromUtf8(row.prefix);
        // Text after a leading "A4" is ignored, while Letter and Legal must match to the last
        // character, sizes included.
        const bool match = row.whole ? name == key : name.left(2) == key;
        if (!match)
            continue;
        Paper paper;
        paper.code = row.code;
        paper.id = row.id;
        paper.widthMm = orientation == 1 ? row.h : row.w;
        paper.heightMm = orientation == 1 ? row.w : row.h;
        return paper;
    }
    return std::nullopt;
}

std::optional<Paper> CustomPaper(int w, int h, int orientation) {
    if (w <= 0 || h <= 0)
        return std::nullopt;
    Paper paper;
    paper.code = kUserDefinedPaper;
    paper.id = QPageSize::Custom;
    // The typed order does not matter: 300 and 200 become 200 x 300 in portrait and 300 x 200 in
    // landscape.
    const int small = std::min(w, h), large = std::max(w, h);
    paper.widthMm = orientation == 1 ? large : small;
    paper.heightMm = orientation == 1 ? small : large;
    return paper;
}

QPageSize PageSizeOf(const Paper& paper) {
    if (paper.id != QPageSize::Custom)
        return QPageSize(paper.id);
    // Qt describes a page size by its upright sides and keeps orientation apart, so a landscape
    // swap is undone here. ExactMatch stops Qt from substituting a standard size that is merely
    // close.
    const int small = std::min(paper.widthMm, paper.heightMm),
              large = std::max(paper.widthMm, paper.heightMm);
    return QPageSize(QSizeF(small, large), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
}

Placement PlacePicture(int W, int H, float dx, float dy, int r, int w, int h, ScaleMode mode, int alignHor,
                       int alignVer) {
    Placement p;
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0)
        return p;
    p.sourceWidth = w;
    p.sourceHeight = h;
    switch (mode) {
    case ScaleMode::ActualSize: {
        const float res = static_cast<float>(r > 0 ? r : 300);
        // Size on paper in device pixels: 3000 picture pixels at 300 dpi on a 600 dpi device take
        // 6000. If W is only 4800, the width is cut to 4800 and the source to 4800 * 300 / 600 =
        // 2400 pixels, so the scale stays true.
        const float tw = (dx / res) * static_cast<float>(w), th = (dy / res) * static_cast<float>(h);
        if (static_cast<float>(W) >= tw && static_cast<float>(H) >= th) {
            p.width = static_cast<int>(tw);
            p.height = static_cast<int>(th);
        } else {
            p.width = static_cast<int>(std::min(static_cast<float>(W), tw));
            p.height = static_cast<int>(std::min(static_cast<float>(H), th));
            p.sourceWidth = std::min(w, static_cast<int>(static_cast<float>(p.width * r) / dx));
            p.sourceHeight = std::min(h, static_cast<int>(static_cast<float>(p.height * r) / dy));
        }
        p.x = W > p.width ? AlignedOffset(W, p.width, alignHor) : 0;
        p.y = H > p.height ? AlignedOffset(H, p.height, alignVer) : 0;
        return p;
    }
    case ScaleMode::Fit: {
        const float sw = static_cast<float>(W) / static_cast<float>(w);
        const float sh = static_cast<float>(H) / static_cast<float>(h);
        // The smaller ratio keeps both sides inside: 800 x 800 on 400 x 600 gives 0.5 against
        // 0.75, so 400 x 400, and centring puts y at 100.
        const float s = sh > sw ? sw : sh;
        p.width = static_cast<int>(static_cast<float>(w) * s);
        p.height = static_cast<int>(static_cast<float>(h) * s);
        p.x = AlignedOffset(W, p.width, alignHor);
        p.y = AlignedOffset(H, p.height, alignVer);
        return p;
    }
    case ScaleMode::Stretch:
        p.width = W;
        p.height = H;
        return p;
    }
    return p;
}

} // namespace printing
