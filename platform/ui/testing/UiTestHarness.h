// Test harness for skinned windows: a Qt application on the offscreen platform, finding controls
// by name, pointer and key input through the real event path, running the loop, rendering.
#pragma once

#include "ui/Control.h"
#include "ui/WindowWnd.h"

#include <QImage>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QApplication;
class QWidget;

namespace ui::testing {

// Creates the application once (offscreen unless QT_QPA_PLATFORM says otherwise) and answers it.
QApplication& EnsureApplication();

// The control of that name in the window's tree, or nullptr.
CControlUI* Find(CWindowWnd& window, const std::string& name);
template <class T> T* FindAs(CWindowWnd& window, const std::string& name) {
    return dynamic_cast<T*>(Find(window, name));
}

// Pointer input in client coordinates, delivered as Qt events to the paint window.
void MouseMove(CWindowWnd& window, Point pt);
void MouseDown(CWindowWnd& window, Point pt, bool right = false);
void MouseUp(CWindowWnd& window, Point pt, bool right = false);
void DoubleClick(CWindowWnd& window, Point pt);
void Wheel(CWindowWnd& window, Point pt, int delta);
void ContextMenu(CWindowWnd& window, Point pt);
void ClickAt(CWindowWnd& window, Point pt);
// Presses the left button at `from`, moves in `steps` even steps to `to` and releases it there.
void Drag(CWindowWnd& window, Point from, Point to, int steps = 2);
// Moves to the centre of the named control, presses and releases there; false if no such control.
bool Click(CWindowWnd& window, const std::string& name);
void KeyDown(CWindowWnd& window, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier);
void KeyUp(CWindowWnd& window, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier);
// The same to any widget (the line edit of a focused edit control, a dialog's widget).
void KeyDown(QWidget* widget, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier);
void KeyUp(QWidget* widget, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier);

// Hands an event straight to a control's Event, as a window injecting its own event types does.
void SendEvent(CControlUI* control, int type, Point pt = {}, WPARAM wParam = 0, LPARAM lParam = 0);

// Processes queued events, posted messages and deferred deletions until nothing is left.
void RunUntilIdle();
// Runs the loop until the condition holds or the time is up; answers the condition.
bool RunUntil(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Lays the window out and renders it the way the screen shows it.
QImage Render(CWindowWnd& window);
// Runs a created window modally: `action` runs once its loop does (after the queued events), and a
// window still open after `limit` is closed with result 99, so a test never hangs. Its result.
UINT RunModal(CWindowWnd& window, const std::function<void()>& action,
              std::chrono::milliseconds limit = std::chrono::seconds(30));

// A text a window holds: the control (or widget) it belongs to, what it is ("text", "tooltip",
// "item", "title", "placeholder") and the text.
struct HeldText {
    std::string control;
    std::string kind;
    std::string text;
};
// Every text of the window: the title, each control's text and tooltip (hidden controls too, which a
// later state shows), tree-node texts, combo items, and the texts, tooltips, placeholders and items of
// the Qt widgets inside the paint window (the line edit of an edit control, for one).
std::vector<HeldText> WindowTexts(CWindowWnd& window);
// Han ideographs, CJK punctuation and full-width forms: text an English window must not show.
bool HasCjk(std::string_view utf8);
// Acts on the next skinned window shown after it was made, such as a dialog a click opens in its own
// modal loop: once the window is up and its loop has run, `action` gets it (and usually closes it).
// Watches for at most `limit`; the watch ends with the object.
class WindowWatch {
public:
    // `accept` picks the window among those that show (all when empty).
    explicit WindowWatch(std::function<void(CWindowWnd&)> action,
                         std::chrono::milliseconds limit = std::chrono::seconds(20),
                         std::function<bool(CWindowWnd&)> accept = {});
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;
    // How many windows the action got (0 or 1).
    int Seen() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ui::testing
