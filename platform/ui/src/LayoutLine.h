// Sharing one axis of a layout between its children: fixed sizes first, the rest split evenly
// among the stretching children within their minimum and maximum sizes.
#pragma once

#include <vector>

namespace ui {
class CControlUI;
}

namespace ui::detail {

// What a child asks of its parent along one axis for its texts: a text control, or a layout holding
// text, its size (fixed and grown to its content) else what its content needs; any other control its
// minimum; within its minimum and maximum.
int WidthAsked(CControlUI* child, int availableHeight);
int HeightAsked(CControlUI* child, int availableWidth);

struct LineItem {
    int fixed = 0; // 0: stretch
    int minSize = 0;
    int maxSize = 9999;
    int result = 0;
};

void DistributeLine(std::vector<LineItem>& items, int available);

// Cross axis: a fixed size or the whole room, within the limits; 0 start, 1 centre, 2 end.
struct CrossPlacement {
    int start;
    int size;
};
CrossPlacement PlaceCross(int roomStart, int room, int fixed, int minSize, int maxSize, int align);

} // namespace ui::detail
