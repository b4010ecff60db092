// Text: a label for running text.
#include "ui/Text.h"

namespace ui {

CTextUI::CTextUI() {
    m_uTextStyle = DT_WORDBREAK;
}

void* CTextUI::GetInterface(std::string_view name) {
    if (name == "Text")
        return this;
    return CLabelUI::GetInterface(name);
}

} // namespace ui
