// The pushed-message window: buttons by the kind of notice, the "do not show again" settings, the
// filtered link and the picture fetched off the user-interface thread.
#include "dialogs/MsgPushWindow.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PushPicture.h"
#include "platform/ipc/Process.h"
#include "platform/net/WebUrl.h"
#include "ui/Label.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

#include <utility>

namespace fs = std::filesystem;

namespace {

// Turns the fields set before creation into a notice with matching buttons, an optional link and
// an optional picture. Creation looks up the controls, chooses which to show and, if there is a
// picture address, starts a thread to fetch it. That thread works on copies and posts its result
// back as a message, so controls are touched only on the window's own thread. The OK, Cancel and
// close buttons store the notice as dismissed if the box is ticked. The destructor joins the
// thread before it removes the picture file.
constexpr const char* kSection = "MessagePushWindow";
// Posted by the picture thread to its own window only.
constexpr ui::UINT kPictureArrived = ui::WM_USER + 1;
constexpr int kDefaultBoxWidth = 432;
constexpr int kDefaultBoxHeight = 160;
constexpr ui::ARGB kLinkColor = 0xFFFF3030;

// The picture on its way to the window; a file nobody took is removed with it.
struct PictureDelivery {
    fs::path file;
    std::string error;
    PictureDelivery() = default;
    PictureDelivery(const PictureDelivery&) = delete;
    PictureDelivery& operator=(const PictureDelivery&) = delete;
    ~PictureDelivery() {
        std::error_code ec;
        if (!file.empty())
            fs::remove(file, ec);
    }
};

// Accepts null because a skin may lack a control, and because OnDestroy clears the pointers.
void SetVisible(ui::CControlUI* control, bool visible) {
    if (control != nullptr)
        control->SetVisible(visible);
}

} // namespace

std::function<bool(const std::string&)>& CMsgPushWindow::OpenLinkHook() {
    static std::function<bool(const std::string&)> hook = [](const std::string& url) {
        return leafscan::ipc::openWithDesktop(url);
    };
    return hook;
}

// The options are built on the first call and shared afterwards. StartPicture copies them, so a
// change reaches only downloads started later.
leafscan::net::HttpOptions& CMsgPushWindow::PictureOptions() {
    static leafscan::net::HttpOptions options = PushPictureOptions();
    return options;
}

CMsgPushWindow::~CMsgPushWindow() {
    // Stop is requested first so that the join need not wait for a complete download. The shown
    // file is deleted last, when no thread is left.
    pictureThread_.request_stop();
    if (pictureThread_.joinable())
        pictureThread_.join();
    std::error_code ec;
    if (!pictureFile_.empty())
        fs::remove(pictureFile_, ec);
}

ui::LRESULT CMsgPushWindow::OnCreate(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) {
    ui::LRESULT r = WindowImplBase::OnCreate(msg, w, l, handled);
    // The controls are looked up only after the base class reports success with 0.
    if (r == 0)
        InitWindow();
    return r;
}

ui::LRESULT CMsgPushWindow::OnClose(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) {
    // The system's close command carries no code: the frame's close result, nothing stored.
    if (w == 0) {
        // Both modal results are nonzero, so a zero code can stand for "no result given".
        handled = true;
        Close(kMsgPushClose);
        return 0;
    }
    return WindowImplBase::OnClose(msg, w, l, handled);
}

ui::LRESULT CMsgPushWindow::OnDestroy(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) {
    // Only asks the thread to stop; the join is left to the destructor. Clearing the pointers
    // keeps later calls from reaching controls that go with the window.
    pictureThread_.request_stop();
    icon_ = content_ = link_ = picture_ = pictureLabel_ = nullptr;
    updateButton_ = okButton_ = cancelButton_ = nullptr;
    checkBox_ = nullptr;
    return WindowImplBase::OnDestroy(msg, w, l, handled);
}

