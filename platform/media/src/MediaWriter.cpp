// The encoder and file writer: FFmpeg's muxer with libx264 (or the container's default video codec)
// and FFmpeg's AAC encoder, one writer thread fed by a queue.
#include "media/MediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace media {

// Encodes pictures and sound into a container file on one writer thread. Create opens the encoders
// and the part file, writes the header and starts the thread; the Submit calls check their input
// and queue it under the lock. Run takes the jobs in order, and Send passes the encoded packets to
// the muxer, video by way of HoldVideo, which keeps one packet back until its duration is known.
// From the thread's start until Finish has joined it, the encoders, the fifo and the muxer belong
// to that thread alone. Finish then writes the trailer and renames the part file.
std::string ErrorText(int averror) {
    char text[1024] = {};
    av_strerror(averror, text, sizeof text);
    return text;
}

// A 3840 x 2160 picture takes 24,883,200 bytes, and 192 MiB divided by that gives 8 frames. At
// 1920 x 1080 the division also gives 32, the upper limit. A size of 0 is counted as 1 byte and
// ends at 32 as well.
int VideoFramesInFlight(std::size_t frameBytes) {
    constexpr std::size_t kInFlightBytes = 192u << 20;
    constexpr std::size_t kMostInFlight = 32;
    return static_cast<int>(
        std::clamp<std::size_t>(kInFlightBytes / std::max<std::size_t>(frameBytes, 1), 2, kMostInFlight));
}

// The side that overshoots its bound more takes the bound, and the other follows by the aspect:
// 1920 x 1080 into 1280 x 1024 gives 1280 x 720. The bound counts only when both its sides are
// positive, and an empty picture answers {0, 0}.
std::pair<int, int> FitEven(int width, int height, int boundWidth, int boundHeight) {
    if (width <= 0 || height <= 0)
        return {0, 0};
    int w = width, h = height;
    if (boundWidth > 0 && boundHeight > 0 && (w > boundWidth || h > boundHeight)) {
        // Compared in integers, so that an exact fit keeps its side exactly.
        if (static_cast<std::int64_t>(w) * boundHeight > static_cast<std::int64_t>(h) * boundWidth) {
            // Multiplied in 64 bits before dividing, so that large sizes do not overflow and the
            // fraction is lost only once, at the end.
            h = static_cast<int>(static_cast<std::int64_t>(h) * boundWidth / w);
            w = boundWidth;
        } else {
            w = static_cast<int>(static_cast<std::int64_t>(w) * boundHeight / h);
            h = boundHeight;
        }
    }
    // Clearing the lowest bit rounds down to even, 769 to 768; a very flat picture still keeps 2
    // pixels on its short side.
    return {std::max(2, w & ~1), std::max(2, h & ~1)};
}

namespace {

// One queued block, which owns its buffer. Sound leaves width, height and stride at 0; for a
// picture, bytes is stride times height.
struct Job {
    enum class Kind { Video, Audio } kind;
    std::int64_t timeMs = 0;
    MallocBuffer data;
    std::size_t bytes = 0;
    int width = 0, height = 0;
    std::size_t stride = 0;
};

// Several of FFmpeg's free functions take the address of the pointer and null it, so these
// deleters pass the address of their own copy.
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// Time base of the video encoder: one tick is one millisecond, so submitted times serve as stamps
// unchanged.
constexpr AVRational kMilliseconds{1, 1000};

} // namespace

// Lives on the heap behind a unique_ptr, so its address stays the same when Create hands it to the
// MediaWriter; the writer thread holds a plain pointer to it.
struct MediaWriter::State {
    std::filesystem::path file, part;
    WriterOptions options;
    ProgressSink progress;

