// The simulated scanner's microphone: 48 kHz stereo silence in 20 ms blocks on the capture clock,
// with a tone burst wherever one is asked for (the recorder benchmark marks its sync pictures so).
#pragma once

#include "audio/SoundSource.h"

#include <memory>

namespace audio {

class SimulatedMicrophone final : public Source {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBlockMs = 20;

    SimulatedMicrophone();
    ~SimulatedMicrophone() override;

    std::string Description() const override; // contains "QUOM", the name the video booth asks for
    Format BlockFormat() const override;
    bool Start(BlockSink sink, std::string* error = nullptr) override;
    void Stop() override;

    // A sine burst in the samples captured from `timeMs` (capture clock) on. A time already delivered
    // starts the burst with the next block.
    void AddBurst(std::int64_t timeMs, int durationMs = 20, double hz = 1000.0);
    std::int64_t BlocksDelivered() const;

    struct State;

private:
    std::shared_ptr<State> s_;
};

} // namespace audio
