// The keyboard hook of the main window.
#include "mainwindow/KeyFilter.h"

#include "mainwindow/MainWindow.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

KeyboardHookFilter* g_hhook = nullptr;

bool KeyboardHookFilter::IsPropagationStep(QObject* watched, const QKeyEvent* key) {
    // Qt hands a key event the focus widget did not take to its parents, one notify step each, and
    // an application filter sees every step. A step is the same event object, with the same contents,
    // now at the parent of the receiver of the step before.
    const bool same = key == m_pLastEvent && key->type() == m_nLastType && key->key() == m_nLastKey &&
                      key->timestamp() == m_nLastTimestamp;
    bool parent = false;
    if (same && !m_pLastReceiver.isNull() && m_pLastReceiver->isWidgetType()) {
        auto* child = static_cast<QWidget*>(m_pLastReceiver.data());
        parent = !child->isWindow() && child->parentWidget() == watched;
    }
    m_pLastEvent = key;
    m_pLastReceiver = watched;
    m_nLastType = key->type();
    m_nLastKey = key->key();
    m_nLastTimestamp = key->timestamp();
    return same && parent;
}

bool KeyboardHookFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (IsPropagationStep(watched, key))
        return false;
    React(key);
    return false;
}

void KeyboardHookFilter::React(const QKeyEvent* key) {
    MainWindow* window = g_pMainWindow;
    if (window == nullptr)
        return;
    ++m_nReactions;
    const int k = key->key();
    const bool press = key->type() == QEvent::KeyPress;
    if (k == Qt::Key_Escape) {
        window->OnEscapeKey();
        return;
    }
    if (k == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier)) {
        window->OnAltF4Key();
        return;
    }
    // The key's own event tells whether Ctrl is down; the keyboard state may not have caught up yet.
    const bool ctrl = k == Qt::Key_Control ? press : (key->modifiers() & Qt::ControlModifier) != 0;
    if (k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Delete) {
        if (!window->IsRotateBusy())
            window->ApplyCtrlHandTool(ctrl);
        return;
    }
    window->ApplyCtrlHandTool(ctrl);
}

void InstallKeyboardHook() {
    if (g_hhook != nullptr || QCoreApplication::instance() == nullptr)
        return;
    g_hhook = new KeyboardHookFilter;
    QCoreApplication::instance()->installEventFilter(g_hhook);
}

void RemoveKeyboardHook() {
    if (g_hhook == nullptr)
        return;
    KeyboardHookFilter* filter = g_hhook;
    g_hhook = nullptr;
    // The removal may come from a key the filter is reacting to: it goes once that call has returned.
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(filter);
        filter->deleteLater();
    } else {
        delete filter;
    }
}
