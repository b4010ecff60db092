// CWrapLayoutUI: places its children left to right and starts a new line where the next one does
// not fit, so a row of choices whose texts are longer in one language takes more lines instead of
// cutting them. Children keep the widths they ask for (their skin width, grown to their text);
// lines are childpadding apart, their children aligned by childvalign. Its height is that of its
// lines: a parent layout gives it that much.
#pragma once

#include "ui/Container.h"

namespace ui {

class CWrapLayoutUI : public CContainerUI {
public:
    std::string GetClass() const override { return "WrapLayoutUI"; }
    void* GetInterface(std::string_view name) override;
    void SetPos(Rect rc, bool needInvalidate = true) override;
    Size EstimateSize(Size available) override;
    int GetLayoutMinWidth() const override;
    int GetLayoutMinHeight() const override;

private:
    // Lays the children out in lines inside a width; answers the height the lines take with the
    // insets. Places them when `area` is given.
    int Flow(int width, const Rect* area) const;
};

} // namespace ui
