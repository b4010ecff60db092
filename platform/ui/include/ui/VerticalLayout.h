// CVerticalLayoutUI: places its children top to bottom; children without a fixed height share
// the height that is left, within their minimum and maximum heights. A column that does not scroll
// asks its own parent for at least the height its children need, above its skin height if need be.
#pragma once

#include "ui/Container.h"

namespace ui {

class CVerticalLayoutUI : public CContainerUI {
public:
    std::string GetClass() const override { return "VerticalLayoutUI"; }
    void* GetInterface(std::string_view name) override;
    void SetPos(Rect rc, bool needInvalidate = true) override;
    Size EstimateSize(Size available) override;
    int GetLayoutMinHeight() const override;
    int GetLayoutMinWidth() const override;

protected:
    // The height the visible children need at that width, with the insets and paddings.
    int ContentHeight(int width) const;
};

} // namespace ui
