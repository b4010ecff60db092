// The notice in the notification area when the background tasks have finished.
#include "core/DailyLog.h"
#include "mainwindow/MainWindow.h"
#include "ui/TrayIcon.h"

#include <QImage>

// Cuts the text to 255 characters and the title to 63, then hands both to a tray icon that is made
// for the first notice and kept for later ones. Text and timeout are stored in m_trayIcon before
// the check for a notification area, so they are set even when the notice only reaches the log.
void MainWindow::ShowTrayNotice(const std::string& text, const std::string& title, int timeoutMs) {
    m_trayIcon.tip = CutUtf8(text, 255);
    m_trayIcon.timeoutMs = timeoutMs;
    const std::string heading = CutUtf8(title, 63);
    if (!ui::CTrayIcon::IsAvailable()) {
        g_Log.WriteInfo("[%s--%d]No notification area for the notice (%s: %s)", "MainWindow::ShowTrayNotice",
                        __LINE__, heading.c_str(), m_trayIcon.tip.c_str());
        return;
    }
    if (!m_pTray) {
        m_pTray = std::make_unique<ui::CTrayIcon>();
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(0xFF2F6FEB);
        m_pTray->Create(icon, "Leafscan");
        m_pTray->SetNotifyWindow(GetHWND(), m_trayIcon.callbackMessage);
    }
    if (!m_pTray->ShowBalloon(heading, m_trayIcon.tip, timeoutMs))
        g_Log.WriteInfo("[%s--%d]The notice could not be shown (%s: %s)", "MainWindow::ShowTrayNotice",
                        __LINE__, heading.c_str(), m_trayIcon.tip.c_str());
}
