// Shared test fixtures: a temporary skin folder and a skinned window that records what it gets.
#pragma once

#include "UiTestHarness.h"
#include "ui/Container.h"
#include "ui/WindowImplBase.h"

#include <QWidget>

#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ui {
inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
inline std::ostream& operator<<(std::ostream& os, const Point& p) {
    return os << "(" << p.x << "," << p.y << ")";
}
inline std::ostream& operator<<(std::ostream& os, const Size& s) {
    return os << s.cx << "x" << s.cy;
}
} // namespace ui

namespace ui::testing {

// A skin folder made for one test; the resource path points at it while the object lives.
class TempSkin {
public:
    TempSkin() { CPaintManagerUI::SetResourcePath(dir.path().toStdString()); }
    ~TempSkin() { CPaintManagerUI::SetResourcePath({}); }
    std::string Write(const std::string& name, const std::string& text) const {
        std::string path = dir.path().toStdString() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Path() const { return dir.path().toStdString(); }
    QTemporaryDir dir;
};

// A skinned window whose skin file, control factory and message handling the test chooses.
class RecordingWindow : public WindowImplBase {
public:
    explicit RecordingWindow(std::string skin) : m_skin(std::move(skin)) {}
    std::string GetSkinFile() override { return m_skin; }
    std::string GetWindowClassName() const override { return "RecordingWindow"; }
    void Notify(TNotifyUI& msg) override {
        notes.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : std::string()));
        if (onNotify)
            onNotify(msg);
    }
    CControlUI* CreateControl(const std::string& cls) override { return factory ? factory(cls) : nullptr; }
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
        if (onMessage)
            return onMessage(uMsg, wParam, lParam, bHandled);
        bHandled = false;
        return 0;
    }
    void OnFinalMessage(HWND) override {
        finalCalled = true;
        if (onFinal)
            onFinal();
    }
    CPaintManagerUI& PM() { return m_pm; }

    std::vector<std::string> notes;
    std::function<void(TNotifyUI&)> onNotify;
    std::function<CControlUI*(const std::string&)> factory;
    std::function<LRESULT(UINT, WPARAM, LPARAM, bool&)> onMessage;
    std::function<void()> onFinal;
    bool finalCalled = false;

private:
    std::string m_skin;
};

} // namespace ui::testing