    // Owns both streams, so videoStream and audioStream are never freed on their own.
    AVFormatContext* format = nullptr;
    // True while the part file is open for writing. Create's failure path also reads it to decide
    // whether there is a part file to delete.
    bool fileOpen = false;
    std::unique_ptr<AVCodecContext, CodecDeleter> video, audio;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    std::unique_ptr<AVFrame, FrameDeleter> videoFrame, audioFrame;
    // Scratch packet that Send reuses for everything both encoders give out.
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    // The last picture's packet waits for the next one, which gives it its duration; the end of the
    // recording gives the last one its own.
    std::unique_ptr<AVPacket, PacketDeleter> heldVideo;
    // Duration of the picture written before the held one, used for the last picture when no end
    // was given.
    std::int64_t lastVideoDuration = 0;
    // Atomic because EndVideoAt may store it while the writer thread runs; a negative value means
    // no end was given.
    std::atomic<std::int64_t> endMs{-1};
    SwsContext* scaler = nullptr;
    std::unique_ptr<SwrContext, SwrDeleter> resampler;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;

    // Writer thread only.
    std::int64_t lastVideoPts = -1;
    // Starts at 0, so the first progress call comes when the video time leaves second 0.
    std::int64_t lastSecond = 0;
    // Sum of the encoded packet sizes of both streams, without what the container adds.
    std::uint64_t bytes = 0;
    bool audioStarted = false;
    std::int64_t nextAudioPts = 0;   // samples: the stamp of the fifo's first sample
    std::int64_t expectedSample = 0; // where the next block should begin
    std::atomic<std::int64_t> framesWritten{0};

    // Guards jobs, videoInFlight and stopping, which the submitting threads share with the writer
    // thread.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> jobs;
    // Includes the frame being encoded, not just those in the queue.
    int videoInFlight = 0;
    bool stopping = false;
    std::jthread worker;

    // Read and set by Finish without the lock, so calls to Finish must not overlap.
    bool finished = false;
    WriteError finishResult = WriteError::None;
    std::string finishDetail;

    ~State() { Release(); }

    // May run twice, from Finish and again from the destructor, so each pointer is nulled as it is
    // freed.
    void Release() {
        if (scaler != nullptr)
            sws_freeContext(scaler);
        scaler = nullptr;
        video.reset();
        audio.reset();
        videoFrame.reset();
        audioFrame.reset();
        packet.reset();
        heldVideo.reset();
        resampler.reset();
        fifo.reset();
        if (format != nullptr) {
            if (fileOpen)
                avio_closep(&format->pb);
            fileOpen = false;
            avformat_free_context(format);
            format = nullptr;
        }
    }

    WriteError OpenVideo(const AVCodec* codec, std::string& detail);
    WriteError OpenAudio(const AVCodec* codec, std::string& detail);
    void Run();
    void EncodeVideo(Job& job);
    void EncodeAudio(Job& job);
    void PushAudio(const std::uint8_t* s16, int frames);
    void DrainAudio(bool last);
    void Send(AVCodecContext* codec, AVStream* stream, AVFrame* frame);
    void HoldVideo(AVPacket* p);
    void WriteLastVideo();
};

