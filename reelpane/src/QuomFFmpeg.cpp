// The video library's recorder and player.
#include "QuomFFmpeg.h"

#include "reelpane/FFmpeg_Error.h"

#include "media/QuomLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Readings of the steady clock, whose origin is arbitrary: a value means something only when
// another reading is subtracted from it. Setting the system time during playback therefore moves
// no frame.
std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Turns the writer's own error into the code that callers receive, 0 for success. A value without
// a case of its own becomes FFmpeg_Unexpected, so a new writer error needs a case here to be told
// apart.
int MapWriteError(media::WriteError e) {
    switch (e) {
    case media::WriteError::None:
        return 0;
    case media::WriteError::OutputContext:
        return FFmpeg_OutputContext;
    case media::WriteError::NoContainer:
        return FFmpeg_NoContainer;
    case media::WriteError::NewStream:
        return FFmpeg_NewStream;
    case media::WriteError::NoEncoder:
        return FFmpeg_NoEncoder;
    case media::WriteError::OpenEncoder:
        return FFmpeg_OpenCodec;
    case media::WriteError::AllocFrame:
        return FFmpeg_FrameAlloc;
    case media::WriteError::PictureBuffer:
        return FFmpeg_PicturePlanes;
    case media::WriteError::AudioBuffer:
        return FFmpeg_FillAudio;
    case media::WriteError::Resampler:
        return FFmpeg_ResamplerInit;
    case media::WriteError::OpenFile:
        return FFmpeg_OpenOutput;
    case media::WriteError::WriteHeader:
        return FFmpeg_WriteHeader;
    case media::WriteError::Busy:
        return FFmpeg_EncoderBusy;
    case media::WriteError::Memory:
        return FFmpeg_NoMemory;
    default:
        return FFmpeg_Unexpected;
    }
}

// The reader's counterpart of MapWriteError. A decoder that fails to open gives FFmpeg_OpenCodec,
// the same code as an encoder that fails to open, so that code alone does not tell playing from
// recording.
int MapReadError(media::ReadError e) {
    switch (e) {
    case media::ReadError::None:
        return 0;
    case media::ReadError::Open:
        return FFmpeg_OpenInput;
    case media::ReadError::StreamInfo:
        return FFmpeg_StreamInfo;
    case media::ReadError::NoStream:
        return FFmpeg_NoStream;
    case media::ReadError::NoDecoder:
        return FFmpeg_NoDecoder;
    case media::ReadError::DecoderAlloc:
        return FFmpeg_DecoderAlloc;
    case media::ReadError::OpenDecoder:
        return FFmpeg_OpenCodec;
    default:
        return FFmpeg_DecoderReceive;
    }
}

// A malloc'ed BGR picture with rows padded to 4 bytes, scaled from a decoded frame.
media::MallocBuffer ScaleToBgr(SwsContext*& scaler, const AVFrame* frame, int width, int height) {
    // The context is kept by the caller between frames and reused while sizes and pixel format
    // stay the same. When they change, a new context takes the old one's place, which is why the
    // pointer is passed by reference: the caller must free the last one, not the first.
    scaler =
        sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                             width, height, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr)
        return {};
    // Three bytes a pixel, rounded up to a multiple of 4. A width of 5 gives 15 bytes, and (15 +
    // 3) with the low two bits cleared is 16; a width of 640 gives 1920, which is already a
    // multiple and stays.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    media::MallocBuffer out(static_cast<std::uint8_t*>(std::malloc(stride * height)));
    if (!out)
        return {};
    std::uint8_t* dst[1] = {out.get()};
    const int dstStride[1] = {static_cast<int>(stride)};
    // sws_scale returns the number of rows written. Fewer than the full height would leave part of
    // the buffer uninitialised, so such a picture is discarded and the caller gets an empty
    // buffer.
    if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dstStride) != height)
        return {};
    return out;
}

} // namespace

