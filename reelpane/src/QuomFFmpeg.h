// The video library's media layer: the recorder over the program's one writer (H.264 and AAC with
// the encoder settings below), the player (one decoding thread per stream, paced by a monotonic
// clock, sound through SDL) and file information. Results are 0 or FFmpeg_Error codes.
#pragma once

#include "QuomDShow.h"
#include "media/MediaProbe.h"
#include "media/MediaWriter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QuomLog;

struct QuomPlayFrame {
    int kind = 0;              // 0 a frame, 2 the end of the stream
    std::int64_t seconds = 0;  // play position, whole seconds
    int width = 0, height = 0; // full size
    media::MallocBuffer full;  // BGR, rows padded to 4 bytes
    int displayWidth = 0, displayHeight = 0;
    media::MallocBuffer display;
};
// Called on the video thread; the pictures are the callee's.
using QuomPlayCallback = std::function<void(QuomPlayFrame frame)>;
using QuomProgressCallback = std::function<void(std::int64_t seconds, std::uint64_t bytes)>;

class QuomFFmpeg {
public:
    QuomFFmpeg();
    ~QuomFFmpeg();
    QuomFFmpeg(const QuomFFmpeg&) = delete;
    QuomFFmpeg& operator=(const QuomFFmpeg&) = delete;

    int Initialise(QuomLog* log);
    void Deinitialise();

    // The recording size is the video format's; a format with no channels records without sound.
    int StartRecord(const std::filesystem::path& file, QuomProgressCallback progress,
                    const QuomVideoFormat& video, const QuomAudioFormat& audio);
    // Takes the buffer (malloc'ed) whatever the result; -39 while the previous video frame is still
    // being encoded.
    int TransferPacket(int stream, std::int64_t timeMs, std::size_t size, int width, int height,
                       media::MallocBuffer data);
    int StopRecord();
    bool Recording() const;

    int StartPlay(QuomPlayCallback callback, const std::filesystem::path& file, int boundWidth,
                  int boundHeight, int& width, int& height, std::int64_t& seconds);
    void PausePlay(bool pause);
    void SeekPlay(std::int64_t seconds);
    void StopPlay();
    // Frames the player dropped as late and frames it handed over, since the last start or seek.
    std::int64_t DroppedFrames() const;
    std::int64_t ShownFrames() const;

    int MediaInfo(const std::filesystem::path& file, int& width, int& height, std::int64_t& seconds);

    // The display size of a picture in a bound: the largest size with exactly its aspect, the width
    // then lowered to a multiple of 4; the bound itself when no size has exactly that aspect.
    static void DisplaySize(int fullWidth, int fullHeight, int boundWidth, int boundHeight, int& width,
                            int& height);

    struct Stream;

private:
    void StartThreads();
    void StopThreads();
    void RunVideo(Stream& s);
    void RunAudio(Stream& s);
    bool Wait(Stream& s, std::int64_t dueMs);

    QuomLog* log_ = nullptr;
    bool sdlStarted_ = false;
    std::unique_ptr<media::MediaWriter> writer_;
    std::unique_ptr<Stream> video_, audio_;
    QuomPlayCallback play_;
    std::atomic<std::int64_t> dropped_{0}, shown_{0};
};
