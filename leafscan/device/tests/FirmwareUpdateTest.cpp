// The firmware transfer: frames for files around one frame's capacity, the CRC frame, a rejected CRC
// and its bounded retries, the optional digest, and progress that is posted, not sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeTransport.h"
#include "UiTestHarness.h"
#include "common/ExtenUnitProtocol.h"
#include "device/FirmwareUpdate.h"
#include "ui/WindowWnd.h"

namespace {

namespace fs = std::filesystem;
namespace xu = ExtenUnitProtocol;
// The transfer posts this number because args() passes it on, and ProgressWindow filters on it, so
// both must use the same constant.
constexpr ui::UINT kProgressMsg = 0x0400 + 350;

class ProgressWindow : public ui::CWindowWnd {
public:
    std::vector<std::pair<ui::WPARAM, ui::LPARAM>> progress;
    // Everything but the progress message goes on to the base class, which handles the window's
    // other messages.
    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override {
        if (msg == kProgressMsg) {
            progress.emplace_back(w, l);
            return 0;
        }
        return CWindowWnd::HandleMessage(msg, w, l);
    }
};

// A device that takes the frames of control 21 and answers the CRC with "accepted" unless told to
// reject the first `rejections` checks.
struct FirmwareDevice {
    // The reply functions set in the constructor capture this, so a FirmwareDevice must stay where
    // it was built; a copy's functions would still change the original's counters.
    std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
    int rejections = 0;
    int checks = 0;
    std::size_t progressSeenDuringTransfer = 0;
    ProgressWindow* window = nullptr;
    FirmwareDevice() {
        // A GET counts as a CRC check only if it has the full frame length and starts with the CRC
        // head. Other GETs succeed and leave the buffer unchanged.
        fake->onGet = [this](int, std::uint8_t* d, std::size_t n) {
            if (n == xu::kLenFwFrame && std::equal(xu::kFwCrcHead.begin(), xu::kFwCrcHead.end(), d)) {
                ++checks;
                // The counter is raised first, so with rejections at 1 the first check is refused
                // and the second accepted.
                const bool reject = checks <= rejections;
                std::fill(d, d + n, 0);
                const std::array<std::uint8_t, 6> answer =
                    reject ? std::array<std::uint8_t, 6>{0x7A, 0x10, 0x1F, 0x30, 0x41, 0xFF}
                           : xu::kFwCrcAccepted;
                std::copy(answer.begin(), answer.end(), d);
                // This byte comes back at position 6 of the install frame expected below, which
                // shows that the frame is built on top of the answer and not in a cleared buffer.
                d[6] = 0x66; // the rest of the answer travels on with the install frame
            }
            return 0;
        };
        // Adds up what the window has received at each SET. A sent message would reach the window
        // at once and show up here at a later frame; a posted one waits until the message loop
        // runs, so the sum stays 0.
        fake->onSet = [this](const RecordedCall&, std::size_t) {
            if (window)
                progressSeenDuringTransfer += window->progress.size();
            return 0;
        };
    }
    // The SET frames of control 21 of one kind, by their first bytes.
    std::vector<std::vector<std::uint8_t>> sets() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& c : fake->calls)
            if (c.set && c.control == xu::XU_FW_UPDATE)
                out.push_back(c.bytes);
        return out;
    }
    // Bytes 0, 2 and 3 differ between the last data frame and the others, so they are not tested.
    // The start frame shares bytes 4 to 6 but has 0x20 at byte 1, which keeps it out.
    std::vector<std::vector<std::uint8_t>> dataFrames() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& f : sets())
            if (f[1] == 0x30 && f[4] == 0x0F && f[5] == 0xF9 && f[6] == 0x01)
                out.push_back(f);
        return out;
    }
    // Compares only the leading bytes given, so frames that differ later on are counted together.
    int countSets(std::initializer_list<std::uint8_t> head) const {
        int n = 0;
        for (const auto& f : sets())
            n += std::equal(head.begin(), head.end(), f.begin()) ? 1 : 0;
        return n;
    }
};

class FirmwareUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::EnsureApplication();
        window = std::make_unique<ProgressWindow>();
        ASSERT_NE(window->Create(nullptr, "progress", 0, 0, 0, 0, 10, 10), nullptr);
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("fw-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        window->DestroyWindow();
        // Handles messages still posted for the window before the fixture releases the window
        // object.
        ui::testing::RunUntilIdle();
        fs::remove_all(dir);
    }
    // The pattern repeats every 256 bytes, and 4089 is not a multiple of that, so the second frame
    // begins with other bytes than the first (210 against 3). A chunk sent twice or from the wrong
    // offset is therefore noticed. The stream is a temporary, so the file is closed before the
    // function returns.
    std::vector<std::uint8_t> writeFile(std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
        std::ofstream(dir / "UPDATE.BRN", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        return bytes;
    }
    // Returns a fresh value each time, so a test can change the path or the digest in its copy
    // without affecting later calls.
    FwUpdateArgs args() const { return {window->GetHWND(), kProgressMsg, (dir / "UPDATE.BRN").string(), {}}; }

    std::unique_ptr<ProgressWindow> window;
    fs::path dir;
};

// The digits 1 to 9 are the customary check input for CRC-32, with 0xCBF43926 as the result. With
// no bytes the start value 0 comes back, and the null pointer isn't read.
TEST(FirmwareCrc, IsTheIeeeCrc32) {
    const std::string check = "123456789";
    EXPECT_EQ(CalcCrc32(0, reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(CalcCrc32(0, nullptr, 0), 0u);
}

// A frame has 4096 bytes, 7 of them header, so it carries 4089 bytes of the file. The sizes are
// one full frame, one byte more, an empty file and exactly two full frames, which must not produce
// an empty third one.
TEST_F(FirmwareUpdate, FramesForFilesAroundOneFramesCapacity) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunks; // data bytes per frame
        std::vector<int> progress;
    };
    // The progress values fit 100 * frame / (frames + 1), rounded down: one frame gives 50, two
    // give 33 and 66, and 100 isn't posted.
    const std::vector<Case> cases = {
        {4089, {4089}, {50}}, {4090, {4089, 1}, {33, 66}}, {0, {}, {}}, {8178, {4089, 4089}, {33, 66}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        FirmwareDevice device;
        device.window = window.get();
        ScopedConnector connector(device.fake);
        const auto bytes = writeFile(c.size);
        // The window is shared by all cases, so the values of the previous one must go.
        window->progress.clear();
        ASSERT_EQ(CommandToFW4Update(args()), kFwUpdateOk);
        EXPECT_EQ(device.progressSeenDuringTransfer, 0u); // posted, not sent
        const auto sets = device.sets();
        // Even an empty file needs the start, CRC and install frames, and the accesses from either
        // end of the list below rely on them.
        ASSERT_GE(sets.size(), 3u);
        EXPECT_EQ(sets.front(), frameBytes(4096, {0x30, 0x20, 0x00, 0x01, 0x0F, 0xF9, 0x01}));
        const auto data = device.dataFrames();
        ASSERT_EQ(data.size(), c.chunks.size());
        std::size_t at = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const std::size_t n = c.chunks[i];
            const bool last = i + 1 == data.size();
            // The last frame gives its data length, low byte at 0 and high byte at 2, and has 0 at
            // byte 3. For 4089, which is 0x0FF9, that is F9 and 0F; for a single byte it is 01 and
            // 00. Earlier frames have zeros in the length bytes and 1 at byte 3.
            const std::vector<std::uint8_t> head =
                last ? std::vector<std::uint8_t>{std::uint8_t(n & 0xFF),
                                                 0x30,
                                                 std::uint8_t(n >> 8),
                                                 0x00,
                                                 0x0F,
                                                 0xF9,
                                                 0x01}
                     : std::vector<std::uint8_t>{0x00, 0x30, 0x00, 0x01, 0x0F, 0xF9, 0x01};
            EXPECT_TRUE(std::equal(head.begin(), head.end(), data[i].begin())) << i;
            // File data starts at byte 7, right after the header, and at is the number of file
            // bytes checked so far.
            EXPECT_TRUE(std::equal(bytes.begin() + at, bytes.begin() + at + n, data[i].begin() + 7)) << i;
            // The tail after the data is zero, not the previous frame's bytes.
            EXPECT_TRUE(std::all_of(data[i].begin() + 7 + n, data[i].end(), [](auto b) { return b == 0; }))
                << i;
            at += n;
        }
        const std::uint32_t crc = CalcCrc32(0, bytes.data(), bytes.size());
        // The CRC covers the file's bytes alone, without headers or padding, and goes out high
        // byte first in bytes 4 to 7.
        const auto crcFrame =
            frameBytes(4096, {0x7A, 0x10, 0x1F, 0xFF, std::uint8_t(crc >> 24), std::uint8_t(crc >> 16),
                              std::uint8_t(crc >> 8), std::uint8_t(crc)});
        EXPECT_EQ(sets[sets.size() - 2], crcFrame);
        if (c.size == 0) {
            EXPECT_EQ(crcFrame, frameBytes(4096, {0x7A, 0x10, 0x1F, 0xFF, 0, 0, 0, 0}));
        }
        EXPECT_EQ(sets.back(), frameBytes(4096, {0x7A, 0x50, 0x1F, 0xFF, 0x40, 0xFF, 0x66}));
        // The posted messages are delivered only here, so the progress list can't be checked any
        // earlier.
        ui::testing::RunUntilIdle();
        std::vector<int> seen;
        for (auto [w, l] : window->progress) {
            seen.push_back(static_cast<int>(w));
            EXPECT_EQ(l, 2);
        }
        EXPECT_EQ(seen, c.progress);
    }
}