// One playing stream with its own demuxer, decoder, clock and thread. Sound and picture share
// nothing in here, so neither thread locks against the other while reading the file. The thread
// must be joined before the object is destroyed, since destroying a joinable std::thread ends the
// program.
struct QuomFFmpeg::Stream {
    media::InputStream input;
    // Written under the lock, so that a thread about to sleep in Wait cannot miss a change, and
    // atomic because the decoding loops also read it without the lock.
    std::atomic<int> state{0}; // 0 running, 1 paused, 2 stopping
    std::mutex lock;
    std::condition_variable wake;
    std::int64_t startUs = 0; // moved forward by every pause
    std::thread thread;
    // Filled in for the video stream; the audio stream leaves them 0.
    int fullWidth = 0, fullHeight = 0, displayWidth = 0, displayHeight = 0;
    // How late a picture may be before it is dropped. StartPlay replaces it with the length of one
    // frame when the average frame rate is known, for example 20 ms at 50 frames a second.
    double toleranceMs = 40;
};

QuomFFmpeg::QuomFFmpeg() = default;

// Playback ends first: the audio thread closes its SDL device before it is joined, and the audio
// subsystem may be shut down only after that. Both threads also use members of this object, so
// they must be gone before it is.
QuomFFmpeg::~QuomFFmpeg() {
    StopPlay();
    StopRecord();
    Deinitialise();
}

int QuomFFmpeg::Initialise(QuomLog* log) {
    // The log is not owned and may be null, in which case nothing is written. The playing threads
    // write to it as well, so it has to outlive playback.
    log_ = log;
    // If the audio subsystem is already running, it is left to whoever started it: sdlStarted_
    // stays false and Deinitialise does not shut it down.
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            if (log_)
                log_->Write("SDL_Init() fail, error: %s", SDL_GetError());
            return FFmpeg_AudioOutput;
        }
        sdlStarted_ = true;
    }
    return 0;
}

void QuomFFmpeg::Deinitialise() {
    if (sdlStarted_)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // Cleared so that a second call, such as the destructor's after an explicit one, does not quit
    // the subsystem twice.
    sdlStarted_ = false;
}

int QuomFFmpeg::StartRecord(const std::filesystem::path& file, QuomProgressCallback progress,
                            const QuomVideoFormat& video, const QuomAudioFormat& audio) {
    // A recording still running is finished first, and its result is not reported here. A caller
    // that needs it calls StopRecord itself before starting the next file.
    StopRecord();
    media::WriterOptions o;
    // The frame interval counts units of 100 ns, 10,000,000 to the second: 400000 gives 25 frames
    // a second, and 333667 gives 29 because the division drops the fraction. A format without an
    // interval is taken as 25.
    const int fps = video.frameInterval > 0 ? static_cast<int>(10000000 / video.frameInterval) : 25;
    o.video.width = video.width;
    o.video.height = video.height;
    o.video.fps = fps;
    // The largest and the smallest key frame distance are both one second of frames, which gives a
    // player a point to seek to about every second.
    o.video.gopSize = fps;
    o.video.keyintMin = fps;
    o.video.maxBFrames = 0;
    o.video.qmin = 10;
    o.video.qmax = 30;
    o.video.maxQdiff = 4;
    o.video.qcompress = 0.6f;
    o.video.meRange = 16;
    o.video.refs = 4;
    o.video.meSubpelQuality = 7;
    o.video.loopFilter = true;
    // The zero-latency tuning would encode each frame in slices, one a thread, every thread meeting
    // at each frame's end: on a loaded machine every frame then waits for the last of its threads to
    // be scheduled, and the frames fall behind the camera although the CPU they need is there. A
    // file has no use for the low delay, so the frames go to the threads whole and several are
    // encoded at once, on at most eight threads (the rest of the tuning stays: no look-ahead, no
    // B-frames).
    o.video.threads = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    // "motion-est" and "coder" are the libx264 wrapper's names for the motion search and the
    // arithmetic entropy coder.
    o.video.options = {{"crf", "25"},
                       {"profile", "high"},
                       {"motion-est", "hex"},
                       {"coder", "ac"},
                       {"preset", "superfast"},
                       {"tune", "zerolatency"},
                       {"x264-params", "sliced-threads=0"}};
    // One frame in flight refused every picture that came while the one before was still being
    // encoded: on a loaded machine a frame now and then takes longer than its period, and a queue of
    // a few frames lets the following ones make up for it.
    const std::size_t rowBytes =
        (static_cast<std::size_t>(std::max(video.width, 1)) * 3 + 3) & ~std::size_t{3};
    // The queue's length depends on the size of one padded picture, for example 3840 * 720 =
    // 2,764,800 bytes at 1280 by 720. Width and height are raised to at least 1, so an empty
    // format does not yield a size of zero.
    o.maxVideoInFlight =
        media::VideoFramesInFlight(rowBytes * static_cast<std::size_t>(std::max(video.height, 1)));
    // Without a sound format (the camera alone) the file has no sound stream.
    if (audio.channels > 0 && audio.sampleRate > 0) {
        o.audio.channels = audio.channels;
        o.audio.sampleRate = audio.sampleRate;
        o.audio.bitRate = 128000;
    }
    media::WriteError error{};
    std::string detail;
    writer_ = media::MediaWriter::Create(file, o, std::move(progress), error, detail);
    // After a failure writer_ is null, so Recording() is false and TransferPacket refuses data
    // until a later start succeeds.
    if (!writer_) {
        if (log_) {
            const std::string name = file.string();
            // Three failures are logged under the name of the call concerned; the others share one
            // line that carries the mapped code.
            switch (error) {
            case media::WriteError::NoContainer:
                log_->Write("av_guess_format() fail, file: %s", name.c_str());
                break;
            case media::WriteError::OpenFile:
                log_->Write("avio_open() fail, file: %s, error: %s", name.c_str(), detail.c_str());
                break;
            case media::WriteError::WriteHeader:
                log_->Write("avformat_write_header() fail, error: %s", detail.c_str());
                break;
            default:
                log_->Write("GetEncodeParam() fail, error: %d (%s)", MapWriteError(error), detail.c_str());
            }
        }
        return MapWriteError(error);
    }
    if (log_)
        log_->Write("width: %d, height: %d, fps: %d", writer_->Width(), writer_->Height(), fps);
    return 0;
}

