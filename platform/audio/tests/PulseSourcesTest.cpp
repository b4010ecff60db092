// The PulseAudio back end against a private server.
#include "PulseServer.h"

#include "audio/PulseSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace audio;
using audio::testing::PulseServer;

namespace {

// Checks source listing and capture against a real private server, then the rules for replacing
// the source provider. The first test enumerates twice, without and with monitors, picks one
// source by its description and captures blocks from it. The capture callback and the test body
// share the block list under a mutex, and a condition variable ends the wait once enough blocks
// are in. The other tests need no server: one uses an address where none listens, the other
// installs providers that return fixed lists.
TEST(AudioPulse, ListsSourcesByDescriptionAndCapturesStereoAtTheirRate) {
    PulseServer server({{"desk", "QUOM-Desk-Mic", 44100, 1}, {"head", "Headset-Mic", 32000, 2}},
                       {{"out", "Speakers"}});
    ASSERT_TRUE(server.Running()) << "the private PulseAudio server did not start";
    std::string error;
    const SourceList sources = PulseSources(server.Address(), &error);
    ASSERT_EQ(sources.size(), 2u) << error;
    std::vector<std::string> names;
    for (const auto& s : sources)
        names.push_back(s->Description());
    // Sorting makes the comparison independent of the order in which the server lists its sources.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Headset-Mic", "QUOM-Desk-Mic"}));
    for (const auto& s : sources)
        EXPECT_FALSE(s->IsMonitor());
    // The output's loop-back only when asked for, and marked as such.
    const SourceList withMonitors = PulseSources(server.Address(), &error, true);
    ASSERT_EQ(withMonitors.size(), 3u) << error;
    int monitors = 0;
    for (const auto& s : withMonitors)
        if (s->IsMonitor()) {
            ++monitors;
            EXPECT_NE(s->Description().find("Speakers"), std::string::npos) << s->Description();
        }
    EXPECT_EQ(monitors, 1);

    // Chosen by a part of its description; a mono source still gives stereo at its own rate.
    const auto desk = std::find_if(sources.begin(), sources.end(), [](const auto& s) {
        return s->Description().find("QUOM") != std::string::npos;
    });
    // Must stop the test here, because the iterator is dereferenced from the next line on.
    ASSERT_NE(desk, sources.end());
    EXPECT_EQ((*desk)->BlockFormat().sampleRate, 44100);
    EXPECT_EQ((*desk)->BlockFormat().channels, 2);
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::size_t, std::int64_t>> blocks;
    // Taken before Start so that it bounds the stamps from below; the check further down allows
    // 200 ms of slack for sound captured slightly earlier.
    const std::int64_t before = CaptureClockMs();
    ASSERT_TRUE((*desk)->Start(
        [&](const std::int16_t*, std::size_t frames, std::int64_t timeMs) {
            std::lock_guard guard(lock);
            blocks.emplace_back(frames, timeMs);
            arrived.notify_all();
        },
        &error))
        << error;
    {
        // This scope releases the mutex before Stop. Holding it could block a running callback
        // that Stop may have to wait for.
        std::unique_lock guard(lock);
        // Ten blocks of 20 ms need about 200 ms, so five seconds is a generous limit. A timeout
        // shows up in the size check after Stop.
        arrived.wait_for(guard, std::chrono::seconds(5), [&] { return blocks.size() >= 10; });
    }
    (*desk)->Stop();
    std::lock_guard guard(lock);
    ASSERT_GE(blocks.size(), 10u);
    for (const auto& [frames, timeMs] : blocks) {
        EXPECT_EQ(frames, 882u); // 20 ms at 44.1 kHz
        EXPECT_GE(timeMs, before - 200);
        EXPECT_LE(timeMs, CaptureClockMs());
    }
    // Blocks are stamped in capture order.
    for (std::size_t i = 1; i < blocks.size(); ++i)
        EXPECT_GE(blocks[i].second, blocks[i - 1].second);
}

// An unreachable server must give an empty list together with a reason, so that callers can tell
// it from a server without sources.
TEST(AudioPulse, NoServerGivesNoSourcesAndTheReason) {
    std::string error;
    EXPECT_TRUE(PulseSources("unix:/nonexistent/pulse/native", &error).empty());
    EXPECT_FALSE(error.empty());
}

TEST(AudioSources, TheOverrideStandsBeforeTheDefault) {
    // A minimal source that is told apart by its name; this test enumerates it but does not start
    // it.
    struct Named final : Source {
        explicit Named(std::string n) : name(std::move(n)) {}
        std::string Description() const override { return name; }
        Format BlockFormat() const override { return {8000, 2}; }
        bool Start(BlockSink, std::string*) override { return false; }
        void Stop() override {}
        std::string name;
    };
    SetDefaultSourceProvider([] { return SourceList{std::make_shared<Named>("default")}; });
    ASSERT_EQ(EnumerateSources().size(), 1u);
    EXPECT_EQ(EnumerateSources()[0]->Description(), "default");
    // An override that returns an empty list still hides the default: being set is what counts,
    // not having sources.
    SetSourceProvider([] { return SourceList{}; });
    EXPECT_TRUE(EnumerateSources().empty());
    SetSourceProvider(nullptr);
    EXPECT_EQ(EnumerateSources()[0]->Description(), "default");
    // The providers outlast a single test, so both are cleared by the end to leave nothing behind
    // for later ones.
    SetDefaultSourceProvider(nullptr);
    EXPECT_TRUE(EnumerateSources().empty());
}

} // namespace
