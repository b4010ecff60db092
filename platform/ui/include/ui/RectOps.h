// Operations on window rectangles beyond ui::Rect's own members.
#pragma once

#include "ui/UiDefs.h"

#include <utility>

namespace ui {

// The same rectangle with its edges in order: a rectangle dragged up or to the left has its left
// edge right of its right edge (or its top below its bottom) until it is put this way round.
inline Rect Normalised(Rect r) {
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    return r;
}

} // namespace ui
