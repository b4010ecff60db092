// Paint manager: layout, painting, event routing, notifications, fonts, images, timers.
#include "ui/PaintManager.h"

#include "ui/RenderEngine.h"
#include "ui/WindowWnd.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace ui {

namespace {

// Connects one tree of controls to a window. MessageHandler turns window messages into control
// events, using three pointers for the focused, hovered and pressed control; Paint and Render run
// Layout first and then draw the tree. Notifications go to the registered notifiers at once or
// through a queue emptied from the event loop. Handlers may delete controls or end the manager, so
// controls are forgotten through ReapObjects, and longer sequences test m_alive before they go on.
// The resource path, the translator and the custom cursors are shared by all managers.
struct SharedSettings {
    std::mutex mutex;
    std::string resourcePath;
    std::function<std::string(const std::string&)> translator;
};

SharedSettings& Shared() {
    static SharedSettings s;
    return s;
}

// Unlike the settings above, these carry no lock; Qt's cursors belong to the GUI thread.
std::map<int, QCursor>& CustomCursors() {
    static std::map<int, QCursor> cursors;
    return cursors;
}

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
}

// Tooltips and hover events wait for the pointer to rest this long.
constexpr int kHoverDelayMs = 400;

} // namespace

void CPaintManagerUI::SetResourcePath(const std::string& path) {
    std::lock_guard lock(Shared().mutex);
    Shared().resourcePath = path;
}

std::string CPaintManagerUI::GetResourcePath() {
    std::lock_guard lock(Shared().mutex);
    return Shared().resourcePath;
}

void CPaintManagerUI::SetTextTranslator(std::function<std::string(const std::string&)> translator) {
    std::lock_guard lock(Shared().mutex);
    Shared().translator = std::move(translator);
}

std::string CPaintManagerUI::TranslateText(const std::string& text) {
    std::function<std::string(const std::string&)> t;
    {
        std::lock_guard lock(Shared().mutex);
        t = Shared().translator;
    }
    // The copy is called outside the lock, because a translator that reads the resource path or
    // sets another translator would otherwise block on the same non-recursive mutex.
    return t ? t(text) : text;
}

// Queued calls and running handlers watch m_alive through weak pointers; it lets them see that the
// manager has ended without touching the manager itself.
CPaintManagerUI::CPaintManagerUI() : m_alive(std::make_shared<bool>(true)) {
    CRenderEngine::InstallFontFallbacks();
    m_defaultFont = TFontInfo{"WenQuanYi Micro Hei", 12, false, false, false};
}

// Order matters. The flag turns false first, so code further up the call stack can stop; then the
// timers go, so none fires into a control being deleted; then the controls themselves, and last
// the link from the window.
CPaintManagerUI::~CPaintManagerUI() {
    *m_alive = false;
    RemoveAllTimers();
    if (m_firingTimer)
        m_dropFiring = true;
    m_hoverTimer.reset();
    // Controls reap themselves from this manager while they go, so the manager must still be whole.
    m_pRoot.reset();
    if (m_pWindow && m_pWindow->GetPaintManager() == this)
        m_pWindow->SetPaintManager(nullptr);
}

void CPaintManagerUI::Init(CWindowWnd* window) {
    m_pWindow = window;
    if (window)
        window->SetPaintManager(this);
    // Without tracking, Qt reports moves only while a button is down, and hovering would not work.
    if (QWidget* w = GetPaintWidget())
        w->setMouseTracking(true);
}

HWND CPaintManagerUI::GetPaintWindow() const {
    return m_pWindow ? m_pWindow->GetHWND() : nullptr;
}

QWidget* CPaintManagerUI::GetPaintWidget() const {
    return m_pWindow ? m_pWindow->GetWidget() : nullptr;
}

std::string CPaintManagerUI::GetSkinPath() const {
    std::filesystem::path p(GetResourcePath());
    if (!m_sSkinFolder.empty())
        p /= m_sSkinFolder;
    return p.string();
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
    if (!root)
        return false;
    // These pointers refer to controls of the old tree, which the reset below deletes. The manager
    // owns root from then on.
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    m_pRoot.reset(root);
    // Makes the next Layout send windowinit once for this tree.
    m_bFirstLayout = true;
    m_pRoot->SetManager(this, nullptr, true);
    NeedUpdate();
    Invalidate();
    return true;
}

CControlUI* CPaintManagerUI::FindControl(const std::string& name) const {
    // Unnamed controls have an empty name, so an empty search would match the first of them.
    if (!m_pRoot || name.empty())
        return nullptr;
    return m_pRoot->FindControl(
        [&name](CControlUI* c, const void*) { return c->GetName() == name ? c : nullptr; }, nullptr,
        UIFIND_ALL | UIFIND_ME_FIRST);
}