// Stream 0 is video and any other number is sound. The buffer arrives by value, so the early
// returns release it as well, and the caller must not touch it after the call.
int QuomFFmpeg::TransferPacket(int stream, std::int64_t timeMs, std::size_t size, int width, int height,
                               media::MallocBuffer data) {
    if (!writer_)
        return FFmpeg_Unexpected;
    if (stream == 0) {
        // The rows must be padded the way ScaleToBgr pads them. A picture 638 wide has rows of
        // 1916 bytes, so at a height of 480 at least 919,680 bytes are needed; a shorter buffer is
        // refused before the writer could read past its end.
        const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
        if (size < stride * static_cast<std::size_t>(height))
            return FFmpeg_Unexpected;
        return MapWriteError(writer_->SubmitVideo(timeMs, std::move(data), width, height, stride));
    }
    if (!writer_->HasAudio())
        return 0; // a recording without sound takes no sound
    return MapWriteError(writer_->SubmitAudio(timeMs, std::move(data), size));
}

int QuomFFmpeg::StopRecord() {
    // Stopping without a recording succeeds, which lets StartRecord and the destructor call this
    // unconditionally.
    if (!writer_)
        return 0;
    std::string detail;
    const media::WriteError e = writer_->Finish(&detail);
    // The writer goes whatever Finish returned, so a failed finish cannot be retried; its error is
    // passed on once.
    writer_.reset();
    if (e != media::WriteError::None && log_)
        log_->Write("av_write_trailer() fail, error: %s", detail.c_str());
    return MapWriteError(e);
}

bool QuomFFmpeg::Recording() const {
    return writer_ != nullptr;
}

void QuomFFmpeg::DisplaySize(int fullWidth, int fullHeight, int boundWidth, int boundHeight, int& width,
                             int& height) {
    // The bound is the answer unless the search below finds something better, so every path leaves
    // both outputs set.
    width = boundWidth;
    height = boundHeight;
    if (fullWidth <= 0 || fullHeight <= 0)
        return;
    // Tries widths downwards and takes the first that gives a whole height within the bound. For
    // 720 by 576 in 700 by 500, widths that are multiples of 5 give whole heights; 625 is the
    // first whose height, 500, fits, and the width is then lowered to 624. The 64-bit counter
    // keeps the product with the height from overflowing.
    for (std::int64_t w = boundWidth; w >= 1; --w) {
        if ((w * fullHeight) % fullWidth != 0)
            continue;
        const std::int64_t h = w * fullHeight / fullWidth;
        if (h >= 1 && h <= boundHeight) {
            width = static_cast<int>(w) & ~3;
            height = static_cast<int>(h);
            // Widths of 1 to 3 would be rounded down to 0, so they are kept as found.
            if (width == 0)
                width = static_cast<int>(w);
            return;
        }
    }
}

