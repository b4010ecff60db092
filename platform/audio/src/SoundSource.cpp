// The process-wide list of sound sources and the capture clock.
#include "audio/SoundSource.h"

#include <chrono>
#include <mutex>

namespace audio {

std::int64_t CaptureClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Source::~Source() = default;

namespace {
std::mutex g_lock;
SourceProvider g_default;
SourceProvider g_override;
} // namespace

void SetDefaultSourceProvider(SourceProvider provider) {
    std::lock_guard guard(g_lock);
    g_default = std::move(provider);
}

void SetSourceProvider(SourceProvider provider) {
    std::lock_guard guard(g_lock);
    g_override = std::move(provider);
}

SourceList EnumerateSources() {
    SourceProvider provider;
    {
        std::lock_guard guard(g_lock);
        provider = g_override ? g_override : g_default;
    }
    return provider ? provider() : SourceList{};
}

} // namespace audio
