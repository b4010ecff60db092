// The main window's keyboard hook: an application-wide event filter that sees every key pressed or
// released in any window of the program (also inside a dialog's line edit) before the window does.
// It asks an open scanning window to close on Escape, marks Alt+F4 while the scanning window is open,
// and lets Ctrl switch the page view's hand tool at once. It never swallows a key.
#pragma once

#include <QObject>
#include <QPointer>

class QKeyEvent;

class KeyboardHookFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // How many key presses and releases the filter acted on (tests count reactions with it).
    int ReactionCount() const { return m_nReactions; }

private:
    // True when the event is the same key event passed up from the previous receiver's child.
    bool IsPropagationStep(QObject* watched, const QKeyEvent* key);
    void React(const QKeyEvent* key);

    const QKeyEvent* m_pLastEvent = nullptr;
    // Guarded: the receiver of the step before may be gone (a closed window) when the next key comes.
    QPointer<QObject> m_pLastReceiver;
    int m_nLastType = 0;
    int m_nLastKey = 0;
    unsigned long long m_nLastTimestamp = 0;
    int m_nReactions = 0;
};

// The installed filter, or null (user-interface thread).
extern KeyboardHookFilter* g_hhook;
// Installs the filter on the application; a second call while one is installed does nothing.
void InstallKeyboardHook();
void RemoveKeyboardHook();
