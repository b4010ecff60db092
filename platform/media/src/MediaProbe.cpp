// File information, the first picture and the opened streams over FFmpeg's demuxers and decoders.
#include "media/MediaProbe.h"

#include "media/MediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

namespace media {

namespace {

// Opens media files with FFmpeg to get the size and length of the video, one decoded picture
// scaled into a bound, or a stream that stays open with its decoder. Probe and InputStream::Open
// both start with OpenInput and FirstStream: open the container, read its stream information, take
// the first stream of the wanted type. ReadFirstFrame builds on InputStream, whose destructor
// frees the decoder and the demuxer on each way out. Failures come back as a ReadError, with
// FFmpeg's own text in detail where a call gave one.
ReadError OpenInput(const std::filesystem::path& file, AVFormatContext*& format, std::string* detail) {
    format = nullptr;
    const std::string name = file.string();
    int rc = avformat_open_input(&format, name.c_str(), nullptr, nullptr);
    if (rc < 0) {
        if (detail)
            *detail = ErrorText(rc);
        return ReadError::Open;
    }
    rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0) {
        if (detail)
            *detail = ErrorText(rc);
        // A failed avformat_open_input frees its context itself, so this later failure is the
        // first that has something to close.
        avformat_close_input(&format);
        return ReadError::StreamInfo;
    }
    return ReadError::None;
}

int FirstStream(AVFormatContext* format, AVMediaType type) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == type)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// Reads the stream parameters without opening a decoder, so it also answers for a codec that has
// none here. info is written only once a video stream is found.
ReadError Probe(const std::filesystem::path& file, MediaInfo& info, std::string* detail) {
    AVFormatContext* format = nullptr;
    if (ReadError e = OpenInput(file, format, detail); e != ReadError::None)
        return e;
    const int index = FirstStream(format, AVMEDIA_TYPE_VIDEO);
    if (index < 0) {
        avformat_close_input(&format);
        return ReadError::NoStream;
    }
    const AVStream* stream = format->streams[index];
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    // The stream's own length comes first, counted in its time base: 900000 ticks of 1/90000 give
    // 10 seconds. The container's length is in units of AV_TIME_BASE. Both drop the fraction, and
    // -1 means the length is unknown.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        info.seconds =
            static_cast<std::int64_t>(static_cast<double>(stream->duration) * av_q2d(stream->time_base));
    else if (format->duration != AV_NOPTS_VALUE)
        info.seconds = format->duration / AV_TIME_BASE;
    else
        info.seconds = -1;
    avformat_close_input(&format);
    return ReadError::None;
}

InputStream::~InputStream() {
    Close();
}

// Can run with nothing open: avcodec_free_context accepts a null context, and both calls null the
// pointer they free.
void InputStream::Close() {
    avcodec_free_context(&decoder_);
    if (format_ != nullptr)
        avformat_close_input(&format_);
    index_ = -1;
}

// Null while nothing is open. The stream belongs to format_, so the pointer dies with the next
// Open or Close.
AVStream* InputStream::Stream() const {
    return format_ != nullptr && index_ >= 0 ? format_->streams[index_] : nullptr;
}

