// The video library's native interface: one process-wide grabber through which the host plays video
// files in a rectangle of its window, and shows, annotates, photographs and records the live camera
// picture. Hosts create it through the factories and call its operations through the table, whose
// slot order is fixed. Results are 0 or a negative FFmpeg_Error code; device orders answer the
// device layer's own failure codes.
#pragma once

#include "reelpane/FFmpeg_Error.h"
#include "reelpane/QuomMediaPacket.h"
#include "ui/UiDefs.h"

#include <cstdint>

class QPainter;

#define REELPANE_API __attribute__((visibility("default")))

// A window handle, the video rectangle in the host window's client coordinates, and the painter of a
// paint of the host window's video control (the device context of the interface).
using QuomHwnd = ui::HWND;
using QuomRect = ui::Rect;
using QuomDC = QPainter*;

// The font of a text annotation.
struct LOGFONTW {
    std::int32_t lfHeight;
    std::int32_t lfWidth;
    std::int32_t lfEscapement;
    std::int32_t lfOrientation;
    std::int32_t lfWeight;
    std::uint8_t lfItalic;
    std::uint8_t lfUnderline;
    std::uint8_t lfStrikeOut;
    std::uint8_t lfCharSet;
    std::uint8_t lfOutPrecision;
    std::uint8_t lfClipPrecision;
    std::uint8_t lfQuality;
    std::uint8_t lfPitchAndFamily;
    wchar_t lfFaceName[32];
};

class REELPANE_API CQuomCammerGrabberImp {
public:
    // Gives the one grabber the host window and the video rectangle, and returns it.
    static CQuomCammerGrabberImp* CreateSelfInstance(QuomHwnd window, QuomRect rect);
    // Returns the one grabber unchanged.
    static CQuomCammerGrabberImp* CreateSelfInstance();

    CQuomCammerGrabberImp();
    CQuomCammerGrabberImp(const CQuomCammerGrabberImp&);
    CQuomCammerGrabberImp& operator=(const CQuomCammerGrabberImp&);

