// WindowImplBase: the usual skinned window: builds its tree from a skin file on WM_CREATE,
// registers itself for notifications, dispatches window messages to overridable handlers and
// handles the frameless caption band.
#pragma once

#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

namespace ui {

class WindowImplBase : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
public:
    WindowImplBase();
    ~WindowImplBase() override;

    virtual std::string GetSkinFolder() { return {}; }
    virtual std::string GetSkinFile() = 0;
    std::string GetWindowClassName() const override = 0;

    void Notify(TNotifyUI& msg) override;
    CControlUI* CreateControl(const std::string& className) override;
    // Runs after the tree is built and attached, before the first layout.
    virtual void InitWindow() {}

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // Messages no handler below took (the custom numbered ones among them).
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

    virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnMouseWheel(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnLButtonUp(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnTimer(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

    CPaintManagerUI& GetPaintManagerUI() { return m_pm; }
    // Error text of the last failed skin build.
    const std::string& GetSkinError() const { return m_sSkinError; }

protected:
    CPaintManagerUI m_pm;
    std::string m_sSkinError;
};

} // namespace ui
