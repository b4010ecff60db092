// The video mode of the main window: the player it plays recorded files through, the thumbnail work
// of its list, the tests' stand-ins for the desktop's file dialog and the video library, and the small
// computations of the list and the play bar.
#pragma once

#include "ui/UiDefs.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ImageControlEx;
class MainWindow;
class QPainter;
class VideoModeController;
struct QuomMediaPacket;

namespace ui {
class CControlUI;
class CWindowWnd;
} // namespace ui

// The part of the video library's process-wide grabber the main window plays files through.
class IVideoPlayer {
public:
    virtual ~IVideoPlayer() = default;
    virtual void SetHwnd(ui::HWND window) = 0;
    virtual void SetRect(const ui::Rect& rect) = 0;
    virtual void SetPlayPacketMessage(ui::UINT message) = 0;
    virtual void SetPlayEndMessage(ui::UINT message) = 0;
    virtual int Initialize(const std::string& logPath) = 0;
    // The duration in whole seconds, or a negative error code.
    virtual std::int64_t StartPlay(const std::string& file) = 0;
    virtual void PausePlay(int pause) = 0;
    virtual void SeekPlay(std::int64_t second) = 0;
    virtual void StopPlay() = 0;
    virtual void Deinitialize() = 0;
    // Takes the packet back (shown, then freed).
    virtual void OnPlayPacket(QuomMediaPacket* packet) = 0;
    // Paints the playback picture into the video rectangle (the host window's coordinates).
    virtual void DrawOverlay(QPainter& painter) = 0;
};

// The grabber of the video library behind the interface, given the window and the rectangle.
std::unique_ptr<IVideoPlayer> MakeGrabberPlayer(ui::HWND window, const ui::Rect& rect);
// What the main window obtains its player from; empty: the video library's grabber. Tests put their own.
std::function<std::unique_ptr<IVideoPlayer>(ui::HWND, const ui::Rect&)>& VideoPlayerFactoryHook();

// "VideoPreview": the video booth, modal over the main window; its recordings and pictures join the
// video list. Tests put their own opener in the hook.
void OpenVideoBooth(MainWindow& window);
std::function<void(MainWindow&)>& VideoBoothOpenerHook();

// The control that shows the playback picture over the video view while a file plays: it paints the
// mode's player into its rectangle and tells the player where that rectangle is.
ui::CControlUI* NewVideoPlaySurface(VideoModeController& mode);
// The video view under it (owned by the window owner), which keeps its picture at the mode's display mode.
ImageControlEx* NewVideoView(ui::CWindowWnd& owner, const VideoModeController& mode);
// Shows the view's picture at the scale of the mode for the view's present size.
void ApplyVideoDisplayMode(ImageControlEx& view, int mode);

// The files "VideoAddFile" adds; empty function: the desktop's multi-select file dialog. Tests put
// their own.
std::function<std::vector<std::string>()>& VideoFilePickerHook();

// One thumbnail job of the video list: made on the work pool, applied by the list's timer once done.
struct VideoThumbJob {
    std::string source;
    bool video = false;
    int panelWidth = 0, panelHeight = 0; // the preview's bound (videos only)
    // Results, read once done is set.
    std::string thumbPath;
    int thumbWidth = 0, thumbHeight = 0;
    std::string previewPath;
    std::atomic<bool> done{false};
};
// Makes the thumbnail (110 x 110) and, for a video, the preview at the panel's size into the folder,
// under names no other file has. Runs on any thread.
void MakeVideoThumbnails(VideoThumbJob& job, const std::string& folder);
// A file of the folder with a name nobody else has, created empty ("<prefix><n>.jpg"); empty on error.
std::string CreateUniqueThumbFile(const std::string& folder, const std::string& prefix);

// Thumbnail box of the list's tiles and the attempts after which an item stops being pending.
inline constexpr int kVideoThumbSize = 110;
inline constexpr int kVideoIconTile = 108;
inline constexpr int kVideoThumbAttempts = 3;
// The video list's thumbnail timer, and the pause after a file started to show its first picture.
inline constexpr unsigned TIMER_MAIN_VIDEO_THUMBS = 102;
inline constexpr unsigned TIMER_MAIN_VIDEO_PAUSE = 103;

// True when the text after the last "." of the path is "mp4" in any case (a name without "." compares
// its whole text).
bool IsVideoFilePath(const std::string& path);
// "%02d:%02d:%02d" of the seconds as a time of day (a day or more wraps at 24 hours).
std::string FormatPlayTime(std::int64_t seconds);
// The play position of a slider value: duration / (max - min) x value in single precision, truncated.
std::int64_t SeekPositionOf(std::int64_t duration, int minValue, int maxValue, int value);
// The slider value of a play position (0 to max), 0 without a duration.
int SliderValueOf(std::int64_t position, std::int64_t duration, int maxValue);
// Padding that centres a thumbnail of w x h in the 110 x 110 box (left, top).
ui::Rect ThumbPaddingOf(int w, int h);
// The scale (shown pixels per picture pixel) of a w x h picture in the video view of W x H by the
// video display mode: 1 shrinks a picture wider than the view to its width, 2 one taller than the view
// to its height (and to its width where the height alone leaves it wider), 0 shows the picture at its
// own size; any other mode counts as 2. A picture is never blown up; one the mode leaves larger than
// the view reaches beyond it, to be dragged into sight. 0 without a picture or a view.
double VideoDisplayScale(int mode, int w, int h, int W, int H);
