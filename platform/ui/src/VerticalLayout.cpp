// Vertical layout: children top to bottom.
#include "ui/VerticalLayout.h"

#include "LayoutLine.h"
#include "ui/ScrollBar.h"

#include <algorithm>

namespace ui {

void* CVerticalLayoutUI::GetInterface(std::string_view name) {
    if (name == "VerticalLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

int CVerticalLayoutUI::ContentHeight(int width) const {
    const int inner = std::max(0, width - m_rcInset.left - m_rcInset.right);
    int need = m_rcInset.top + m_rcInset.bottom;
    int placed = 0;
    for (const auto& item : m_items) {
        if (!item->IsVisible() || item->IsFloat())
            continue;
        const Rect& pad = item->GetPadding();
        need +=
            detail::HeightAsked(item.get(), std::max(0, inner - pad.left - pad.right)) + pad.top + pad.bottom;
        ++placed;
    }
    if (placed > 1)
        need += m_iChildPadding * (placed - 1);
    return need;
}

Size CVerticalLayoutUI::EstimateSize(Size available) {
    Size size = CContainerUI::EstimateSize(available);
    // A height the skin gives grows to what the children need; a scrolling column scrolls instead.
    if (size.cy > 0 && !m_pVerticalScrollBar)
        size.cy = std::max(size.cy, ContentHeight(size.cx > 0 ? size.cx : available.cx));
    return size;
}

int CVerticalLayoutUI::GetLayoutMinHeight() const {
    const int own = CContainerUI::GetLayoutMinHeight();
    if (m_pVerticalScrollBar)
        return own;
    const int width = m_cxyFixed.cx > 0 ? m_cxyFixed.cx : m_rcItem.GetWidth();
    return std::min(std::max(own, ContentHeight(width)), std::max(own, m_cxyMax.cy));
}

int CVerticalLayoutUI::GetLayoutMinWidth() const {
    const int own = CContainerUI::GetLayoutMinWidth();
    if (m_pVerticalScrollBar)
        return own;
    int widest = 0;
    for (const auto& item : m_items)
        if (item->IsVisible() && !item->IsFloat())
            widest = std::max(widest, detail::WidthAsked(item.get(), 0) + item->GetPadding().left +
                                          item->GetPadding().right);
    return std::min(std::max(own, widest + m_rcInset.left + m_rcInset.right), std::max(own, m_cxyMax.cx));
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
        // The rows of a scrolling list keep the heights the list gives them; what stretches in it (the
        // sections of a menu) gets at least its content's height.
        const int minHeight =
            m_pVerticalScrollBar && est.cy > 0 ? item->GetMinHeight() : item->GetLayoutMinHeight();
        line.push_back({est.cy, minHeight, item->GetMaxHeight(), 0});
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
        // Rows of a scrolling column (lists of thousands) span it; their content is their own.
        const int minWidth = m_pVerticalScrollBar ? c->GetMinWidth() : c->GetLayoutMinWidth();
        auto x = detail::PlaceCross(area.left + pad.left, area.GetWidth() - pad.left - pad.right, est.cx,
                                    minWidth, c->GetMaxWidth(), m_childAlign);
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
