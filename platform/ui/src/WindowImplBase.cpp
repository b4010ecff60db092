// Skinned window base: skin loading on create and the message dispatch of skinned windows.
#include "ui/WindowImplBase.h"

#include "ui/Control.h"

#include <QDebug>

namespace ui {

// Loads a skin when its window is created and offers each window message to a chain of handlers.
// HandleMessage calls the message's own handler, then HandleCustomMessage if that one declined,
// then the paint manager, and at last CWindowWnd. The handled flag starts out true for the
// messages in its switch, so a handler passes a message on by setting it to false, as most
// defaults here do. OnCreate builds the control tree, and InitWindow runs once that tree is
// attached.
WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
    // The paint manager dies before the base class: take the window down while both exist.
    DestroyQuietly();
}

void WindowImplBase::Notify(TNotifyUI&) {}

CControlUI* WindowImplBase::CreateControl(const std::string&) {
    return nullptr;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool&) {
    // The builder is given the manager, so the window and skin folder are set on it first.
    m_pm.Init(this);
    m_pm.SetSkinFolder(GetSkinFolder());
    CDialogBuilder builder;
    CControlUI* root = builder.Create(GetSkinFile(), this, &m_pm);
    if (!root) {
        m_sSkinError = builder.GetError();
        qWarning("skin window %s: %s", GetWindowClassName().c_str(), m_sSkinError.c_str());
        // CWindowWnd::Create takes -1 as a refusal, tears the window down and returns null.
        return -1;
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    // Runs last, so an override finds the controls attached and this object registered for
    // notifications.
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    // Left unhandled, so CWindowWnd destroys the window. An override that leaves bHandled true
    // keeps it open.
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
    Size round = m_pm.GetRoundCorner();
    // A wParam of 1 means minimised, when the size is no use for a shape. Otherwise the region is
    // cut again, as it fits one width and height only.
    if (wParam != 1 && (round.cx > 0 || round.cy > 0))
        SetRoundRegion(round.cx, round.cy);
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool& bHandled) {
    bHandled = true;
    Point pt = ScreenToClient({XFromLParam(lParam), YFromLParam(lParam)});
    Rect client = GetClientRect();
    // Left and right are insets from the window's sides, top and bottom are y positions. With left
    // 10, right 80, top 0 and bottom 30 in a window 400 wide, the band covers x 10 to 319 and y 0
    // to 29.
    const Rect& cap = m_pm.GetCaptionRect();
    // The caption band: drag the window there, except over the controls the user presses.
    if (pt.x >= client.left + cap.left && pt.x < client.right - cap.right && pt.y >= cap.top &&
        pt.y < cap.bottom) {
        CControlUI* c = m_pm.FindControl(pt);
        if (c) {
            std::string cls = c->GetClass();
            // The interface test also catches controls of other class names that answer to
            // "Button". All of these get HTCLIENT and so receive the press, as does a point with
            // no control under it.
            if (cls != "ButtonUI" && cls != "OptionUI" && cls != "TextUI" && cls != "CheckBoxUI" &&
                !c->GetInterface("Button"))
                return HTCAPTION;
        }
    }
    return HTCLIENT;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
    if (wParam == SC_CLOSE) {
        bHandled = true;
        // Sent as a message of its own, so OnClose decides about this way of closing too.
        SendMessage(WM_CLOSE, 0, 0);
        return 0;
    }
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}
LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}
LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}
LRESULT WindowImplBase::OnMouseWheel(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}
LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}
LRESULT WindowImplBase::OnLButtonUp(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}
LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}
LRESULT WindowImplBase::OnTimer(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    bool handled = true;
    switch (uMsg) {
    case WM_CREATE:
        r = OnCreate(uMsg, wParam, lParam, handled);
        break;
    case WM_CLOSE:
        r = OnClose(uMsg, wParam, lParam, handled);
        break;
    case WM_DESTROY:
        r = OnDestroy(uMsg, wParam, lParam, handled);
        break;
    case WM_SIZE:
        r = OnSize(uMsg, wParam, lParam, handled);
        break;
    case WM_NCHITTEST:
        r = OnNcHitTest(uMsg, wParam, lParam, handled);
        break;
    case WM_SYSCOMMAND:
        r = OnSysCommand(uMsg, wParam, lParam, handled);
        break;
    case WM_KEYDOWN:
        r = OnKeyDown(uMsg, wParam, lParam, handled);
        break;
    case WM_KILLFOCUS:
        r = OnKillFocus(uMsg, wParam, lParam, handled);
        break;
    case WM_SETFOCUS:
        r = OnSetFocus(uMsg, wParam, lParam, handled);
        break;
    case WM_MOUSEWHEEL:
        r = OnMouseWheel(uMsg, wParam, lParam, handled);
        break;
    case WM_LBUTTONDOWN:
        r = OnLButtonDown(uMsg, wParam, lParam, handled);
        break;
    case WM_LBUTTONUP:
        r = OnLButtonUp(uMsg, wParam, lParam, handled);
        break;
    case WM_MOUSEMOVE:
        r = OnMouseMove(uMsg, wParam, lParam, handled);
        break;
    case WM_TIMER:
        r = OnTimer(uMsg, wParam, lParam, handled);
        break;
    default:
        handled = false;
        break;
    }
    // Reached both by messages without a case above and by those whose handler declined.
    if (!handled)
        r = HandleCustomMessage(uMsg, wParam, lParam, handled);
    if (handled)
        return r;
    // Create, close and destroy go past the paint manager to the base class. Other messages reach
    // m_pm only while it is the manager the window reports.
    if (uMsg != WM_CREATE && uMsg != WM_CLOSE && uMsg != WM_DESTROY && GetPaintManager() == &m_pm &&
        m_pm.MessageHandler(uMsg, wParam, lParam, r))
        return r;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

} // namespace ui