int QuomFFmpeg::StartPlay(QuomPlayCallback callback, const std::filesystem::path& file, int boundWidth,
                          int boundHeight, int& width, int& height, std::int64_t& seconds) {
    // The old playback is over even if the new file then fails to open. On the error returns
    // below, the caller's width, height and seconds stay as they were.
    StopPlay();
    auto video = std::make_unique<Stream>();
    std::string detail;
    const media::ReadError e = video->input.Open(file, media::InputStream::Kind::Video, &detail);
    if (e != media::ReadError::None) {
        if (log_) {
            if (e == media::ReadError::Open)
                log_->Write("avformat_open_input() fail, file: %s, error: %s", file.string().c_str(),
                            detail.c_str());
            log_->Write("GetDecodeParam(AVMEDIA_TYPE_VIDEO) fail, error: %d", MapReadError(e));
        }
        return MapReadError(e);
    }
    AVFormatContext* format = video->input.Format();
    AVStream* stream = video->input.Stream();
    // One known duration is enough, the stream's or the container's, because the length reported
    // below is taken from whichever exists.
    if (format->duration == AV_NOPTS_VALUE && stream->duration == AV_NOPTS_VALUE) {
        if (log_)
            log_->Write("duration is AV_NOPTS_VALUE");
        return FFmpeg_NoDuration;
    }
    video->fullWidth = video->input.Decoder()->width;
    video->fullHeight = video->input.Decoder()->height;
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        video->toleranceMs = 1000.0 / av_q2d(stream->avg_frame_rate);
    DisplaySize(video->fullWidth, video->fullHeight, boundWidth, boundHeight, video->displayWidth,
                video->displayHeight);
    // The file is opened a second time for the sound, which gives the audio thread a read position
    // of its own.
    auto audio = std::make_unique<Stream>();
    const media::ReadError ae = audio->input.Open(file, media::InputStream::Kind::Audio);
    // Sound is optional: on any failure the file plays as pictures alone. A file that simply has
    // no sound stream is not worth a log line.
    if (ae != media::ReadError::None) {
        audio.reset();
        if (log_ && ae != media::ReadError::NoStream)
            log_->Write("GetDecodeParam(AVMEDIA_TYPE_AUDIO) fail, error: %d", MapReadError(ae));
    }
    // The caller gets the full picture size; the fitted display size travels with each
    // QuomPlayFrame.
    width = video->fullWidth;
    height = video->fullHeight;
    seconds =
        stream->duration != AV_NOPTS_VALUE
            ? static_cast<std::int64_t>(static_cast<double>(stream->duration) * av_q2d(stream->time_base))
            : format->duration / AV_TIME_BASE;
    // The callback and both streams must be in place before StartThreads, since the new threads
    // read these members without a lock.
    play_ = std::move(callback);
    video_ = std::move(video);
    audio_ = std::move(audio);
    StartThreads();
    return 0;
}

void QuomFFmpeg::StartThreads() {
    // Both streams get the same starting time, taken once, so that their clocks begin together.
    const std::int64_t start = NowUs();
    dropped_ = 0;
    shown_ = 0;
    for (Stream* s : {audio_.get(), video_.get()}) {
        if (s == nullptr)
            continue;
        // Resets the state that StopThreads left at 2, and so ends a pause too: after a seek,
        // playback runs even if it was paused before.
        s->state = 0;
        s->startUs = start;
        // The previous thread must have been joined by now, as assigning over a joinable
        // std::thread ends the program. The thread finds its role by comparing with video_, which
        // therefore stays unchanged until the join.
        s->thread = std::thread([this, s] { s == video_.get() ? RunVideo(*s) : RunAudio(*s); });
    }
}

// Stops the streams one after the other and returns once both threads have ended. The play
// callback must not lead here through StopPlay or SeekPlay: it runs on the video thread, which
// would then be joining itself.
void QuomFFmpeg::StopThreads() {
    for (Stream* s : {audio_.get(), video_.get()}) {
        if (s == nullptr)
            continue;
        {
            std::lock_guard guard(s->lock);
            s->state = 2;
        }
        s->wake.notify_all();
        // A thread that reached the end of its file by itself is still joinable and is collected
        // here. After a first stop there is nothing left to join, so repeated calls do no harm.
        if (s->thread.joinable())
            s->thread.join();
    }
}

