// The window of a pushed message (new software or firmware, or news) with its optional link and
// picture; remembers in the settings which notices the user asked not to see again.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/net/HttpClient.h"
#include "ui/WindowImplBase.h"

namespace ui {
class COptionUI;
}

// Modal results.
inline constexpr unsigned kMsgPushUpdate = 1;
inline constexpr unsigned kMsgPushClose = 2;

class CMsgPushWindow : public ui::WindowImplBase {
public:
    explicit CMsgPushWindow(std::string skinFile = "MessagePushWindow.xml")
        : skinFile_(std::move(skinFile)) {}
    ~CMsgPushWindow() override;

    std::string GetSkinFile() override { return skinFile_; }
    std::string GetWindowClassName() const override { return "MsgPushWindow"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnCreate(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;
    ui::LRESULT OnClose(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;
    ui::LRESULT OnDestroy(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    // Opens a link the filter let through; xdg-open unless a test replaces it.
    static std::function<bool(const std::string&)>& OpenLinkHook();
    // Options of the picture download (tests point them at a loopback server).
    static leafscan::net::HttpOptions& PictureOptions();

    // From the service's answer, set before the window is created.
    int msgCode = 0; // 1 software version, 2 firmware version, else news
    int newsId = 0;
    std::string message;
    std::string linkUrl;
    std::string linkText;
    int force = 0;
    int online = 0;
    std::string softwareVersion;
    std::string firmwareVersion;
    std::string pictureUrl;

    // The picture shown, once it arrived; empty before and when it failed.
    const std::filesystem::path& PictureFile() const { return pictureFile_; }
    // True while the picture is still on its way.
    bool PicturePending() const { return picturePending_; }

private:
    void InitWindow();
    void StartPicture();
    void Remember();
    std::string skinFile_;
    ui::CControlUI* icon_ = nullptr;
    ui::CControlUI* content_ = nullptr;
    ui::CControlUI* link_ = nullptr;
    ui::CControlUI* picture_ = nullptr;
    ui::CControlUI* pictureLabel_ = nullptr;
    ui::COptionUI* checkBox_ = nullptr;
    ui::CControlUI* updateButton_ = nullptr;
    ui::CControlUI* okButton_ = nullptr;
    ui::CControlUI* cancelButton_ = nullptr;
    bool picturePending_ = false;
    std::filesystem::path pictureFile_;
    std::jthread pictureThread_;
};
