// CGifAnimUI: plays an animated GIF (its "bkimage") frame by frame on a control timer, with
// start, pause and stop. CRingUI: the loading ring, turning on control timer 100 until stopped.
#pragma once

#include "ui/Control.h"

#include <QImage>

#include <vector>

namespace ui {

class CGifAnimUI : public CControlUI {
public:
    ~CGifAnimUI() override;
    std::string GetClass() const override { return "GifAnimUI"; }
    void* GetInterface(std::string_view name) override;

    // Loads the frames of a GIF file (resolved like every skin image); false when unreadable.
    bool SetGifFile(const std::string& file);
    int GetFrameCount() const { return static_cast<int>(m_frames.size()); }
    int GetCurrentFrame() const { return m_current; }
    bool IsPlaying() const { return m_bPlaying; }
    void PlayGif();
    void PauseGif();
    // Stops and goes back to the first frame.
    void StopGif();
    void SetAutoPlay(bool autoPlay) { m_bAutoPlay = autoPlay; }

    void DoInit() override;
    void SetVisible(bool visible = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void DoEvent(TEventUI& event) override;
    void PaintBkImage(QPainter& painter) override;

private:
    static constexpr UINT kTimerId = 0x6A1F;
    void Load();
    void ScheduleNext();

    std::string m_sFile;
    std::vector<QImage> m_frames;
    std::vector<int> m_delays;
    int m_current = 0;
    bool m_bPlaying = false;
    bool m_bAutoPlay = true;
    bool m_bAutoSize = false;
};

class CRingUI : public CControlUI {
public:
    static constexpr UINT kTimerId = 100;
    ~CRingUI() override;
    std::string GetClass() const override { return "RingUI"; }
    void* GetInterface(std::string_view name) override;

    void Start();
    void Stop();
    bool IsRunning() const { return m_bRunning; }
    // Degrees turned so far, 0 ... 359.
    int GetAngle() const { return m_angle; }

    void DoInit() override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void DoEvent(TEventUI& event) override;
    void PaintBkImage(QPainter& painter) override;

private:
    int m_angle = 0;
    int m_step = 30;
    int m_interval = 100;
    bool m_bRunning = false;
    bool m_bAutoStart = true;
    ARGB m_dwRingColor = 0xFF2F6FEB;
};

} // namespace ui
