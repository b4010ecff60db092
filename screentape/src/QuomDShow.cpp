// The microphone of the recorder.
#include "QuomDShow.h"

#include "audio/PulseSources.h"
#include "media/QuomLog.h"

#include <vector>

namespace {

constexpr const char* kScannerMicrophone = "QUOM";

} // namespace

// Each pass that matches a source calls `open` on it, and the first 0 ends the search. With a
// microphone, a monitor and a "QUOM" source in that order, a failing "QUOM" source and a working
// monitor give 1.
int ChooseMicrophone(const audio::SourceList& sources, const std::function<int(audio::Source&)>& open,
                     QuomLog* log) {
    auto bind = [&](std::size_t i, bool quiet) {
        const int rc = open(*sources[i]);
        if (rc == 0) {
            if (log)
                log->Write("BindDevice() success, device_name: %s", sources[i]->Description().c_str());
            return true;
        }
        // The last pass is quiet: its failures are not logged, while its success still is.
        if (log && !quiet)
            log->Write("BindDevice() fail, device_name: %s, error: 0x%0x", sources[i]->Description().c_str(),
                       static_cast<unsigned>(rc));
        return false;
    };
    auto isScanner = [&](std::size_t i) {
        return sources[i]->Description().find(kScannerMicrophone) != std::string::npos;
    };
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (isScanner(i)) {
            if (bind(i, false))
                return static_cast<int>(i);
            // Only the first match is tried. A second source with the same mark is passed over
            // here and excluded from the last pass too.
            break;
        }
    // The loop-back of an output: what the machine plays.
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (sources[i]->IsMonitor()) {
            if (bind(i, false))
                return static_cast<int>(i);
            break;
        }
    // Leaving out both earlier kinds keeps a source that has just failed from being opened again.
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (!isScanner(i) && !sources[i]->IsMonitor() && bind(i, true))
            return static_cast<int>(i);
    return -1;
}

QuomDShow::QuomDShow(QuomSourceLister lister) : lister_(std::move(lister)) {
    if (!lister_)
        lister_ = [](std::string* error) { return audio::PulseSources({}, error, true); };
}

QuomDShow::~QuomDShow() {
    // The qualified name spells out that this class's Stop runs: a derived override is no longer
    // reachable in a base destructor.
    QuomDShow::Stop();
}

int QuomDShow::Initialize() {
    std::string error;
    const audio::SourceList sources = lister_(&error);
    // An empty list without an error text still counts as success; OpenDevice is what then reports
    // that there is no device.
    if (sources.empty() && !error.empty()) {
        if (log_)
            log_->Write("Initialize() fail, error: 0x%0x (%s)", static_cast<unsigned>(kMicFail),
                        error.c_str());
        return kMicFail;
    }
    return 0;
}

int QuomDShow::OpenDevice(QuomSoundFormat& format) {
    // This also clears the handler, so samples from the new source are dropped until RunDevice
    // sets one.
    Stop();
    std::string error;
    const audio::SourceList sources = lister_(&error);
    for (const auto& s : sources)
        if (log_)
            log_->Write("audio_name: %s", s->Description().c_str());
    // The callback holds its own reference to the gate and never touches this object, so the lock
    // and handler outlive the recorder if the callback does.
    std::shared_ptr<Gate> gate = gate_;
    const int chosen = ChooseMicrophone(
        sources,
        [&](audio::Source& source) {
            const audio::Format in = source.BlockFormat();
            if (in.channels <= 0 || in.sampleRate <= 0)
                return kMicFail;
            const int channels = in.channels;
            // Captured by value in a mutable lambda, so the mixing buffer keeps its storage from
            // one block to the next.
            std::vector<std::int16_t> stereo;
            const bool opened =
                source.Start([gate, channels, stereo](const std::int16_t* samples, std::size_t frames,
                                                      std::int64_t timeMs) mutable {
                    // The lock stays held while the handler runs. The handler must therefore not
                    // call Stop or RunDevice on this object, which take the same lock.
                    std::lock_guard guard(gate->lock);
                    if (gate->handler == nullptr)
                        return;
                    // The encoder is told 16-bit stereo: another layout is mixed to it here.
                    const std::int16_t* out = samples;
                    if (channels != 2) {
                        stereo.resize(frames * 2);
                        for (std::size_t f = 0; f < frames; ++f) {
                            // Mono is copied to both sides; with more than two channels only the
                            // first two are kept. For six channels, frame 2 takes samples 12 and
                            // 13.
                            stereo[2 * f] = samples[f * channels];
                            stereo[2 * f + 1] = samples[f * channels + (channels > 1 ? 1 : 0)];
                        }
                        out = stereo.data();
                    }
                    // The count is in bytes, four to a stereo frame: 480 frames are passed as
                    // 1920.
                    gate->handler(1, reinterpret_cast<const std::uint8_t*>(out), static_cast<int>(frames * 4),
                                  timeMs, gate->user);
                });
            return opened ? 0 : kMicFail;
        },
        log_);
    if (chosen < 0) {
        if (log_) {
            log_->Write("no device detected");
            log_->Write("OpenDevice() fail, error: 0x%0x", static_cast<unsigned>(kMicNoDevice));
        }
        return kMicNoDevice;
    }
    bound_ = sources[static_cast<std::size_t>(chosen)];
    format.channels = 2;
    // Nothing here resamples, so the encoder must be told the rate the source really delivers.
    format.samplesPerSec = bound_->BlockFormat().sampleRate;
    format.bitsPerSample = 16;
    return 0;
}

int QuomDShow::RunDevice(QuomSoundHandler handler, void* user) {
    if (!bound_ || handler == nullptr) {
        if (log_)
            log_->Write("RunDevice() fail, error: 0x%0x", static_cast<unsigned>(kMicNoDevice));
        return kMicNoDevice;
    }
    std::lock_guard guard(gate_->lock);
    gate_->handler = handler;
    gate_->user = user;
    return 0;
}

void QuomDShow::Stop() {
    // The source is stopped before the gate is locked: a stop that waits for a running callback
    // would deadlock if this thread held the lock that callback needs.
    if (bound_)
        bound_->Stop();
    bound_.reset();
    // Taking the lock waits for a handler still running; a later callback finds null and returns.
    std::lock_guard guard(gate_->lock);
    gate_->handler = nullptr;
    gate_->user = nullptr;
}

void QuomDShow::Release() {
    Stop();
}
