// The pushed-notice check the main window starts once after start-up: asks the message-push service
// for a notice, decides by the seen-notice lists whether it is new, and hands the answer to the main
// window, which sets its notice flags, updates its settings button and shows the notice window. The
// main window's own parts (the flags, UpdateSettingButton, CMsgPushWindow) stay in the main window;
// the check needs no window of its own.
#pragma once

#include "online/OnlineClock.h"
#include "online/ServiceConventions.h"
#include "ui/UiDefs.h"

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

// The answer's members ("msg_code" 1 software, 2 firmware, 100 news, 0 nothing).
struct MessagePushNotice {
    int msgCode = 0;
    int newsId = 0;
    std::string message;
    std::string hrefLink;
    std::string hrefText;
    int force = 0;
    int online = 0;
    std::string softwareVersion;
    std::string firmwareVersion;
    std::string imgUrl;
    std::string updateUrl;
    std::string fwUpdateUrl;
};
bool ParseMessagePushNotice(const std::string& json, MessagePushNotice& notice);

// What the main window receives with WM_MAIN_MESSAGE_PUSH_ANSWER: set m_bUpdateNotice or
// m_bFirmwareNotice to 1 when asked (WM_MAIN_UPDATE_SETTING_BADGE follows), and show the notice in
// CMsgPushWindow when `show` is set.
struct MessagePushAnswer {
    MessagePushNotice notice;
    bool show = false;
    bool setUpdateNotice = false;
    bool setFirmwareNotice = false;
};

// The seen-notice lists of [MessagePushWindow], entries joined by "&".
struct SeenNotices {
    std::string softwareVersions; // MessagePushWindow_SV_State
    std::string firmwareVersions; // MessagePushWindow_FV_State
    std::string newsIds;          // MessagePushWindow_MG_State
};
SeenNotices ReadSeenNotices();
// Whether the notice is new by the lists, and the flags it sets; show is left to the time rule.
MessagePushAnswer JudgeNotice(const MessagePushNotice& notice, const SeenNotices& seen);
// A notice is shown only while the local minute is less than three minutes after the minute the request
// was built in (counted across midnight).
bool IsNoticeInTime(std::chrono::system_clock::time_point built, std::chrono::system_clock::time_point now);

// The request's address: os, sv, fv, sn, lang, domestic.
std::string MessagePushUrl(const ServiceIdentity& identity, const std::string& firmwareVersion);

// The check (worker side): series above 5 and no leave for the program's own requests make no request.
// Posts WM_MAIN_MESSAGE_PUSH_ANSWER (and WM_MAIN_UPDATE_SETTING_BADGE after it when a flag is set) to
// the main window. 0 when it ran to its end, 1 after a network, HTTP or JSON failure.
int CheckMessagePushWindow(ui::HWND mainWindow, const ServiceIdentity& identity, IOnlineClock& clock,
                           const std::stop_token& stop = {});
// Starts the check on a worker (called once by the main window after start-up, on its thread).
void StartMessagePushCheck(ui::HWND mainWindow,
                           const std::shared_ptr<IOnlineClock>& clock = SystemOnlineClock());

// The settings button the notice flags call for: "SettingBtnBoth", "SettingBtnUpdate",
// "SettingBtnMessage" or "SettingBtn1"; UpdateSettingButton shows it and hides the other three.
const char* SettingBadgeButton(bool updateNotice, bool firmwareNotice, bool messageNotice);
inline constexpr const char* kSettingBadgeButtons[] = {"SettingBtn1", "SettingBtnMessage", "SettingBtnUpdate",
                                                       "SettingBtnBoth"};
