// The shortcut sub-page: one letter or digit per command of the main window, edited one character at a
// time, reset, cleared or saved; a key is never given to two commands of one group.
#include "settings/SettingDialog.h"

#include "core/DailyLog.h"
#include "dialogs/MsgDialog.h"
#include "settings/SettingsOwner.h"
#include "settings/ShortcutKeys.h"
#include "ui/Edit.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr ui::ARGB kStripeColour = 0xFFF9F9F9;

// A reserved command has its name hidden on the page, is left out of the comparison when a key is
// typed, and keeps its stored key when the page is saved.
bool IsReserved(int id) {
    return std::find(g_vShortcutDisabled.begin(), g_vShortcutDisabled.end(), id) != g_vShortcutDisabled.end();
}

std::string Upper(std::string key) {
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

} // namespace

void CSettingDialogUnfinished::LoadShortcutPage() {
    int shown = 0;
    for (const ShortcutEntry& entry : g_vShortcutKeys) {
        if (IsReserved(entry.id)) {
            Show(entry.settingName, false);
            continue;
        }
        SetText(entry.settingEdit, entry.key);
        Show(entry.settingClose, false);
        // The stripe follows the count of shown rows and not the table index, so hidden commands
        // do not break the pattern. If the second command is reserved, the third becomes row 2 and
        // gets the stripe.
        if (++shown % 2 == 0)
            for (const std::string& name : {entry.settingName, entry.settingEdit})
                if (ui::CControlUI* c = m_pm.FindControl(name))
                    c->SetBkColor(kStripeColour);
    }
}

// Goes through the whole table on each click, so showing one clear button also hides those of the
// other rows. A click on a control outside the table hides them all.
void CSettingDialogUnfinished::OnShortcutClickAnywhere(ui::CControlUI* sender) {
    if (!IsVisible("Set_System_ShortcutKeySet") || sender == nullptr)
        return;
    const std::string name = sender->GetName();
    for (const ShortcutEntry& entry : g_vShortcutKeys) {
        if (name == entry.settingButton) {
            Show(entry.settingClose, true);
            if (ui::CControlUI* edit = m_pm.FindControl(entry.settingEdit))
                edit->SetFocus();
        } else if (name == entry.settingClose) {
            // Clearing keeps the focus in the edit so that a new key can be typed straight away.
            // The stored key is not changed until the page is saved.
            if (ui::CControlUI* edit = m_pm.FindControl(entry.settingEdit)) {
                edit->SetText("");
                edit->SetFocus();
            }
        } else {
            Show(entry.settingClose, false);
        }
    }
}

// Checks one edit while it is being used: TEXTCHANGED cuts the input down, KILLFOCUS tests it
// against the other commands, and SETFOCUS keeps the text to go back to. SaveShortcuts repeats the
// checks for the whole page.
bool CSettingDialogUnfinished::OnShortcutNotify(ui::TNotifyUI& msg) {
    if (!IsVisible("Set_System_ShortcutKeySet"))
        return false;
    const std::string name = msg.pSender->GetName();
    const auto it =
        std::find_if(g_vShortcutKeys.begin(), g_vShortcutKeys.end(), [&name](const ShortcutEntry& e) {
            return name == e.settingEdit || name == e.settingButton || name == e.settingClose;
        });
    if (it == g_vShortcutKeys.end())
        return false;
    const ShortcutEntry& entry = *it;
    const bool isEdit = name == entry.settingEdit;
    if (msg.sType == ui::DUI_MSGTYPE_SETFOCUS) {
        // The entries are compared by address, which leaves the clear button visible in the row
        // that has the focus and hides the others.
        for (const ShortcutEntry& e : g_vShortcutKeys)
            Show(e.settingClose, &e == &entry);
        if (isEdit)
            m_strShortcutFocusText = msg.pSender->GetText();
        return true;
    }
    if (!isEdit)
        return false;
    if (msg.sType == ui::DUI_MSGTYPE_TEXTCHANGED) {
        std::string text = msg.pSender->GetText();
        // Cut to the first char. Setting the text may raise this notification again, but it then
        // finds a size of 1 and does not cut a second time.
        if (text.size() > 1) {
            text.resize(1);
            msg.pSender->SetText(text);
        }
        if (text.size() == 1 && !IsShortcutKeyChar(text)) {
            msg.pSender->SetText("");
            msg.pSender->SetFocus();
        }
        return true;
    }
    if (msg.sType == ui::DUI_MSGTYPE_KILLFOCUS) {
        std::string text = msg.pSender->GetText();
        // An empty edit is allowed and means that the command has no key.
        if (text.empty())
            return true;
        text.resize(1);
        if (!IsShortcutKeyChar(text)) {
            Message("输入不合法！请输入任意字母或数字！");
            msg.pSender->SetText(m_strShortcutFocusText);
            return true;
        }
        const std::string key = Upper(text);
        const size_t self = static_cast<size_t>(it - g_vShortcutKeys.begin());
        for (size_t q = 0; q < g_vShortcutKeys.size(); ++q) {
            const ShortcutEntry& other = g_vShortcutKeys[q];
            // The command itself, reserved commands and those that ShortcutComparedWith rules out
            // are skipped. That function takes the id of this command but the table index of the
            // other.
            if (q == self || IsReserved(other.id) || !ShortcutComparedWith(entry.id, q))
                continue;
            // The comparison uses the text on the page and not the stored key, so changes that are
            // not saved yet count too. Both sides are upper case, so "a" clashes with "A".
            const std::string otherKey = Text(other.settingEdit);
            if (!otherKey.empty() && Upper(otherKey.substr(0, 1)) == key) {
                Message("当前快捷键已存在，请重新输入！");
                msg.pSender->SetText(m_strShortcutFocusText);
                return true;
            }
        }
        msg.pSender->SetText(key);
        return true;
    }
    return false;
}

