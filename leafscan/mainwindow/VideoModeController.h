// The video mode of the main window: its list of videos and pictures in two layouts with their
// thumbnails, the list's commands, and playback in "VideoPanel". It owns its controls' state and sees
// the window through the window object (its controls, handle and timers) and IVideoModeHost.
#pragma once

#include "mainwindow/VideoList.h"
#include "ui/UiDefs.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class IBatchHost;
class ImageControlEx;
class QPainter;
struct QuomMediaPacket;

namespace ui {
class CControlUI;
class CPaintManagerUI;
class CWindowWnd;
struct TNotifyUI;
} // namespace ui

// One entry of the video mode's list.
struct MediaFileInfo {
    std::string strThumbPath;
    std::string strFilePath;
    int nIsVideo = 0;
    int nNumber = 0;
    ui::CControlUI* pTextItem = nullptr;
    ui::CControlUI* pPicItem = nullptr;
    std::string strPreviewPath;
    int nChecked = 0;
    // Failed thumbnail attempts; at kVideoThumbAttempts the item is no longer pending.
    int nThumbAttempts = 0;

    // The path, and whether it names a video (".mp4" in any case).
    void SetFilePath(const std::string& path);
    void SetChecked(int checked) { nChecked = checked; }
    void SetTextLayout(ui::CControlUI* layout) { pTextItem = layout; }
    void SetPictureLayout(ui::CControlUI* layout) { pPicItem = layout; }
    void SetPreviewPath(const std::string& path) { strPreviewPath = path; }
    void SetThumbnailPath(const std::string& path) { strThumbPath = path; }
};

// What the video mode asks of the window it lives in beyond its controls.
class IVideoModeHost {
public:
    virtual ~IVideoModeHost() = default;
    // The owner the quick PDF of the checked pictures is made for.
    virtual IBatchHost& VideoPdfOwner() = 0;
    // "VideoPreview": the video booth, whose recordings come back through AddVideoListItem.
    virtual void OpenBoothFromVideoList() = 0;
    // Playback stopped: the views are placed again.
    virtual void RelayoutAfterPlayback() = 0;
};

class VideoModeController {
public:
    // window and controls are the main window's; both outlive the controller.
    VideoModeController(IVideoModeHost& host, ui::CWindowWnd& window, ui::CPaintManagerUI& controls);
    ~VideoModeController();
    VideoModeController(const VideoModeController&) = delete;
    VideoModeController& operator=(const VideoModeController&) = delete;

    // The skin is built: the views, the play bar, the tool panels and the empty-list notice.
    void Video_NotifyWindowInit();
    // Every notification of the main window the mode may answer.
    void Video_Notify(ui::TNotifyUI& msg);

    // Appends the item with both its layouts; the checked count.
    int AddVideoListItem(MediaFileInfo& item, bool armThumbTimer);
    int UpdateVideoSelectNum();
    void ShowVideoTextLayouts();
    void ShowVideoPictureLayouts();
    void SetVideoItemCheck(MediaFileInfo& item, bool check);
    ui::CControlUI* FindVideoItemLayout(ui::CControlUI* control) const;
    int VideoIndexOfListItem(int listIndex) const;
    // The item whose text row or tile is the layout; -1 for none.
    int VideoIndexOfLayout(const ui::CControlUI* layout) const;
    void HighlightVideoLayout(ui::CControlUI* layout);
    void UnhighlightVideoLayout(ui::CControlUI* layout);
    void SelectVideoItemByName(ui::TNotifyUI& msg);
    void AddVideoListFiles();
    void RemoveCheckedVideoItems();
    void DeleteVideoListFiles(ui::TNotifyUI& msg);
    void ShowVideoItemDetails();
    void CreateVideoPdf();
    // The thumbnail timer: applies a finished job and starts the next one, or stops the timer.
    void UpdateVideoThumbnails();

    // Plays the selected item (path, when that file exists, instead of the item's), or resumes it.
    void PlayVideo(const std::string& path = {});
    void PauseVideo();
    // Stops playback: the play bar back at its start, the player released, the views placed again.
    void ResetPlayTime();
    bool IsPlaying() const { return m_nPlayState != 0; }
    // A player was made (the first play made it).
    bool HasPlayer() const { return m_pVideoPlayer != nullptr; }
    // A playback picture from the player: the play bar follows it and the packet goes back.
    void OnVideoPlayTime(QuomMediaPacket* packet);
    // The video view and the playback picture fill "VideoPanel"; the view shows the current file.
    void FitVideoView();

    // The playback surface moved to rc, and its painting: the player follows a playing file.
    void OnPlaySurfaceMoved(const ui::Rect& rc);
    void PaintPlayback(QPainter& painter);

    // What the window and the tests read.
    const std::vector<MediaFileInfo>& MediaFiles() const { return m_vecMediaFiles; }
    ImageControlEx* View() const { return m_pVideoView; }
    ui::CControlUI* PlaySurface() const { return m_pVideoSurface; }
    ui::CControlUI* ThumbList() const { return m_pVideoThumbList; }
    int PlayState() const { return m_nPlayState; } // 0 stopped, 1 playing, 2 paused
    std::int64_t Duration() const { return m_nVideoDuration; }
    int LayoutMode() const { return m_nVideoLayoutMode; }   // 1 text rows, 0 tiles
    int DisplayMode() const { return m_nVideoDisplayMode; } // 1 width, 2 height, 0 one to one
    const ui::Rect& PlayerRect() const { return m_rcVideoPlayer; }
    bool ThumbJobRunning() const { return m_pVideoThumbJob != nullptr; }

private:
    bool Video_OnClick(ui::TNotifyUI& msg);
    void Video_OnItemClick(ui::TNotifyUI& msg);
    void Video_OnItemSelect(ui::TNotifyUI& msg);
    void Video_OnSelectChanged(ui::TNotifyUI& msg);
    void Video_OnSeek();
    void SetAllVideoChecks(const std::function<bool(const MediaFileInfo&)>& check);
    void ShowVideoListEmpty();
    void SelectVideoItem(int index);
    void ApplyVideoThumbJob(VideoThumbJob& job);
    ui::CControlUI* CreateVideoListItem(MediaFileInfo& entry, bool pictureLayout);
    ui::HWND GetHWND() const;

    IVideoModeHost& m_host;
    ui::CWindowWnd& m_window;
    ui::CPaintManagerUI& m_pm;

    std::vector<MediaFileInfo> m_vecMediaFiles;
    ui::CControlUI* m_pVideoThumbList = nullptr;
    ImageControlEx* m_pVideoView = nullptr;
    ui::CControlUI* m_pVideoSurface = nullptr;
    ui::CControlUI* m_pVideoPanel = nullptr;
    ui::CControlUI* m_pSliderPlay = nullptr;
    std::unique_ptr<IVideoPlayer> m_pVideoPlayer;
    ui::Rect m_rcVideoPlayer; // the rectangle the player was last given
    int m_nPlayState = 0;
    std::int64_t m_nVideoDuration = 0;
    int m_nLastVideoIndex = -1;
    int m_nVideoLayoutMode = 0;
    int m_nVideoDisplayMode = 2;
    std::map<std::string, ui::CControlUI*> m_mapVideoToolPanels;
    std::map<std::string, ui::CControlUI*> m_mapVideoToolBar;
    ui::CControlUI* m_pVideoNoElement = nullptr;
    ui::CControlUI* m_pVideoNoElementText = nullptr;
    std::shared_ptr<VideoThumbJob> m_pVideoThumbJob;
};