// Opens the encoder before copying its parameters to the stream, because opening is what fills in
// the final values and the codec's header data.
WriteError MediaWriter::State::OpenVideo(const AVCodec* codec, std::string& detail) {
    const VideoSettings& v = options.video;
    videoStream = avformat_new_stream(format, nullptr);
    if (videoStream == nullptr)
        return WriteError::NewStream;
    video.reset(avcodec_alloc_context3(codec));
    if (!video)
        return WriteError::OpenEncoder;
    AVCodecContext* c = video.get();
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->codec_id = codec->id;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // YUV 4:2:0 stores colour at half the width and height, so both must be even; 641 becomes 640.
    c->width = v.width & ~1;
    c->height = v.height & ~1;
    c->time_base = kMilliseconds;
    // Only a nominal rate for the encoder; the real spacing of the pictures comes from their
    // millisecond stamps.
    c->framerate = AVRational{std::max(1, v.fps), 1};
    if (v.gopSize >= 0)
        c->gop_size = v.gopSize;
    if (v.keyintMin >= 0)
        c->keyint_min = v.keyintMin;
    if (v.maxBFrames >= 0)
        c->max_b_frames = v.maxBFrames;
    if (v.qmin >= 0)
        c->qmin = v.qmin;
    if (v.qmax >= 0)
        c->qmax = v.qmax;
    if (v.maxQdiff >= 0)
        c->max_qdiff = v.maxQdiff;
    if (v.qcompress >= 0)
        c->qcompress = v.qcompress;
    if (v.meRange >= 0)
        c->me_range = v.meRange;
    if (v.refs >= 0)
        c->refs = v.refs;
    if (v.meSubpelQuality >= 0)
        c->me_subpel_quality = v.meSubpelQuality;
    if (v.profile >= 0)
        c->profile = v.profile;
    if (v.level >= 0)
        c->level = v.level;
    if (v.loopFilter)
        c->flags |= AV_CODEC_FLAG_LOOP_FILTER;
    if (v.threads > 0)
        c->thread_count = v.threads;
    // Such containers keep the codec's setup data once in the file header, so the encoder must put
    // it there instead of in the packets.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* dict = nullptr;
    for (const auto& [key, value] : v.options)
        av_dict_set(&dict, key.c_str(), value.c_str(), 0);
    const int rc = avcodec_open2(c, codec, &dict);
    av_dict_free(&dict);
    if (rc < 0) {
        detail = ErrorText(rc);
        return WriteError::OpenEncoder;
    }
    if (avcodec_parameters_from_context(videoStream->codecpar, c) < 0)
        return WriteError::NewStream;
    // A wish only: writing the header may give the stream another time base, which is why Send
    // rescales every packet.
    videoStream->time_base = kMilliseconds;
    videoStream->avg_frame_rate = c->framerate;
    videoFrame.reset(av_frame_alloc());
    if (!videoFrame)
        return WriteError::AllocFrame;
    videoFrame->format = c->pix_fmt;
    videoFrame->width = c->width;
    videoFrame->height = c->height;
    const int bufferRc = av_frame_get_buffer(videoFrame.get(), 0);
    if (bufferRc < 0) {
        detail = ErrorText(bufferRc);
        return WriteError::PictureBuffer;
    }
    return WriteError::None;
}

// Sets up the chain from the caller's interleaved 16-bit samples to the encoder: resampler, then
// fifo, then frames of the encoder's size.
WriteError MediaWriter::State::OpenAudio(const AVCodec* codec, std::string& detail) {
    const AudioSettings& a = options.audio;
    audioStream = avformat_new_stream(format, nullptr);
    if (audioStream == nullptr)
        return WriteError::NewStream;
    audio.reset(avcodec_alloc_context3(codec));
    if (!audio)
        return WriteError::OpenEncoder;
    AVCodecContext* c = audio.get();
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    c->codec_id = codec->id;
    c->bit_rate = a.bitRate;
    c->sample_rate = a.sampleRate;
    av_channel_layout_default(&c->ch_layout, a.channels);
    // Planar float is what FFmpeg's AAC encoder takes; another default codec gets its first format.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // A codec may publish no format list, and planar float is then kept as it is.
    if (codec->sample_fmts != nullptr) {
        bool found = false;
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            found = found || *f == AV_SAMPLE_FMT_FLTP;
        if (!found)
            c->sample_fmt = codec->sample_fmts[0];
    }
    // One tick is one sample, so sound stamps are plain sample counts.
    c->time_base = AVRational{1, a.sampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        detail = ErrorText(rc);
        return WriteError::OpenEncoder;
    }
    if (avcodec_parameters_from_context(audioStream->codecpar, c) < 0)
        return WriteError::NewStream;
    audioStream->time_base = c->time_base;
    audioFrame.reset(av_frame_alloc());
    if (!audioFrame)
        return WriteError::AllocFrame;
    audioFrame->format = c->sample_fmt;
    audioFrame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&audioFrame->ch_layout, &c->ch_layout);
    // A frame size of 0 means that the encoder takes blocks of any length; 1024 samples are used
    // then.
    audioFrame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    const int bufferRc = av_frame_get_buffer(audioFrame.get(), 0);
    if (bufferRc < 0) {
        detail = ErrorText(bufferRc);
        return WriteError::AudioBuffer;
    }
    SwrContext* swr = nullptr;
    AVChannelLayout in{};
    av_channel_layout_default(&in, a.channels);
    // The rate is the same on both sides. Only the sample format and layout change, so each sample
    // put in gives one out.
    int swrRc = swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &in,
                                    AV_SAMPLE_FMT_S16, a.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&in);
    resampler.reset(swr);
    // The assignment inside the condition keeps swr_init's error for the text below.
    if (swrRc < 0 || swr == nullptr || (swrRc = swr_init(swr)) < 0) {
        detail = ErrorText(swrRc);
        return WriteError::Resampler;
    }
    // Room for four frames to begin with; the fifo grows by itself when more is written.
    fifo.reset(av_audio_fifo_alloc(c->sample_fmt, a.channels, audioFrame->nb_samples * 4));
    if (!fifo)
        return WriteError::AudioBuffer;
    return WriteError::None;
}

