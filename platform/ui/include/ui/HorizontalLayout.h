// CHorizontalLayoutUI: places its children left to right; children without a fixed width share
// the width that is left, within their minimum and maximum widths. A row asks its own parent for at
// least the width its children need, above its skin width if need be.
#pragma once

#include "ui/Container.h"

namespace ui {

class CHorizontalLayoutUI : public CContainerUI {
public:
    std::string GetClass() const override { return "HorizontalLayoutUI"; }
    void* GetInterface(std::string_view name) override;
    void SetPos(Rect rc, bool needInvalidate = true) override;
    Size EstimateSize(Size available) override;
    int GetLayoutMinWidth() const override;
    int GetLayoutMinHeight() const override;

protected:
    // The width the visible children need, with the insets and paddings.
    int ContentWidth(int height) const;
};

} // namespace ui
