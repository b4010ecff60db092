// The recorder's microphone over the sound layer's PulseAudio back end: chosen by description in
// three passes (the scanner's microphone, then the loop-back of an output, then any other source that
// opens), delivering signed 16-bit stereo at the source's own rate.
#pragma once

#include "audio/SoundSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QuomLog;

// HRESULT-style results, as the recorder reports them.
inline constexpr int kMicNoDevice = static_cast<int>(0x80004003u); // E_POINTER: nothing could be opened
inline constexpr int kMicFail = static_cast<int>(0x80004005u);     // E_FAIL

// The sound format the encoder is told: always 16-bit stereo, at the source's rate.
struct QuomSoundFormat {
    int channels = 0, samplesPerSec = 0, bitsPerSample = 0;
};

// Called on the source's thread with interleaved 16-bit stereo and its first sample's capture time.
using QuomSoundHandler = void (*)(int kind, const std::uint8_t* bytes, int count, std::int64_t timeMs,
                                  void* user);

// The sources as the server lists them, monitors included; empty with the reason when it cannot be
// reached.
using QuomSourceLister = std::function<audio::SourceList(std::string* error)>;

// The three passes over `sources`: the first whose description contains "QUOM" (case-sensitive), the
// first monitor, then every other in order until one opens. `open` answers 0 when the source opened.
// The index of the source that opened, or -1.
int ChooseMicrophone(const audio::SourceList& sources, const std::function<int(audio::Source&)>& open,
                     QuomLog* log);

class QuomDShow {
public:
    // Without a lister: the default sound server's sources.
    explicit QuomDShow(QuomSourceLister lister = {});
    virtual ~QuomDShow();
    QuomDShow(const QuomDShow&) = delete;
    QuomDShow& operator=(const QuomDShow&) = delete;

    void SetLog(QuomLog* log) { log_ = log; }

    // Connects to the sound server: 0, or kMicFail when it does not answer.
    virtual int Initialize();
    // Chooses and opens a microphone; its samples are dropped until RunDevice.
    virtual int OpenDevice(QuomSoundFormat& format);
    virtual int RunDevice(QuomSoundHandler handler, void* user);
    // No handler runs after it returns; harmless when nothing is open.
    virtual void Stop();
    virtual void Release();

protected:
    QuomLog* log_ = nullptr;

private:
    struct Gate {
        std::mutex lock;
        QuomSoundHandler handler = nullptr;
        void* user = nullptr;
    };
    QuomSourceLister lister_;
    std::shared_ptr<audio::Source> bound_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};
