// Playing a recorded file of the video list in "VideoPanel" through the video library's process-wide
// grabber: start, resume, pause, stop, the play bar that follows the playback pictures, and the control
// that shows those pictures over the video view.
#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "mainwindow/VideoList.h"
#include "mainwindow/VideoModeController.h"
#include "reelpane/QuomCammerGrabberImp.h"
#include "reelpane/QuomMediaPacket.h"
#include "ui/Control.h"
#include "ui/List.h"
#include "ui/PaintManager.h"
#include "ui/Progress.h"
#include "ui/WindowWnd.h"
#include "view/ImageControlEx.h"

#include <QString>

#include <filesystem>

namespace {

constexpr const char* kWhere = "VideoModeController::PlayVideo";

// QString reads the bytes as UTF-8, so a path with Chinese characters reaches the grabber's
// wide-character calls whole. Bytes that are not valid UTF-8 would be replaced, and the path would
// no longer match its file.
std::wstring Wide(const std::string& text) {
    return QString::fromStdString(text).toStdWString();
}

void Show(ui::CControlUI* c, bool show) {
    if (c != nullptr && c->IsVisible() != show)
        c->SetVisible(show);
}

// The video library's grabber as the main window's player.
class GrabberPlayer final : public IVideoPlayer {
public:
    explicit GrabberPlayer(CQuomCammerGrabberImp* grabber) : g_(grabber) {}
    // The grabber outlives the window: a file it still plays for the window stops with it.
    // Its pictures and repaints no longer go to the window that is going.
    ~GrabberPlayer() override {
        g_->FFmpeg_SetHwnd(nullptr);
        g_->FFmpeg_StopPlay();
    }
    void SetHwnd(ui::HWND window) override { g_->FFmpeg_SetHwnd(window); }
    void SetRect(const ui::Rect& rect) override { g_->FFmpeg_SetRect(rect); }
    void SetPlayPacketMessage(ui::UINT message) override { g_->FFmpeg_SetPlayPacketMessage(message); }
    void SetPlayEndMessage(ui::UINT message) override { g_->FFmpeg_SetPlayEndMessage(message); }
    int Initialize(const std::string& logPath) override {
        // Wide returns a temporary that lives until the end of this statement, so the pointer is
        // good just for the length of the call. StartPlay below passes its file the same way.
        return g_->FFmpeg_Initialize(Wide(logPath).c_str());
    }
    std::int64_t StartPlay(const std::string& file) override {
        return g_->FFmpeg_StartPlay(Wide(file).c_str());
    }
    void PausePlay(int pause) override { g_->FFmpeg_PausePlay(pause); }
    void SeekPlay(std::int64_t second) override { g_->FFmpeg_SeekPlay(second); }
    void StopPlay() override { g_->FFmpeg_StopPlay(); }
    void Deinitialize() override { g_->FFmpeg_Deinitialize(); }
    void OnPlayPacket(QuomMediaPacket* packet) override { g_->FFmpeg_OnPlayPacket(packet); }
    void DrawOverlay(QPainter& painter) override { g_->FFmpeg_DrawOverlay(&painter); }

private:
    CQuomCammerGrabberImp* g_;
};

// Paints the playback picture; the player draws into the rectangle it was given, the panel's.
class VideoPlaySurface final : public ui::CControlUI {
public:
    explicit VideoPlaySurface(VideoModeController& mode) : mode_(mode) { SetName("VideoPlaySurface"); }
    std::string GetClass() const override { return "VideoPlaySurface"; }
    void SetPos(ui::Rect rc, bool needInvalidate = true) override {
        CControlUI::SetPos(rc, needInvalidate);
        mode_.OnPlaySurfaceMoved(rc);
    }
    void PaintBkImage(QPainter& painter) override { mode_.PaintPlayback(painter); }

private:
    VideoModeController& mode_;
};

// The video view: the picture at the scale of the window's video display mode, again whenever the
// panel changes size (a new size would show it fitted whole).
class VideoView final : public ImageControlEx {
public:
    VideoView(ui::CWindowWnd& owner, const VideoModeController& mode) : ImageControlEx(&owner), mode_(mode) {
        SetName("VideoView");
    }
    void SetPos(ui::Rect rc, bool needInvalidate = true) override {
        const ui::Rect was = GetPos();
        ImageControlEx::SetPos(rc, needInvalidate);
        if (rc.GetWidth() != was.GetWidth() || rc.GetHeight() != was.GetHeight())
            ApplyVideoDisplayMode(*this, mode_.DisplayMode());
    }

private:
    const VideoModeController& mode_;
};

} // namespace