std::unique_ptr<MediaWriter> MediaWriter::Create(const std::filesystem::path& file,
                                                 const WriterOptions& options, ProgressSink progress,
                                                 WriteError& error, std::string& detail) {
    error = WriteError::None;
    detail.clear();
    // The encoders' statistics and notes would go to standard error; failures reach the caller.
    av_log_set_level(AV_LOG_ERROR);
    auto s = std::make_unique<State>();
    s->file = file;
    s->part = file;
    s->part += ".part";
    s->options = options;
    s->progress = std::move(progress);
    auto fail = [&](WriteError e) -> std::unique_ptr<MediaWriter> {
        error = e;
        // Read before Release, which closes the file and clears the flag. A failure before the
        // file was opened leaves an existing part file alone.
        const bool remove = s->fileOpen;
        s->Release();
        if (remove) {
            std::error_code ec;
            std::filesystem::remove(s->part, ec);
        }
        return nullptr;
    };
    if (options.video.width < 2 || options.video.height < 2)
        return fail(WriteError::BadInput);
    if (options.audio.channels < 0 || options.audio.channels > 8 ||
        (options.audio.channels > 0 && options.audio.sampleRate <= 0))
        return fail(WriteError::BadInput);

    s->format = avformat_alloc_context();
    if (s->format == nullptr)
        return fail(WriteError::OutputContext);
    // The container follows the name asked for, not the part file's.
    const std::string name = file.string();
    const AVOutputFormat* container = av_guess_format(nullptr, name.c_str(), nullptr);
    if (container == nullptr || container->video_codec == AV_CODEC_ID_NONE)
        return fail(WriteError::NoContainer);
    s->format->oformat = container;
    // Must come from FFmpeg's allocator, because freeing the format context frees it.
    s->format->url = av_strdup(s->part.string().c_str());
    if (s->format->url == nullptr)
        return fail(WriteError::OutputContext);
    const AVCodec* videoCodec = avcodec_find_encoder(container->video_codec);
    if (videoCodec == nullptr)
        return fail(WriteError::NoEncoder);
    // The streams must exist before the header is written, since the header describes them.
    if (WriteError e = s->OpenVideo(videoCodec, detail); e != WriteError::None)
        return fail(e);
    if (options.audio.channels > 0) {
        const AVCodec* audioCodec = container->audio_codec == AV_CODEC_ID_NONE
                                        ? nullptr
                                        : avcodec_find_encoder(container->audio_codec);
        if (audioCodec == nullptr)
            return fail(WriteError::NoEncoder);
        if (WriteError e = s->OpenAudio(audioCodec, detail); e != WriteError::None)
            return fail(e);
    }
    s->packet.reset(av_packet_alloc());
    s->heldVideo.reset(av_packet_alloc());
    if (!s->packet || !s->heldVideo)
        return fail(WriteError::AllocFrame);

    const std::string partName = s->part.string();
    // Opened only after both encoders are ready, so settings that an encoder refuses never empty a
    // file on disk.
    int rc = avio_open(&s->format->pb, partName.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        detail = ErrorText(rc);
        return fail(WriteError::OpenFile);
    }
    s->fileOpen = true;
    rc = avformat_write_header(s->format, nullptr);
    if (rc >= 0) {
        // The header is on disk, or the failure to put it there is known now.
        avio_flush(s->format->pb);
        // Writes are buffered, so a full disk may show only here, after the flush, and not in the
        // header call's result.
        rc = s->format->pb->error;
    }
    if (rc < 0) {
        detail = ErrorText(rc);
        return fail(WriteError::WriteHeader);
    }
    // Taken before s is moved away. From the next line on the thread uses the State, so all its
    // setup has to be finished by now.
    State* raw = s.get();
    s->worker = std::jthread([raw] { raw->Run(); });
    return std::unique_ptr<MediaWriter>(new MediaWriter(std::move(s)));
}

