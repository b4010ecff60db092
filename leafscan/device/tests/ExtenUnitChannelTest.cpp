// The command channel: a failed GET leaves the buffer alone, the bounded sender gives up after its
// time-out and its worker cleans up later, and the identity replies are parsed as the device sends them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "FakeTransport.h"
#include "device/ExtenUnitDevice.h"

namespace {

using namespace std::chrono_literals;

// A device call that does not return until the test lets it.
class HangingTransport final : public IExtenUnitTransport {
public:
    int Set(int, std::uint8_t*, std::size_t) override { return wait(); }
    // The answer is written after the wait, so it lands when the caller has long given up. Written
    // into the caller's buffer it would show as 0xEE bytes.
    int Get(int, std::uint8_t* data, std::size_t length) override {
        const int rc = wait();
        std::memset(data, 0xEE, length); // a late answer, in the worker's copy only
        return rc;
    }
    // The flag is set under the mutex, so a worker that is just checking it can't miss the
    // wake-up. A worker that starts waiting later finds it already set.
    void release() {
        std::lock_guard guard(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    // The ten-second cap lets the worker end even if a failing test never calls release. The
    // result is 0 either way, so a time-out seen by the caller comes from the sender, not from
    // here.
    int wait() {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, 10s, [&] { return released_; });
        return 0;
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

// Polls every 5 ms. The condition is tested before the deadline, so a success that arrives during
// the last sleep still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Covers both ways to issue a GET, through CExtenUnitDevice and through SendExtenUnitGetCmd. The
// fake scribbles 0x55 before it fails, so an unchanged buffer means the answer was dropped on the
// way back.
TEST(ExtenUnitChannel, FailedGetLeavesTheBufferAsItWas) {
    auto fake = std::make_shared<FakeTransport>();
    fake->onGet = [](int, std::uint8_t* d, std::size_t n) {
        std::memset(d, 0x55, n);
        return camera::kErrFailed;
    };
    auto request = frameBytes(21, {0x7A, 0x30, 0x00, 0x10, 0xA7});
    {
        ScopedConnector connector(fake);
        CExtenUnitDevice device;
        ASSERT_TRUE(device.Open());
        auto buffer = request;
        EXPECT_EQ(device.GetCmd(14, buffer.data(), buffer.size()), camera::kErrFailed);
        EXPECT_EQ(buffer, request);
    }
    auto buffer = request;
    EXPECT_EQ(SendExtenUnitGetCmd(fake, 14, buffer.data(), buffer.size()), camera::kErrFailed);
    EXPECT_EQ(buffer, request);
}

TEST(ExtenUnitChannel, BoundedSenderPassesResultAndReply) {
    auto fake = std::make_shared<FakeTransport>();
    // Writes two bytes only, to show that the reply is laid over the request and bytes the device
    // doesn't touch keep their request values.
    fake->onGet = [](int, std::uint8_t* d, std::size_t) {
        d[0] = 0x14;
        d[1] = 0x10;
        return 0;
    };
    fake->onSet = [](const RecordedCall& call, std::size_t) {
        return call.control == 30 ? camera::kErrFailed : 0;
    };
    auto buffer = frameBytes(256, {0x7A, 0x10, 0x9E, 0x01, 0xA7});
    EXPECT_EQ(SendExtenUnitSetCmd(fake, 20, buffer.data(), buffer.size()), 0);
    EXPECT_EQ(SendExtenUnitGetCmd(fake, 20, buffer.data(), buffer.size()), 0);
    EXPECT_EQ(buffer[0], 0x14);
    EXPECT_EQ(buffer[1], 0x10);
    EXPECT_EQ(buffer[2], 0x9E); // the rest of the request stays
    auto freq = frameBytes(4, {0x7A, 0x10, 0xA8, 0xA7});
    EXPECT_EQ(SendExtenUnitSetCmd(fake, 30, freq.data(), freq.size()), camera::kErrFailed);
    // Two SETs and one GET. The first entry still has the original frame because it was recorded
    // before the GET changed the buffer.
    ASSERT_EQ(fake->calls.size(), 3u);
    EXPECT_EQ(fake->calls[0].bytes, frameBytes(256, {0x7A, 0x10, 0x9E, 0x01, 0xA7}));
    // No transport (no camera filter): 1 at once.
    EXPECT_EQ(SendExtenUnitSetCmd(nullptr, 20, buffer.data(), buffer.size()), 1);
}

// The default time-out is checked as a constant, and the call itself passes 200 ms to keep the
// test short. A time-out gives 1, the same value as a missing transport.
TEST(ExtenUnitChannel, HangingDeviceTimesOutAndItsWorkerCleansUpLater) {
    EXPECT_EQ(kExtenUnitCmdTimeout, 4000ms);
    auto hanging = std::make_shared<HangingTransport>();
    auto buffer = frameBytes(5, {0x7A, 0x10, 0xA9, 0x00, 0xA7});
    const auto original = buffer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendExtenUnitGetCmd(hanging, 10, buffer.data(), buffer.size(), 200ms), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 200ms);
    // Leaves room for a slow machine, yet stays under both the 4-second default and the
    // transport's own 10-second cap, so neither can be mistaken for the 200 ms limit.
    EXPECT_LT(waited, 3s);
    // The worker is still blocked inside the transport at this point, so it must be counted as
    // pending.
    EXPECT_GE(PendingExtenUnitWorkers(), 1u);
    // A second command goes through meanwhile.
    auto fake = std::make_shared<FakeTransport>();
    auto other = frameBytes(4, {0x7A, 0x20, 0xB8, 0xA7});
    EXPECT_EQ(SendExtenUnitSetCmd(fake, 30, other.data(), other.size()), 0);
    hanging->release();
    // The buffer may be compared only after the workers are gone, because until then the late
    // write may not have happened yet.
    EXPECT_TRUE(waitUntil([] { return PendingExtenUnitWorkers() == 0; }, 3s));
    // The late answer never reached the caller's buffer.
    EXPECT_EQ(buffer, original);
}

TEST(ExtenUnitChannel, FirmwareVersionReply) {
    struct Case {
        const char* name;
        std::string reply;
        std::string version;
    };
    // The version is the text between two quotes, or else everything from byte 2 up to the first
    // zero. A quote at byte 0 doesn't open a pair, so that case falls back and keeps its quotes.
    // Some literals are split after 0x10 because a hex escape would take in the A and B that
    // follow.
    const std::vector<Case> cases = {
        {"quoted", std::string("\x7A\x10\"FW1432.2.1\"junk", 17), "FW1432.2.1"},
        {"no quotes: bytes 2 on",
         std::string("\x7A\x10"
                     "AB_2019.09.24A",
                     16),
         "AB_2019.09.24A"},
        {"one quote",
         std::string("\x7A\x10"
                     "AB\"CD",
                     7),
         "AB\"CD"},
        {"first quote at byte 0", std::string("\"A\"BCDEF\"", 9), "\"BCDEF\""},
        {"empty between quotes", std::string("\x7A\"\"", 3), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> reply(64, 0);
        std::memcpy(reply.data(), c.reply.data(), c.reply.size());
        EXPECT_EQ(ParseFwVersionReply(reply.data(), reply.size()), c.version);
    }
    // A reply full to the last byte gives 62 characters and stays terminated.
    std::vector<std::uint8_t> full(64, 'x');
    // 64 bytes less the two skipped at the front leave 62, with no zero byte in the reply to stop
    // at.
    EXPECT_EQ(ParseFwVersionReply(full.data(), full.size()), std::string(62, 'x'));
}

TEST(ExtenUnitChannel, IdentifierAndModelFlagReplies) {
    auto reply = frameBytes(21, {0x7A, 0x30, 0x00, 0x10, 0xA7});
    std::memcpy(reply.data() + 5, "ABCDEFGHIJKLMNOP", 16);
    EXPECT_EQ(ParseDeviceIdReply(reply.data(), reply.size()), "ABCDEFGHIJKLMNOP");
    // The identifier starts at byte 5, so a zero at byte 9 ends it after 9 - 5 = 4 characters.
    reply[9] = 0;
    EXPECT_EQ(ParseDeviceIdReply(reply.data(), reply.size()), "ABCD");
    // A length of 5 ends just where the identifier would begin, which gives an empty string.
    EXPECT_EQ(ParseDeviceIdReply(reply.data(), 5), "");
    std::vector<std::uint8_t> flag(256, 0);
    std::memcpy(flag.data(), "M100_XYZ", 8);
    EXPECT_EQ(ParseModelFlagReply(flag.data(), flag.size()), "M100_");
}

TEST(ExtenUnitChannel, NoConnectorMeansNoScanner) {
    // An empty function rather than a connector that returns null: Open must cope with both.
    ScopedConnector none(ExtenUnitConnector{});
    CExtenUnitDevice device;
    EXPECT_FALSE(device.Open());
    std::uint8_t b[5] = {1, 2, 3, 4, 5};
    // After a failed Open, commands return an error and leave the caller's bytes alone.
    EXPECT_EQ(device.SetCmd(10, b, 5), camera::kErrNotConnected);
    EXPECT_EQ(device.GetCmd(10, b, 5), camera::kErrNotConnected);
    EXPECT_EQ(b[0], 1);
}

} // namespace