void ApplyVideoDisplayMode(ImageControlEx& view, int mode) {
    const ui::Rect room = view.GetPos();
    const double scale = VideoDisplayScale(mode, view.GetImageWidth(), view.GetImageHeight(), room.GetWidth(),
                                           room.GetHeight());
    if (scale > 0)
        view.ShowAtScale(scale);
    else
        view.ResetZoom();
}

ImageControlEx* NewVideoView(ui::CWindowWnd& owner, const VideoModeController& mode) {
    return new VideoView(owner, mode);
}

std::unique_ptr<IVideoPlayer> MakeGrabberPlayer(ui::HWND window, const ui::Rect& rect) {
    return std::make_unique<GrabberPlayer>(CQuomCammerGrabberImp::CreateSelfInstance(window, rect));
}

// A function-local static, returned by reference so that callers can assign it. Empty means the
// grabber's player. It has to be set before the first PlayVideo, which keeps the player it gets.
std::function<std::unique_ptr<IVideoPlayer>(ui::HWND, const ui::Rect&)>& VideoPlayerFactoryHook() {
    static std::function<std::unique_ptr<IVideoPlayer>(ui::HWND, const ui::Rect&)> hook;
    return hook;
}

ui::CControlUI* NewVideoPlaySurface(VideoModeController& mode) {
    return new VideoPlaySurface(mode);
}

void VideoModeController::OnPlaySurfaceMoved(const ui::Rect& rc) {
    // The panel was resized while a file plays.
    if (m_pVideoPlayer && m_nPlayState != 0 && !(rc == m_rcVideoPlayer)) {
        m_rcVideoPlayer = rc;
        m_pVideoPlayer->SetRect(rc);
    }
}

void VideoModeController::PaintPlayback(QPainter& painter) {
    if (m_pVideoPlayer && m_nPlayState != 0)
        m_pVideoPlayer->DrawOverlay(painter);
}

void VideoModeController::PlayVideo(const std::string& path) {
    // The selected file.
    auto* list = m_pVideoThumbList != nullptr
                     ? static_cast<ui::CListUI*>(m_pVideoThumbList->GetInterface("List"))
                     : nullptr;
    const int index = list != nullptr ? VideoIndexOfListItem(list->GetCurSel()) : -1;
    if (index < 0)
        return;
    // The file to play: the path given when it exists, else the selected file.
    std::error_code ec;
    const std::string file = !path.empty() && std::filesystem::is_regular_file(path, ec)
                                 ? path
                                 : m_vecMediaFiles[static_cast<size_t>(index)].strFilePath;
    const ui::Rect panel = m_pVideoPanel != nullptr ? m_pVideoPanel->GetPos() : ui::Rect{};
    // The player is made once.
    if (!m_pVideoPlayer) {
        auto& factory = VideoPlayerFactoryHook();
        m_pVideoPlayer = factory ? factory(GetHWND(), panel) : MakeGrabberPlayer(GetHWND(), panel);
        if (!m_pVideoPlayer)
            return;
    }
    // A paused file plays on.
    if (m_nPlayState == 2) {
        m_pVideoPlayer->PausePlay(0);
        m_nPlayState = 1;
        Show(m_pm.FindControl("VideoToolBar_Play"), false);
        Show(m_pm.FindControl("VideoToolBar_Pause"), true);
        return;
    }
    // A file that plays is stopped before the fresh start.
    if (m_nPlayState == 1) {
        m_pVideoPlayer->StopPlay();
        m_nPlayState = 0;
    }
    const std::string log = AppFolders::Instance().GetUserDataFolder() + "TQ_log/VideoPlay.log";
    m_rcVideoPlayer = panel;
    m_pVideoPlayer->SetRect(panel);
    m_pVideoPlayer->SetHwnd(GetHWND());
    m_pVideoPlayer->SetPlayPacketMessage(WM_MAIN_VIDEO_PLAY_TIME);
    m_pVideoPlayer->SetPlayEndMessage(WM_MAIN_VIDEO_PLAY_RESET);
    m_pVideoPlayer->Initialize(log);
    const std::int64_t duration = m_pVideoPlayer->StartPlay(file);
    if (duration < 0) {
        // An error code, not a duration: nothing plays.
        g_Log.WriteError("[%s--%d]FFmpeg_StartPlay fail: %s, error = %lld", kWhere, __LINE__, file.c_str(),
                         static_cast<long long>(duration));
        m_nVideoDuration = 0;
        ShowMsgDialog(GetHWND(), TranslateText("视频无法播放！"), "", kMsgIconInfo, 0, 0);
        return;
    }
    m_nVideoDuration = duration;
    Show(m_pm.FindControl("VideoToolBar_Play"), false);
    Show(m_pm.FindControl("VideoToolBar_Pause"), true);
    if (ui::CControlUI* total = m_pm.FindControl("labelPlayTime2"))
        total->SetText("/" + FormatPlayTime(duration));
    m_nPlayState = 1;
    if (m_pVideoView != nullptr)
        m_pVideoView->SetEnabled(false);
    if (m_pSliderPlay != nullptr)
        m_pSliderPlay->SetEnabled(true);
    Show(m_pVideoSurface, true);
    if (m_pVideoSurface != nullptr)
        m_pVideoSurface->Invalidate();
}

