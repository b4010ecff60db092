// Reading video files without playing them: picture size and duration, the first picture for a
// thumbnail, and the opened stream with its decoder that the player reads from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;

namespace media {

enum class ReadError {
    None = 0,
    Open,       // opening the file failed
    StreamInfo, // reading the stream information failed
    NoStream,   // the file has no stream of the wanted kind
    NoDecoder,  // no decoder for the stream
    DecoderAlloc,
    OpenDecoder, // opening the decoder failed
    Decode,      // no picture could be decoded
    Scale,
};

struct MediaInfo {
    int width = 0, height = 0;
    std::int64_t seconds = -1; // whole seconds; -1 when the file states no duration
};

// The first video stream's coded size and the duration: the stream's own when known, else the
// container's, else -1.
ReadError Probe(const std::filesystem::path& file, MediaInfo& info, std::string* detail = nullptr);

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgr; // rows of width x 3 bytes, top-down
};

// The file's first decodable picture, fitted into the bound with its aspect (never enlarged).
std::optional<Picture> ReadFirstFrame(const std::filesystem::path& file, int boundWidth, int boundHeight,
                                      ReadError* error = nullptr, std::string* detail = nullptr);

// One stream of a file opened on its own input with its decoder.
class InputStream {
public:
    enum class Kind { Video, Audio };
    InputStream() = default;
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    ReadError Open(const std::filesystem::path& file, Kind kind, std::string* detail = nullptr);
    void Close();
    bool IsOpen() const { return decoder_ != nullptr; }

    AVFormatContext* Format() const { return format_; }
    AVCodecContext* Decoder() const { return decoder_; }
    AVStream* Stream() const;
    int StreamIndex() const { return index_; }

private:
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    int index_ = -1;
};

} // namespace media
