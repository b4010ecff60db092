// Horizontal layout: children left to right.
#include "ui/HorizontalLayout.h"

#include "LayoutLine.h"

namespace ui {

void* CHorizontalLayoutUI::GetInterface(std::string_view name) {
    if (name == "HorizontalLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(Rect rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    Rect area = ChildArea();
    std::vector<detail::LineItem> line;
    std::vector<CControlUI*> placed;
    int room = area.GetWidth();
    for (auto& item : m_items) {
        if (!item->IsVisible())
            continue;
        if (item->IsFloat()) {
            SetFloatPos(item.get());
            continue;
        }
        Size est = item->EstimateSize({room, area.GetHeight()});
        line.push_back({est.cx, item->GetLayoutMinWidth(), item->GetMaxWidth(), 0});
        room -= item->GetPadding().left + item->GetPadding().right;
        placed.push_back(item.get());
    }
    if (!placed.empty())
        room -= m_iChildPadding * static_cast<int>(placed.size() - 1);
    detail::DistributeLine(line, room);
    int x = area.left;
    for (size_t i = 0; i < placed.size(); ++i) {
        CControlUI* c = placed[i];
        const Rect& pad = c->GetPadding();
        x += pad.left;
        Size est = c->EstimateSize({line[i].result, area.GetHeight()});
        auto y = detail::PlaceCross(area.top + pad.top, area.GetHeight() - pad.top - pad.bottom, est.cy,
                                    c->GetMinHeight(), c->GetMaxHeight(), m_childVAlign);
        c->SetPos({x, y.start, x + line[i].result, y.start + y.size}, false);
        x += line[i].result + pad.right + m_iChildPadding;
    }
}

} // namespace ui
