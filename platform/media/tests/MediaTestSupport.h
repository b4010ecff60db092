// What the media tests share: a private folder, synthetic pictures and sound, and ffprobe's reading of
// a written file.
#pragma once

#include "media/MediaWriter.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace media::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "media-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A BGR picture with a moving bar, so that frames differ; rows padded to 4 bytes.
inline MallocBuffer MakePicture(int width, int height, int index, std::size_t& stride) {
    stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    MallocBuffer buffer(static_cast<std::uint8_t*>(std::malloc(stride * height)));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer.get() + stride * y;
        for (int x = 0; x < width; ++x) {
            const bool bar = ((x + index * 8) / 32) % 2 == 0;
            row[3 * x + 0] = static_cast<std::uint8_t>(bar ? 200 : 40);
            row[3 * x + 1] = static_cast<std::uint8_t>((y * 255) / height);
            row[3 * x + 2] = static_cast<std::uint8_t>(bar ? 30 : 220);
        }
    }
    return buffer;
}

// `frames` stereo frames of a sine at `hz`, starting at sample `first`.
inline MallocBuffer MakeTone(int frames, int rate, double hz, std::int64_t first, std::size_t& bytes) {
    bytes = static_cast<std::size_t>(frames) * 4;
    MallocBuffer buffer(static_cast<std::uint8_t*>(std::malloc(bytes)));
    auto* s = reinterpret_cast<std::int16_t*>(buffer.get());
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        const auto v = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * hz * t)));
        s[2 * i] = s[2 * i + 1] = v;
    }
    return buffer;
}

inline std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        out.append(chunk.data(), n);
    pclose(pipe);
    return out;
}

// ffprobe's key=value lines of one section per stream, in stream order.
inline std::vector<std::map<std::string, std::string>> ProbeStreams(const std::filesystem::path& file) {
    const std::string text =
        Run("ffprobe -v error -count_frames -show_entries "
            "stream=codec_type,codec_name,width,height,nb_read_frames,duration,sample_rate,"
            "channels,profile,level -of default=noprint_wrappers=0 '" +
            file.string() + "' 2>/dev/null");
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "[STREAM]")
            streams.emplace_back();
        else if (!streams.empty() && line.find('=') != std::string::npos)
            streams.back()[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return streams;
}

// Presentation times in seconds of the file's packets of one kind ("v" or "a"), in file order.
inline std::vector<double> PacketTimes(const std::filesystem::path& file, const char* kind) {
    const std::string text =
        Run(std::string("ffprobe -v error -select_streams ") + kind +
            " -show_entries packet=pts_time -of csv=p=0 '" + file.string() + "' 2>/dev/null");
    std::vector<double> times;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "N/A")
            times.push_back(std::stod(line));
    return times;
}

} // namespace media::testing
