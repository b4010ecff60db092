// Putting a dragged rectangle's edges in order.
#include "ui/RectOps.h"

#include <gtest/gtest.h>

using ui::Rect;

namespace {

struct NormaliseCase {
    const char* what;
    Rect given;
    Rect expect;
};

// Edges are listed as left, top, right, bottom. In {30, 20, 10, 40} left lies beyond right, so
// those two swap and top and bottom stay.
const NormaliseCase kNormaliseCases[] = {
    {"already in order", {10, 20, 30, 40}, {10, 20, 30, 40}},
    {"dragged to the left", {30, 20, 10, 40}, {10, 20, 30, 40}},
    {"dragged upwards", {10, 40, 30, 20}, {10, 20, 30, 40}},
    {"dragged to the top left", {30, 40, 10, 20}, {10, 20, 30, 40}},
    {"negative coordinates", {-5, 8, -25, -2}, {-25, -2, -5, 8}},
    {"zero width stays zero width", {7, 9, 7, 3}, {7, 3, 7, 9}},
    {"a point", {4, 4, 4, 4}, {4, 4, 4, 4}},
};

} // namespace

TEST(Rect, NormalisedPutsEdgesInOrder) {
    for (const NormaliseCase& c : kNormaliseCases) {
        const Rect r = ui::Normalised(c.given);
        EXPECT_EQ(r, c.expect) << c.what;
        // The size is kept; only the direction is dropped.
        EXPECT_EQ(r.GetWidth(), c.given.GetWidth() < 0 ? -c.given.GetWidth() : c.given.GetWidth()) << c.what;
        // Normalising an ordered rectangle again must change nothing.
        EXPECT_EQ(ui::Normalised(r), r) << c.what;
    }
}

TEST(Rect, AReversedRectangleIsEmptyUntilNormalised) {
    // Width is 10 - 50 = -40 and height 20 - 60 = -40, which counts as empty. Normalised it spans
    // 10 to 50 and 20 to 60, so {30, 40} lies in its middle.
    const Rect dragged{50, 60, 10, 20};
    EXPECT_TRUE(dragged.IsEmpty());
    EXPECT_FALSE(ui::Normalised(dragged).IsEmpty());
    EXPECT_TRUE(ui::Normalised(dragged).Contains({30, 40}));
}