MediaWriter::MediaWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}

MediaWriter::~MediaWriter() {
    // Joins the writer thread before the State goes; does nothing more when Finish has already
    // run.
    Finish();
}

bool MediaWriter::HasAudio() const {
    return s_->audio != nullptr;
}
int MediaWriter::Width() const {
    return s_->video->width;
}
int MediaWriter::Height() const {
    return s_->video->height;
}
std::int64_t MediaWriter::VideoFramesWritten() const {
    return s_->framesWritten.load();
}

// The parameter owns the picture, so a refused one is freed on return and does not go through
// recycleVideo. A row needs at least 3 bytes a pixel: 1,920 for a width of 640.
WriteError MediaWriter::SubmitVideo(std::int64_t timeMs, MallocBuffer bgr, int width, int height,
                                    std::size_t stride) {
    if (!bgr || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 3)
        return WriteError::BadInput;
    std::lock_guard guard(s_->lock);
    if (s_->stopping)
        return WriteError::Stopped;
    // A limit of 0 or less still lets one frame through.
    if (s_->videoInFlight >= std::max(1, s_->options.maxVideoInFlight))
        return WriteError::Busy;
    try {
        s_->jobs.push_back(
            Job{Job::Kind::Video, timeMs, std::move(bgr), stride * height, width, height, stride});
    } catch (...) {
        return WriteError::Memory;
    }
    // Counted only once the job is in the queue, so a failed push does not use up a place.
    ++s_->videoInFlight;
    s_->wake.notify_one();
    return WriteError::None;
}

// Sound has no limit in flight and is never answered with Busy; a dropped block would leave a hole
// in it.
WriteError MediaWriter::SubmitAudio(std::int64_t timeMs, MallocBuffer samples, std::size_t bytes) {
    if (!s_->audio)
        return WriteError::BadInput;
    if (!samples || bytes == 0)
        return WriteError::BadInput;
    std::lock_guard guard(s_->lock);
    if (s_->stopping)
        return WriteError::Stopped;
    try {
        s_->jobs.push_back(Job{Job::Kind::Audio, timeMs, std::move(samples), bytes, 0, 0, 0});
    } catch (...) {
        return WriteError::Memory;
    }
    s_->wake.notify_one();
    return WriteError::None;
}