void CMsgPushWindow::InitWindow() {
    icon_ = m_pm.FindControl("MsgIcon");
    content_ = m_pm.FindControl("MsgContent");
    link_ = m_pm.FindControl("Link");
    picture_ = m_pm.FindControl("PicInfo");
    pictureLabel_ = m_pm.FindControl("PicInfo_Label");
    checkBox_ = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("PromptCheckBox"));
    updateButton_ = m_pm.FindControl("UpdateButton");
    okButton_ = m_pm.FindControl("OkButton");
    cancelButton_ = m_pm.FindControl("CancelButton");

    if (content_ != nullptr)
        content_->SetText(message);
    // A link that is not a plain web address is never offered: it could name a local program.
    const bool linkUsable = !linkUrl.empty() && leafscan::net::IsCleanWebUrl(linkUrl);
    if (!linkUrl.empty() && !linkUsable)
        g_Log.WriteError("[%s--%d]Pushed link refused: not a clean http or https URL",
                         "CMsgPushWindow::InitWindow", __LINE__);
    if (link_ != nullptr) {
        link_->SetVisible(linkUsable);
        if (linkUsable) {
            link_->SetText(linkText);
            if (auto* label = dynamic_cast<ui::CLabelUI*>(link_))
                label->SetTextColor(kLinkColor);
        }
    }

    const bool notice = msgCode == 1 || msgCode == 2;
    // For example, msgCode 1 with online 1 and force 1 shows only the update button; with force 0
    // it adds cancel and the check box. With online 0 the OK button takes the place of update.
    // News with a nonzero force skips this block and keeps the visibility the skin gave.
    if (notice || force == 0) {
        bool update = false, cancel = false, ok = false, check = false;
        if (!notice) {
            ok = check = true;
        } else if (online != 0) {
            update = true;
            cancel = check = force == 0;
        } else {
            ok = true;
            check = force == 0;
        }
        SetVisible(updateButton_, update);
        SetVisible(cancelButton_, cancel);
        SetVisible(okButton_, ok);
        SetVisible(checkBox_, check);
    }

    if (pictureUrl.empty())
        SetVisible(picture_, false);
    else
        StartPicture();
}

void CMsgPushWindow::StartPicture() {
    // The box is measured here because the thread must not touch controls. A missing label, or one
    // without a fixed size, gives 432 by 160.
    const int boxW = pictureLabel_ && pictureLabel_->GetFixedWidth() > 0 ? pictureLabel_->GetFixedWidth()
                                                                         : kDefaultBoxWidth;
    const int boxH = pictureLabel_ && pictureLabel_->GetFixedHeight() > 0 ? pictureLabel_->GetFixedHeight()
                                                                          : kDefaultBoxHeight;
    picturePending_ = true;
    pictureThread_ = std::jthread(
        [url = pictureUrl, options = PictureOptions(), hwnd = GetHWND(), boxW, boxH](std::stop_token stop) {
            auto delivery = std::make_unique<PictureDelivery>();
            const fs::path folder = PushPictureFolder();
            PushPictureResult r = FetchPushPicture(url, folder, boxW, boxH, options, stop);
            delivery->file = r.file;
            delivery->error = r.error;
            // After a stop request nothing is posted, and the delivery's destructor deletes the
            // fetched file.
            if (!stop.stop_requested())
                ui::PostMessage(hwnd, kPictureArrived, r.ok() ? 1 : 0, std::move(delivery));
        });
}

ui::LRESULT CMsgPushWindow::HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) {
    if (msg != kPictureArrived)
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    handled = true;
    picturePending_ = false;
    std::unique_ptr<PictureDelivery> delivery = TakePayload<PictureDelivery>();
    // The presence of a file decides here, not the 1 or 0 sent in the message parameter.
    if (!delivery || delivery->file.empty()) {
        g_Log.WriteError("[%s--%d]Pushed picture not shown: %s", "CMsgPushWindow::HandleCustomMessage",
                         __LINE__, delivery ? delivery->error.c_str() : "no answer");
        SetVisible(picture_, false);
        return 0;
    }
    // Exchange leaves the delivery with an empty path, so its destructor does not delete the file
    // now on show. From here the window owns the file.
    pictureFile_ = std::exchange(delivery->file, {});
    if (pictureLabel_ != nullptr)
        pictureLabel_->SetBkImage(pictureFile_.string());
    SetVisible(picture_, true);
    return 0;
}

void CMsgPushWindow::Remember() {
    if (checkBox_ == nullptr || !checkBox_->IsSelected())
        return;
    const char* key = msgCode == 1   ? "MessagePushWindow_SV_State"
                      : msgCode == 2 ? "MessagePushWindow_FV_State"
                                     : "MessagePushWindow_MG_State";
    const std::string value = msgCode == 1   ? softwareVersion
                              : msgCode == 2 ? firmwareVersion
                                             : std::to_string(newsId);
    // Values are appended, each behind an ampersand: an empty entry and news 17 give "&17", and
    // news 18 then gives "&17&18". Software, firmware and news keep separate lists.
    const std::string old = g_ConfigIni.ReadString(kSection, key, "");
    g_ConfigIni.WriteString(kSection, key, old + "&" + value);
}

void CMsgPushWindow::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != ui::DUI_MSGTYPE_CLICK || msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    if (name == "UpdateButton") {
        // Choosing the update closes without Remember, so a ticked box has no effect on this path.
        Close(kMsgPushUpdate);
    } else if (name == "closebtn" || name == "OkButton" || name == "CancelButton") {
        Remember();
        Close(kMsgPushClose);
    } else if (name == "Link") {
        // The address is tested again at the click, so opening it does not depend on the
        // visibility set earlier. The window stays open.
        if (leafscan::net::IsCleanWebUrl(linkUrl) && OpenLinkHook())
            OpenLinkHook()(linkUrl);
    }
}
