// The recorder's encoder over the media writer.
#include "QuomFFmpeg.h"

#include "media/QuomLog.h"
#include "screentape/Screentape.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// libx264's slice threads: its own choice (one and a half per core) makes the first frames of a
// recording take half a second each on a loaded machine; eight keep each frame within a tick.
constexpr int kEncoderThreads = 8;

// At most one %s stands in each text. QuomFFmpeg::StartRecord looks for it to decide whether an
// argument goes along, so a text with a second placeholder would read an argument that is not
// passed.
const char* StartLogFormat(media::WriteError e) {
    using media::WriteError;
    switch (e) {
    case WriteError::OutputContext:
        return "avformat_alloc_context() fail";
    case WriteError::NoContainer:
        return "av_guess_format() fail, file: %s";
    case WriteError::OpenFile:
        return "avio_open() fail, error: %s";
    case WriteError::WriteHeader:
        return "avformat_write_header() fail, error: %s";
    case WriteError::NewStream:
        return "avformat_new_stream() fail";
    case WriteError::NoEncoder:
        return "avcodec_find_encoder() fail";
    case WriteError::AllocFrame:
        return "av_frame_alloc() fail";
    case WriteError::PictureBuffer:
        return "av_image_fill_arrays() fail, error: %s";
    case WriteError::AudioBuffer:
        return "avcodec_fill_audio_frame() fail, error: %s";
    case WriteError::Resampler:
        return "swr_init() fail, error: %s";
    // Takes every remaining error, just as StartCode answers SR_OPEN_ENCODER for them; the two
    // switches have to stay in step so that the log and the result agree.
    default:
        return "avcodec_open2() fail, error: %s";
    }
}

} // namespace

// The grab's four-byte pixels are repacked to three before the writer converts them: the encoder's
// scaler has a fast path from blue-green-red rows to its planes and none from four-byte ones (1920 x
// 1080 here: 2.7 ms from three bytes a pixel against 9.6 ms from four), which the repack more than
// pays for.
void PackBgraToBgr(const std::uint8_t* bgra, std::uint8_t* bgr, std::size_t count) {
    // Four pixels, three words at a time (x86-64 and the X server's pixels are little-endian).
    std::size_t i = 0;
    // Sixteen bytes in, twelve out. With count 5 this loop runs once and leaves one pixel to the
    // loop below.
    for (; i + 4 <= count; i += 4, bgra += 16, bgr += 12) {
        std::uint32_t p0, p1, p2, p3;
        // memcpy rather than a pointer cast, so neither buffer needs four-byte alignment.
        std::memcpy(&p0, bgra, 4);
        std::memcpy(&p1, bgra + 4, 4);
        std::memcpy(&p2, bgra + 8, 4);
        std::memcpy(&p3, bgra + 12, 4);
        // In memory order w0 holds B0 G0 R0 B1, w1 holds G1 R1 B2 G2 and w2 holds R2 B3 G3 R3; the
        // masks and shifts push each fourth byte out.
        const std::uint32_t w0 = (p0 & 0xFFFFFFu) | (p1 << 24);
        const std::uint32_t w1 = ((p1 >> 8) & 0xFFFFu) | (p2 << 16);
        const std::uint32_t w2 = ((p2 >> 16) & 0xFFu) | (p3 << 8);
        std::memcpy(bgr, &w0, 4);
        std::memcpy(bgr + 4, &w1, 4);
        std::memcpy(bgr + 8, &w2, 4);
    }
    // The last one to three pixels go byte by byte, so nothing is read past count x 4 bytes or
    // written past count x 3.
    for (; i < count; ++i, bgra += 4, bgr += 3) {
        bgr[0] = bgra[0];
        bgr[1] = bgra[1];
        bgr[2] = bgra[2];
    }
}

// Frame buffers of the current size, handed back by the writer once encoded.
struct QuomFFmpeg::Pool {
    // Guards the three fields below: buffers are taken while a frame is packed and come back
    // through the writer's recycle callback.
    std::mutex lock;
    // The size shared by every buffer in the free list.
    std::size_t bytes = 0;
    std::vector<media::MallocBuffer> free;
    // Most buffers the free list may hold; while it is 0, before the first StartRecord, returned
    // buffers are freed.
    std::size_t keep = 0;