// 5000 bytes make two data frames, 4089 and 911 bytes. After the rejection the transfer begins
// again from the start frame, hence two start frames and four data frames, but one redo and one
// install frame.
TEST_F(FirmwareUpdate, RejectedCrcSendsRedoAndTheWholeFileAgain) {
    FirmwareDevice device;
    device.rejections = 1;
    ScopedConnector connector(device.fake);
    writeFile(5000);
    ASSERT_EQ(CommandToFW4Update(args()), kFwUpdateOk);
    EXPECT_EQ(device.checks, 2);
    EXPECT_EQ(device.countSets({0x7A, 0x40, 0x1F, 0xFF}), 1);
    EXPECT_EQ(device.countSets({0x30, 0x20, 0x00, 0x01}), 2);
    EXPECT_EQ(device.dataFrames().size(), 4u);
    EXPECT_EQ(device.countSets({0x7A, 0x50, 0x1F, 0xFF}), 1);
}

TEST_F(FirmwareUpdate, RetriesAreBoundedAndNothingIsInstalled) {
    FirmwareDevice device;
    // Far beyond the retry limit, so the device never accepts and only the limit can end the loop.
    device.rejections = 1000;
    ScopedConnector connector(device.fake);
    writeFile(100);
    EXPECT_EQ(CommandToFW4Update(args()), kFwCrcRetriesExhausted);
    // One check for the first pass and one after each redo. The last rejection isn't followed by
    // another redo, so the redo count is one lower.
    EXPECT_EQ(device.checks, kFwMaxCrcRedos + 1);
    EXPECT_EQ(device.countSets({0x7A, 0x40, 0x1F, 0xFF}), kFwMaxCrcRedos);
    // The install frame must go out only after an accepted CRC.
    EXPECT_EQ(device.countSets({0x7A, 0x50, 0x1F, 0xFF}), 0);
}

