// The one encoder and file writer of the program: H.264 pictures and AAC sound (or the container's
// own default codecs) into a container chosen by the file name, fed from any thread through a queue
// to one writer thread. The file is written as "<name>.part" and renamed when its trailer is written,
// so a failed or interrupted recording never leaves a file under the name asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace media {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
// Buffers handed between the capture side and the writer are malloc'ed: the video library's packets
// carry them across its exported interface and free them with free().
using MallocBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

enum class WriteError {
    None = 0,
    OutputContext, // allocating the output context failed
    NoContainer,   // no container matches the file name
    NewStream,     // creating an output stream failed
    NoEncoder,     // no encoder for the container's default codec
    OpenEncoder,   // opening the encoder failed
    AllocFrame,    // allocating an encoder frame failed
    PictureBuffer, // the encoder frame's picture planes
    AudioBuffer,   // the encoder frame's sample planes
    Resampler,     // creating or initialising the resampler
    OpenFile,      // opening the output file failed
    WriteHeader,   // writing the container header failed
    Busy,          // a video frame is still queued or being encoded; this one is refused
    Memory,        // a job could not be queued
    Stopped,       // the writer is finishing or has finished
    BadInput,      // a picture or sound block that does not fit the stream
    WriteTrailer,  // writing the trailer or closing the file failed
    Rename,        // the finished file could not take its name
};

struct VideoSettings {
    int width = 0, height = 0; // encoded size; odd sizes are rounded down to even
    int fps = 25;              // nominal rate; time stamps are milliseconds
    // Codec context values; negative (or false) keeps the encoder's own.
    int gopSize = -1, keyintMin = -1, maxBFrames = -1;
    int qmin = -1, qmax = -1, maxQdiff = -1;
    float qcompress = -1.0f;
    int meRange = -1, refs = -1, meSubpelQuality = -1;
    int profile = -1, level = -1; // FFmpeg's profile number and the level as 10 x its name (40: 4.0)
    bool loopFilter = false;
    int threads = 0; // 0: the encoder's own choice
    // The encoder's own options ("crf", "preset", ...), in order.
    std::vector<std::pair<std::string, std::string>> options;
};

struct AudioSettings {
    int channels = 0; // 0: the file has no sound stream
    int sampleRate = 0;
    int bitRate = 128000;
};

// Video frames a recording may hold queued or being encoded at once, for pictures of `frameBytes`:
// what fits in 192 MiB, at least 2 and at most 32 (about 1.3 seconds at 25 a second). A frame the
// loaded machine encodes late is caught up on by the next ones instead of making them refused, and
// a burst of other work on the machine that starves the encoder for a second costs no frame; an
// encoder slower than the pictures for longer still drops frames rather than falling behind.
int VideoFramesInFlight(std::size_t frameBytes);

struct WriterOptions {
    VideoSettings video;
    AudioSettings audio;
    // Video frames queued or being encoded at once; one more is refused with Busy, so that a slow
    // encoder drops frames instead of falling behind the live picture.
    int maxVideoInFlight = 1;
    // When set, each picture buffer goes back to the caller once encoded (on the writer thread, with
    // its size in bytes) instead of being freed, so that a capture can keep a pool of them.
    std::function<void(MallocBuffer buffer, std::size_t bytes)> recycleVideo;
};

// Called on the writer thread when the recorded video time reaches a new whole second.
using ProgressSink = std::function<void(std::int64_t wholeSeconds, std::uint64_t bytesWritten)>;

class MediaWriter {
public:
    // Opens the file, writes the header and starts the writer thread. On failure: null, the error and
    // the library's text in `detail`, and no file left behind.
    static std::unique_ptr<MediaWriter> Create(const std::filesystem::path& file,
                                               const WriterOptions& options, ProgressSink progress,
                                               WriteError& error, std::string& detail);
    // Finishes the file when finish() was not called.
    ~MediaWriter();
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // A BGR picture of any size (scaled to the encoded size), rows `stride` bytes apart; taken over
    // whatever the result. Time in milliseconds; a time not above the previous frame's becomes the
    // previous one + 1.
    WriteError SubmitVideo(std::int64_t timeMs, MallocBuffer bgr, int width, int height, std::size_t stride);
    // Interleaved signed 16-bit samples of the stream's channel count, `timeMs` the first sample's
    // capture time; taken over. Sound is stamped by its sample count from the first block on; a block
    // that starts more than 200 ms away from where the count has got to (a gap in the capture)
    // restarts the count at its own time, the gap filled with silence.
    WriteError SubmitAudio(std::int64_t timeMs, MallocBuffer samples, std::size_t bytes);

    // The recording's end (ms, the pictures' time line): the last picture lasts until then instead of
    // a picture's usual length. Takes effect at the finish.
    void EndVideoAt(std::int64_t timeMs);

    // Encodes everything queued, flushes both encoders, writes the trailer and gives the file its
    // name. Further calls answer the first result.
    WriteError Finish(std::string* detail = nullptr);

    bool HasAudio() const;
    int Width() const;
    int Height() const;
    std::int64_t VideoFramesWritten() const;

    struct State;

private:
    explicit MediaWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// The largest even size with the aspect of `width` x `height` that fits the bound; the picture's own
// size (made even) when it fits already. A bound of 0 means none.
std::pair<int, int> FitEven(int width, int height, int boundWidth, int boundHeight);

// FFmpeg's text for an error code (at most 1,024 bytes).
std::string ErrorText(int averror);

} // namespace media
