// CTrayIcon: the program's icon in the system tray with a tooltip and balloon notices; clicks
// are posted to a window as a numbered message. Desktops without a tray make every call a
// harmless no-op that answers false.
#pragma once

#include "ui/UiDefs.h"

#include <QImage>

#include <memory>
#include <string>

class QSystemTrayIcon;

namespace ui {

class CTrayIcon {
public:
    CTrayIcon();
    ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    static bool IsAvailable();
    // Shows the icon; false without a tray or with an empty icon.
    bool Create(const QImage& icon, const std::string& tooltip);
    bool IsShown() const;
    void SetToolTip(const std::string& tooltip);
    // A balloon notice; false when nothing could show it.
    bool ShowBalloon(const std::string& title, const std::string& text, int timeoutMs = 3000);
    // Clicks on the icon post `message` to the window with wParam 1 (click) or 2 (double click).
    void SetNotifyWindow(HWND window, UINT message);
    void Destroy();

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    HWND m_notifyWindow = nullptr;
    UINT m_notifyMessage = 0;
};

// Puts a picture on the system clipboard; false for an empty image.
bool CopyImageToClipboard(const QImage& image);

} // namespace ui
