// Tray icon over QSystemTrayIcon, guarded for desktops without a tray; the clipboard picture.
#include "ui/TrayIcon.h"

#include "ui/WindowWnd.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace ui {

// Shows an icon in the desktop's tray, turns clicks on it into posted window messages, and copies
// pictures to the clipboard. Create builds the QSystemTrayIcon on first use and afterwards only
// refreshes picture and tooltip; until then tooltips and balloons have no effect. The window and
// message from SetNotifyWindow are read at each click, so they may be set before or after Create,
// and Destroy leaves them in place.
CTrayIcon::CTrayIcon() = default;

CTrayIcon::~CTrayIcon() {
    Destroy();
}

bool CTrayIcon::IsAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CTrayIcon::Create(const QImage& icon, const std::string& tooltip) {
    if (icon.isNull() || !IsAvailable())
        return false;
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        // The icon is also the connection's context object, so deleting it ends the connection
        // that holds this.
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                         [this](QSystemTrayIcon::ActivationReason why) {
                             if (!m_notifyWindow || !m_notifyMessage)
                                 return;
                             // A double click is posted as 2, every other activation reason as 1.
                             WPARAM what = why == QSystemTrayIcon::DoubleClick ? 2 : 1;
                             ui::PostMessage(m_notifyWindow, m_notifyMessage, what, 0);
                         });
    }
    m_icon->setIcon(QIcon(QPixmap::fromImage(icon)));
    m_icon->setToolTip(QString::fromStdString(tooltip));
    m_icon->show();
    return true;
}

bool CTrayIcon::IsShown() const {
    return m_icon && m_icon->isVisible();
}

void CTrayIcon::SetToolTip(const std::string& tooltip) {
    if (m_icon)
        m_icon->setToolTip(QString::fromStdString(tooltip));
}

bool CTrayIcon::ShowBalloon(const std::string& title, const std::string& text, int timeoutMs) {
    if (!IsShown() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_icon->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                        QSystemTrayIcon::Information, timeoutMs);
    return true;
}

void CTrayIcon::SetNotifyWindow(HWND window, UINT message) {
    m_notifyWindow = window;
    m_notifyMessage = message;
}

void CTrayIcon::Destroy() {
    if (m_icon)
        m_icon->hide();
    m_icon.reset();
}

bool CopyImageToClipboard(const QImage& image) {
    if (image.isNull())
        return false;
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb)
        return false;
    cb->setImage(image);
    return true;
}

} // namespace ui
