// Windows: handle registry, creation, geometry, modal loops, timers and cross-thread messages.
#include "ui/WindowWnd.h"

#include "PaintWidget.h"
#include "ui/PaintManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ui {

// Presents Qt widgets as windows with handles and messages: a CWindowWnd works through a frameless
// PaintWidget, and a locked registry maps handles to both. Qt events become messages in
// PaintWidget::Send and pass through Dispatch to the virtual HandleMessage; posted messages arrive
// as a MessageEvent and join the same path. A handler may destroy the window or delete its object,
// so callers hold this shared record across a dispatch and check it before touching members.
// Teardown quits the modal loops listed in it, and the close result outlives the window object.
struct CWindowWnd::Life {
    bool alive = false;
    bool deleted = false;
    UINT result = 0;
    std::vector<QEventLoop*> loops;
};

namespace {

// The mutex covers both the map and the counter. Threads other than the UI thread post through an
// entry's widget pointer, which they may use only while holding it.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::pair<CWindowWnd*, PaintWidget*>> windows;
    // Starts at 1, as 0 would be the null handle. Numbers are not handed out again, so an old
    // handle finds nothing instead of a newer window.
    std::uintptr_t next = 1;
};

Registry& Windows() {
    // Built on first use; C++ guarantees that threads arriving together construct it once.
    static Registry r;
    return r;
}

std::uintptr_t IdOf(HWND h) {
    return reinterpret_cast<std::uintptr_t>(h);
}

// Also false while no application object exists, so Create refuses to build a widget then.
bool OnUiThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

WPARAM KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    WPARAM w = 0;
    if (buttons & Qt::LeftButton)
        w |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        w |= MK_RBUTTON;
    if (mods & Qt::ShiftModifier)
        w |= MK_SHIFT;
    if (mods & Qt::ControlModifier)
        w |= MK_CONTROL;
    return w;
}