    // Reuses a returned buffer or allocates a new one outside the lock. The bytes are not cleared,
    // and the result is null when malloc fails.
    media::MallocBuffer Take(std::size_t size) {
        {
            std::lock_guard guard(lock);
            // A new frame size empties the list. Buffers of the old size still with the writer are
            // turned away by Give when they come back.
            if (size != bytes) {
                free.clear();
                bytes = size;
            }
            if (!free.empty()) {
                media::MallocBuffer b = std::move(free.back());
                free.pop_back();
                return b;
            }
        }
        return media::MallocBuffer(static_cast<std::uint8_t*>(std::malloc(size)));
    }
    // A buffer that is not kept is freed when the parameter goes out of scope. After a change from
    // 1920 x 1080 (6220800 bytes) to 1280 x 720 (2764800), a late large buffer ends here.
    void Give(media::MallocBuffer buffer, std::size_t size) {
        std::lock_guard guard(lock);
        if (buffer && size == bytes && free.size() < keep)
            free.push_back(std::move(buffer));
    }
};

QuomFFmpeg::QuomFFmpeg() : pool_(std::make_shared<Pool>()) {}

// Finishes a recording that is still open and keeps its file. The call is qualified because a
// derived class's override is already out of reach in a destructor.
QuomFFmpeg::~QuomFFmpeg() {
    QuomFFmpeg::StopRecord();
}

void QuomFFmpeg::RegisterCodecs(QuomLog* log) {
    // FFmpeg registers its formats and codecs by itself.
    log_ = log;
}

media::WriterOptions QuomFFmpeg::Options(const QuomVideoFormat& video, const QuomSoundFormat* sound) {
    media::WriterOptions o;
    media::VideoSettings& v = o.video;
    v.width = video.width;
    v.height = video.height;
    v.fps = kFramesPerSecond;
    v.meRange = 16;
    v.qcompress = 0.6f;
    v.gopSize = kFramesPerSecond;
    v.keyintMin = kFramesPerSecond;
    // Without B-frames the encoder has no later frame to wait for, and packets come out in display
    // order.
    v.maxBFrames = 0;
    v.profile = FF_PROFILE_H264_HIGH;
    v.level = 40;
    v.qmin = 10;
    v.qmax = 51;
    v.threads = kEncoderThreads;
    v.options = {{"crf", "30"}, {"preset", "ultrafast"}, {"tune", "zerolatency"}, {"profile", "high"}};
    if (sound != nullptr) {
        o.audio.channels = sound->channels;
        o.audio.sampleRate = sound->samplesPerSec;
        o.audio.bitRate = 128000;
    }
    // A zero or negative side counts as 1, so the product is never zero and a negative never turns
    // into a huge size_t. 1920 x 1080 gives 8294400.
    const std::size_t frameBytes = static_cast<std::size_t>(std::max(video.width, 1)) *
                                   static_cast<std::size_t>(std::max(video.height, 1)) * 4;
    o.maxVideoInFlight = media::VideoFramesInFlight(frameBytes);
    return o;
}

int QuomFFmpeg::StartCode(media::WriteError error) {
    using media::WriteError;
    switch (error) {
    case WriteError::None:
        return SR_OK;
    case WriteError::OutputContext:
        return SR_ALLOC_CONTAINER;
    case WriteError::NoContainer:
        return SR_NO_CONTAINER;
    case WriteError::OpenFile:
        return SR_OPEN_FILE;
    case WriteError::WriteHeader:
        return SR_WRITE_HEADER;
    case WriteError::NewStream:
        return SR_NEW_STREAM;
    case WriteError::NoEncoder:
        return SR_NO_ENCODER;
    case WriteError::AllocFrame:
        return SR_FRAME_ALLOC;
    case WriteError::PictureBuffer:
        return SR_PICTURE_LAYOUT;
    case WriteError::AudioBuffer:
        return SR_SOUND_LAYOUT;
    case WriteError::Resampler:
        return SR_RESAMPLER;
    default: // the encoder refused the settings, a 0 x 0 frame among them
        return SR_OPEN_ENCODER;
    }
}

