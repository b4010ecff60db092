// CTextUI: a label for running text: word wrap by default, top-left aligned.
#pragma once

#include "ui/Label.h"

namespace ui {

class CTextUI : public CLabelUI {
public:
    CTextUI();
    std::string GetClass() const override { return "TextUI"; }
    void* GetInterface(std::string_view name) override;
};

} // namespace ui