// Takes one job at a time and encodes it outside the lock, so submitting threads wait only for the
// queue and not for the encoder.
void MediaWriter::State::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock);
            // The condition is checked before sleeping too, so a job or a stop that came while the
            // thread was encoding is not missed.
            wake.wait(guard, [&] { return stopping || !jobs.empty(); });
            if (jobs.empty())
                break; // stopping, and everything queued before the stop is done
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        if (job.kind == Job::Kind::Video) {
            EncodeVideo(job);
            // The buffer goes back before the count drops, so a pool has it again by the time
            // another frame is admitted. This also happens when the picture could not be encoded.
            if (options.recycleVideo)
                options.recycleVideo(std::move(job.data), job.bytes);
            std::lock_guard guard(lock);
            --videoInFlight;
        } else {
            EncodeAudio(job);
        }
    }
    // The tails: the last short block of sound, then whatever both encoders still hold.
    if (audio) {
        // Must come before the flush below, after which the encoder accepts no more frames.
        DrainAudio(true);
        Send(audio.get(), audioStream, nullptr);
    }
    // A null frame tells the encoder to give out everything it still holds.
    Send(video.get(), videoStream, nullptr);
    WriteLastVideo();
}

// Writes the held packet once its successor is known, then keeps the successor. For stamps 0, 40
// and 100 the first gets a duration of 40 and the second 60.
void MediaWriter::State::HoldVideo(AVPacket* p) {
    AVPacket* held = heldVideo.get();
    if (held->size > 0) {
        // With reordered frames the next packet's stamp can lie below the held one; the encoder's
        // own duration then stays.
        if (p->pts != AV_NOPTS_VALUE && held->pts != AV_NOPTS_VALUE && p->pts > held->pts)
            held->duration = p->pts - held->pts;
        lastVideoDuration = held->duration;
        av_interleaved_write_frame(format, held); // takes the packet's data and resets it
    }
    // Leaves p blank, ready for the next packet from the encoder.
    av_packet_move_ref(held, p);
}

// Runs after the video encoder is flushed, when no further packet can supply a duration. With an
// end at 5000 ms and the last picture at 4960, that picture lasts 40 ms.
void MediaWriter::State::WriteLastVideo() {
    AVPacket* held = heldVideo.get();
    // Nothing is held when no picture was ever encoded.
    if (held->size <= 0)
        return;
    const std::int64_t end = endMs.load();
    if (end >= 0 && held->pts != AV_NOPTS_VALUE) {
        const std::int64_t until = av_rescale_q(end, kMilliseconds, videoStream->time_base);
        // An end at or before the last picture's own stamp changes nothing.
        if (until > held->pts)
            held->duration = until - held->pts;
    } else if (lastVideoDuration > 0) {
        held->duration = lastVideoDuration;
    }
    av_interleaved_write_frame(format, held);
}

// Passes one frame to the encoder, or null to flush it, and handles whatever is ready. One frame
// can give no packet or several, because encoders look ahead.
void MediaWriter::State::Send(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    if (avcodec_send_frame(codec, frame) < 0)
        return; // a frame the encoder refuses is skipped; the recording goes on
    AVPacket* p = packet.get();
    while (avcodec_receive_packet(codec, p) >= 0) {
        p->stream_index = stream->index;
        // From encoder ticks to stream ticks: if the muxer chose 1/16000, a stamp of 40 ms becomes
        // 640.
        av_packet_rescale_ts(p, codec->time_base, stream->time_base);
        // Counted before the packet is passed on, since writing or holding it resets its size.
        bytes += static_cast<std::uint64_t>(p->size);
        if (codec == video.get()) {
            framesWritten.fetch_add(1);
            HoldVideo(p);
        } else {
            av_interleaved_write_frame(format, p); // takes the packet's data and resets it
        }
    }
}