    virtual void FFmpeg_SetHwnd(QuomHwnd window) = 0;                                     // 0
    virtual void FFmpeg_SetRect(QuomRect rect) = 0;                                       // 1
    virtual bool FFmpeg_SwitchIQ(int on) = 0;                                             // 2
    virtual void FFmpeg_SetPlayEndMessage(ui::UINT message) = 0;                          // 3
    virtual void FFmpeg_SetNotifyMessage2(ui::UINT message) = 0;                          // 4
    virtual void FFmpeg_SetDevicePacketMessage(ui::UINT message, ui::DWORD threadId) = 0; // 5
    virtual void FFmpeg_SetPlayPacketMessage(ui::UINT message) = 0;                       // 6
    virtual void FFmpeg_SetProgressMessage(ui::UINT message) = 0;                         // 7
    virtual void FFmpeg_SetStillPicMessage(ui::UINT message) = 0;                         // 8
    virtual int FFmpeg_ClearPackets() = 0;                                                // 9
    virtual void FFmpeg_OnLButtonDown(ui::UINT flags, int x, int y) = 0;                  // 10
    virtual void FFmpeg_OnMouseMove(ui::UINT flags, int x, int y) = 0;                    // 11
    virtual void FFmpeg_OnLButtonUp(ui::UINT flags, int x, int y) = 0;                    // 12
    virtual void FFmpeg_FitTextEdit() = 0;                                                // 13
    virtual void FFmpeg_HideTextEdit() = 0;                                               // 14
    virtual void FFmpeg_DrawOverlay(QuomDC dc) = 0;                                       // 15
    virtual void FFmpeg_OnDevicePacket(QuomMediaPacket* packet, QuomDC dc) = 0;           // 16
    virtual int FFmpeg_OnGraphEvent(int, int) = 0;                                        // 17
    virtual void FFmpeg_OnPlayPacket(QuomMediaPacket* packet) = 0;                        // 18
    virtual void FFmpeg_RedrawOverlay() = 0;                                              // 19
    virtual void FFmpeg_FileValidate(int ok, int) = 0;                                    // 20
    virtual int FFmpeg_Initialize(const wchar_t* logPath) = 0;                            // 21
    virtual void FFmpeg_Deinitialize() = 0;                                               // 22
    virtual std::int64_t FFmpeg_StartPlay(const wchar_t* file) = 0;                       // 23
    virtual void FFmpeg_PausePlay(int pause) = 0;                                         // 24
    virtual void FFmpeg_SeekPlay(std::int64_t second) = 0;                                // 25
    virtual void FFmpeg_StopPlay() = 0;                                                   // 26
    virtual int FFmpeg_OpenDevice(const wchar_t* video, const wchar_t* audio) = 0;        // 27
    virtual int FFmpeg_PauseDevice(int pause) = 0;                                        // 28
    virtual void FFmpeg_CloseDevice(int) = 0;                                             // 29
    virtual int FFmpeg_StartRecord(const wchar_t* file) = 0;                              // 30
    virtual void FFmpeg_StretchRecord(int on) = 0;                                        // 31
    virtual void FFmpeg_StopRecord() = 0;                                                 // 32
    virtual void FFmpeg_PutStyle(int style) = 0;                                          // 33
    virtual void FFmpeg_PutColor(int red, int green, int blue) = 0;                       // 34
    virtual void FFmpeg_PutSize(int size) = 0;                                            // 35
    virtual void FFmpeg_PutThick(int thick) = 0;                                          // 36
    virtual void FFmpeg_Revoke() = 0;                                                     // 37
    virtual void FFmpeg_Clear() = 0;                                                      // 38
    virtual int FFmpeg_Capture(const wchar_t* file) = 0;                                  // 39
    virtual void FFmpeg_Scale(int delta) = 0;                                             // 40
    virtual void FFmpeg_ResetView() = 0;                                                  // 41
    virtual void FFmpeg_FreePacket(QuomMediaPacket* packet) = 0;                          // 42
    virtual void FFmpeg_FreeStillPic(QuomStillPic* pair) = 0;                             // 43
    virtual int FFmpeg_GetDeviceStatus(int* b0, int* b1) = 0;                             // 44
    virtual int FFmpeg_SetExposure(int value) = 0;                                        // 45
    virtual std::int64_t FFmpeg_MediaInfo(const wchar_t* file, int* seconds, int* width,
                                          int* height) = 0;          // 46
    virtual int FFmpeg_SetOverlayMode(int fade, int lifetimeMs) = 0; // 47
    virtual int FFmpeg_OpenDevice_V2(const wchar_t* video) = 0;      // 48
    virtual int FFmpeg_GetStillPic() = 0;                            // 49
    virtual int FFmpeg_DeviceCommand(int control, void* data, int len, void* reply, int* replyLen,
                                     int readBack,
                                     int getOnly) = 0;                                 // 50
    virtual int FFmpeg_GetLastFrame(void* dst, unsigned len) = 0;                      // 51
    virtual int FFmpeg_SetFlag(int mode) = 0;                                          // 52
    virtual void FFmpeg_SetPreviewSize(int width, int height) = 0;                     // 53
    virtual int FFmpeg_GetOverlayState() = 0;                                          // 54
    virtual int FFmpeg_DrawText(const wchar_t* text, LOGFONTW font, int x, int y) = 0; // 55

    // Outside the table: the largest size later recordings are made at. The picture keeps its aspect
    // inside it (even sizes); 0 by 0, the default, records at the device's own size.
    void FFmpeg_SetRecordSize(int width, int height);
    // The names the video booth knows slots 17 and 41 by.
    int FFmpeg_OnPlayEnd(int a, int b) { return FFmpeg_OnGraphEvent(a, b); }
    void FFmpeg_GetOverlayImage() { FFmpeg_ResetView(); }

protected:
    // The one grabber is never deleted through the interface.
    ~CQuomCammerGrabberImp() = default;
};
