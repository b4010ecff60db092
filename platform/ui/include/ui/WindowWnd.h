// CWindowWnd: one paint window (a Qt top-level widget) with a handle that stays testable after
// the window is gone, window messages delivered to HandleMessage, timers by id, modal loops, and
// posting or sending numbered messages from any thread.
#pragma once

#include "ui/UiDefs.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

class QTimer;
class QWidget;

namespace ui {

class CPaintManagerUI;
class PaintWidget;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
enum : UINT { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// A heap payload travelling with a posted message. The receiver may take it while handling the
// message; otherwise the layer frees it after HandleMessage, or at once when the window is gone.
class MessagePayload {
public:
    MessagePayload() = default;
    template <class T>
    explicit MessagePayload(std::unique_ptr<T> value)
        : m_ptr(value.release(), [](void* p) { delete static_cast<T*>(p); }), m_type(&typeid(T)) {}
    void* Get() const { return m_ptr.get(); }
    const std::type_info* Type() const { return m_type; }
    void* Release() { return m_ptr.release(); }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    std::unique_ptr<void, void (*)(void*)> m_ptr{nullptr, [](void*) {}};
    const std::type_info* m_type = nullptr;
};

class CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    // The window object behind a live handle (user-interface thread only).
    static CWindowWnd* FromHandle(HWND hWnd);
    // The window object whose paint window the widget is, or nullptr (user-interface thread only).
    static CWindowWnd* FromWidget(const QWidget* widget);

    virtual std::string GetWindowClassName() const { return "UIWindow"; }

    // Creates the paint window and sends WM_CREATE; a window whose WM_CREATE answers -1 is not
    // created and the call returns nullptr. The skin usually sets the real size.
    HWND Create(HWND parent, const std::string& title, DWORD style, DWORD exStyle, int x = CW_USEDEFAULT,
                int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
    HWND Create(HWND parent, const std::string& title, DWORD style, DWORD exStyle, const Rect& rc);
    // Destroys the window now: WM_DESTROY, then OnFinalMessage, which may delete the object.
    void DestroyWindow();

    void ShowWindow(bool show = true, bool takeFocus = true);
    bool IsVisible() const;
    // Runs a nested loop until the window is closed; answers the code given to Close.
    UINT ShowModal();
    bool IsModal() const { return m_bModal; }
    // Posts WM_CLOSE with the code; the default handling destroys the window.
    void Close(UINT ret = IDOK);
    void CenterWindow();
    void SetWindowTitle(const std::string& title);

    Rect GetWindowRect() const;
    Rect GetClientRect() const;
    void SetWindowPos(int x, int y, int cx, int cy, bool move = true, bool size = true);
    void MoveWindow(const Rect& rc) { SetWindowPos(rc.left, rc.top, rc.GetWidth(), rc.GetHeight()); }
    void ResizeClient(int cx, int cy);
    Point ScreenToClient(Point pt) const;
    Point ClientToScreen(Point pt) const;
    // Work area of the monitor that holds the window (or the primary one).
    Rect GetMonitorWorkArea() const;
    void Maximize();
    void Minimize();
    void Restore();
    bool IsMinimized() const;
    bool IsMaximized() const;
    void FullScreen(bool full);
    bool IsFullScreen() const;
    // 0 transparent ... 255 opaque.
    void SetOpacity(int alpha);
    // Popups that close (with IDCANCEL) when they lose the focus.
    void SetCloseOnDeactivate(bool close) { m_bCloseOnDeactivate = close; }
    bool IsCloseOnDeactivate() const { return m_bCloseOnDeactivate; }
    void SetRoundRegion(int cx, int cy);

    // Window timers: WM_TIMER with wParam = id; setting a running id restarts it.
    bool SetTimer(UINT id, UINT elapseMs);
    bool KillTimer(UINT id);

    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Forces a pending layout and repaints at once (UpdateWindow).
    void UpdateWindow();

    // While a posted message with a payload is handled: takes the payload over. Answers nullptr
    // when there is none or it is of another type.
    template <class T> std::unique_ptr<T> TakePayload() {
        if (!m_pCurrentPayload || !*m_pCurrentPayload || m_pCurrentPayload->Type() != &typeid(T))
            return nullptr;
        return std::unique_ptr<T>(static_cast<T*>(m_pCurrentPayload->Release()));
    }

    QWidget* GetWidget() const;
    CPaintManagerUI* GetPaintManager() const { return m_pPaintManager; }
    void SetPaintManager(CPaintManagerUI* pm) { m_pPaintManager = pm; }

    // Delivery from the paint window; not for callers.
    LRESULT Dispatch(UINT uMsg, WPARAM wParam, LPARAM lParam, MessagePayload* payload = nullptr);

    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

protected:
    virtual void OnFinalMessage(HWND hWnd);

private:
    friend class PaintWidget;
    void DetachWidget();
    // The paint window went with its parent's: WM_DESTROY and OnFinalMessage as for DestroyWindow.
    void OnWidgetDestroyed();

    HWND m_hWnd = nullptr;
    PaintWidget* m_pWidget = nullptr;
    CPaintManagerUI* m_pPaintManager = nullptr;
    // Timers are children of the paint widget and go with it.
    std::map<UINT, QTimer*> m_timers;
    MessagePayload* m_pCurrentPayload = nullptr;
    bool m_bModal = false;
    bool m_bCloseOnDeactivate = false;
    // Outlives the object: modal loops and dispatch read it after a handler may have deleted us.
    struct Life;
    std::shared_ptr<Life> m_life;
    void Teardown();

protected:
    // Destroys the paint window without calling back into the object; for destructors.
    void DestroyQuietly() { Teardown(); }
};

// Thread-safe messaging by handle.
bool IsWindow(HWND hWnd);
bool PostMessage(HWND hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
// Posts with an owned payload; lParam of the delivered message points at it. The payload is
// freed when the post fails, when the window is gone before delivery, and after handling unless
// the receiver took it.
bool PostMessage(HWND hWnd, UINT uMsg, WPARAM wParam, MessagePayload payload);
template <class T> bool PostMessage(HWND hWnd, UINT uMsg, WPARAM wParam, std::unique_ptr<T> payload) {
    return PostMessage(hWnd, uMsg, wParam, MessagePayload(std::move(payload)));
}
// Delivers now on the user-interface thread; from another thread waits at most `timeout` for the
// answer and answers 0 when the window is gone or the wait ran out.
LRESULT SendMessage(HWND hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace ui
