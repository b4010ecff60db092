// Axis distribution for the horizontal and vertical layouts.
#include "LayoutLine.h"

#include "ui/Control.h"

#include <algorithm>

namespace ui::detail {

int WidthAsked(CControlUI* child, int availableHeight) {
    const int est = child->EstimateSize({0, availableHeight}).cx;
    const int w = est > 0 ? est : child->GetLayoutMinWidth();
    return std::clamp(w, child->GetMinWidth(), std::max(child->GetMinWidth(), child->GetMaxWidth()));
}

int HeightAsked(CControlUI* child, int availableWidth) {
    const int est = child->EstimateSize({availableWidth, 0}).cy;
    const int h = est > 0 ? est : child->GetLayoutMinHeight();
    return std::clamp(h, child->GetMinHeight(), std::max(child->GetMinHeight(), child->GetMaxHeight()));
}

static int Clamp(int v, int lo, int hi) {
    return std::max(lo, std::min(v, std::max(lo, hi)));
}

void DistributeLine(std::vector<LineItem>& items, int available) {
    int remaining = available;
    std::vector<LineItem*> stretch;
    for (auto& it : items) {
        if (it.fixed > 0) {
            it.result = Clamp(it.fixed, it.minSize, it.maxSize);
            remaining -= it.result;
        } else {
            stretch.push_back(&it);
        }
    }
    // A child pinned at a limit gives its share back to the others, so repeat until no share moves.
    while (!stretch.empty()) {
        int share = std::max(0, remaining) / static_cast<int>(stretch.size());
        bool pinned = false;
        for (auto i = stretch.begin(); i != stretch.end();) {
            LineItem* it = *i;
            int limited = Clamp(share, it->minSize, it->maxSize);
            if (limited != share) {
                it->result = limited;
                remaining -= limited;
                i = stretch.erase(i);
                pinned = true;
            } else {
                ++i;
            }
        }
        if (pinned)
            continue;
        int extra = std::max(0, remaining) - share * static_cast<int>(stretch.size());
        for (LineItem* it : stretch) {
            it->result = share + (extra > 0 ? 1 : 0);
            if (extra > 0)
                --extra;
        }
        break;
    }
}

CrossPlacement PlaceCross(int roomStart, int room, int fixed, int minSize, int maxSize, int align) {
    int size = fixed > 0 ? fixed : room;
    size = Clamp(size, minSize, maxSize);
    int start = roomStart;
    if (align == 1)
        start += (room - size) / 2;
    else if (align == 2)
        start += room - size;
    return {start, size};
}

} // namespace ui::detail
