// The recorder: the log, the microphone, the encoder and the screen capture, the order in which a
// recording starts and stops, and the two capture handlers that feed the encoder.
#pragma once

#include "QuomDShow.h"
#include "QuomFFmpeg.h"
#include "QuomMirage.h"
#include "media/QuomLog.h"
#include "screentape/Screentape.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Sound reaches the encoder in whole multiples of 4,096 bytes (1,024 frames of 16-bit stereo, one
// AAC frame); the rest waits for the next piece.
inline constexpr std::size_t kSoundBlockBytes = 4096;
struct SoundSplit {
    std::size_t handOver = 0; // bytes that go to the encoder now
    std::size_t keep = 0;     // bytes left waiting
};
constexpr SoundSplit SplitSound(std::size_t pending, std::size_t incoming) {
    const std::size_t all = pending + incoming;
    const std::size_t hand = all / kSoundBlockBytes * kSoundBlockBytes;
    return {hand, all - hand};
}

// Screen ticks dropped at the start of every recording: about the first second.
inline constexpr int kSkippedTicks = 15;

// What the two capture handlers share. The skip flag and the counter are the frame handler's, the
// pending sound the sound handler's; the start and the stop touch them only while neither capture
// runs. The file's time 0 passes from the frame handler to the sound handler.
struct ScreentapeCaptureState {
    static constexpr std::int64_t kNoStart = INT64_MIN;

    bool skip = true;
    int frameCounter = 0;
    std::atomic<std::int64_t> startMs{kNoStart}; // capture time of the first recorded frame
    // Capture time of the stop: what is captured from then on is not the recording's, however late
    // the microphone lets go.
    std::atomic<std::int64_t> stopMs{INT64_MAX};
    // Ticks of the screen before the stop, the skipped ones included.
    std::atomic<std::int64_t> ticks{0};
    // Set once the microphone has delivered what it captured up to the stop.
    std::mutex soundLock;
    std::condition_variable soundCaughtUp;
    bool soundReachedStop = false;
    std::vector<std::uint8_t> pending;
    std::int64_t pendingTimeMs = 0; // capture time of the first pending byte
    int soundRate = 0;
    ScreentapeProgressCallback progress = nullptr;
    void* user = nullptr;
    QuomFFmpeg* encoder = nullptr;

    void Reset() {
        skip = true;
        frameCounter = 0;
        startMs.store(kNoStart);
        stopMs.store(INT64_MAX);
        ticks.store(0);
        soundReachedStop = false;
        pending.clear();
        pending.shrink_to_fit();
        pendingTimeMs = 0;
    }
};

class CScreentapeEx final : public CScreentape {
public:
    CScreentapeEx();
    // The parts given (tests give stand-ins); a null part is the real one.
    CScreentapeEx(std::unique_ptr<QuomDShow> microphone, std::unique_ptr<QuomFFmpeg> encoder,
                  std::unique_ptr<QuomMirage> screen);
    // A recording still running is stopped first, so no handler outlives its state.
    ~CScreentapeEx();

    int Initialize(const wchar_t* logPath) override;
    void Uninitialize() override;
    bool IsMirrorDriverInstalled() override;
    int GetMonitorCount() override;
    int AttachMirrorDriver() override;
    int StartRecord(bool videoOnly, const wchar_t* file, ScreentapeProgressCallback progress,
                    void* user) override;
    void StopRecord() override;

    bool Recording() const { return recording_; }

    static void OnScreenFrame(int width, int height, std::uint8_t* frame, std::int64_t timeMs, void* state);
    static void OnAudioSamples(int kind, const std::uint8_t* bytes, int count, std::int64_t timeMs,
                               void* state);
    static void OnProgress(std::int64_t seconds, std::int64_t bytes, void* state);

private:
    int Start(bool videoOnly, const wchar_t* file, ScreentapeProgressCallback progress, void* user);

    QuomLog log_;
    std::unique_ptr<QuomDShow> microphone_;
    std::unique_ptr<QuomFFmpeg> encoder_;
    std::unique_ptr<QuomMirage> screen_;
    ScreentapeCaptureState state_;
    bool recording_ = false;
    bool videoOnly_ = true;
};