// Rounds down instead of cutting off: -0.5 becomes -1 and stays outside the window, where a cast
// would give 0.
LPARAM PointParam(const QPointF& p) {
    return MakeLParam(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

} // namespace

QEvent::Type MessageEvent::EventType() {
    // Kept in a static because each call to registerEventType reserves another number.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Letters, digits and function keys are consecutive on both sides and map by offset: Qt::Key_C is
// two past Qt::Key_A and gives 'C'. A result of 0 means no mapping, and the key handlers drop such
// a key.
int VirtualKeyFromQt(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Delete:
        return VK_DELETE;
    default:
        return 0;
    }
}

// ---- PaintWidget ----

PaintWidget::PaintWidget(CWindowWnd* owner, QWidget* parent)
    : QWidget(parent, (parent ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint), m_owner(owner) {
    // Moves must arrive with no button held as well, for the resize cursors along the edges.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

PaintWidget::~PaintWidget() {
    // Deleted with its parent while the window object lives on: the object loses its window as
    // though it had been destroyed.
    if (CWindowWnd* owner = m_owner) {
        // Cleared before the call, so nothing the owner does on its way down is sent back through
        // this widget.
        m_owner = nullptr;
        owner->OnWidgetDestroyed();
    }
}

// Gives 0 once the owner is gone, so late Qt events have no effect.
LRESULT PaintWidget::Send(UINT msg, WPARAM w, LPARAM l) {
    return m_owner ? m_owner->Dispatch(msg, w, l) : 0;
}

bool PaintWidget::event(QEvent* e) {
    // The deferred delete ends this object inside QObject::event: touch nothing afterwards.
    if (e->type() == QEvent::DeferredDelete)
        return QWidget::event(e);
    // A handler may run a loop that carries out this widget's own deferred delete.
    const QPointer<PaintWidget> self(this);
    ++m_depth;
    bool handled = true;
    if (e->type() == MessageEvent::EventType()) {
        auto* me = static_cast<MessageEvent*>(e);
        if (m_owner) {
            // A payload takes the place of lParam by its address. The payload object itself goes
            // along to Dispatch, which makes it the current one while the handler runs.
            LPARAM l = me->payload ? reinterpret_cast<LPARAM>(me->payload.Get()) : me->lParam;
            LRESULT r = m_owner->Dispatch(me->uMsg, me->wParam, l, &me->payload);
            // Hands the result to the thread waiting in SendMessage.
            if (me->send)
                me->send->Finish(r);
        }
    } else {
        handled = QWidget::event(e);
    }
    // If the widget was deleted meanwhile, m_depth went with it.
    if (self)
        --m_depth;
    return handled;
}

void PaintWidget::paintEvent(QPaintEvent* e) {
    if (!m_owner || !m_owner->GetPaintManager())
        return;
    QPainter p(this);
    QRect r = e->rect();
    CPaintManagerUI* pm = m_owner->GetPaintManager();
    // QRect's right and bottom name the last pixel inside, so 1 is added for exclusive edges: a
    // width of 100 from 0 has right() 99 and is passed as 100.
    pm->SetActivePainter(&p, {r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    Send(WM_PAINT, 0, 0);
    // The painter ends with this method, so the manager must not keep it. The test covers a
    // handler that closed the window or changed its manager.
    if (m_owner && m_owner->GetPaintManager() == pm)
        pm->SetActivePainter(nullptr, {});
}

void PaintWidget::resizeEvent(QResizeEvent*) {
    // 1 stands for minimised, 2 for maximised and 0 for any other state; WindowImplBase::OnSize
    // relies on the 1.
    WPARAM kind = isMinimized() ? 1 : isMaximized() ? 2 : 0;
    Send(WM_SIZE, kind, MakeLParam(width(), height()));
}

void PaintWidget::moveEvent(QMoveEvent*) {
    Send(WM_MOVE, 0, MakeLParam(x(), y()));
}

// Returns the window edges whose resize border lies under p, two of them in a corner. With a width
// of 300 and box.right 5, x from 295 on is the right edge. A side of 0 turns that edge off, and
// without a paint manager there are none.
Qt::Edges PaintWidget::SizeBoxEdges(QPoint p) const {
    CPaintManagerUI* pm = m_owner ? m_owner->GetPaintManager() : nullptr;
    if (!pm)
        return {};
    const Rect& box = pm->GetSizeBox();
    Qt::Edges edges;
    if (box.left > 0 && p.x() < box.left)
        edges |= Qt::LeftEdge;
    if (box.right > 0 && p.x() >= width() - box.right)
        edges |= Qt::RightEdge;
    if (box.top > 0 && p.y() < box.top)
        edges |= Qt::TopEdge;
    if (box.bottom > 0 && p.y() >= height() - box.bottom)
        edges |= Qt::BottomEdge;
    return edges;
}

void PaintWidget::mouseMoveEvent(QMouseEvent* e) {
    // Only with no button held, so a drag that crosses the border keeps sending moves to the
    // controls.
    if (e->buttons() == Qt::NoButton && !isMaximized() && !isFullScreen()) {
        Qt::Edges edges = SizeBoxEdges(e->position().toPoint());
        if (edges) {
            bool diagonal =
                (edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge));
            // Falling is the diagonal from top left to bottom right, whose two corners share one
            // cursor.
            bool falling = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
            setCursor(diagonal ? (falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
                      : (edges & (Qt::LeftEdge | Qt::RightEdge)) ? Qt::SizeHorCursor
                                                                 : Qt::SizeVerCursor);
            // The controls get no move message while the pointer is on the border.
            return;
        }
    }
    Send(WM_MOUSEMOVE, KeyState(e->buttons(), e->modifiers()), PointParam(e->position()));
}

void PaintWidget::mousePressEvent(QMouseEvent* e) {
    WPARAM keys = KeyState(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton) {
        // Frameless windows resize from the skin's size box along their edges.
        if (Qt::Edges edges = SizeBoxEdges(e->position().toPoint());
            edges && !isMaximized() && !isFullScreen()) {
            if (QWindow* w = windowHandle())
                w->startSystemResize(edges);
            return;
        }
        QPointF g = e->globalPosition();
        QPointer<PaintWidget> self(this);
        // The hit test takes screen coordinates, which OnNcHitTest converts itself; the button
        // messages below carry client coordinates.
        LRESULT hit = Send(WM_NCHITTEST, 0, MakeLParam(static_cast<int>(g.x()), static_cast<int>(g.y())));
        // The hit test runs handlers that may have closed the window, so the widget and its owner
        // are checked before going on.
        if (!self || !m_owner)
            return;
        if (hit == HTCAPTION) {
            // The window manager moves the window; the controls never see this press.
            if (QWindow* w = windowHandle())
                w->startSystemMove();
            return;
        }
        Send(WM_LBUTTONDOWN, keys, PointParam(e->position()));
    } else if (e->button() == Qt::RightButton) {
        Send(WM_RBUTTONDOWN, keys, PointParam(e->position()));
    }
}

void PaintWidget::mouseReleaseEvent(QMouseEvent* e) {
    // On a release Qt has already dropped the button from buttons(), so WM_LBUTTONUP arrives
    // without MK_LBUTTON.
    WPARAM keys = KeyState(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton)
        Send(WM_LBUTTONUP, keys, PointParam(e->position()));
    else if (e->button() == Qt::RightButton)
        Send(WM_RBUTTONUP, keys, PointParam(e->position()));
}

// Qt delivers this event in place of the second press, so a double click sends one WM_LBUTTONDOWN
// and then WM_LBUTTONDBLCLK.
void PaintWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        Send(WM_LBUTTONDBLCLK, KeyState(e->buttons(), e->modifiers()), PointParam(e->position()));
}

void PaintWidget::wheelEvent(QWheelEvent* e) {
    // Qt counts 120 for one notch of a common wheel, the same unit WM_MOUSEWHEEL uses, so the
    // value is passed unchanged. A purely sideways scroll sends 0.
    int delta = e->angleDelta().y();
    QPointF g = e->globalPosition();
    Send(WM_MOUSEWHEEL, MakeWParam(static_cast<int>(KeyState(e->buttons(), e->modifiers())), delta),
         MakeLParam(static_cast<int>(g.x()), static_cast<int>(g.y())));
}

void PaintWidget::leaveEvent(QEvent*) {
    Send(WM_MOUSELEAVE, 0, 0);
}

void PaintWidget::contextMenuEvent(QContextMenuEvent* e) {
    Send(WM_CONTEXTMENU, 0, MakeLParam(e->globalPos().x(), e->globalPos().y()));
}

void PaintWidget::keyPressEvent(QKeyEvent* e) {
    int vk = VirtualKeyFromQt(e->key());
    if (!vk)
        return;
    // As on the system the skins were written for, Alt turns a key into a system key, and Alt with a
    // letter or digit also gives the character that control shortcuts look for.
    if ((e->modifiers() & Qt::AltModifier) && vk != VK_MENU) {
        QPointer<PaintWidget> self(this);
        Send(WM_SYSKEYDOWN, static_cast<WPARAM>(vk), e->isAutoRepeat() ? 1 : 0);
        // The first message may have closed the window, hence the check before the second.
        if (self && m_owner && ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')))
            Send(WM_SYSCHAR, static_cast<WPARAM>(vk), 0);
        return;
    }
    // lParam holds just a repeat flag here, 1 for a key held down and 0 for its first press.
    Send(WM_KEYDOWN, static_cast<WPARAM>(vk), e->isAutoRepeat() ? 1 : 0);
}

void PaintWidget::keyReleaseEvent(QKeyEvent* e) {
    int vk = VirtualKeyFromQt(e->key());
    // Alt's own release goes out as WM_KEYUP; another key released while Alt is held gives
    // WM_SYSKEYUP.
    if (vk)
        Send((e->modifiers() & Qt::AltModifier) && vk != VK_MENU ? WM_SYSKEYUP : WM_KEYUP,
             static_cast<WPARAM>(vk), 0);
}

void PaintWidget::focusInEvent(QFocusEvent*) {
    Send(WM_SETFOCUS, 0, 0);
}
void PaintWidget::focusOutEvent(QFocusEvent*) {
    Send(WM_KILLFOCUS, 0, 0);
}

void PaintWidget::closeEvent(QCloseEvent* e) {
    // The window system asks to close: the window decides, as with the system menu's close.
    e->ignore();
    if (m_owner)
        Send(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void PaintWidget::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange && m_owner) {
        bool active = isActiveWindow();
        QPointer<PaintWidget> self(this);
        Send(WM_NCACTIVATE, active ? 1 : 0, 0);
        if (!self || !m_owner)
            return;
        Send(WM_ACTIVATE, active ? 1 : 0, 0);
        // The owner is checked again after WM_ACTIVATE. Close only queues WM_CLOSE, so the widget
        // is still there for the base call below.
        if (!active && m_owner && m_owner->IsCloseOnDeactivate())
            m_owner->Close(IDCANCEL);
    } else if (e->type() == QEvent::WindowStateChange && m_owner) {
        WPARAM kind = isMinimized() ? 1 : isMaximized() ? 2 : 0;
        // Sent for the change of state itself, even where the pixel size stays the same, as it may
        // on minimising.
        Send(WM_SIZE, kind, MakeLParam(width(), height()));
    }
    QWidget::changeEvent(e);
}

// ---- CWindowWnd ----

CWindowWnd::CWindowWnd() : m_life(std::make_shared<Life>()) {}

CWindowWnd::~CWindowWnd() {
    // The derived parts are already destroyed, so the window goes without WM_DESTROY or
    // OnFinalMessage, which they could no longer answer.
    Teardown();
    // Tells callers still on the stack, which hold the shared record, to leave the members alone.
    m_life->deleted = true;
}

// The lock ends with the call and does not keep the window alive. SendMessage therefore uses the
// pointer on the UI thread only.
CWindowWnd* CWindowWnd::FromHandle(HWND hWnd) {
    std::lock_guard lock(Windows().mutex);
    auto it = Windows().windows.find(IdOf(hWnd));
    return it == Windows().windows.end() ? nullptr : it->second.first;
}

CWindowWnd* CWindowWnd::FromWidget(const QWidget* widget) {
    if (widget == nullptr)
        return nullptr;
    std::lock_guard lock(Windows().mutex);
    for (const auto& [id, entry] : Windows().windows)
        if (entry.second == widget)
            return entry.first;
    return nullptr;
}

QWidget* CWindowWnd::GetWidget() const {
    return m_pWidget;
}

HWND CWindowWnd::Create(HWND parent, const std::string& title, DWORD style, DWORD exStyle, const Rect& rc) {
    return Create(parent, title, style, exStyle, rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
}

HWND CWindowWnd::Create(HWND parent, const std::string& title, DWORD style, DWORD, int x, int y, int cx,
                        int cy) {
    // A second call changes nothing and returns the existing handle.
    if (m_hWnd)
        return m_hWnd;
    // Qt allows widgets on the application's thread only.
    if (!OnUiThread())
        return nullptr;
    QWidget* parentWidget = nullptr;
    if (CWindowWnd* p = FromHandle(parent))
        parentWidget = p->GetWidget();
    m_pWidget = new PaintWidget(this, parentWidget);
    m_pWidget->setWindowTitle(QString::fromStdString(title));
    {
        // Registered before WM_CREATE is dispatched, so the handler can already post messages to
        // its own handle.
        std::lock_guard lock(Windows().mutex);
        std::uintptr_t id = Windows().next++;
        Windows().windows[id] = {this, m_pWidget};
        m_hWnd = reinterpret_cast<HWND>(id);
    }
    if (m_life->alive || m_life->deleted)
        m_life = std::make_shared<Life>();
    m_life->alive = true;
    // CW_USEDEFAULT in either dimension leaves the size to the skin's initial size further down;
    // an explicit size wins over the skin's.
    bool sized = cx != CW_USEDEFAULT && cy != CW_USEDEFAULT;
    if (sized)
        m_pWidget->resize(std::max(1, cx), std::max(1, cy));
    if (x != CW_USEDEFAULT && y != CW_USEDEFAULT)
        m_pWidget->move(x, y);
    // Held in a local because a WM_CREATE handler may destroy the window or delete this object,
    // after which the members cannot be asked.
    auto life = m_life;
    LRESULT r = Dispatch(WM_CREATE, 0, 0);
    if (life->deleted || !life->alive)
        return nullptr;
    // A refused creation skips WM_DESTROY and OnFinalMessage and is only torn down.
    if (r == -1) {
        Teardown();
        return nullptr;
    }
    // Read after WM_CREATE, since that is where a window such as WindowImplBase loads the skin
    // holding these values.
    if (m_pPaintManager) {
        Size init = m_pPaintManager->GetInitSize();
        if (!sized && init.cx > 0 && init.cy > 0)
            m_pWidget->resize(init.cx, init.cy);
        Size mn = m_pPaintManager->GetMinInfo();
        if (mn.cx > 0 || mn.cy > 0)
            m_pWidget->setMinimumSize(mn.cx, mn.cy);
        // Both sides must be positive, because Qt would take a maximum of 0 literally. A minimum
        // of 0 merely sets no limit, so one positive side is enough above.
        Size mx = m_pPaintManager->GetMaxInfo();
        if (mx.cx > 0 && mx.cy > 0)
            m_pWidget->setMaximumSize(mx.cx, mx.cy);
        if (m_pPaintManager->GetOpacity() < 255)
            SetOpacity(m_pPaintManager->GetOpacity());
        Size round = m_pPaintManager->GetRoundCorner();
        if (round.cx > 0 || round.cy > 0)
            SetRoundRegion(round.cx, round.cy);
    }
    if (style & WS_VISIBLE)
        ShowWindow(true, true);
    return m_hWnd;
}

// Does its work once per window, with m_hWnd as the guard. The registry entry goes first, so no
// thread can queue to a widget about to be deleted; the modal loops are released last, when the
// window is already gone.
void CWindowWnd::Teardown() {
    if (!m_hWnd)
        return;
    {
        std::lock_guard lock(Windows().mutex);
        Windows().windows.erase(IdOf(m_hWnd));
    }
    m_hWnd = nullptr;
    for (auto& [id, t] : m_timers)
        t->stop();
    m_timers.clear(); // children of the widget
    if (m_pPaintManager)
        m_pPaintManager->RemoveAllTimers();
    DetachWidget();
    m_life->alive = false;
    // The loops do not end inside this call: each ShowModal resumes when control returns to its
    // loop.
    for (QEventLoop* loop : m_life->loops)
        loop->quit();
}

void CWindowWnd::DetachWidget() {
    // The member is cleared before the widget is hidden, so methods called in between find no
    // window.
    PaintWidget* w = m_pWidget;
    m_pWidget = nullptr;
    if (!w)
        return;
    w->Detach();
    w->hide();
    // Never delete a widget inside its own event handler.
    if (w->InEvent())
        w->deleteLater();
    else
        delete w;
}

void CWindowWnd::DestroyWindow() {
    if (!m_hWnd)
        return;
    HWND h = m_hWnd;
    auto life = m_life;
    // No more messages from other threads; those already queued are dropped with the widget.
    {
        std::lock_guard lock(Windows().mutex);
        Windows().windows.erase(IdOf(h));
    }
    Dispatch(WM_DESTROY, 0, 0);
    // A handler may delete this object on WM_DESTROY; nothing below may run then.
    if (life->deleted)
        return;
    // Put back in case the dispatch cleared it, as Teardown returns at once on a null handle.
    m_hWnd = h;
    Teardown();
    // Nothing here uses the object after this call, so an override may delete it.
    OnFinalMessage(h);
}

void CWindowWnd::OnWidgetDestroyed() {
    // The widget is in its destructor: nothing may hide or delete it again.
    m_pWidget = nullptr;
    DestroyWindow();
}

void CWindowWnd::OnFinalMessage(HWND) {}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    if (!m_pWidget)
        return;
    if (!show) {
        m_pWidget->hide();
        return;
    }
    // Lay out first so "windowinit" runs before the window is seen.
    if (m_pPaintManager)
        m_pPaintManager->Layout();
    // The layout may have run a handler that closed the window.
    if (!m_pWidget)
        return;
    m_pWidget->setAttribute(Qt::WA_ShowWithoutActivating, !takeFocus);
    m_pWidget->show();
    if (takeFocus) {
        m_pWidget->raise();
        m_pWidget->activateWindow();
    }
}

bool CWindowWnd::IsVisible() const {
    return m_pWidget && m_pWidget->isVisible();
}

UINT CWindowWnd::ShowModal() {
    if (!m_pWidget)
        return 0;
    auto life = m_life;
    m_bModal = true;
    // Qt takes a window's modality only as it is shown: a window created visible is shown again, or
    // it would neither block its owner nor count as the active modal window.
    if (m_pWidget->isVisible() && !m_pWidget->isModal())
        m_pWidget->hide();
    m_pWidget->setWindowModality(Qt::ApplicationModal);
    ShowWindow(true, true);
    if (life->alive) {
        QEventLoop loop;
        life->loops.push_back(&loop);
        loop.exec();
        life->loops.erase(std::remove(life->loops.begin(), life->loops.end(), &loop), life->loops.end());
    }
    if (!life->deleted)
        m_bModal = false;
    return life->result;
}

// Queues the close, so the window is still there when this returns. The value travels as wParam,
// which Dispatch stores as the modal result.
void CWindowWnd::Close(UINT ret) {
    if (m_hWnd)
        ui::PostMessage(m_hWnd, WM_CLOSE, ret, 0);
}

void CWindowWnd::CenterWindow() {
    if (!m_pWidget)
        return;
    QRect area;
    QWidget* owner = m_pWidget->parentWidget();
    if (owner && owner->isVisible())
        area = owner->frameGeometry();
    else {
        Rect wa = GetMonitorWorkArea();
        area = QRect(wa.left, wa.top, wa.GetWidth(), wa.GetHeight());
    }
    QSize s = m_pWidget->size();
    // Half the spare room goes on each side: an owner at 100 that is 600 wide and a window of 200
    // give 100 + 400 / 2 = 300.
    int x = area.left() + (area.width() - s.width()) / 2;
    int y = area.top() + (area.height() - s.height()) / 2;
    // Stay on the monitor even when the owner is partly off it.
    Rect wa = GetMonitorWorkArea();
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp does
    // not allow. A window wider than the work area then starts at its left edge.
    x = std::clamp(x, wa.left, std::max(wa.left, wa.right - s.width()));
    y = std::clamp(y, wa.top, std::max(wa.top, wa.bottom - s.height()));
    m_pWidget->move(x, y);
}

void CWindowWnd::SetWindowTitle(const std::string& title) {
    if (m_pWidget)
        m_pWidget->setWindowTitle(QString::fromStdString(title));
}

Rect CWindowWnd::GetWindowRect() const {
    if (!m_pWidget)
        return {};
    QRect g = m_pWidget->geometry();
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

Rect CWindowWnd::GetClientRect() const {
    if (!m_pWidget)
        return {};
    return {0, 0, m_pWidget->width(), m_pWidget->height()};
}

void CWindowWnd::SetWindowPos(int x, int y, int cx, int cy, bool move, bool size) {
    if (!m_pWidget)
        return;
    if (size)
        m_pWidget->resize(std::max(1, cx), std::max(1, cy));
    if (move)
        m_pWidget->move(x, y);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    SetWindowPos(0, 0, cx, cy, false, true);
}

Point CWindowWnd::ScreenToClient(Point pt) const {
    if (!m_pWidget)
        return pt;
    QPoint p = m_pWidget->mapFromGlobal(QPoint(pt.x, pt.y));
    return {p.x(), p.y()};
}

Point CWindowWnd::ClientToScreen(Point pt) const {
    if (!m_pWidget)
        return pt;
    QPoint p = m_pWidget->mapToGlobal(QPoint(pt.x, pt.y));
    return {p.x(), p.y()};
}

Rect CWindowWnd::GetMonitorWorkArea() const {
    QScreen* screen = m_pWidget ? m_pWidget->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all a fixed rectangle gives callers something to compute with.
    if (!screen)
        return {0, 0, 1024, 768};
    // The available geometry leaves out taskbars and docks where the desktop reports them.
    QRect a = screen->availableGeometry();
    return {a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
}

void CWindowWnd::Maximize() {
    // Frameless windows are maximised to the work area by hand, so the taskbar stays visible.
    if (!m_pWidget)
        return;
    Rect wa = GetMonitorWorkArea();
    // The state is set along with the geometry, so IsMaximized and the kind sent with WM_SIZE
    // agree with what is shown.
    m_pWidget->setWindowState(m_pWidget->windowState() | Qt::WindowMaximized);
    m_pWidget->setGeometry(wa.left, wa.top, wa.GetWidth(), wa.GetHeight());
}

void CWindowWnd::Minimize() {
    if (m_pWidget)
        m_pWidget->showMinimized();
}

void CWindowWnd::Restore() {
    if (m_pWidget)
        m_pWidget->showNormal();
}

bool CWindowWnd::IsMinimized() const {
    return m_pWidget && m_pWidget->isMinimized();
}
bool CWindowWnd::IsMaximized() const {
    return m_pWidget && m_pWidget->isMaximized();
}

void CWindowWnd::FullScreen(bool full) {
    if (!m_pWidget)
        return;
    if (full)
        m_pWidget->showFullScreen();
    else
        m_pWidget->showNormal();
}

bool CWindowWnd::IsFullScreen() const {
    return m_pWidget && m_pWidget->isFullScreen();
}

void CWindowWnd::SetOpacity(int alpha) {
    // Maps 0 to 255 onto Qt's 0.0 to 1.0, so 128 gives about 0.5; values outside are clamped.
    if (m_pWidget)
        m_pWidget->setWindowOpacity(std::clamp(alpha, 0, 255) / 255.0);
}

void CWindowWnd::SetRoundRegion(int cx, int cy) {
    // With neither size positive the mask is removed and the window is a plain rectangle again.
    if (!m_pWidget || (cx <= 0 && cy <= 0)) {
        if (m_pWidget)
            m_pWidget->clearMask();
        return;
    }
    // The window's own shape: a rounded rectangle one pixel larger than the window, as skins expect.
    QRegion region(QRect(0, 0, m_pWidget->width() + 1, m_pWidget->height() + 1));
    QPainterPath path;
    // cx and cy measure the whole corner ellipse while Qt wants radii, hence the halves: 10 by 10
    // gives a radius of 5.
    path.addRoundedRect(QRectF(0, 0, m_pWidget->width() + 1, m_pWidget->height() + 1), cx / 2.0, cy / 2.0);
    m_pWidget->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

bool CWindowWnd::SetTimer(UINT id, UINT elapseMs) {
    if (!m_pWidget)
        return false;
    // An unknown id gets a null entry, filled just below. A known id keeps its timer, which
    // restarts with the new interval.
    QTimer*& t = m_timers[id];
    if (!t) {
        // Belongs to the widget and is deleted with it, which is why Teardown only stops the
        // timers.
        t = new QTimer(m_pWidget);
        QObject::connect(t, &QTimer::timeout, [this, id] { Dispatch(WM_TIMER, id, 0); });
    }
    t->start(static_cast<int>(elapseMs));
    return true;
}

bool CWindowWnd::KillTimer(UINT id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return false;
    it->second->stop();
    // May run inside this timer's own timeout.
    it->second->deleteLater();
    m_timers.erase(it);
    return true;
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ui::SendMessage(m_hWnd, uMsg, wParam, lParam);
}

bool CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ui::PostMessage(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::UpdateWindow() {
    // Laid out first, because repaint draws at once with the positions the controls have then.
    if (m_pPaintManager)
        m_pPaintManager->Layout();
    if (m_pWidget)
        m_pWidget->repaint();
}

LRESULT CWindowWnd::Dispatch(UINT uMsg, WPARAM wParam, LPARAM lParam, MessagePayload* payload) {
    auto life = m_life;
    // Stored before the handler runs, even if that handler then keeps the window open; a later
    // WM_CLOSE overwrites it.
    if (uMsg == WM_CLOSE)
        life->result = static_cast<UINT>(wParam);
    // Saved and put back, because a handler can dispatch another message midway and must find its
    // own payload again afterwards.
    MessagePayload* outer = m_pCurrentPayload;
    m_pCurrentPayload = payload;
    LRESULT r = HandleMessage(uMsg, wParam, lParam);
    if (!life->deleted)
        m_pCurrentPayload = outer;
    return r;
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM) {
    switch (uMsg) {
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    case WM_SYSCOMMAND:
        if (wParam == SC_CLOSE) {
            // Goes through Dispatch and not straight to DestroyWindow, so an override of
            // HandleMessage sees the WM_CLOSE and can refuse it.
            Dispatch(WM_CLOSE, 0, 0);
            return 0;
        }
        if (wParam == SC_MINIMIZE)
            Minimize();
        else if (wParam == SC_MAXIMIZE)
            Maximize();
        else if (wParam == SC_RESTORE)
            Restore();
        return 0;
    case WM_NCHITTEST:
        return HTCLIENT;
    default:
        return 0;
    }
}

// ---- messaging by handle ----

bool IsWindow(HWND hWnd) {
    if (!hWnd)
        return false;
    // A window in its WM_DESTROY handler no longer counts, as DestroyWindow unregisters it first.
    std::lock_guard lock(Windows().mutex);
    return Windows().windows.count(IdOf(hWnd)) != 0;
}

static bool Post(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, MessagePayload payload,
                 std::shared_ptr<SendState> send) {
    // Built before the lock is taken, so the registry is held just for the lookup and the
    // queueing.
    auto event = std::make_unique<MessageEvent>(uMsg, wParam, lParam, std::move(payload), std::move(send));
    std::lock_guard lock(Windows().mutex);
    auto it = Windows().windows.find(IdOf(hWnd));
    if (it == Windows().windows.end())
        return false; // the event and its payload are freed here
    // The registry lock keeps the widget alive until the event is queued; Qt frees queued events
    // of a widget that is destroyed before they are delivered.
    QCoreApplication::postEvent(it->second.second, event.release());
    return true;
}

bool PostMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return Post(hWnd, uMsg, wParam, lParam, MessagePayload{}, nullptr);
}

bool PostMessage(HWND hWnd, UINT uMsg, WPARAM wParam, MessagePayload payload) {
    // lParam is 0 here because PaintWidget::event puts the payload's address in its place.
    return Post(hWnd, uMsg, wParam, 0, std::move(payload), nullptr);
}

LRESULT SendMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, std::chrono::milliseconds timeout) {
    // On the UI thread the handler is called directly; waiting there would block the very loop
    // that has to deliver the message.
    if (OnUiThread()) {
        CWindowWnd* w = CWindowWnd::FromHandle(hWnd);
        return w ? w->Dispatch(uMsg, wParam, lParam) : 0;
    }
    // Shared by this thread and the queued event, so an answer that comes after the timeout still
    // finds its memory alive.
    auto state = std::make_shared<SendState>();
    if (!Post(hWnd, uMsg, wParam, lParam, MessagePayload{}, state))
        return 0;
    std::unique_lock lock(state->mutex);
    // The condition covers an answer given before the wait starts as well as wake-ups without one.
    state->cv.wait_for(lock, timeout, [&] { return state->done; });
    // 0 may be a real result, a timeout or an unknown handle; the caller cannot tell them apart.
    return state->done ? state->result : 0;
}

} // namespace ui
