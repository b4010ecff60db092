// Microphones: the sound sources of the machine as the whole process sees them, each delivering
// signed 16-bit interleaved blocks stamped with their first sample's capture time. The program
// installs its default list at start-up (the PulseAudio server's sources, and the simulated scanner's
// microphone when the simulated scanner stands in); tests put a list of their own in front of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace audio {

// The capture clock: a monotonic clock in milliseconds. Sound blocks, the camera's pictures and the
// screen's are stamped by it, so that both streams of a recording share one time line.
std::int64_t CaptureClockMs();
// The capture clock's reading at a moment of the steady clock.
std::int64_t CaptureClockMs(std::chrono::steady_clock::time_point at);

struct Format {
    int sampleRate = 0;
    int channels = 0; // samples are signed 16-bit little-endian, interleaved
};

// Called on the source's own thread; the samples are valid only during the call.
using BlockSink = std::function<void(const std::int16_t* samples, std::size_t frames, std::int64_t timeMs)>;

class Source {
public:
    virtual ~Source();
    // The friendly name hosts choose a microphone by.
    virtual std::string Description() const = 0;
    // The format of the blocks start() delivers.
    virtual Format BlockFormat() const = 0;
    // True for the loop-back of an output (what the machine plays), not a microphone.
    virtual bool IsMonitor() const { return false; }
    // Starts delivering; false with the reason when the source cannot be opened.
    virtual bool Start(BlockSink sink, std::string* error = nullptr) = 0;
    // Stops; no sink runs after it returns.
    virtual void Stop() = 0;
};

using SourceList = std::vector<std::shared_ptr<Source>>;
using SourceProvider = std::function<SourceList()>;

void SetDefaultSourceProvider(SourceProvider provider);
// A list in front of the default; null goes back to the default.
void SetSourceProvider(SourceProvider provider);
SourceList EnumerateSources();

} // namespace audio
