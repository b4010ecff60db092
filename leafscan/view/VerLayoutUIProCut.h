// The container of a crop view: it paints the crop frame's edges as long black-and-white dashed cut
// lines across the whole view (skin class "VerLayoutUIProCut").
#pragma once

#include "ui/VerticalLayout.h"

#include <vector>

namespace DuiLib {

class CVerLayoutUIProCut : public ui::CVerticalLayoutUI {
public:
    std::string GetClass() const override { return "VerLayoutUIProCut"; }
    void* GetInterface(std::string_view name) override;
    void DoEvent(ui::TEventUI& event) override;
    void DoPaint(QPainter& painter, const ui::Rect& paint) override;

    // Each line a zero-width or zero-height rectangle; the same lines again change nothing.
    void SetCutLines(const std::vector<ui::Rect>& lines, int width = 2);
    void ClearCutLines();
    const std::vector<ui::Rect>& GetCutLines() const { return m_lines; }
    void SetState(int state) {
        m_nState = state;
        Invalidate();
    }
    int GetState() const { return m_nState; }

private:
    std::vector<ui::Rect> m_lines;
    int m_nWidth = 1;
    int m_nState = 0;
};

} // namespace DuiLib
