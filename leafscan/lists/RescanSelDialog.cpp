// The rescan choice.
#include "lists/RescanSelDialog.h"

#include "ui/Option.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<const char*, int>, 3> kOptions{{
    {"LeftPage", RescanSelDialog::kLeftPage},
    {"RightPage", RescanSelDialog::kRightPage},
    {"SinglePage", RescanSelDialog::kSinglePage},
}};

void EnableButtons(ui::CPaintManagerUI& pm) {
    for (const char* name : {"closebtn", "OkButton"})
        if (ui::CControlUI* c = pm.FindControl(name))
            c->SetEnabled(true);
}

} // namespace

void RescanSelDialog::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        EnableButtons(m_pm);
    } else if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED && msg.pSender != nullptr) {
        EnableButtons(m_pm);
        // The options of a group that lose their selection say so too; only the chosen one counts.
        auto* option = dynamic_cast<ui::COptionUI*>(msg.pSender);
        if (option != nullptr && !option->IsSelected())
            return;
        for (const auto& [name, choice] : kOptions)
            if (msg.pSender->GetName() == name)
                m_nSelection = choice;
    } else if (msg.sType == ui::DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        // Both close with 1: the opener tells them apart only by the choice.
        if (msg.pSender->GetName() == "OkButton" || msg.pSender->GetName() == "closebtn")
            Close(ui::IDOK);
    }
}
