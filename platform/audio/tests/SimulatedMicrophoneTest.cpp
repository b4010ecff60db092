// The simulated scanner's microphone: block timing on the capture clock and bursts where asked.
#include "audio/SimulatedMicrophone.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

using namespace audio;

namespace {

TEST(AudioSimulatedMicrophone, BlocksFollowTheClockAndABurstLandsAtItsTime) {
    SimulatedMicrophone mic;
    EXPECT_NE(mic.Description().find("QUOM"), std::string::npos);
    EXPECT_EQ(mic.BlockFormat().sampleRate, 48000);
    EXPECT_EQ(mic.BlockFormat().channels, 2);
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::int64_t> stamps;
    std::int64_t onsetMs = -1;
    std::int64_t burstAt = -1;
    const std::int64_t started = CaptureClockMs();
    ASSERT_TRUE(mic.Start([&](const std::int16_t* s, std::size_t frames, std::int64_t timeMs) {
        std::lock_guard guard(lock);
        EXPECT_EQ(frames, 960u);
        EXPECT_LE(timeMs + 20, CaptureClockMs() + 1); // delivered once captured
        stamps.push_back(timeMs);
        for (std::size_t i = 0; i < frames && onsetMs < 0; ++i)
            if (std::abs(s[2 * i]) > 1000)
                onsetMs = timeMs + static_cast<std::int64_t>(i * 1000 / 48000);
        arrived.notify_all();
    }));
    const std::int64_t startReturned = CaptureClockMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(105));
    // An instant still to come, so the block it falls in has not been delivered yet even when this
    // thread is held up for a while on a busy machine.
    {
        std::lock_guard guard(lock);
        burstAt = CaptureClockMs() + 60;
    }
    mic.AddBurst(burstAt);
    {
        std::unique_lock guard(lock);
        arrived.wait_for(guard, std::chrono::seconds(3), [&] { return stamps.size() >= 15; });
    }
    mic.Stop();
    std::lock_guard guard(lock);
    ASSERT_GE(stamps.size(), 15u);
    // The first block starts when the capture started.
    EXPECT_GE(stamps.front(), started);
    EXPECT_LE(stamps.front(), startReturned);
    for (std::size_t i = 1; i < stamps.size(); ++i)
        EXPECT_NEAR(static_cast<double>(stamps[i] - stamps[i - 1]), 20.0, 1.0);
    ASSERT_GE(onsetMs, 0);
    EXPECT_NEAR(static_cast<double>(onsetMs), static_cast<double>(burstAt), 2.0);
    EXPECT_FALSE(mic.Start(nullptr));
}

} // namespace
