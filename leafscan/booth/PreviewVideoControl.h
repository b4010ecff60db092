// The live view of the video booth: keeps the connection to the scanner's video device alive with a
// watch timer, paces the frame packets the process-wide grabber posts, forwards the pointer to the
// grabber's drawing overlay, chooses the cursor, and keeps the small state machine the booth reads.
#pragma once

#include "reelpane/QuomCammerGrabberImp.h"
#include "ui/Control.h"

#include <array>
#include <functional>
#include <string>

// The product data of the device choice: four USB product-id fragments of the booth's video device
// (series 1 to 3, series 4 to 6, then the two models) and the two model codes, from
// config/productdata.ini [VideoBooth].
struct BoothVideoDevices {
    std::array<std::string, 4> productIds;
    std::array<std::string, 2> modelCodes;

    static BoothVideoDevices FromFile(const std::string& path);
    // The program folder's table, read once.
    static const BoothVideoDevices& Get();
};

// The name fragment of the video device for a series and device identifier; empty when none fits.
std::string ChooseVideoDeviceFragment(int series, const std::string& deviceId,
                                      const BoothVideoDevices& table);

// The grabber a live view drives, with the record-size order that lies outside its table.
struct BoothGrabber {
    CQuomCammerGrabberImp* grabber = nullptr;
    std::function<void(int, int)> setRecordSize;
};

class CPreviewVideoControl : public ui::CControlUI {
public:
    // The connection watch: every 100 ms until the device opens.
    static constexpr ui::UINT CONNECT_MONITOR = 27;
    static constexpr ui::UINT kConnectMonitorMs = 100;
    // The cursor of the laser pointer (the skin's image, registered under this id).
    static constexpr int kLaserCursor = 140;

    CPreviewVideoControl(void* ownerMain, ui::HWND host, int reserved);
    ~CPreviewVideoControl() override;

    std::string GetClass() const override { return "PreviewVideoControl"; }
    ui::UINT GetControlFlags() const override {
        return IsEnabled() ? ui::UINT(ui::UIFLAG_SETCURSOR) : ui::UINT(0);
    }
    void DoEvent(ui::TEventUI& event) override;
    void DoPaint(QPainter& painter, const ui::Rect& paint) override;
    void PaintText(QPainter& painter) override;
    // The grabber paints the whole control.
    void PaintBkColor(QPainter&) override {}
    void PaintBkImage(QPainter&) override {}
    void PaintStatusImage(QPainter&) override {}
    void PaintBorder(QPainter&) override {}

    int StartPreview();
    int StopPreview();
    int GetStatus() const { return m_dwStatus; }
    void SetStatus(int status) { m_dwStatus = status; }

    int StartRecord(const std::string& file, int stretch);
    int StopRecord();
    int Freeze();
    int Unfreeze();
    int SaveImage(const std::string& file);
    bool HasMediaDuration(const std::string& file);
    int SetExposure(int value);
    bool SwitchImageMode(int mode);

    int SetDrawStyle(unsigned char tool, unsigned char lineType, unsigned int colour, unsigned char width,
                     int unused);
    int ClearDrawing();
    int RevokeDrawing();
    void Zoom(int step);
    void ResetView();
    void SetOverlayMode(bool on);
    void RedrawOverlay();
    void OnLButtonDown(ui::UINT flags, int x, int y);
    void OnMouseMove(ui::UINT flags, int x, int y);
    void OnLButtonUp(ui::UINT flags, int x, int y);

    void SetStreamEndMessage(ui::UINT message);
    void SetSecondMessage(ui::UINT message);
    void SetFrameMessage(ui::UINT message, ui::DWORD threadId);
    void SetProgressMessage(ui::UINT message);
    void OnFramePacket(QuomMediaPacket* packet);
    int OnPlayEnd(int a, int b);
    void FreePacket(QuomMediaPacket* packet);

    int m_nLaserPointer = 0;
    int DrawStyle() const { return m_nDrawStyle; }
    bool HasGrabber() const { return m_pGrabber != nullptr; }
    bool IsWatchRunning() const { return m_bWatchRunning; }
    // How many times the watch has tried to open the device.
    int WatchTicks() const { return m_nWatchTicks; }

    // Where live views get their grabber: the process-wide one unless a test puts its own here.
    static std::function<BoothGrabber(ui::HWND host, ui::Rect rect)>& GrabberFactory();
    // The first six characters of the scanner's identifier compared with the model codes.
    static std::function<std::string()>& DeviceIdSource();

private:
    void ChooseCursor(ui::Point pt);

    CQuomCammerGrabberImp* m_pGrabber = nullptr;
    std::function<void(int, int)> m_setRecordSize;
    ui::HWND m_hHost = nullptr;
    int m_dwStatus = 0;
    int m_nDrawStyle = 0;
    int m_nDropNext = 1;
    std::string m_strLogPath;
    ui::UINT m_uStreamEndMsg = 0, m_uSecondMsg = 0, m_uFrameMsg = 0, m_uProgressMsg = 0;
    ui::DWORD m_dwFrameThread = 0;
    int m_nPacketCounter = 1;
    int m_bButtonDown = 0;
    // The watch runs from the first paint without a device until the device opens; a paint while it
    // runs does not restart it, so repaints faster than its period cannot starve it.
    bool m_bWatchRunning = false;
    int m_nWatchTicks = 0;
};