CControlUI* CPaintManagerUI::FindControl(Point pt) const {
    if (!m_pRoot)
        return nullptr;
    // The point travels through the data argument, and the search starts at the top, so the upper
    // control wins where several overlap.
    return m_pRoot->FindControl(
        [](CControlUI* c, const void* data) {
            return c->GetPos().Contains(*static_cast<const Point*>(data)) ? c : nullptr;
        },
        &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const std::string& name) const {
    if (!parent)
        return nullptr;
    return parent->FindControl(
        [&name](CControlUI* c, const void*) { return c->GetName() == name ? c : nullptr; }, nullptr,
        UIFIND_ALL | UIFIND_ME_FIRST);
}

// Forgets a control that is going away: focus, hover and capture, its timers, its group entries
// and its waiting notifications all hold raw pointers to it. A new member that stores a control
// pointer has to be cleared here too.
void CPaintManagerUI::ReapObjects(CControlUI* control) {
    if (m_pFocus == control)
        m_pFocus = nullptr;
    if (m_pEventHover == control)
        m_pEventHover = nullptr;
    if (m_pEventClick == control)
        m_pEventClick = nullptr;
    KillTimer(control);
    for (auto& [name, members] : m_optionGroups)
        members.erase(std::remove(members.begin(), members.end(), control), members.end());
    m_asyncNotify.erase(std::remove_if(m_asyncNotify.begin(), m_asyncNotify.end(),
                                       [control](const TNotifyUI& n) { return n.pSender == control; }),
                        m_asyncNotify.end());
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
    if (notifier && std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end())
        m_notifiers.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
    m_notifiers.erase(std::remove(m_notifiers.begin(), m_notifiers.end(), notifier), m_notifiers.end());
}

// With async set, the message is copied into a queue and delivered from the event loop; otherwise
// the notifiers run before this returns.
void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
    msg.ptMouse = m_ptLastMouse;
    msg.dwTimestamp = NowMs();
    if (async) {
        m_asyncNotify.push_back(msg);
        // One posted call drains the whole queue, so further messages only append.
        if (!m_asyncPosted) {
            m_asyncPosted = true;
            std::weak_ptr<bool> alive = m_alive;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, alive] {
                    // The manager may be gone when the event loop gets here; the weak pointer
                    // finds that out before this is used.
                    if (auto a = alive.lock(); a && *a)
                        DeliverAsyncNotifies();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    // A handler may add or remove notifiers, or end the window: work on a copy and stop once the
    // manager is gone.
    auto notifiers = m_notifiers;
    std::weak_ptr<bool> alive = m_alive;
    for (INotifyUI* n : notifiers) {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        // Skip a notifier that an earlier handler removed, since it may no longer exist.
        if (std::find(m_notifiers.begin(), m_notifiers.end(), n) == m_notifiers.end())
            continue;
        n->Notify(msg);
    }
}

void CPaintManagerUI::SendNotify(CControlUI* control, const std::string& type, WPARAM wParam, LPARAM lParam,
                                 bool async) {
    TNotifyUI msg;
    msg.sType = type;
    msg.pSender = control;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, async);
}

void CPaintManagerUI::DeliverAsyncNotifies() {
    // Cleared first, so a message queued by a handler posts a call of its own. The loop below may
    // already have delivered that message, and the later call then finds an empty queue.
    m_asyncPosted = false;
    std::weak_ptr<bool> alive = m_alive;
    while (!m_asyncNotify.empty()) {
        // Taken out before it is sent, because handlers can append to the queue and ReapObjects
        // can erase from it.
        TNotifyUI msg = m_asyncNotify.front();
        m_asyncNotify.erase(m_asyncNotify.begin());
        SendNotify(msg, false);
        auto a = alive.lock();
        if (!a || !*a)
            return;
    }
}

bool CPaintManagerUI::AddOptionGroup(const std::string& group, CControlUI* control) {
    auto& members = m_optionGroups[group];
    if (std::find(members.begin(), members.end(), control) != members.end())
        return false;
    members.push_back(control);
    return true;
}

const std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const std::string& group) const {
    auto it = m_optionGroups.find(group);
    return it == m_optionGroups.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(const std::string& group, CControlUI* control) {
    auto it = m_optionGroups.find(group);
    if (it == m_optionGroups.end())
        return;
    auto& m = it->second;
    m.erase(std::remove(m.begin(), m.end(), control), m.end());
    if (m.empty())
        m_optionGroups.erase(it);
}

void CPaintManagerUI::SetOpacity(int alpha) {
    m_nOpacity = std::clamp(alpha, 0, 255);
    if (m_pWindow)
        m_pWindow->SetOpacity(m_nOpacity);
}

QFont CPaintManagerUI::MakeFont(const TFontInfo& info) {
    CRenderEngine::InstallFontFallbacks();
    QFont f;
    if (!info.sFontName.empty())
        f.setFamilies({QString::fromStdString(info.sFontName), "WenQuanYi Micro Hei", "DejaVu Sans"});
    // Sizes are pixels, and Qt accepts only values above 0, hence the floor of 1.
    f.setPixelSize(std::max(1, info.iSize));
    f.setBold(info.bBold);
    f.setUnderline(info.bUnderline);
    f.setItalic(info.bItalic);
    return f;
}

void CPaintManagerUI::AddFont(int id, const TFontInfo& info, bool isDefault) {
    // Cached QFont objects may be built from the replaced font, and the new generation changes
    // every key from GetFontKey, so labels measure again.
    m_fontCache.clear();
    ++m_fontGeneration;
    m_fonts[id] = info;
    if (isDefault)
        m_defaultFont = info;
}

const TFontInfo* CPaintManagerUI::GetFontInfo(int id) const {
    auto it = m_fonts.find(id);
    return it == m_fonts.end() ? nullptr : &it->second;
}

QFont CPaintManagerUI::GetFont(int id) const {
    const TFontInfo* info = GetFontInfo(id);
    if (!info)
        id = -1; // every unknown index is the default font
    auto it = m_fontCache.find(id);
    if (it != m_fontCache.end())
        return it->second;
    return m_fontCache.emplace(id, MakeFont(info ? *info : m_defaultFont)).first->second;
}

std::uint64_t CPaintManagerUI::GetFontKey(int id) const {
    if (!GetFontInfo(id))
        id = -1;
    // The generation fills the upper half and the index plus one the lower, so the default font
    // has 0 there: generation 3 and font 7 give 3 in the upper 32 bits and 8 in the lower.
    return (static_cast<std::uint64_t>(m_fontGeneration) << 32) | static_cast<std::uint32_t>(id + 1);
}

void CPaintManagerUI::SetDefaultFont(const TFontInfo& info) {
    m_fontCache.clear();
    ++m_fontGeneration;
    m_defaultFont = info;
}

void CPaintManagerUI::AddDefaultAttributeList(const std::string& className, const std::string& list) {
    m_defaultAttributes[className] = list;
}

std::string CPaintManagerUI::GetDefaultAttributeList(const std::string& className) const {
    auto it = m_defaultAttributes.find(className);
    return it == m_defaultAttributes.end() ? std::string{} : it->second;
}

// Looks in the skin folder, then in the resource folder. A file found in neither still gets its
// skin path, so a picture added from memory has a cache key that later calls find again.
std::string CPaintManagerUI::ResolveImagePath(const std::string& file) const {
    std::filesystem::path p(file);
    if (p.is_absolute())
        return p.lexically_normal().string();
    std::filesystem::path inSkin = (std::filesystem::path(GetSkinPath()) / p).lexically_normal();
    if (std::filesystem::exists(inSkin))
        return inSkin.string();
    std::filesystem::path inRoot = (std::filesystem::path(GetResourcePath()) / p).lexically_normal();
    if (std::filesystem::exists(inRoot))
        return inRoot.string();
    return inSkin.string();
}

namespace {

// Pictures of the skin (the language folders and the shared folder beside them) are never evicted.
bool IsSkinImage(const std::string& path) {
    // For a resource path /app/res/en the root is /app/res: /app/res/shared/a.png belongs to the
    // skin, while /app/res2/a.png fails the test for the slash.
    const std::filesystem::path resource(CPaintManagerUI::GetResourcePath());
    const std::string root = resource.parent_path().lexically_normal().string();
    return !root.empty() && root != "/" && path.size() > root.size() &&
           path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

} // namespace

// Returns the cached picture or loads it, and null when the name is empty or the file can't be
// read. A failed load isn't remembered, so the next call tries the file again. The pointer holds
// until the entry is trimmed or removed.
const TImageInfo* CPaintManagerUI::GetImage(const std::string& file) {
    if (file.empty())
        return nullptr;
    std::string path = ResolveImagePath(file);
    auto it = m_images.find(path);
    if (it != m_images.end()) {
        it->second.lastUse = ++m_imageUseClock;
        return &it->second;
    }
    TImageInfo info;
    QString qpath = QString::fromStdString(path);
    if (QFileInfo(qpath).suffix().compare("svg", Qt::CaseInsensitive) == 0) {
        auto svg = std::make_shared<QSvgRenderer>(qpath);
        if (!svg->isValid())
            return nullptr;
        info.nX = svg->defaultSize().width();
        info.nY = svg->defaultSize().height();
        info.svg = std::move(svg);
    } else {
        QImage img(qpath);
        if (img.isNull())
            return nullptr;
        info.image = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        info.nX = img.width();
        info.nY = img.height();
        // Counted after the conversion, since that copy is what the cache keeps.
        info.bytes = static_cast<std::size_t>(info.image.sizeInBytes());
        info.evictable = !IsSkinImage(path);
    }
    info.lastUse = ++m_imageUseClock;
    // m_imageCacheBytes counts evictable pictures only; adding and removing must apply the same
    // test.
    if (info.evictable)
        m_imageCacheBytes += info.bytes;
    const TImageInfo* added = &m_images.emplace(path, std::move(info)).first->second;
    if (m_nPaintDepth == 0)
        TrimImageCache();
    // A picture larger than the limit can be trimmed as soon as it is added, so look again before
    // handing out its pointer.
    return m_images.count(path) != 0 ? added : nullptr;
}

void CPaintManagerUI::AddImage(const std::string& file, QImage picture) {
    if (file.empty() || picture.isNull())
        return;
    const std::string path = ResolveImagePath(file);
    // emplace would keep an existing entry, and the byte count has to lose the old picture first.
    RemoveImage(path);
    TImageInfo info;
    if (picture.format() != QImage::Format_ARGB32_Premultiplied)
        picture.convertTo(QImage::Format_ARGB32_Premultiplied);
    info.nX = picture.width();
    info.nY = picture.height();
    info.image = std::move(picture);
    info.bytes = static_cast<std::size_t>(info.image.sizeInBytes());
    info.evictable = !IsSkinImage(path);
    info.lastUse = ++m_imageUseClock;
    if (info.evictable)
        m_imageCacheBytes += info.bytes;
    m_images.emplace(path, std::move(info));
    if (m_nPaintDepth == 0)
        TrimImageCache();
}

// This also drops skin pictures, which trimming leaves alone, and it takes effect at once, even
// during a paint.
void CPaintManagerUI::RemoveImage(const std::string& file) {
    auto it = m_images.find(ResolveImagePath(file));
    if (it == m_images.end())
        return;
    if (it->second.evictable)
        m_imageCacheBytes -= it->second.bytes;
    m_images.erase(it);
}

void CPaintManagerUI::RemoveAllImages() {
    m_images.clear();
    m_imageCacheBytes = 0;
}

bool CPaintManagerUI::HasCachedImage(const std::string& file) const {
    return m_images.count(ResolveImagePath(file)) != 0;
}

void CPaintManagerUI::SetImageCacheLimit(std::size_t bytes) {
    m_imageCacheLimit = bytes;
    if (m_nPaintDepth == 0)
        TrimImageCache();
}

void CPaintManagerUI::TrimImageCache() {
    if (m_imageCacheBytes <= m_imageCacheLimit)
        return;
    // Oldest use first. With a limit of 100 and pictures of 40, 50 and 30 used in that order, 120
    // is too much; dropping the 40 leaves 80 and the loop stops.
    std::vector<std::pair<std::uint64_t, const std::string*>> order;
    for (const auto& [path, info] : m_images)
        if (info.evictable)
            order.emplace_back(info.lastUse, &path);
    std::sort(order.begin(), order.end());
    // Copies of the paths, because the pointers in order refer to keys that go away with their
    // entries.
    std::vector<std::string> gone;
    std::size_t bytes = m_imageCacheBytes;
    for (const auto& [use, path] : order) {
        if (bytes <= m_imageCacheLimit)
            break;
        bytes -= m_images.at(*path).bytes;
        gone.push_back(*path);
    }
    for (const std::string& path : gone)
        m_images.erase(path);
    m_imageCacheBytes = bytes;
}

// A timer whose callback is running can't be deleted here, as that would destroy the running
// lambda; it is marked instead, and the callback has it deleted at its end.
void CPaintManagerUI::DropTimer(QTimer* timer) {
    timer->stop();
    if (timer == m_firingTimer) {
        m_dropFiring = true;
        return;
    }
    delete timer;
}

// Keeps one timer for each pair of control and id: setting it again restarts it with the new
// interval. It repeats until killed, and a null control is refused.
bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapseMs) {
    if (!control)
        return false;
    for (auto& t : m_timers)
        if (t.control == control && t.id == id) {
            t.timer->start(static_cast<int>(elapseMs));
            return true;
        }
    auto* timer = new QTimer();
    timer->setInterval(static_cast<int>(elapseMs));
    QObject::connect(timer, &QTimer::timeout, [this, control, id, timer] {
        // A handler can run a nested event loop in which another timer fires, so the outer timer's
        // state is saved here and put back after the event.
        QTimer* outer = m_firingTimer;
        bool outerDrop = m_dropFiring;
        m_firingTimer = timer;
        m_dropFiring = false;
        std::weak_ptr<bool> alive = m_alive;
        TEventUI ev;
        ev.Type = UIEVENT_TIMER;
        ev.pSender = control;
        ev.wParam = id;
        ev.dwTimestamp = NowMs();
        ev.ptMouse = m_ptLastMouse;
        control->Event(ev);
        auto a = alive.lock();
        bool managerGone = !a || !*a;
        // Members may not be touched once the manager is gone, which is why the saved state isn't
        // put back on this path.
        if (managerGone) {
            // The manager went away under the handler and left this timer to us.
            timer->deleteLater();
            return;
        }
        // Read before the outer state overwrites it.
        bool drop = m_dropFiring;
        m_firingTimer = outer;
        m_dropFiring = outerDrop;
        if (drop)
            timer->deleteLater();
    });
    timer->start();
    m_timers.push_back({control, id, timer});
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
        if (it->control == control && it->id == id) {
            QTimer* t = it->timer;
            m_timers.erase(it);
            DropTimer(t);
            return true;
        }
    return false;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
    std::vector<QTimer*> gone;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->control == control) {
            gone.push_back(it->timer);
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
    for (QTimer* t : gone)
        DropTimer(t);
}

void CPaintManagerUI::RemoveAllTimers() {
    auto timers = std::move(m_timers);
    m_timers.clear();
    for (auto& t : timers)
        DropTimer(t.timer);
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
    if (control == m_pFocus)
        return;
    std::weak_ptr<bool> alive = m_alive;
    CControlUI* old = m_pFocus;
    // Set before any event goes out: handlers see the new focus, and a later difference from
    // control shows that one of them moved it.
    m_pFocus = control;
    if (old) {
        TEventUI ev;
        ev.Type = UIEVENT_KILLFOCUS;
        // The event names the control that gains the focus, possibly null, not the one that loses
        // it.
        ev.pSender = control;
        ev.dwTimestamp = NowMs();
        old->Event(ev);
        if (m_pFocus != control)
            return; // a handler moved the focus elsewhere
        SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
        auto a = alive.lock();
        if (!a || !*a || m_pFocus != control)
            return;
    }
    if (control) {
        TEventUI ev;
        ev.Type = UIEVENT_SETFOCUS;
        ev.pSender = control;
        ev.dwTimestamp = NowMs();
        control->Event(ev);
        // The handler may have moved the focus on; then this notification would be out of date.
        if (m_pFocus == control)
            SendNotify(control, DUI_MSGTYPE_SETFOCUS);
    }
}

// Capture and the pressed control are one pointer: while it is set, mouse moves and the release of
// the left button go to it, and the hover doesn't follow the pointer.
void CPaintManagerUI::SetCapture(CControlUI* control) {
    m_pEventClick = control;
}
void CPaintManagerUI::ReleaseCapture() {
    m_pEventClick = nullptr;
}

void CPaintManagerUI::RegisterCursor(int id, const QCursor& cursor) {
    CustomCursors()[id] = cursor;
}

void CPaintManagerUI::SetCursor(int id) {
    m_nCursor = id;
    QWidget* w = GetPaintWidget();
    if (!w)
        return;
    // Registered cursors come first, so one registered under a stock id replaces that shape.
    auto it = CustomCursors().find(id);
    if (it != CustomCursors().end()) {
        w->setCursor(it->second);
        return;
    }
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (id) {
    case UICURSOR_IBEAM:
        shape = Qt::IBeamCursor;
        break;
    case UICURSOR_WAIT:
        shape = Qt::WaitCursor;
        break;
    case UICURSOR_CROSS:
        shape = Qt::CrossCursor;
        break;
    case UICURSOR_SIZENWSE:
        shape = Qt::SizeFDiagCursor;
        break;
    case UICURSOR_SIZENESW:
        shape = Qt::SizeBDiagCursor;
        break;
    case UICURSOR_SIZEWE:
        shape = Qt::SizeHorCursor;
        break;
    case UICURSOR_SIZENS:
        shape = Qt::SizeVerCursor;
        break;
    case UICURSOR_SIZEALL:
        shape = Qt::SizeAllCursor;
        break;
    case UICURSOR_NO:
        shape = Qt::ForbiddenCursor;
        break;
    case UICURSOR_HAND:
        shape = Qt::PointingHandCursor;
        break;
    default:
        break;
    }
    w->setCursor(shape);
}

void CPaintManagerUI::Invalidate() {
    if (QWidget* w = GetPaintWidget())
        w->update();
}

void CPaintManagerUI::Invalidate(const Rect& rc) {
    if (rc.IsEmpty())
        return;
    if (QWidget* w = GetPaintWidget())
        w->update(QRect(rc.left, rc.top, rc.GetWidth(), rc.GetHeight()));
}

Rect CPaintManagerUI::GetClientRect() const {
    // Without a widget the initial window size stands in, so a tree can be laid out and rendered
    // off screen.
    if (QWidget* w = GetPaintWidget())
        return {0, 0, w->width(), w->height()};
    return {0, 0, m_szInitWindowSize.cx, m_szInitWindowSize.cy};
}

void CPaintManagerUI::Layout() {
    if (!m_pRoot || m_bInLayout)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // "windowinit" handlers usually change sizes; lay out again after them, a bounded number of times.
    for (int pass = 0; pass < 3; ++pass) {
        Rect client = GetClientRect();
        if (m_bUpdateNeeded || m_pRoot->IsUpdateNeeded() || !(m_pRoot->GetPos() == client)) {
            m_bInLayout = true;
            // Cleared before SetPos, so a request made during it survives and causes another pass.
            m_bUpdateNeeded = false;
            m_pRoot->SetPos(client, false);
            m_bInLayout = false;
            Invalidate();
        }
        if (m_bFirstLayout) {
            // Cleared before sending, since a handler that causes a Layout would otherwise send
            // windowinit again.
            m_bFirstLayout = false;
            SendNotify(m_pRoot.get(), DUI_MSGTYPE_WINDOWINIT);
            auto a = alive.lock();
            if (!a || !*a || !m_pRoot)
                return;
        }
        // Growth in the last pass leaves the flag set for the next Layout.
        if (m_bGrowToContent && GrowToContent())
            m_bUpdateNeeded = true;
        if (!m_bUpdateNeeded)
            break;
    }
}

bool CPaintManagerUI::GrowToContent() {
    if (!m_pWindow || !m_pWindow->GetWidget() || m_pWindow->IsMaximized() || m_pWindow->IsFullScreen())
        return false;
    const Rect client = GetClientRect();
    // Widths first: the heights of wrapped texts follow from them on the next pass.
    const int width = std::max(client.GetWidth(), m_pRoot->GetLayoutMinWidth());
    const int height = width == client.GetWidth()
                           ? std::max(client.GetHeight(), m_pRoot->GetLayoutMinHeight())
                           : client.GetHeight();
    if (width == client.GetWidth() && height == client.GetHeight())
        return false;
    const Rect area = m_pWindow->GetMonitorWorkArea();
    const Rect now = m_pWindow->GetWindowRect();
    const int w = std::min(width, area.GetWidth()), h = std::min(height, area.GetHeight());
    if (w == client.GetWidth() && h == client.GetHeight())
        return false;
    // Growth is split over both sides: from 400 to 460 wide the window moves 30 to the left, then
    // is kept inside the work area. The inner maximum keeps the upper bound from falling below the
    // lower, which std::clamp requires.
    const int x =
        std::clamp(now.left - (w - client.GetWidth()) / 2, area.left, std::max(area.left, area.right - w));
    const int y =
        std::clamp(now.top - (h - client.GetHeight()) / 2, area.top, std::max(area.top, area.bottom - h));
    m_pWindow->SetWindowPos(x, y, w, h);
    // Reports only a size that really changed, so a resize that is refused or comes later doesn't
    // ask for another pass.
    return !(GetClientRect() == client);
}

void CPaintManagerUI::Paint(QPainter& painter, const Rect& paint) {
    Layout();
    if (!m_pRoot)
        return;
    // Pictures asked for while painting stay until the paint is over.
    ++m_nPaintDepth;
    CRenderEngine::SetPaintRatio(painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    m_pRoot->DoPaint(painter, paint);
    CRenderEngine::SetPaintRatio(0);
    if (m_overlay) {
        painter.save();
        m_overlay(painter);
        painter.restore();
    }
    // Only the outermost paint trims, since an outer one may still hold picture pointers.
    if (--m_nPaintDepth == 0)
        TrimImageCache();
}

void CPaintManagerUI::SetOverlay(std::function<void(QPainter&)> overlay) {
    m_overlay = std::move(overlay);
    Invalidate();
}

QImage CPaintManagerUI::Render() {
    // Comes before the size is read, because growing to the content can change it.
    Layout();
    Rect client = GetClientRect();
    // A QImage without width or height is null and can't be painted on, hence at least 1 by 1.
    QImage img(std::max(1, client.GetWidth()), std::max(1, client.GetHeight()),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    Paint(p, client);
    return img;
}

// Fills in the receiver as sender and the time, so callers set only the rest. SetFocus bypasses
// it, because its event for the loss of focus names the other control.
void CPaintManagerUI::DispatchEvent(CControlUI* control, TEventUI& event) {
    if (!control)
        return;
    event.pSender = control;
    event.dwTimestamp = NowMs();
    control->Event(event);
}

void CPaintManagerUI::StartHoverTimer() {
    if (!m_hoverTimer) {
        m_hoverTimer = std::make_unique<QTimer>();
        m_hoverTimer->setSingleShot(true);
        QObject::connect(m_hoverTimer.get(), &QTimer::timeout, [this] {
            // Read when the timer fires, not when it starts, so a control that was left or reaped
            // in between gets nothing.
            CControlUI* c = m_pEventHover;
            if (!c)
                return;
            if (QWidget* w = GetPaintWidget(); w && !c->GetToolTip().empty())
                QToolTip::showText(w->mapToGlobal(QPoint(m_ptLastMouse.x, m_ptLastMouse.y)),
                                   QString::fromStdString(c->GetToolTip()), w);
            TEventUI ev;
            ev.Type = UIEVENT_MOUSEHOVER;
            ev.ptMouse = m_ptLastMouse;
            DispatchEvent(c, ev);
        });
    }
    // Each call restarts the delay, so the event comes only once the pointer rests.
    m_hoverTimer->start(kHoverDelayMs);
}

void CPaintManagerUI::SetHover(CControlUI* control, Point pt, WPARAM keys) {
    if (control == m_pEventHover)
        return;
    CControlUI* old = m_pEventHover;
    // Stored before the leave event, so that ReapObjects can clear it if the handler deletes the
    // control about to be entered.
    m_pEventHover = control;
    if (old) {
        TEventUI ev;
        ev.Type = UIEVENT_MOUSELEAVE;
        ev.ptMouse = pt;
        ev.wKeyState = keys;
        DispatchEvent(old, ev);
    }
    // The leave handler may have changed the tree; only enter what is still hovered.
    if (control && m_pEventHover == control) {
        TEventUI ev;
        ev.Type = UIEVENT_MOUSEENTER;
        ev.ptMouse = pt;
        ev.wKeyState = keys;
        DispatchEvent(control, ev);
    }
}

// Turns window messages into control events and returns whether they were handled. Handlers can
// end the manager, so members used after a dispatch need the alive test first.
bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    lRes = 0;
    std::weak_ptr<bool> alive = m_alive;
    Point pt{XFromLParam(lParam), YFromLParam(lParam)};
    switch (uMsg) {
    case WM_PAINT:
        if (m_pActivePainter)
            Paint(*m_pActivePainter, m_rcActivePaint);
        else {
            // Sent from code: lay out now and repaint soon.
            Layout();
            Invalidate();
        }
        return true;
    // Only marks the layout as stale; the next Layout does the work. The message is reported as
    // unhandled.
    case WM_SIZE:
        if (m_pRoot)
            m_pRoot->NeedUpdate();
        NeedUpdate();
        Invalidate();
        return false;
    case WM_MOUSEMOVE: {
        m_ptLastMouse = pt;
        CControlUI* under = FindControl(pt);
        if (!m_pEventClick)
            SetHover(under, pt, wParam);
        if (auto a = alive.lock(); !a || !*a)
            return true;
        // Cursor: controls that ask for it choose their own.
        CControlUI* cursorOwner = m_pEventClick ? m_pEventClick : under;
        if (cursorOwner && (cursorOwner->GetControlFlags() & UIFLAG_SETCURSOR)) {
            TEventUI ev;
            ev.Type = UIEVENT_SETCURSOR;
            ev.ptMouse = pt;
            ev.wKeyState = wParam;
            DispatchEvent(cursorOwner, ev);
        } else {
            SetCursor(cursorOwner && cursorOwner->GetCursor() ? cursorOwner->GetCursor() : UICURSOR_ARROW);
        }
        if (auto a = alive.lock(); !a || !*a)
            return true;
        // Read anew, as the handlers above may have changed or cleared both pointers.
        CControlUI* target = m_pEventClick ? m_pEventClick : m_pEventHover;
        if (target) {
            TEventUI ev;
            ev.Type = UIEVENT_MOUSEMOVE;
            ev.ptMouse = pt;
            ev.wKeyState = wParam;
            DispatchEvent(target, ev);
        }
        if (auto a = alive.lock(); a && *a)
            StartHoverTimer();
        return true;
    }
    case WM_MOUSEHOVER:
        // The rest is skipped; the hover goes out from the event loop, as after the delay.
        if (m_pEventHover) {
            StartHoverTimer();
            // StartHoverTimer makes sure the timer exists; this second start replaces its delay
            // with 0.
            m_hoverTimer->start(0);
        }
        return true;
    case WM_MOUSELEAVE:
        if (m_hoverTimer)
            m_hoverTimer->stop();
        if (!m_pEventClick)
            SetHover(nullptr, m_ptLastMouse, 0);
        return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        m_ptLastMouse = pt;
        CControlUI* c = FindControl(pt);
        if (!c)
            return false;
        // Capture is taken before the focus moves, so the test below notices when a focus handler
        // removed the control or released the capture. Disabled controls get the event but not the
        // focus.
        m_pEventClick = c;
        if (c->IsEnabled())
            c->SetFocus();
        if (auto a = alive.lock(); !a || !*a || m_pEventClick != c)
            return true;
        TEventUI ev;
        ev.Type = uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK;
        ev.ptMouse = pt;
        ev.wKeyState = wParam;
        DispatchEvent(c, ev);
        return true;
    }
    case WM_LBUTTONUP: {
        m_ptLastMouse = pt;
        CControlUI* c = m_pEventClick;
        // Released before the event, so a handler may start a new capture. The event goes to the
        // pressed control even when the pointer has left it.
        m_pEventClick = nullptr;
        if (!c)
            return false;
        TEventUI ev;
        ev.Type = UIEVENT_BUTTONUP;
        ev.ptMouse = pt;
        ev.wKeyState = wParam;
        DispatchEvent(c, ev);
        return true;
    }
    case WM_RBUTTONDOWN: {
        m_ptLastMouse = pt;
        CControlUI* c = FindControl(pt);
        if (!c)
            return false;
        TEventUI ev;
        ev.Type = UIEVENT_RBUTTONDOWN;
        ev.ptMouse = pt;
        ev.wKeyState = wParam;
        DispatchEvent(c, ev);
        return true;
    }
    case WM_CONTEXTMENU: {
        // This message carries screen coordinates, unlike the button messages, so they are
        // converted before the hit test.
        Point cp = m_pWindow ? m_pWindow->ScreenToClient(pt) : pt;
        CControlUI* c = FindControl(cp);
        if (!c)
            return false;
        TEventUI ev;
        ev.Type = UIEVENT_CONTEXTMENU;
        ev.ptMouse = cp;
        ev.wParam = reinterpret_cast<WPARAM>(c);
        ev.lParam = MakeLParam(cp.x, cp.y);
        DispatchEvent(c, ev);
        return true;
    }
    case WM_MOUSEWHEEL: {
        Point cp = m_pWindow ? m_pWindow->ScreenToClient(pt) : pt;
        CControlUI* c = FindControl(cp);
        if (!c)
            return false;
        // The signed cast matters: a high word of 0xFF88 is -120, one notch down, and gives 1 in
        // wParam, while 120 gives 0.
        int delta = static_cast<std::int16_t>(HiWord(wParam));
        TEventUI ev;
        ev.Type = UIEVENT_SCROLLWHEEL;
        ev.ptMouse = cp;
        ev.wParam = MakeWParam(delta > 0 ? 0 : 1, 0);
        ev.lParam = lParam;
        ev.wKeyState = static_cast<WPARAM>(LoWord(wParam));
        DispatchEvent(c, ev);
        return true;
    }
    case WM_KEYDOWN:
    case WM_KEYUP: {
        if (!m_pFocus)
            return false;
        TEventUI ev;
        ev.Type = uMsg == WM_KEYDOWN ? UIEVENT_KEYDOWN : UIEVENT_KEYUP;
        ev.chKey = static_cast<int>(wParam);
        ev.ptMouse = m_ptLastMouse;
        ev.wParam = wParam;
        ev.lParam = lParam;
        DispatchEvent(m_pFocus, ev);
        return true;
    }
    case WM_SYSCHAR: {
        // Alt + key: the first enabled, visible control with that shortcut, in tree order.
        if (!m_pRoot)
            return false;
        const char key = static_cast<char>(wParam);
        CControlUI* c = m_pRoot->FindControl(
            [key](CControlUI* control, const void*) {
                return control->GetShortcut() == key ? control : nullptr;
            },
            nullptr, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_ME_FIRST);
        if (!c)
            return false;
        // Focus moves first, as with a click, and its handlers may end the manager before
        // Activate.
        c->SetFocus();
        if (auto a = alive.lock(); !a || !*a)
            return true;
        c->Activate();
        return true;
    }
    case WM_KILLFOCUS:
        // The pointer may be released outside the window: forget the capture.
        m_pEventClick = nullptr;
        return false;
    default:
        return false;
    }
}

} // namespace ui
