// CHorizontalLayoutUI: places its children left to right; children without a fixed width share
// the width that is left, within their minimum and maximum widths.
#pragma once

#include "ui/Container.h"

namespace ui {

class CHorizontalLayoutUI : public CContainerUI {
public:
    std::string GetClass() const override { return "HorizontalLayoutUI"; }
    void* GetInterface(std::string_view name) override;
    void SetPos(Rect rc, bool needInvalidate = true) override;
};

} // namespace ui
