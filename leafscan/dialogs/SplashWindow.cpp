// The splash window and its initialisation thread.
#include "dialogs/SplashWindow.h"

#include <filesystem>

#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "pagecraft/Pagecraft.h"
#include "scan/KpProcessClient.h"
#include "ui/AnimLayout.h"
#include "ui/PaintManager.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace {

constexpr ui::UINT kShowTimer = 1108;
// While the initialisation thread still runs, the splash looks again this often.
constexpr ui::UINT kPollTimer = 1109;
constexpr ui::UINT kPollMs = 50;
constexpr auto kSlowInit = std::chrono::seconds(30);

} // namespace

StartUpWindow::StartUpWindow(int series, InitWork work) : series_(series), work_(std::move(work)) {}

StartUpWindow::~StartUpWindow() {
    // The thread ends on its own; the window never outlives it unjoined.
    if (init_.joinable())
        init_.join();
}

std::string StartUpWindow::SkinFileOf(int series) {
    switch (series) {
    case 3:
        return "SetupLibaryHalvora.xml";
    case 1:
    case 2:
        return "SetupLibary.xml";
    case 7:
    case 8:
        return "SetupLibarySeries7.xml";
    default:
        return "StartUpWindow.xml";
    }
}

void StartUpWindow::InitData() {
    const std::string userData = AppFolders::Instance().GetUserDataFolder();
    KP_AppInitialize(userData.empty() ? "" : (userData + "TQ_log/").c_str(),
                     (AppFolders::Instance().GetExeFolder() + "model/").c_str());
    g_Log.WriteInfo("[%s--%d]CurrentExeModulePath:%s", "StartUpWindow::InitData", __LINE__,
                    AppFolders::Instance().GetExeFolder().c_str());
    std::error_code ec;
    const std::string docs = AppFolders::Instance().GetDocFolder();
    if (!docs.empty())
        fs::create_directories(docs + "sources", ec);
    InitWorkFolderPaths(g_strTempFolder);
    // The work folders start empty at every start.
    for (const std::string* folder : g_WorkFolders.All()) {
        if (folder->empty())
            continue;
        fs::remove_all(*folder, ec);
        fs::create_directories(*folder, ec);
    }
    // A server that cannot be started is only logged: the processing then runs in-process.
    for (const auto& [index, name] : {std::pair{1, "Pagepipe_01.exe"}, std::pair{2, "Pagepipe_02.exe"}}) {
        if (RunKpProcess(index))
            g_Log.WriteInfo("[%s--%d]Pipe of %s Start Successful", "StartUpWindow::InitData", __LINE__, name);
        else
            g_Log.WriteError("[%s--%d]Pipe of %s Start Failed", "StartUpWindow::InitData", __LINE__, name);
    }
}

ui::CControlUI* StartUpWindow::CreateControl(const std::string& className) {
    std::string lower = className;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower == "animlayout" ? new ui::CAnimLayoutUI : nullptr;
}

void StartUpWindow::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != ui::DUI_MSGTYPE_WINDOWINIT)
        return;
    // A skin without the animated layout shows still; everything else runs the same.
    animation_ = dynamic_cast<ui::CAnimLayoutUI*>(m_pm.FindControl("AnimLayoutBk"));
    InitWork work = work_ ? work_ : InitWork(&StartUpWindow::InitData);
    init_ = std::jthread([this, work] {
        work();
        initDone_ = true;
    });
    shownAt_ = std::chrono::steady_clock::now();
    SetTimer(kShowTimer, static_cast<ui::UINT>(minimumShow.count()));
    if (animation_ != nullptr)
        animation_->StartEffect(animation_->GetEffect() >= 0 ? animation_->GetEffect() : ui::kEffectSlideUp,
                                kAnimationMs);
    busy_ = dynamic_cast<ui::CAnimLayoutUI*>(m_pm.FindControl("ProgressBar"));
    SweepBusyBar(true);
}

void StartUpWindow::SweepBusyBar(bool forward) {
    if (busy_ == nullptr || busy_->GetParent() == nullptr)
        return;
    const ui::CControlUI* track = busy_->GetParent();
    const int travel = track->GetPos().GetWidth() - busy_->GetPos().GetWidth();
    if (travel <= 0)
        return;
    // The next sweep starts from the loop, never inside the finishing animation's own signal.
    // The bar lives as long as this window's controls, so a live bar means a live window.
    busy_->SetOnFinished([this, forward, life = busy_->LifeToken()] {
        QTimer::singleShot(0, m_pm.GetPaintWidget(), [this, forward, life] {
            if (!life.expired())
                SweepBusyBar(!forward);
        });
    });
    busy_->SlidePadding({forward ? travel : 0, 0, 0, 0}, kBusySweepMs);
}

ui::LRESULT StartUpWindow::OnDestroy(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) {
    // The controls go with the window.
    if (busy_ != nullptr) {
        busy_->SetOnFinished({});
        busy_->StopAnimation();
    }
    busy_ = nullptr;
    animation_ = nullptr;
    return WindowImplBase::OnDestroy(msg, w, l, handled);
}

ui::LRESULT StartUpWindow::OnTimer(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) {
    if (w == kShowTimer) {
        KillTimer(kShowTimer);
        waitStart_ = std::chrono::steady_clock::now();
        SetTimer(kPollTimer, kPollMs);
        return 0;
    }
    if (w == kPollTimer) {
        // Timers may fire a little early; the shortest showing time is measured, not assumed.
        if (initDone_ && std::chrono::steady_clock::now() - shownAt_ >= minimumShow) {
            KillTimer(kPollTimer);
            Finish();
        } else if (!waitLogged_ && std::chrono::steady_clock::now() - waitStart_ >= kSlowInit) {
            waitLogged_ = true;
            g_Log.WriteInfo("[%s--%d]Initialisation still running after 30 s; the splash keeps waiting",
                            "StartUpWindow::OnTimer", __LINE__);
        }
        return 0;
    }
    return WindowImplBase::OnTimer(msg, w, l, handled);
}

void StartUpWindow::Finish() {
    if (animation_ != nullptr)
        animation_->StopAnimation();
    animation_ = nullptr;
    if (busy_ != nullptr) {
        busy_->SetOnFinished({});
        busy_->StopAnimation();
    }
    busy_ = nullptr;
    if (init_.joinable())
        init_.join(); // it has ended; joining makes its writes visible here
    Close(1);
    if (onClosed)
        onClosed();
}