// Drops whatever was open before. Each failure after the container is open goes through Close, so
// the object ends up either fully open or empty.
ReadError InputStream::Open(const std::filesystem::path& file, Kind kind, std::string* detail) {
    Close();
    if (ReadError e = OpenInput(file, format_, detail); e != ReadError::None)
        return e;
    index_ = FirstStream(format_, kind == Kind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
    if (index_ < 0) {
        Close();
        return ReadError::NoStream;
    }
    const AVCodecParameters* par = format_->streams[index_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        Close();
        return ReadError::NoDecoder;
    }
    decoder_ = avcodec_alloc_context3(codec);
    if (decoder_ == nullptr) {
        Close();
        return ReadError::DecoderAlloc;
    }
    int rc = avcodec_parameters_to_context(decoder_, par);
    if (rc >= 0) {
        // The codec parameters do not carry the time base of the packets, so the decoder is told
        // it before it opens.
        decoder_->pkt_timebase = format_->streams[index_]->time_base;
        rc = avcodec_open2(decoder_, codec, nullptr);
    }
    if (rc < 0) {
        if (detail)
            *detail = ErrorText(rc);
        Close();
        return ReadError::OpenDecoder;
    }
    return ReadError::None;
}

std::optional<Picture> ReadFirstFrame(const std::filesystem::path& file, int boundWidth, int boundHeight,
                                      ReadError* error, std::string* detail) {
    auto failed = [&](ReadError e) -> std::optional<Picture> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    InputStream input;
    if (ReadError e = input.Open(file, InputStream::Kind::Video, detail); e != ReadError::None)
        return failed(e);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool got = false;
    if (packet != nullptr && frame != nullptr) {
        bool draining = false;
        // A bounded read: a file whose first thousand packets give no picture has none to show.
        for (int reads = 0; !got && reads < 1000; ++reads) {
            if (!draining) {
                const int rc = av_read_frame(input.Format(), packet);
                if (rc < 0) {
                    // The end of the file, or a read error, switches to draining: the null packet
                    // makes the decoder give out pictures it still holds for reordering, and later
                    // rounds only receive.
                    draining = true;
                    avcodec_send_packet(input.Decoder(), nullptr);
                } else {
                    // Packets of other streams are dropped, but they count toward the limit of
                    // reads.
                    if (packet->stream_index == input.StreamIndex())
                        avcodec_send_packet(input.Decoder(), packet);
                    av_packet_unref(packet);
                }
            }
            // EAGAIN means the decoder wants more input. Another error, or the end after draining,
            // stops the loop.
            const int rc = avcodec_receive_frame(input.Decoder(), frame);
            if (rc >= 0)
                got = true;
            else if (rc != AVERROR(EAGAIN))
                break;
        }
    }
    av_packet_free(&packet);
    std::optional<Picture> result;
    if (got && frame->width > 0 && frame->height > 0) {
        int w = frame->width, h = frame->height;
        if (boundWidth > 0 && boundHeight > 0 && (w > boundWidth || h > boundHeight)) {
            // Finds the side that limits the size. 1920x1080 into 640x640 compares 1228800 with
            // 691200, so the width becomes 640 and the height 1080 * 640 / 1920 = 360. The floor
            // of 1 keeps a very thin picture from losing a side.
            if (static_cast<std::int64_t>(w) * boundHeight > static_cast<std::int64_t>(h) * boundWidth) {
                h = std::max(1, static_cast<int>(static_cast<std::int64_t>(h) * boundWidth / w));
                w = boundWidth;
            } else {
                w = std::max(1, static_cast<int>(static_cast<std::int64_t>(w) * boundHeight / h));
                h = boundHeight;
            }
        }
        SwsContext* scaler =
            sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                           AV_PIX_FMT_BGR24, SWS_AREA, nullptr, nullptr, nullptr);
        if (scaler != nullptr) {
            Picture picture;
            picture.width = w;
            picture.height = h;
            // Rows are packed without padding, three bytes a pixel, which is why the stride below
            // is w * 3.
            picture.bgr.resize(static_cast<std::size_t>(w) * h * 3);
            std::uint8_t* dst[1] = {picture.bgr.data()};
            const int dstStride[1] = {w * 3};
            if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dstStride) == h)
                result = std::move(picture);
            sws_freeContext(scaler);
        }
        // An empty result here means a picture was decoded but not converted. The check after this
        // block catches the case where none was decoded.
        if (!result) {
            av_frame_free(&frame);
            return failed(ReadError::Scale);
        }
    }
    av_frame_free(&frame);
    if (!result)
        return failed(ReadError::Decode);
    if (error)
        *error = ReadError::None;
    return result;
}

} // namespace media