void VideoModeController::PauseVideo() {
    // The play button comes back in place of the pause button.
    Show(m_pm.FindControl("VideoToolBar_Play"), true);
    Show(m_pm.FindControl("VideoToolBar_Pause"), false);
    // Only a file that plays is paused.
    if (m_nVideoDuration > 0 && m_nPlayState == 1 && m_pVideoPlayer) {
        m_pVideoPlayer->PausePlay(1);
        m_nPlayState = 2;
    }
}

void VideoModeController::ResetPlayTime() {
    if (auto* slider = m_pSliderPlay != nullptr
                           ? static_cast<ui::CProgressUI*>(m_pSliderPlay->GetInterface("Progress"))
                           : nullptr)
        slider->SetValue(0);
    if (ui::CControlUI* now = m_pm.FindControl("labelPlayTime1"))
        now->SetText("00:00:00");
    if (ui::CControlUI* total = m_pm.FindControl("labelPlayTime2"))
        total->SetText("/00:00:00");
    Show(m_pm.FindControl("VideoToolBar_Play"), true);
    Show(m_pm.FindControl("VideoToolBar_Pause"), false);
    m_nPlayState = 0;
    // Without a playback there is no duration to seek in.
    m_nVideoDuration = 0;
    if (m_pVideoPlayer) {
        m_pVideoPlayer->StopPlay();
        m_pVideoPlayer->Deinitialize();
    }
    Show(m_pVideoSurface, false);
    if (m_pVideoView != nullptr)
        m_pVideoView->SetEnabled(true);
    if (m_pSliderPlay != nullptr)
        m_pSliderPlay->SetEnabled(false);
    m_host.RelayoutAfterPlayback();
}

void VideoModeController::OnVideoPlayTime(QuomMediaPacket* packet) {
    if (packet == nullptr)
        return;
    if (packet->stream == 0 && m_nPlayState != 0) {
        const std::int64_t position = packet->time / 1000;
        if (auto* slider = m_pSliderPlay != nullptr
                               ? static_cast<ui::CProgressUI*>(m_pSliderPlay->GetInterface("Progress"))
                               : nullptr)
            slider->SetValue(SliderValueOf(position, m_nVideoDuration, slider->GetMaxValue()));
        if (ui::CControlUI* now = m_pm.FindControl("labelPlayTime1"))
            now->SetText(FormatPlayTime(position));
    }
    if (m_pVideoPlayer)
        m_pVideoPlayer->OnPlayPacket(packet);
}

void VideoModeController::FitVideoView() {
    // The view fills the panel; its picture is shown as the display mode says, now and after the
    // panel's next layout.
    if (m_pVideoPanel != nullptr)
        m_pVideoPanel->NeedUpdate();
    if (m_pVideoView != nullptr)
        ApplyVideoDisplayMode(*m_pVideoView, m_nVideoDisplayMode);
}