void MediaWriter::State::EncodeVideo(Job& job) {
    AVFrame* f = videoFrame.get();
    // The encoder may still refer to the last picture's planes; this gives the frame fresh ones
    // when it does, so that picture is not overwritten.
    if (av_frame_make_writable(f) < 0)
        return;
    // Returns the same scaler while the picture size stays the same and builds a new one when it
    // changes, so the source may change size during a recording.
    scaler = sws_getCachedContext(scaler, job.width, job.height, AV_PIX_FMT_BGR24, f->width, f->height,
                                  AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr)
        return;
    const std::uint8_t* src[1] = {job.data.get()};
    const int srcStride[1] = {static_cast<int>(job.stride)};
    if (sws_scale(scaler, src, srcStride, 0, job.height, f->data, f->linesize) != f->height)
        return;
    // Every frame gets a stamp above the last, so the muxer refuses none.
    std::int64_t pts = std::max<std::int64_t>(job.timeMs, 0);
    // Times of 40, 40 and 30 become stamps 40, 41 and 42. lastVideoPts starts at -1, so a first
    // picture at 0 keeps its 0.
    if (pts <= lastVideoPts)
        pts = lastVideoPts + 1;
    lastVideoPts = pts;
    f->pts = pts;
    Send(video.get(), videoStream, f);
    const std::int64_t second = pts / 1000;
    // Reports on a change of second, not once for each: a jump from second 1 to second 4 gives one
    // call, with 4.
    if (second != lastSecond) {
        lastSecond = second;
        if (progress)
            progress(second, bytes);
    }
}

// Converts a block to the encoder's sample format and appends it to the fifo; DrainAudio then cuts
// the fifo into frames.
void MediaWriter::State::PushAudio(const std::uint8_t* s16, int frames) {
    if (frames <= 0)
        return;
    const int channels = audio->ch_layout.nb_channels;
    std::uint8_t** planes = nullptr;
    int lineSize = 0;
    if (av_samples_alloc_array_and_samples(&planes, &lineSize, channels, frames, audio->sample_fmt, 0) < 0)
        return;
    const std::uint8_t* in[1] = {s16};
    const int converted = swr_convert(resampler.get(), planes, frames, in, frames);
    if (converted > 0)
        av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(planes), converted);
    // All planes share one block that starts at planes[0]; the array of pointers is a second
    // allocation.
    av_freep(&planes[0]);
    av_freep(&planes);
}

// Sends full frames and leaves the rest queued: 2,500 samples at a frame size of 1,024 give two
// frames and leave 452. With last set, those 452 go out as well, as a short frame or filled up
// with silence.
void MediaWriter::State::DrainAudio(bool last) {
    AVFrame* f = audioFrame.get();
    const int frameSize = audio->frame_size > 0 ? audio->frame_size : f->nb_samples;
    const bool smallLast = (audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    for (;;) {
        const int queued = av_audio_fifo_size(fifo.get());
        if (queued <= 0 || (queued < frameSize && !last))
            return;
        if (av_frame_make_writable(f) < 0)
            return;
        const int take = std::min(queued, frameSize);
        f->nb_samples = frameSize;
        av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(f->data), take);
        if (take < frameSize) {
            if (smallLast)
                f->nb_samples = take;
            else
                av_samples_set_silence(f->data, take, frameSize - take, audio->ch_layout.nb_channels,
                                       audio->sample_fmt);
        }
        // Stamped from the samples already sent and not from capture times, so the stamps always
        // rise.
        f->pts = nextAudioPts;
        nextAudioPts += take;
        Send(audio.get(), audioStream, f);
        // Back to the full length, because the next call that makes the frame writable sizes a new
        // buffer by it.
        f->nb_samples = frameSize;
    }
}

