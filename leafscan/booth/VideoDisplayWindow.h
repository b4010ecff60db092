// The video booth: the full-screen presentation of the scanner's live video with drawing tools, zoom,
// freeze and exposure, video recordings and still pictures saved into the folders of the settings, a
// wait dialog while the scanner connects and a recording label with time and size. It also keeps a
// screen recorder ready while it is open (no control of it starts a screen recording).
#pragma once

#include "booth/BoothTools.h"
#include "ui/WindowImplBase.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CPreviewVideoControl;
class CScreentape;
class CWaitDialog;
class ISettingsOwner;
class QColor;

namespace ui {
class CSliderUI;
}

// What the booth needs of the window that opened it: its handle, the list that recordings and
// pictures join, and the main window the settings dialog is opened for.
struct BoothOwner {
    ui::HWND window = nullptr;
    std::function<void(const std::string& path)> addVideoListItem;
    ISettingsOwner* mainWindow = nullptr;
};

class CVideoDisplayWindow : public ui::WindowImplBase {
public:
    // Window timers: 1 enables the screen-recorder end button, 2 redraws the overlay while frozen.
    static constexpr ui::UINT kScreenRecorderTimer = 1;
    static constexpr ui::UINT kFreezeRedrawTimer = 2;
    static constexpr int kFreezeRedrawMs = 200;
    // The freehand sampler's period and the distance a pointer must move to give a point.
    static constexpr int kSamplerPeriodMs = 60;
    static constexpr int kSamplerMinDistance = 2;
    static constexpr int kDefaultExposure = 2000;

    explicit CVideoDisplayWindow(BoothOwner owner);
    ~CVideoDisplayWindow() override;

    std::string GetWindowClassName() const override { return "VideoDisplayWindow"; }
    // The current language's skin folder, as the main window's.
    std::string GetSkinFolder() override;
    std::string GetSkinFile() override { return "MainWindowVideoPreview.xml"; }
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    ui::LRESULT HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& bHandled) override;
    ui::LRESULT OnClose(ui::UINT, ui::WPARAM, ui::LPARAM, bool& bHandled) override;
    ui::LRESULT OnDestroy(ui::UINT, ui::WPARAM, ui::LPARAM, bool& bHandled) override;
    ui::LRESULT OnMouseWheel(ui::UINT, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnSize(ui::UINT, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnLButtonDown(ui::UINT, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnLButtonUp(ui::UINT, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnMouseMove(ui::UINT, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnTimer(ui::UINT, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::CControlUI* CreateControl(const std::string& className) override;

    // Opens the booth as the main window does: created on the owner, centred, run modally.
    static ui::UINT Open(BoothOwner owner);
    // Called with the booth Open made, just before its modal loop runs; tests drive it from here.
    static std::function<void(CVideoDisplayWindow&)>& ShownHook();

    // The names of a recording and a picture taken now in a folder; a name that exists gets " (2)",
    // " (3)", ... before its extension.
    static std::string RecordingFileName(const std::string& folder, std::int64_t epochSeconds);
    static std::string PictureFileName(const std::string& folder, std::int64_t epochSeconds);
    // "( 00:01:05 / 3.27MB )" of an elapsed time and a byte count.
    static std::string RecordingLabelText(std::int64_t elapsedMs, std::uint64_t bytes);

    // Seams for the tests: the clock the names are made from, the colour dialog, the pointer and its
    // left button as the freehand sampler reads them (screen coordinates).
    static std::function<std::int64_t()>& ClockHook();
    static std::function<bool(QColor& colour, ui::HWND owner)>& ColorDialogHook();
    static std::function<ui::Point()>& CursorPosHook();
    static std::function<bool()>& LeftButtonHook();

    CPreviewVideoControl* LiveView() const { return m_pVideoControl; }
    CScreentape* ScreenRecorder() const { return m_pScreenRecorder; }
    CWaitDialog* WaitDialog() const { return m_pWaitDialog.get(); }
    const BoothDrawStyle& DrawStyle() const { return m_drawStyle; }
    int Exposure() const { return m_nExposure; }
    const std::string& CurrentRecordingFile() const { return m_strRecordingFile; }
    bool IsRecordingFlag() const { return m_bRecording; }
    bool IsSamplerRunning() const { return m_repeatTimer != nullptr && m_repeatTimer->isActive(); }
    const std::vector<ui::CControlUI*>& ToolControls() const { return m_vecToolControls; }
    // One step of the freehand sampler (the timer's call).
    void RepeatTimerProc();

protected:
    void OnFinalMessage(ui::HWND hWnd) override;

private:
    // Start and messages.
    void OnWindowInit();
    void CollectToolbarControls();
    void SetToolsEnabled(bool enabled);
    void OnDeviceReady();
    void OnDeviceLost();
    void OnFrame(ui::LPARAM lParam);
    void OnProgress();
    void ShowWaitDialog();
    void CloseWaitDialog();
    // Recording and pictures.
    void StartRecording();
    void StopRecording();
    void SaveImage();
    void UpdateRecordingInfo();
    void ListRecordingIfWhole();
    void AddToMainList(const std::string& path);
    void OpenSettingsFromBooth();
    void CloseBooth();
    // Tools.
    bool OnToolClick(const std::string& name);
    void OnSelectChanged(ui::TNotifyUI& msg);
    void OnValueChanged(ui::TNotifyUI& msg);
    void OnLineTypeChosen(ui::TNotifyUI& msg, bool apply);
    void ApplyStyle();
    void OnFreeze(bool selected);
    void OnCustomColour();
    void OnDrawColourList();
    void StopSampler();
    void UnselectGroup(const char* group);
    ui::CControlUI* Find(const char* name) const;
    void Show(const char* name, bool show);
    void Enable(const char* name, bool enable);
    bool IsSelected(const char* name) const;

    CPreviewVideoControl* m_pVideoControl = nullptr;
    CScreentape* m_pScreenRecorder = nullptr;
    ui::CControlUI* m_pVideoHor = nullptr;
    ui::CControlUI* m_pVideoShowContainer = nullptr;
    BoothOwner m_owner;
    std::string m_strFreezeImagePath;
    ui::CSliderUI* m_pLineWidthSlider = nullptr;
    std::string m_strVideoPath;
    BoothDrawStyle m_drawStyle;
    ui::CSliderUI* m_pExposureSlider = nullptr;
    int m_nExposure = 0;
    std::string m_strRecordingFile;
    std::unique_ptr<CWaitDialog> m_pWaitDialog;
    std::unique_ptr<QTimer> m_repeatTimer;
    std::vector<ui::CControlUI*> m_vecToolControls;
    bool m_bRecording = false;
    bool m_bFrameSeen = false;
    ui::CControlUI* m_pRecordingLabel = nullptr;
    ui::Point m_ptLastSample{-10000, -10000};
};
