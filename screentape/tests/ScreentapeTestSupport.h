// What the recorder's tests against a private X server and a private sound server share.
#pragma once

#include "MediaTestSupport.h"
#include "XvfbServer.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace screentape::testing {

// The progress reports of a recording.
struct Progress {
    std::mutex lock;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    static void Hook(std::int64_t seconds, std::int64_t bytes, void* user) {
        auto* p = static_cast<Progress*>(user);
        std::lock_guard guard(p->lock);
        p->reports.emplace_back(seconds, bytes);
    }
};

inline std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ffprobe's flag of each video frame: 1 for a key frame.
inline std::vector<int> KeyFrames(const std::filesystem::path& file) {
    const std::string text =
        media::testing::Run("ffprobe -v error -select_streams v -show_entries frame=key_frame "
                            "-of csv=p=0 '" +
                            file.string() + "' 2>/dev/null");
    std::vector<int> flags;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            flags.push_back(std::stoi(line));
    return flags;
}

} // namespace screentape::testing
