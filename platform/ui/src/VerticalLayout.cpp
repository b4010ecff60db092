// Vertical layout: children top to bottom.
#include "ui/VerticalLayout.h"

#include "LayoutLine.h"
#include "ui/ScrollBar.h"

namespace ui {

void* CVerticalLayoutUI::GetInterface(std::string_view name) {
    if (name == "VerticalLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(Rect rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    Rect area = ChildArea();
    std::vector<detail::LineItem> line;
    std::vector<CControlUI*> placed;
    int room = area.GetHeight();
    for (auto& item : m_items) {
        if (!item->IsVisible())
            continue;
        if (item->IsFloat()) {
            SetFloatPos(item.get());
            continue;
        }
        Size est = item->EstimateSize({area.GetWidth(), room});
        line.push_back({est.cy, item->GetMinHeight(), item->GetMaxHeight(), 0});
        room -= item->GetPadding().top + item->GetPadding().bottom;
        placed.push_back(item.get());
    }
    if (!placed.empty())
        room -= m_iChildPadding * static_cast<int>(placed.size() - 1);
    detail::DistributeLine(line, room);
    int y = area.top;
    if (m_pVerticalScrollBar) {
        // A scrolling layout: the children keep their heights and the view shows a part of them.
        int content = 0;
        for (size_t i = 0; i < placed.size(); ++i)
            content += line[i].result + placed[i]->GetPadding().top + placed[i]->GetPadding().bottom;
        if (!placed.empty())
            content += m_iChildPadding * static_cast<int>(placed.size() - 1);
        if (content > area.GetHeight() && m_pVerticalScrollBar->IsVisible())
            area.right -= m_pVerticalScrollBar->GetFixedThickness();
        UpdateScrollBar(area, content);
        y -= m_scrollY;
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        CControlUI* c = placed[i];
        const Rect& pad = c->GetPadding();
        y += pad.top;
        Size est = c->EstimateSize({area.GetWidth(), line[i].result});
        auto x = detail::PlaceCross(area.left + pad.left, area.GetWidth() - pad.left - pad.right, est.cx,
                                    c->GetLayoutMinWidth(), c->GetMaxWidth(), m_childAlign);
        Rect rc{x.start, y, x.start + x.size, y + line[i].result};
        if (m_pVerticalScrollBar && !rc.Intersects(area))
            // Out of view in a scrolling layout: only the row's own rectangle moves (hit tests and
            // painting stop there); its contents are placed when it scrolls into view. This keeps
            // lists of thousands of rows cheap to scroll.
            c->CControlUI::SetPos(rc, false);
        else
            c->SetPos(rc, false);
        y += line[i].result + pad.bottom + m_iChildPadding;
    }
}

} // namespace ui
