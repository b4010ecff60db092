// The recording sequence and the capture handlers.
#include "ScreentapeEx.h"

#include "audio/SoundSource.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// How long a stop waits for the microphone's last samples (PulseAudio hands them over within its
// fragment time, 20 ms, plus its latency).
constexpr std::chrono::milliseconds kSoundCatchUp{300};

} // namespace

CScreentapeEx::CScreentapeEx() : CScreentapeEx(nullptr, nullptr, nullptr) {}

CScreentapeEx::CScreentapeEx(std::unique_ptr<QuomDShow> microphone, std::unique_ptr<QuomFFmpeg> encoder,
                             std::unique_ptr<QuomMirage> screen)
    : microphone_(microphone ? std::move(microphone) : std::make_unique<QuomDShow>()),
      encoder_(encoder ? std::move(encoder) : std::make_unique<QuomFFmpeg>()),
      screen_(screen ? std::move(screen) : std::make_unique<QuomMirage>()) {}

CScreentapeEx::~CScreentapeEx() {
    StopRecord();
}

int CScreentapeEx::Initialize(const wchar_t* logPath) {
    const std::optional<std::string> path = leafscan::text::WideToUtf8(logPath);
    log_.Open(path ? std::filesystem::path(*path) : std::filesystem::path());
    screen_->SetLog(&log_);
    encoder_->RegisterCodecs(&log_);
    microphone_->SetLog(&log_);
    if (microphone_->Initialize() != 0) {
        microphone_->Release();
        return SR_SOUND_INIT;
    }
    return SR_OK;
}

void CScreentapeEx::Uninitialize() {
    microphone_->Release();
}

bool CScreentapeEx::IsMirrorDriverInstalled() {
    return screen_->FindMirrorDevice();
}

int CScreentapeEx::GetMonitorCount() {
    return screen_->RefreshMonitors();
}

int CScreentapeEx::AttachMirrorDriver() {
    return screen_->Attach();
}

int CScreentapeEx::StartRecord(bool videoOnly, const wchar_t* file, ScreentapeProgressCallback progress,
                               void* user) {
    try {
        return Start(videoOnly, file, progress, user);
    } catch (...) {
        // Nothing may cross the library's boundary; what had started is undone.
        StopRecord();
        log_.Write("StartRecord() fail: unexpected exception");
        return SR_UNEXPECTED;
    }
}

int CScreentapeEx::Start(bool videoOnly, const wchar_t* file, ScreentapeProgressCallback progress,
                         void* user) {
    StopRecord();
    const std::optional<std::string> path = leafscan::text::WideToUtf8(file);
    if (!path || path->empty()) {
        log_.Write("StartRecord() fail, error: %d (no file name)", SR_OPEN_FILE);
        return SR_OPEN_FILE;
    }
    QuomSoundFormat sound;
    if (!videoOnly && microphone_->OpenDevice(sound) != 0)
        return SR_NO_MICROPHONE;

    const QuomVideoFormat video{screen_->PrimaryWidth(), screen_->PrimaryHeight()};
    state_.Reset();
    state_.progress = progress;
    state_.user = user;
    state_.encoder = encoder_.get();
    state_.soundRate = sound.samplesPerSec;

    int rc = encoder_->StartRecord(&CScreentapeEx::OnProgress, &state_, *path, &video,
                                   videoOnly ? nullptr : &sound);
    if (rc != 0) {
        if (!videoOnly)
            microphone_->Stop();
        return rc;
    }
    rc = screen_->Start(&CScreentapeEx::OnScreenFrame, &state_);
    if (rc != 0) {
        if (!videoOnly)
            microphone_->Stop();
        encoder_->StopRecord(false);
        return rc;
    }
    if (!videoOnly && microphone_->RunDevice(&CScreentapeEx::OnAudioSamples, &state_) != 0) {
        microphone_->Stop();
        screen_->Stop();
        encoder_->StopRecord(false);
        return SR_MICROPHONE_START;
    }
    recording_ = true;
    videoOnly_ = videoOnly;
    return SR_OK;
}

