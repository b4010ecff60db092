// The splash window: shown while the initialisation thread prepares the page-processing library and
// the work folders; it stays at least three seconds and never ends before that thread has.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ui/WindowImplBase.h"

namespace ui {
class CAnimLayoutUI;
}

class StartUpWindow : public ui::WindowImplBase {
public:
    using InitWork = std::function<void()>;
    // The work runs on the initialisation thread; InitData when none is given.
    explicit StartUpWindow(int series, InitWork work = {});
    ~StartUpWindow() override;

    std::string GetWindowClassName() const override { return "StartUpWindow"; }
    std::string GetSkinFile() override { return SkinFileOf(series_); }
    void Notify(ui::TNotifyUI& msg) override;
    // "AnimLayout" (any case) is the animated layout; the skin chooses its effect.
    ui::CControlUI* CreateControl(const std::string& className) override;
    ui::LRESULT OnTimer(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    static std::string SkinFileOf(int series);
    // Library, log line, storage and work folders, pipe servers; touches no window.
    static void InitData();
    // What happens once the splash has closed; the start-up's own step when not set.
    std::function<void()> onClosed;
    // The shortest time the splash shows.
    std::chrono::milliseconds minimumShow{3000};
    // How long the entrance effect of "AnimLayoutBk" plays.
    static constexpr int kAnimationMs = 600;
    // The skin's "AnimLayoutBk" when it is an animated layout, else nullptr.
    ui::CAnimLayoutUI* Animation() const { return animation_; }
    // The skin's "ProgressBar", an animated layout that sweeps along its track while the splash
    // waits; nullptr when the skin has none.
    ui::CAnimLayoutUI* BusyBar() const { return busy_; }
    static constexpr int kBusySweepMs = 900;
    ui::LRESULT OnDestroy(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

private:
    void Finish();
    void SweepBusyBar(bool forward);
    int series_;
    ui::CAnimLayoutUI* animation_ = nullptr;
    ui::CAnimLayoutUI* busy_ = nullptr;
    InitWork work_;
    std::atomic<bool> initDone_{false};
    std::jthread init_;
    bool waitLogged_ = false;
    std::chrono::steady_clock::time_point waitStart_;
    std::chrono::steady_clock::time_point shownAt_;
};
