// Wrap layout: children in lines.
#include "ui/WrapLayout.h"

#include <algorithm>
#include <vector>

namespace ui {

namespace {

// The size a child is placed at: the one it asks for (its skin size, grown to its text), else what its
// content needs.
Size PlacedSize(CControlUI* child) {
    // Asked with no space on offer, so the answer is the child's own wish. A wish of 0 or less
    // counts as none and falls back to the layout minimum. Both clamps raise the upper bound to at
    // least the minimum, because std::clamp is undefined when its bounds cross.
    const Size est = child->EstimateSize({0, 0});
    const int w = std::clamp(est.cx > 0 ? est.cx : child->GetLayoutMinWidth(), child->GetMinWidth(),
                             std::max(child->GetMinWidth(), child->GetMaxWidth()));
    // Unlike the width, a wished height still grows to the content: a wish of 20 with a layout
    // minimum of 28 gives 28.
    const int h =
        std::clamp(est.cy > 0 ? std::max(est.cy, child->GetLayoutMinHeight()) : child->GetLayoutMinHeight(),
                   child->GetMinHeight(), std::max(child->GetMinHeight(), child->GetMaxHeight()));
    return {w, h};
}

} // namespace

void* CWrapLayoutUI::GetInterface(std::string_view name) {
    if (name == "WrapLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

// Without an area this only measures and returns the total height; with one it also places the
// children. Sharing one routine keeps estimate and placement breaking lines alike.
int CWrapLayoutUI::Flow(int width, const Rect* area) const {
    const int inner = std::max(0, width - m_rcInset.left - m_rcInset.right);
    struct Placed {
        CControlUI* control;
        int x, w, h;
    };
    std::vector<Placed> line;
    int y = m_rcInset.top;
    int lines = 0;
    auto endLine = [&] {
        if (line.empty())
            return;
        // The line's full height must be known before any child can be aligned in it.
        int height = 0;
        for (const Placed& p : line)
            height = std::max(height, p.h + p.control->GetPadding().top + p.control->GetPadding().bottom);
        if (area)
            for (const Placed& p : line) {
                const Rect& pad = p.control->GetPadding();
                const int room = height - pad.top - pad.bottom;
                const int top = area->top + y + pad.top +
                                (m_childVAlign == 1   ? (room - p.h) / 2
                                 : m_childVAlign == 2 ? room - p.h
                                                      : 0);
                const int left = area->left + m_rcInset.left + p.x + pad.left;
                p.control->SetPos({left, top, left + p.w, top + p.h}, false);
            }
        y += height + m_iChildPadding;
        ++lines;
        line.clear();
    };
    int x = 0;
    for (const auto& item : m_items) {
        if (!item->IsVisible() || item->IsFloat())
            continue;
        const Rect& pad = item->GetPadding();
        const Size size = PlacedSize(item.get());
        const int w = size.cx, h = size.cy;
        const int taken = w + pad.left + pad.right;
        // The first child of a line is taken even if too wide, so no line stays empty. With inner
        // 100 and gap 10, widths 40, 40, 30 break before the third: x is 100 by then.
        if (!line.empty() && x + taken > inner) {
            endLine();
            x = 0;
        }
        line.push_back({item.get(), x, w, h});
        x += taken + m_iChildPadding;
    }
    endLine();
    // Each line added a gap after itself; the last one has nothing to separate.
    if (lines > 0)
        y -= m_iChildPadding;
    return y + m_rcInset.bottom;
}

void CWrapLayoutUI::SetPos(Rect rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    for (auto& item : m_items)
        if (item->IsVisible() && item->IsFloat())
            SetFloatPos(item.get());
    const Rect& box = GetPos();
    Flow(box.GetWidth(), &box);
}

Size CWrapLayoutUI::EstimateSize(Size available) {
    Size size = CContainerUI::EstimateSize(available);
    if (size.cy <= 0) {
        // Wrapped height depends on width, so one is chosen first: the fixed one, the offered one,
        // then the widest child's.
        const int width = size.cx > 0 ? size.cx : available.cx;
        size.cy = Flow(width > 0 ? width : GetLayoutMinWidth(), nullptr);
    }
    return size;
}

int CWrapLayoutUI::GetLayoutMinWidth() const {
    // Its widest child on a line of its own.
    int widest = 0;
    for (const auto& item : m_items)
        if (item->IsVisible() && !item->IsFloat())
            widest = std::max(widest,
                              PlacedSize(item.get()).cx + item->GetPadding().left + item->GetPadding().right);
    return std::max(CContainerUI::GetLayoutMinWidth(), widest + m_rcInset.left + m_rcInset.right);
}

int CWrapLayoutUI::GetLayoutMinHeight() const {
    // Without a fixed width the last laid-out one is used, so the result can change after SetPos.
    const int width = m_cxyFixed.cx > 0 ? m_cxyFixed.cx : m_rcItem.GetWidth();
    return std::max(CContainerUI::GetLayoutMinHeight(),
                    Flow(width > 0 ? width : GetLayoutMinWidth(), nullptr));
}

} // namespace ui