// Creates the writer and, on failure, turns its error into a log line and a result code. The
// progress lambda holds copies of hook and hookValue, so what hookValue points to must live until
// StopRecord has finished the writer.
int QuomFFmpeg::StartRecord(QuomProgressHook hook, void* hookValue, const std::string& file,
                            const QuomVideoFormat* video, const QuomSoundFormat* sound) {
    // A recording still open is finished first and keeps its file; file_ must not change before
    // that.
    StopRecord();
    hook_ = hook;
    hookValue_ = hookValue;
    file_ = file;
    media::WriterOptions options = Options(video ? *video : QuomVideoFormat{}, sound);
    {
        std::lock_guard guard(pool_->lock);
        // Two more than the writer may hold at once: with 4 in flight, up to 6 buffers are kept
        // for reuse. Set before the writer exists, so its first returned buffer already finds the
        // limit.
        pool_->keep = static_cast<std::size_t>(options.maxVideoInFlight) + 2;
    }
    // The lambda shares ownership of the pool instead of holding this, so a buffer can still be
    // handed back however long the writer keeps the callback.
    options.recycleVideo = [pool = pool_](media::MallocBuffer buffer, std::size_t bytes) {
        pool->Give(std::move(buffer), bytes);
    };
    media::WriteError error{};
    std::string detail;
    writer_ = media::MediaWriter::Create(
        file, options,
        [hook, hookValue](std::int64_t seconds, std::uint64_t bytes) {
            if (hook)
                hook(seconds, static_cast<std::int64_t>(bytes), hookValue);
        },
        error, detail);
    if (writer_)
        return 0;
    const int code = StartCode(error);
    if (log_) {
        const char* format = StartLogFormat(error);
        // The text for a missing container names the file; the others with a placeholder take the
        // writer's own detail.
        const std::string& argument = error == media::WriteError::NoContainer ? file : detail;
        if (std::strstr(format, "%s") != nullptr)
            log_->Write(format, argument.c_str());
        else
            log_->Write("%s", format);
        log_->Write("StartRecord() fail, error: %d", code);
    }
    return code;
}

// Treats the frame as one run of width x height x 4 bytes with no gap between rows. The packet is
// filled in only on success; its buffer then belongs to the caller until TransferPacket moves it
// on.
int QuomFFmpeg::EncoderPacket(const std::uint8_t* frame, int width, int height, ScreentapePacket& packet) {
    int code = 0;
    if (frame == nullptr || width <= 0 || height <= 0) {
        code = SR_PICTURE_LAYOUT;
    } else {
        // Widened before multiplying, so a large frame cannot overflow int.
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const std::size_t bytes = pixels * 3;
        packet.data = pool_->Take(bytes);
        if (!packet.data) {
            code = -20;
        } else {
            PackBgraToBgr(frame, packet.data.get(), pixels);
            packet.bytes = bytes;
            packet.width = width;
            packet.height = height;
            return 0;
        }
    }
    if (log_)
        log_->Write("EncoderPacket() fail, error: %d", code);
    return code;
}

int QuomFFmpeg::TransferPacket(int kind, int soundLength, media::MallocBuffer soundBytes, std::int64_t timeMs,
                               ScreentapePacket* packet) {
    // Stays so when no recording is open, and the call then ends in EPIPE.
    media::WriteError e = media::WriteError::Stopped;
    if (writer_) {
        // The stride is width x 3 because EncoderPacket leaves no padding between rows: 5760 bytes
        // for 1920 pixels.
        if (kind == kVideoItem && packet != nullptr)
            e = writer_->SubmitVideo(timeMs, std::move(packet->data), packet->width, packet->height,
                                     static_cast<std::size_t>(packet->width) * 3);
        else if (kind == kSoundItem && soundLength > 0)
            e = writer_->SubmitAudio(timeMs, std::move(soundBytes), static_cast<std::size_t>(soundLength));
        else
            e = media::WriteError::BadInput;
    }
    int code = 0;
    // Lack of memory gives a negative code, the other reasons positive errno values. The capture
    // handlers ignore the result, so the log line below is the only trace of a lost frame or sound
    // block.
    switch (e) {
    case media::WriteError::None:
        return 0;
    case media::WriteError::Memory:
        code = -32;
        break;
    case media::WriteError::Busy:
        code = EAGAIN;
        break;
    case media::WriteError::BadInput:
        code = EINVAL;
        break;
    default:
        code = EPIPE;
        break;
    }
    if (log_)
        log_->Write("TransferPacket() fail, error: %d", code);
    return code;
}

// writer_ has no lock, so both capture threads must have stopped before this runs, as
// CScreentapeEx::StopRecord sees to. A second call finds no writer and returns at once.
void QuomFFmpeg::StopRecord(bool keepFile, std::int64_t endMs) {
    if (!writer_)
        return;
    // Has to come before Finish, which closes the streams. A capture started at 10000 ms and
    // stopped at 15000 passes 5000; -1 means no frame was recorded and sets no end.
    if (endMs >= 0)
        writer_->EndVideoAt(endMs);
    std::string detail;
    const media::WriteError e = writer_->Finish(&detail);
    writer_.reset();
    if (log_) {
        if (e == media::WriteError::WriteTrailer)
            log_->Write("av_write_trailer() fail, error: %s", detail.c_str());
        else if (e != media::WriteError::None)
            log_->Write("the file did not take its name: %s", detail.c_str());
        log_->Write("FFmpeg_Encode_Proc() exit");
    }
    // Only after the writer is gone, so that it no longer holds the file. The error_code form does
    // not throw on a failed removal, and a file that never took its name is no error.
    if (!keepFile) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
}
