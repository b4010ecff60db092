// The recorder's encoder and file writer: the program's one media writer with the screen's encoder
// settings (H.264 ultrafast, zerolatency, crf 30, a key frame a second; AAC 128 kbit/s), and the
// recorder's result codes. The capture thread only copies a frame into a pooled buffer (dropping the
// screen's padding byte, which leaves the converter its fast blue-green-red path); converting and
// encoding run on the writer's thread.
#pragma once

#include "QuomDShow.h"
#include "media/MediaWriter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QuomLog;

// The recording's frame size (the primary monitor's).
struct QuomVideoFormat {
    int width = 0, height = 0;
};

// Blue-green-red-alpha pixels to blue-green-red: `count` pixels.
void PackBgraToBgr(const std::uint8_t* bgra, std::uint8_t* bgr, std::size_t count);

// One screen frame on its way to the writer: rows of width x 3 bytes.
struct ScreentapePacket {
    media::MallocBuffer data;
    std::size_t bytes = 0;
    int width = 0, height = 0;
};

using QuomProgressHook = void (*)(std::int64_t seconds, std::int64_t bytes, void* hookValue);

// Item kinds of TransferPacket.
inline constexpr int kVideoItem = 0;
inline constexpr int kSoundItem = 1;

class QuomFFmpeg {
public:
    static constexpr int kFramesPerSecond = 15;

    QuomFFmpeg();
    virtual ~QuomFFmpeg();
    QuomFFmpeg(const QuomFFmpeg&) = delete;
    QuomFFmpeg& operator=(const QuomFFmpeg&) = delete;

    // Keeps the log (the codecs register themselves).
    virtual void RegisterCodecs(QuomLog* log);
    // 0 or a ScreentapeError of the encoder's start; a null sound format records video only.
    virtual int StartRecord(QuomProgressHook hook, void* hookValue, const std::string& file,
                            const QuomVideoFormat* video, const QuomSoundFormat* sound);
    // Copies the frame into a pooled buffer, without its fourth byte: 0, -3 for an empty frame, -20
    // when no buffer is left.
    virtual int EncoderPacket(const std::uint8_t* frame, int width, int height, ScreentapePacket& packet);
    // Hands a frame (kind 0, the packet) or sound (kind 1, the bytes) to the writer, stamped with its
    // time in the file (ms); taken over whatever the result. 0, -32 when it cannot be queued, else the
    // errno-style reason (EAGAIN: the writer is still busy with earlier frames).
    virtual int TransferPacket(int kind, int soundLength, media::MallocBuffer soundBytes, std::int64_t timeMs,
                               ScreentapePacket* packet);
    // Encodes everything queued, flushes both encoders, writes the trailer and names the file; the
    // video ends at `endMs` of the file when given. With keepFile false (a start undone) the file is
    // removed instead.
    virtual void StopRecord(bool keepFile = true, std::int64_t endMs = -1);
    bool Recording() const { return writer_ != nullptr; }

    // The writer's settings for a recording of this size and sound.
    static media::WriterOptions Options(const QuomVideoFormat& video, const QuomSoundFormat* sound);
    // The ScreentapeError of a writer's start failure.
    static int StartCode(media::WriteError error);

protected:
    QuomLog* log_ = nullptr;

private:
    struct Pool;
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<media::MediaWriter> writer_;
    std::string file_;
    QuomProgressHook hook_ = nullptr;
    void* hookValue_ = nullptr;
};