void MediaWriter::State::EncodeAudio(Job& job) {
    const int channels = audio->ch_layout.nb_channels;
    const int rate = audio->sample_rate;
    // Two bytes for each channel: a stereo block of 4,800 bytes holds 1,200 sample frames.
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * 2;
    int frames = static_cast<int>(job.bytes / frameBytes);
    const std::uint8_t* data = job.data.get();
    // Capture time as a sample position: 1,500 ms at 48,000 Hz is sample 72,000.
    std::int64_t start = av_rescale(job.timeMs, rate, 1000);
    if (!audioStarted) {
        // Sound captured before the recording's first moment is cut off.
        if (start < 0) {
            // At 48,000 Hz a block starting at -20 ms loses its first 960 samples. One that lies
            // wholly before 0 is dropped, and the next block is then treated as the first.
            const std::int64_t skip = std::min<std::int64_t>(-start, frames);
            data += skip * frameBytes;
            frames -= static_cast<int>(skip);
            start = 0;
        }
        if (frames <= 0)
            return;
        audioStarted = true;
        nextAudioPts = start;
        // The tolerance is a fifth of a second, 9,600 samples at 48,000 Hz. Smaller differences
        // are capture jitter and leave the running count as it is.
        expectedSample = start;
    } else if (std::llabs(start - expectedSample) > rate / 5) {
        // A gap in the capture: the count restarts at the block's own time, the gap filled with
        // silence so that the sound after it stays with its pictures.
        if (start > expectedSample) {
            std::vector<std::uint8_t> silence(static_cast<std::size_t>(rate / 10) * frameBytes, 0);
            std::int64_t missing =
                std::min<std::int64_t>(start - expectedSample, static_cast<std::int64_t>(rate) * 10);
            while (missing > 0) {
                // Pieces of 100 ms, each drained at once, keep the fifo short: 12,000 missing
                // samples at 48,000 Hz go in as 4,800, 4,800 and 2,400.
                const int n = static_cast<int>(std::min<std::int64_t>(missing, rate / 10));
                PushAudio(silence.data(), n);
                missing -= n;
                DrainAudio(false);
            }
        }
        expectedSample = start;
    }
    PushAudio(data, frames);
    // Advances by the block's length and not by its time, so the next block is compared with where
    // this one ended.
    expectedSample += frames;
    DrainAudio(false);
}

void MediaWriter::EndVideoAt(std::int64_t timeMs) {
    // WriteLastVideo reads this once at the end of the writer thread, so it has to be stored
    // before Finish is called.
    s_->endMs.store(timeMs);
}

// The order matters: stop, join, trailer, close, rename. The name asked for appears only after
// every earlier step has succeeded.
WriteError MediaWriter::Finish(std::string* detail) {
    State& s = *s_;
    if (s.finished) {
        if (detail)
            *detail = s.finishDetail;
        return s.finishResult;
    }
    {
        std::lock_guard guard(s.lock);
        // Set under the lock so that the writer thread cannot check its condition and fall asleep
        // between the change and the wake-up.
        s.stopping = true;
    }
    s.wake.notify_all();
    if (s.worker.joinable())
        s.worker.join();
    s.finished = true;
    int rc = av_write_trailer(s.format);
    if (rc >= 0) {
        avio_flush(s.format->pb);
        // Buffered writes that failed earlier show here, and the file then counts as failed even
        // though the trailer call succeeded.
        rc = s.format->pb->error;
    }
    if (rc >= 0)
        rc = avio_closep(&s.format->pb);
    else
        avio_closep(&s.format->pb);
    s.fileOpen = false;
    std::error_code ec;
    if (rc < 0) {
        s.finishResult = WriteError::WriteTrailer;
        s.finishDetail = ErrorText(rc);
        std::filesystem::remove(s.part, ec);
    } else {
        // Replaces a file that already has this name.
        std::filesystem::rename(s.part, s.file, ec);
        if (ec) {
            s.finishResult = WriteError::Rename;
            // Copied before the removal below, which reuses ec.
            s.finishDetail = ec.message();
            std::filesystem::remove(s.part, ec);
        }
    }
    // Frees the encoders and the format at once; later calls to Finish need only the stored result
    // and text.
    s.Release();
    if (detail)
        *detail = s.finishDetail;
    return s.finishResult;
}

} // namespace media
