// The keyboard hook taken away around a picker.
#include "core/KeyboardHookPause.h"

#include "common/CustomMessages.h"
#include "ui/WindowWnd.h"

// Sends the owner window the unhook message on construction and posts the hook message on
// destruction; a null owner gets neither.
KeyboardHookPause::KeyboardHookPause(ui::HWND hookOwner) : m_hOwner(hookOwner) {
    if (m_hOwner != nullptr)
        ui::SendMessage(m_hOwner, WM_MAIN_UNHOOK_KEYBOARD, 0, 0);
}

KeyboardHookPause::~KeyboardHookPause() {
    if (m_hOwner != nullptr)
        ui::PostMessage(m_hOwner, WM_MAIN_HOOK_KEYBOARD, 0, 0);
}