void CScreentapeEx::StopRecord() {
    if (!recording_)
        return;
    recording_ = false;
    state_.stopMs.store(audio::CaptureClockMs());
    if (!videoOnly_) {
        // The microphone hands its samples over some milliseconds after capturing them: what it
        // captured before the stop is waited for (within a bound), then it stops.
        std::unique_lock guard(state_.soundLock);
        state_.soundCaughtUp.wait_for(guard, kSoundCatchUp, [&] { return state_.soundReachedStop; });
    }
    if (!videoOnly_)
        microphone_->Stop();
    screen_->Stop();
    const std::int64_t start = state_.startMs.load();
    std::int64_t end = -1;
    if (start != ScreentapeCaptureState::kNoStart) {
        end = state_.stopMs.load() - start;
        // Where both streams end in the file: the stop, and the end of the sound handed over.
        const auto stopAt = static_cast<long long>(end);
        const long long soundTo = videoOnly_ || state_.pending.empty() ? -1 : state_.pendingTimeMs - start;
        log_.Write("StopRecord() ticks: %lld, stop at %lld ms, sound to %lld ms",
                   static_cast<long long>(state_.ticks.load()), stopAt, soundTo);
    } else {
        log_.Write("StopRecord() ticks: %lld, no frame recorded",
                   static_cast<long long>(state_.ticks.load()));
    }
    // The file ends at the stop, not a frame's length after the last frame.
    encoder_->StopRecord(true, end);
    // The sound still waiting (under one block, about 21 ms) is dropped.
    state_.pending.clear();
    state_.pending.shrink_to_fit();
}

void CScreentapeEx::OnScreenFrame(int width, int height, std::uint8_t* frame, std::int64_t timeMs,
                                  void* state) {
    auto& s = *static_cast<ScreentapeCaptureState*>(state);
    if (timeMs >= s.stopMs.load(std::memory_order_acquire))
        return;
    s.ticks.fetch_add(1, std::memory_order_relaxed);
    if (s.skip) {
        if (++s.frameCounter <= kSkippedTicks)
            return;
        s.skip = false;
        // The file starts with this frame; sound captured before it is not kept.
        s.startMs.store(timeMs, std::memory_order_release);
    }
    const std::int64_t start = s.startMs.load(std::memory_order_relaxed);
    ScreentapePacket packet;
    if (s.encoder->EncoderPacket(frame, width, height, packet) != 0)
        return;
    s.encoder->TransferPacket(kVideoItem, 0, nullptr, timeMs - start, &packet);
}

void CScreentapeEx::OnAudioSamples(int, const std::uint8_t* bytes, int count, std::int64_t timeMs,
                                   void* state) {
    auto& s = *static_cast<ScreentapeCaptureState*>(state);
    const std::int64_t start = s.startMs.load(std::memory_order_acquire);
    if (start == ScreentapeCaptureState::kNoStart || count <= 0 || s.soundRate <= 0)
        return;
    // A piece that reaches past the stop keeps only what was captured before it.
    const std::int64_t stop = s.stopMs.load(std::memory_order_acquire);
    if (stop != INT64_MAX) {
        const std::int64_t before = (stop - timeMs) * s.soundRate / 1000 * 4;
        if (before < count) {
            std::lock_guard guard(s.soundLock);
            s.soundReachedStop = true;
            s.soundCaughtUp.notify_all();
        }
        if (before <= 0)
            return;
        count = static_cast<int>(std::min<std::int64_t>(count, before));
    }
    try {
        if (s.pending.empty())
            s.pendingTimeMs = timeMs;
        const SoundSplit split = SplitSound(s.pending.size(), static_cast<std::size_t>(count));
        s.pending.insert(s.pending.end(), bytes, bytes + count);
        if (split.handOver == 0)
            return;
        media::MallocBuffer block(static_cast<std::uint8_t*>(std::malloc(split.handOver)));
        const std::int64_t blockTime = s.pendingTimeMs;
        if (block) {
            std::memcpy(block.get(), s.pending.data(), split.handOver);
            s.encoder->TransferPacket(kSoundItem, static_cast<int>(split.handOver), std::move(block),
                                      blockTime - start, nullptr);
        }
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(split.handOver));
        // The remainder's first sample: inside the piece just come, or further into the waiting bytes.
        // Sound bytes to milliseconds: four bytes to a stereo frame.
        auto ms = [&](std::size_t bytes) {
            const std::size_t frames = bytes / 4;
            return static_cast<std::int64_t>(
                std::llround(static_cast<double>(frames) * 1000.0 / s.soundRate));
        };
        if (split.keep <= static_cast<std::size_t>(count))
            s.pendingTimeMs = timeMs + ms(static_cast<std::size_t>(count) - split.keep);
        else
            s.pendingTimeMs = blockTime + ms(split.handOver);
    } catch (...) {
        // Out of memory on the sound thread: this piece is lost, the recording goes on.
        s.pending.clear();
    }
}

void CScreentapeEx::OnProgress(std::int64_t seconds, std::int64_t bytes, void* state) {
    const auto& s = *static_cast<ScreentapeCaptureState*>(state);
    if (s.progress)
        s.progress(seconds, bytes, s.user);
}
