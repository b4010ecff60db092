// PaintWidget: the Qt top-level widget behind a CWindowWnd. It turns Qt events into window
// messages for its owner and carries posted and sent messages to the user-interface thread.
#pragma once

#include "ui/WindowWnd.h"

#include <QEvent>
#include <QWidget>

#include <condition_variable>
#include <mutex>

namespace ui {

// Shared between a sending thread and the user-interface thread.
struct SendState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    LRESULT result = 0;
    void Finish(LRESULT r) {
        std::lock_guard lock(mutex);
        if (done)
            return;
        done = true;
        result = r;
        cv.notify_all();
    }
};

class MessageEvent : public QEvent {
public:
    static QEvent::Type EventType();
    MessageEvent(UINT msg, WPARAM w, LPARAM l, MessagePayload payload, std::shared_ptr<SendState> send)
        : QEvent(EventType()), uMsg(msg), wParam(w), lParam(l), payload(std::move(payload)),
          send(std::move(send)) {}
    ~MessageEvent() override {
        // A sender still waiting learns that the window went away.
        if (send)
            send->Finish(0);
    }
    UINT uMsg;
    WPARAM wParam;
    LPARAM lParam;
    MessagePayload payload;
    std::shared_ptr<SendState> send;
};

class PaintWidget : public QWidget {
public:
    PaintWidget(CWindowWnd* owner, QWidget* parent);
    ~PaintWidget() override;
    void Detach() { m_owner = nullptr; }
    bool InEvent() const { return m_depth > 0; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    LRESULT Send(UINT msg, WPARAM w, LPARAM l);
    // Which window edges a point lies on, within the skin's size box.
    Qt::Edges SizeBoxEdges(QPoint p) const;
    CWindowWnd* m_owner;
    int m_depth = 0;
};

// Virtual key of a Qt key (letters and digits map to their upper-case characters).
int VirtualKeyFromQt(int key);

} // namespace ui