void QuomFFmpeg::PausePlay(bool pause) {
    for (Stream* s : {audio_.get(), video_.get()}) {
        if (s == nullptr)
            continue;
        {
            std::lock_guard guard(s->lock);
            // A stop outranks a pause: putting 2 back to 0 or 1 would keep the thread running
            // while StopThreads waits for it.
            if (s->state != 2)
                s->state = pause ? 1 : 0;
        }
        s->wake.notify_all();
    }
}

void QuomFFmpeg::SeekPlay(std::int64_t seconds) {
    if (!video_)
        return;
    // Demuxer and decoder belong to the threads while these run, so both are stopped before the
    // position is changed and started afresh afterwards.
    StopThreads();
    for (Stream* s : {audio_.get(), video_.get()}) {
        if (s == nullptr)
            continue;
        // Stream -1 makes the target count in AV_TIME_BASE units. The backward flag picks a key
        // frame at or before the target, where decoding can begin.
        av_seek_frame(s->input.Format(), -1, seconds * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD);
        // Without the flush the decoder would still give out frames from before the seek. It also
        // ends the draining state of a decoder that had reached the end of the file, so seeking
        // back from there works.
        avcodec_flush_buffers(s->input.Decoder());
    }
    StartThreads();
}

void QuomFFmpeg::StopPlay() {
    // The threads are joined before the streams and the callback they use are taken away.
    StopThreads();
    video_.reset();
    audio_.reset();
    play_ = nullptr;
}

std::int64_t QuomFFmpeg::DroppedFrames() const {
    return dropped_.load();
}
std::int64_t QuomFFmpeg::ShownFrames() const {
    return shown_.load();
}

// Waits until the stream's clock reaches `dueMs`, a pause included; false when the stream stops.
bool QuomFFmpeg::Wait(Stream& s, std::int64_t dueMs) {
    // The mutex is held from the check of the state to the sleep, so a pause or stop set in
    // between still wakes this thread.
    std::unique_lock guard(s.lock);
    for (;;) {
        if (s.state == 2)
            return false;
        if (s.state == 1) {
            const std::int64_t before = NowUs();
            s.wake.wait_for(guard, std::chrono::milliseconds(100));
            // Time spent paused is added to the start, so it does not count as elapsed. With a
            // start at 0 and a pause of 250 ms, a frame due at 400 ms is released 650 ms after the
            // start. The pause is slept in slices of at most 100 ms, each added as it ends.
            s.startUs += NowUs() - before;
            continue;
        }
        const std::int64_t left = dueMs * 1000 - (NowUs() - s.startUs);
        if (left <= 0)
            return true;
        // The loop checks state and time again after every wake-up, so an early or spurious one
        // releases nothing too soon. A single sleep is capped at ten seconds.
        s.wake.wait_for(guard, std::chrono::microseconds(std::min<std::int64_t>(left, 10'000'000)));
    }
}