TEST_F(FirmwareUpdate, DigestIsCheckedBeforeAnyFrame) {
    const auto bytes = writeFile(300);
    const std::string digest = Sha256Hex(bytes.data(), bytes.size());
    ASSERT_EQ(digest.size(), 64u);
    {
        FirmwareDevice device;
        ScopedConnector connector(device.fake);
        auto a = args();
        a.expectedSha256 = digest;
        // Sha256Hex gives lower case, so a digest in upper case must match too. The cast to
        // unsigned char is needed because toupper is undefined for negative values other than EOF.
        for (char& ch : a.expectedSha256)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(CommandToFW4Update(a), kFwUpdateOk);
    }
    // A well-formed but different digest, one that is too short, and one of the right length whose
    // last character isn't a hex digit. Each must refuse the file instead of skipping the check.
    for (std::string wrong : {std::string(64, '0'), std::string("abc"), digest.substr(0, 63) + "g"}) {
        SCOPED_TRACE(wrong);
        FirmwareDevice device;
        ScopedConnector connector(device.fake);
        auto a = args();
        a.expectedSha256 = wrong;
        EXPECT_EQ(CommandToFW4Update(a), kFwDigestMismatch);
        EXPECT_TRUE(device.fake->calls.empty());
    }
    // The known SHA-256 of "abc".
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(FirmwareUpdate, FailureCodes) {
    // The cases tell the two data frames apart by byte 0: it is 0 in the first and 0x8F in the
    // last, since 911 is 0x038F. Another size works only if the low byte of the last chunk's
    // length isn't 0; 4345 bytes, for example, would leave 256 and make both look alike.
    writeFile(5000); // two data frames
    struct Case {
        const char* name;
        std::function<bool(const std::vector<std::uint8_t>&)> failSet;
        bool failCrcGet;
        int expected;
    };
    const std::vector<Case> cases = {
        {"first data frame", [](const auto& f) { return f[0] == 0x00 && f[1] == 0x30; }, false,
         kFwDataFrameFailed},
        {"last data frame", [](const auto& f) { return f[0] != 0x00 && f[1] == 0x30 && f[4] == 0x0F; }, false,
         kFwLastFrameFailed},
        {"CRC frame", [](const auto& f) { return f[0] == 0x7A && f[1] == 0x10; }, false, kFwCrcSendFailed},
        {"CRC answer", [](const auto&) { return false; }, true, kFwCrcReadFailed},
        {"install frame", [](const auto& f) { return f[0] == 0x7A && f[1] == 0x50; }, false,
         kFwInstallFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareDevice device;
        // Replaces the function set by the constructor, so progress isn't counted in this test.
        // One rejected SET is enough to end the transfer with the code of its stage.
        device.fake->onSet = [&](const RecordedCall& call, std::size_t) {
            return c.failSet(call.bytes) ? -1 : 0;
        };
        // Fails just the GET whose buffer starts with 0x7A, as the CRC frame does.
        if (c.failCrcGet)
            device.fake->onGet = [](int, std::uint8_t* d, std::size_t) { return d[0] == 0x7A ? -1 : 0; };
        ScopedConnector connector(device.fake);
        EXPECT_EQ(CommandToFW4Update(args()), c.expected);
    }
    {
        FirmwareDevice device;
        // The redo frame goes out only after a rejected CRC, so the device must refuse once before
        // the failing SET can be reached.
        device.rejections = 1;
        device.fake->onSet = [](const RecordedCall& call, std::size_t) {
            return call.bytes[0] == 0x7A && call.bytes[1] == 0x40 ? -1 : 0;
        };
        ScopedConnector connector(device.fake);
        EXPECT_EQ(CommandToFW4Update(args()), kFwRedoFailed);
    }
    {
        FirmwareDevice device;
        ScopedConnector connector(device.fake);
        auto a = args();
        // The scanner is connected here, so the code comes from the file alone, and the empty call
        // list shows that it is opened before anything is sent.
        a.path = (dir / "missing.brn").string();
        EXPECT_EQ(CommandToFW4Update(a), kFwFileOpenFailed);
        EXPECT_TRUE(device.fake->calls.empty());
    }
    ScopedConnector none(std::shared_ptr<IExtenUnitTransport>{});
    EXPECT_EQ(CommandToFW4Update(args()), kFwNoScanner);
    // The completion query has its own codes: 1 without a scanner, and 2 in the test below when
    // the GET fails.
    EXPECT_EQ(QueryFWUpdateIsComplete(), 1);
}

TEST_F(FirmwareUpdate, CompletionQuery) {
    FirmwareDevice device;
    ScopedConnector connector(device.fake);
    EXPECT_EQ(QueryFWUpdateIsComplete(), 0);
    // The query is a single GET that carries its request in the same buffer, with no SET before
    // it. The fake leaves that buffer unchanged and reports success, which gives 0.
    ASSERT_EQ(device.fake->calls.size(), 1u);
    EXPECT_FALSE(device.fake->calls[0].set);
    EXPECT_EQ(device.fake->calls[0].bytes, frameBytes(4096, {0x7A, 0x50, 0x1F, 0xFF, 0xA7}));
    device.fake->onGet = [](int, std::uint8_t*, std::size_t) { return -1; };
    EXPECT_EQ(QueryFWUpdateIsComplete(), 2);
}

} // namespace
