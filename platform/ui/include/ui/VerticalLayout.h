// CVerticalLayoutUI: places its children top to bottom; children without a fixed height share
// the height that is left, within their minimum and maximum heights.
#pragma once

#include "ui/Container.h"

namespace ui {

class CVerticalLayoutUI : public CContainerUI {
public:
    std::string GetClass() const override { return "VerticalLayoutUI"; }
    void* GetInterface(std::string_view name) override;
    void SetPos(Rect rc, bool needInvalidate = true) override;
};

} // namespace ui
