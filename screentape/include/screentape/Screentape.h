// Screentape, libscreentape.so: records the primary screen, and optionally a microphone, into one
// video file whose container follows the file name (".mp4": H.264 and AAC). The library exports the
// factory pair below and nothing else; everything is reached through CScreentape.
//
// Calling order: SR_CreateClassObject, Initialize, IsMirrorDriverInstalled, GetMonitorCount,
// AttachMirrorDriver, any number of StartRecord / StopRecord pairs, Uninitialize, SR_DeleteClassObject.
#pragma once

#include <cstdint>

extern "C" {
// Called on the encoder's thread once per whole second of video: the seconds recorded, the bytes of
// encoded data written so far (both streams) and the caller's value from StartRecord.
typedef void (*ScreentapeProgressCallback)(std::int64_t seconds, std::int64_t bytes, void* user);
}

// Results of the interface: 0 is success, every other value a failure.
enum ScreentapeError : int {
    SR_OK = 0,
    SR_UNEXPECTED = -1,          // an unexpected failure inside the capture's start
    SR_FRAME_ALLOC = -2,         // encoder: a frame could not be allocated
    SR_PICTURE_LAYOUT = -3,      // encoder: the picture buffer could not be laid out
    SR_RESAMPLER = -7,           // encoder: the sound converter could not be made
    SR_NEW_STREAM = -9,          // encoder: a stream could not be added to the container
    SR_NO_ENCODER = -10,         // encoder: no encoder for the container's codec
    SR_OPEN_ENCODER = -11,       // encoder: the encoder did not open (a 0 x 0 frame size too)
    SR_SOUND_LAYOUT = -14,       // encoder: the sound frame could not be laid out
    SR_ALLOC_CONTAINER = -16,    // encoder: the container could not be allocated
    SR_NO_CONTAINER = -17,       // encoder: no container format matches the file name
    SR_OPEN_FILE = -18,          // encoder: the output file did not open
    SR_WRITE_HEADER = -19,       // encoder: the container header could not be written
    SR_SHARED_SEGMENT = -23,     // screen capture: the shared segment for the screen failed
    SR_DISPLAY_CONNECTION = -24, // screen capture: no connection to the display
    SR_CAPTURE_THREAD = -27,     // screen capture: the capture thread did not start
    SR_SOUND_INIT = -33,         // Initialize: no connection to the sound server
    SR_NO_MICROPHONE = -34,      // StartRecord: no microphone could be opened
    SR_MICROPHONE_START = -35,   // StartRecord: the microphone did not start
};

// The recorder's seven operations, in this order; no destructor: SR_DeleteClassObject ends it.
class CScreentape {
public:
    // Opens the log on the path (emptied first; null: no log) and connects to the sound server:
    // 0, or -33 when the server cannot be reached (video-only recordings still work then).
    virtual int Initialize(const wchar_t* logPath) = 0;
    virtual void Uninitialize() = 0;
    // True when the X display opens and its screen can be read (never in a Wayland session).
    virtual bool IsMirrorDriverInstalled() = 0;
    // Counts the monitors (at most 50) and keeps their sizes; the recording takes the primary
    // monitor's. Call it before StartRecord.
    virtual int GetMonitorCount() = 0;
    // Nothing to attach on X11: 0.
    virtual int AttachMirrorDriver() = 0;
    // Records the primary monitor (15 frames a second; the first second is skipped) and, unless
    // videoOnly, the microphone into `file`; the file takes its name once it is whole.
    virtual int StartRecord(bool videoOnly, const wchar_t* file, ScreentapeProgressCallback progress,
                            void* user) = 0;
    // Ends the recording: everything captured before it is in the file.
    virtual void StopRecord() = 0;

protected:
    ~CScreentape() = default;
};

extern "C" {
__attribute__((visibility("default"))) CScreentape* SR_CreateClassObject();
// Null is ignored. Call StopRecord and Uninitialize first when they were used.
__attribute__((visibility("default"))) void SR_DeleteClassObject(CScreentape* object);
}