// Collects and checks the keys first, then commits them, and changes the table and the page last.
// A false result leaves the stored keys as they were.
bool CSettingDialogUnfinished::SaveShortcuts() {
    // The whole page again: a pasted text or an edit that never lost the focus may still hold a bad key.
    std::vector<std::string> keys;
    for (const ShortcutEntry& entry : g_vShortcutKeys) {
        // A reserved command is not loaded into its edit by LoadShortcutPage, so its key comes
        // from the table. One key is added per entry, empty ones included, because the later loops
        // use the same index for both lists.
        std::string key = IsReserved(entry.id) ? entry.key : Text(entry.settingEdit);
        if (!key.empty() && !IsShortcutKeyChar(key.substr(0, 1))) {
            Message("输入不合法！请输入任意字母或数字！");
            if (ui::CControlUI* edit = m_pm.FindControl(entry.settingEdit))
                edit->SetFocus();
            return false;
        }
        keys.push_back(key.empty() ? key : Upper(key.substr(0, 1)));
    }
    // A result of 0 or more is the index of the entry to correct, and its edit gets the focus.
    const int conflict = FindShortcutConflict(g_vShortcutKeys, keys, g_vShortcutDisabled);
    if (conflict >= 0) {
        Message("当前快捷键已存在，请重新输入！");
        if (ui::CControlUI* edit =
                m_pm.FindControl(g_vShortcutKeys[static_cast<size_t>(conflict)].settingEdit))
            edit->SetFocus();
        return false;
    }
    CConctrlIni::Batch batch;
    batch.WriteString("Shortcut", "FirstUse", "false");
    for (size_t i = 0; i < g_vShortcutKeys.size(); ++i)
        batch.WriteString("Shortcut", std::to_string(g_vShortcutKeys[i].id), keys[i]);
    if (!g_ConfigIni.Commit(batch)) {
        g_Log.WriteError("[%s--%d]Settings write failed: the shortcut keys",
                         "CSettingDialogUnfinished::SaveShortcuts", __LINE__);
        Message("设置保存失败，请检查配置文件是否可写！");
        return false;
    }
    for (size_t i = 0; i < g_vShortcutKeys.size(); ++i) {
        g_vShortcutKeys[i].key = keys[i];
        SetText(g_vShortcutKeys[i].settingEdit, keys[i]);
        Show(g_vShortcutKeys[i].settingClose, false);
    }
    return true;
}

// Handles save, reset and clear; a name other than the first two counts as clear. Clearing asks
// for confirmation first, reset does not.
void CSettingDialogUnfinished::OnShortcutButton(const std::string& name) {
    if (name == "shortcutSave") {
        if (!SaveShortcuts())
            return;
    } else {
        const bool reset = name == "shortcutReset";
        if (!reset && Ask("确定要清除所有快捷键吗？", GetHWND()) != kMsgResultOk)
            return;
        const auto& defaults = DefaultShortcutTable();
        CConctrlIni::Batch batch;
        std::vector<std::string> keys;
        for (size_t i = 0; i < g_vShortcutKeys.size(); ++i) {
            // Defaults are matched by position, so both tables must keep the same order. An entry
            // beyond the end of the defaults gets an empty key, as in a clear.
            keys.push_back(reset && i < defaults.size() ? defaults[i].key : "");
            batch.WriteString("Shortcut", std::to_string(g_vShortcutKeys[i].id), keys.back());
        }
        if (!g_ConfigIni.Commit(batch)) {
            g_Log.WriteError("[%s--%d]Settings write failed: the shortcut keys",
                             "CSettingDialogUnfinished::OnShortcutButton", __LINE__);
            Message("设置保存失败，请检查配置文件是否可写！");
            return;
        }
        for (size_t i = 0; i < g_vShortcutKeys.size(); ++i) {
            g_vShortcutKeys[i].key = keys[i];
            SetText(g_vShortcutKeys[i].settingEdit, keys[i]);
            Show(g_vShortcutKeys[i].settingClose, false);
        }
    }
    // Reached after a successful commit, since the failing paths return earlier, so the main
    // window takes over keys that are already in the file.
    if (m_pOwnerMain != nullptr)
        m_pOwnerMain->ApplyShortcutKeys();
}