void QuomFFmpeg::RunVideo(Stream& s) {
    AVFormatContext* format = s.input.Format();
    AVCodecContext* decoder = s.input.Decoder();
    AVStream* stream = s.input.Stream();
    const double timeBase = av_q2d(stream->time_base);
    const std::int64_t streamStart = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* fullScaler = nullptr;
    SwsContext* displayScaler = nullptr;
    // The timestamp of the first frame decoded since the start or seek. Due times count from it,
    // so after a seek to one minute the first picture is due at once and not a minute later.
    std::int64_t reference = AV_NOPTS_VALUE;
    bool draining = false, stopped = false;
    while (packet != nullptr && frame != nullptr) {
        // A pause is waited out before more of the file is read. A due time of 0 has already
        // passed, so Wait returns as soon as the pause ends, or with false on a stop.
        if (s.state == 1 && !Wait(s, 0)) {
            stopped = true;
            break;
        }
        if (s.state == 2) {
            stopped = true;
            break;
        }
        if (!draining) {
            if (av_read_frame(format, packet) < 0) {
                draining = true; // the end of the file: what the decoder still holds is shown too
                // A null packet tells the decoder that no more input follows. From then on the
                // loop skips reading and takes the remaining frames until the decoder reports its
                // end.
                avcodec_send_packet(decoder, nullptr);
            } else {
                const bool ours = packet->stream_index == s.input.StreamIndex();
                if (ours)
                    avcodec_send_packet(decoder, packet);
                // Packets of other streams are released here too, before the loop moves on; the
                // next read reuses the same packet.
                av_packet_unref(packet);
                if (!ours)
                    continue;
            }
        }
        const int rc = avcodec_receive_frame(decoder, frame);
        if (rc == AVERROR(EAGAIN) && !draining)
            continue;
        // Covers the end of draining and real decoder errors alike; both leave the loop with
        // stopped still false, so the callback is told that the stream has ended.
        if (rc < 0)
            break;
        const std::int64_t t = frame->best_effort_timestamp;
        if (reference == AV_NOPTS_VALUE && t != AV_NOPTS_VALUE)
            reference = t;
        // Milliseconds after the first frame. With a time base of 1/16384, a reference of 8192 and
        // a timestamp of 12288, the difference of 4096 ticks is 250 ms.
        const std::int64_t due =
            t == AV_NOPTS_VALUE
                ? 0
                : static_cast<std::int64_t>(static_cast<double>(t - reference) * 1000 * timeBase);
        const std::int64_t elapsed = (NowUs() - s.startUs) / 1000;
        // Late by more than a frame: dropped, so that playback never falls behind its clock.
        if (static_cast<double>(due) + s.toleranceMs < static_cast<double>(elapsed)) {
            // With a tolerance of 40 ms, a picture due at 1000 is still shown at 1040 and dropped
            // at 1041. It had to be decoded, as later frames may build on it, but the two scalings
            // are saved.
            ++dropped_;
            continue;
        }
        if (!Wait(s, due)) {
            stopped = true;
            break;
        }
        QuomPlayFrame out;
        out.kind = 0;
        // The position counts from the stream's own start and not from the reference, so it stays
        // the place in the file after a seek.
        out.seconds = t == AV_NOPTS_VALUE
                          ? 0
                          : static_cast<std::int64_t>(static_cast<double>(t - streamStart) * timeBase);
        out.width = s.fullWidth;
        out.height = s.fullHeight;
        out.displayWidth = s.displayWidth;
        out.displayHeight = s.displayHeight;
        out.full = ScaleToBgr(fullScaler, frame, s.fullWidth, s.fullHeight);
        out.display = ScaleToBgr(displayScaler, frame, s.displayWidth, s.displayHeight);
        // A picture that could not be scaled is skipped and appears in neither counter.
        if (!out.full || !out.display)
            continue;
        ++shown_;
        if (play_)
            play_(std::move(out));
    }
    sws_freeContext(fullScaler);
    sws_freeContext(displayScaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    // A stop or seek ends the thread without the end frame, so the callback sees kind 2 only when
    // playback ran out by itself.
    if (stopped) {
        if (log_)
            log_->Write("%s Exit", "Video Thread");
        return;
    }
    if (play_) {
        QuomPlayFrame end;
        end.kind = 2;
        play_(std::move(end));
    }
}

void QuomFFmpeg::RunAudio(Stream& s) {
    AVFormatContext* format = s.input.Format();
    AVCodecContext* decoder = s.input.Decoder();
    const double timeBase = av_q2d(s.input.Stream()->time_base);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwrContext* resampler = nullptr;
    SDL_AudioDeviceID device = 0;
    // What the device really accepted, filled in when it is opened; the sizes of all later
    // conversions depend on it.
    SDL_AudioSpec have{};
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
    std::vector<std::uint8_t> converted;
    std::int64_t reference = AV_NOPTS_VALUE;
    bool paused = false, failed = false;
    while (packet != nullptr && frame != nullptr && !failed) {
        // The device is paused before the thread waits, since sound already queued would otherwise
        // play on. It is resumed below only if it was paused here.
        if (s.state == 1) {
            if (device != 0 && !paused)
                SDL_PauseAudioDevice(device, 1);
            paused = true;
            if (!Wait(s, 0))
                break;
        }
        if (s.state == 2)
            break;
        if (paused && device != 0)
            SDL_PauseAudioDevice(device, 0);
        paused = false;
        if (av_read_frame(format, packet) < 0)
            break;
        const bool ours = packet->stream_index == s.input.StreamIndex();
        if (ours)
            avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        if (!ours)
            continue;
        // One packet may hold several sound frames, so the decoder is emptied before the next
        // packet is read.
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            const std::int64_t t = frame->best_effort_timestamp;
            if (reference == AV_NOPTS_VALUE && t != AV_NOPTS_VALUE)
                reference = t;
            const std::int64_t due =
                t == AV_NOPTS_VALUE
                    ? 0
                    : static_cast<std::int64_t>(static_cast<double>(t - reference) * 1000 * timeBase);
            // The tolerance for sound is a fixed 40 ms: a frame due at 1000 is dropped from 1041
            // on.
            if (due + 40 < (NowUs() - s.startUs) / 1000)
                continue; // late sound is dropped like late pictures
            // This leaves the inner loop only; the check of the state at the top of the outer loop
            // then ends the thread.
            if (!Wait(s, due))
                break;
            // The device is opened with the first frame that is played, because the decoded frame
            // tells the sample rate and channel count to ask for.
            if (device == 0) {
                SDL_AudioSpec want{};
                want.freq = frame->sample_rate;
                want.format = AUDIO_S16LSB;
                want.channels = static_cast<Uint8>(frame->ch_layout.nb_channels);
                want.samples = static_cast<Uint16>(std::max(256, frame->nb_samples));
                device =
                    SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                        SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE |
                                            SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
                if (device == 0) {
                    if (log_)
                        log_->Write("SDL_OpenAudioDevice() fail, error: %s", SDL_GetError());
                    // Ends the sound thread alone; the pictures keep playing on their own clock.
                    failed = true;
                    break;
                }
                outFormat = have.format == AUDIO_F32SYS   ? AV_SAMPLE_FMT_FLT
                            : have.format == AUDIO_S32SYS ? AV_SAMPLE_FMT_S32
                                                          : AV_SAMPLE_FMT_S16;
                AVChannelLayout outLayout{};
                av_channel_layout_default(&outLayout, have.channels);
                // SDL may settle on another rate, format or channel count than asked for, so the
                // target is taken from have and the source from the frame.
                const int rc = swr_alloc_set_opts2(
                    &resampler, &outLayout, outFormat, have.freq, &frame->ch_layout,
                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                av_channel_layout_uninit(&outLayout);
                if (rc < 0 || swr_init(resampler) < 0) {
                    failed = true;
                    break;
                }
                // A newly opened SDL device is paused and plays nothing until this call.
                SDL_PauseAudioDevice(device, 0);
            }
            // An upper bound that includes samples the resampler still holds. The buffer is sized
            // for it, while only the n samples really produced are queued: 1024 samples of stereo
            // float make 1024 * 8 = 8192 bytes.
            const int outSamples = swr_get_out_samples(resampler, frame->nb_samples);
            const int bytesPerSample = av_get_bytes_per_sample(outFormat) * have.channels;
            converted.resize(static_cast<std::size_t>(std::max(outSamples, 0)) * bytesPerSample);
            std::uint8_t* out[1] = {converted.data()};
            const int n =
                swr_convert(resampler, out, outSamples,
                            const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            if (n > 0)
                SDL_QueueAudio(device, converted.data(), static_cast<Uint32>(n * bytesPerSample));
        }
    }
    if (device != 0) {
        SDL_ClearQueuedAudio(device);
        SDL_CloseAudioDevice(device);
    }
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (s.state == 2 && log_)
        log_->Write("%s Exit", "Audio Thread");
}

// Reads the file independently of any playback or recording in progress. The outputs are written
// on success alone, and of the failures only that of opening the file is logged.
int QuomFFmpeg::MediaInfo(const std::filesystem::path& file, int& width, int& height, std::int64_t& seconds) {
    media::MediaInfo info;
    std::string detail;
    const media::ReadError e = media::Probe(file, info, &detail);
    if (e != media::ReadError::None) {
        if (log_ && e == media::ReadError::Open)
            log_->Write("avformat_open_input() fail, file: %s, error: %s", file.string().c_str(),
                        detail.c_str());
        return MapReadError(e);
    }
    width = info.width;
    height = info.height;
    seconds = info.seconds;
    return 0;
}
