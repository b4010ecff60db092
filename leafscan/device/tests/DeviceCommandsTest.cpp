// The device commands send their frames byte for byte, map failures to their codes, and leave their
// outputs alone when they fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeTransport.h"
#include "common/ExtenUnitProtocol.h"
#include "device/DeviceCommands.h"
#include "device/DeviceData.h"

namespace {

namespace xu = ExtenUnitProtocol;

// One transport call a command should make, compared field by field with a RecordedCall.
// FakeTransport copies the bytes before its reply function runs, so for a GET they are the request
// buffer the host handed over, not the answer.
struct Expected {
    bool set;
    int control;
    std::vector<std::uint8_t> bytes; // the whole buffer
};

// A command and the exact calls it should make, in order. Some run functions hold references to
// locals of the test, so the table must not outlive the test body.
struct CommandCase {
    const char* name;
    std::function<int()> run;
    std::vector<Expected> calls;
};

class DeviceCommands : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so no test runs against product data
    // of another shape.
    void SetUp() override {
        CDeviceData data = CDeviceData::ReadFile(LEAFSCAN_SOURCE_DIR "/config/productdata.ini");
        ASSERT_EQ(data.idWithoutRequestLine.size(), 2u);
        // Copied before the data is moved into Replace, since the moved-from object can't be
        // relied on afterwards.
        line_ = data.idWithoutRequestLine;
        CDeviceData::Replace(std::move(data));
    }
    // gtest builds a new fixture for each test, so recorded calls and reply functions don't carry
    // over from one test to the next.
    std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
    std::string line_;
};

// The fake has no reply function here, so a GET succeeds and leaves the buffer as sent. That the
// commands still give 0 shows their result here rests on the transport's return value, not on a
// well-formed reply.
TEST_F(DeviceCommands, RequestBytesPerCommand) {
    ScopedConnector connector(fake);
    std::string out;
    // frameBytes pads with zeros to the full length, so a wrong buffer size or a stray tail byte
    // fails as well. Width and height go high byte first: 4608 is 0x1200 and is sent as 12 00,
    // 3456 is 0x0D80 and is sent as 0D 80.
    const std::vector<CommandCase> cases = {
        {"firmware version",
         [&] { return ReadFwVersionOnDevice(out); },
         {{true, 29, frameBytes(64, {0x7A, 0x10})}, {false, 29, frameBytes(64, {})}}},
        {"identifier",
         [&] { return ReadDeviceIDOnDevice(out, false); },
         {{true, 14, frameBytes(21, {0x7A, 0xFF, 0x00, 0x10, 0xA7})},
          {false, 14, frameBytes(21, {0x7A, 0x30, 0x00, 0x10, 0xA7})}}},
        {"identifier without request",
         [&] { return ReadDeviceIDOnDevice(out, true); },
         {{false, 14, frameBytes(21, {0x7A, 0x30, 0x00, 0x10, 0xA7})}}},
        {"model flag", [&] { return ReadProdTypeOnDevice(out); }, {{false, 31, frameBytes(256, {})}}},
        {"record light on",
         [] { return SetDevice2StopUVC(true); },
         {{true, 19, frameBytes(5, {0x7A, 0x40, 0xBD, 0xB2, 0xA7})}}},
        {"record light off",
         [] { return SetDevice2StopUVC(false); },
         {{true, 19, frameBytes(5, {0x7A, 0x50, 0xBD, 0xB2, 0xA7})}}},
        {"snapshot key on",
         [] { return SetDeviceSnapshotSwitch(true); },
         {{true, 20, frameBytes(256, {0x7A, 0x10, 0x9E, 0x01, 0xA7})}}},
        {"snapshot key off",
         [] { return SetDeviceSnapshotSwitch(false); },
         {{true, 20, frameBytes(256, {0x7A, 0x10, 0x9E, 0x00, 0xA7})}}},
        {"still resolution type 1",
         [] { return Com_SetStillResolution(1, 4608, 3456); },
         {{true, 23, frameBytes(8, {0x7A, 0x21, 0x01, 0x12, 0x00, 0x0D, 0x80, 0xA7})}}},
        {"still resolution type 2 sends 0",
         [] { return Com_SetStillResolution(2, 7936, 5952); },
         {{true, 23, frameBytes(8, {0x7A, 0x21, 0x00, 0x1F, 0x00, 0x17, 0x40, 0xA7})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fake, so without this the count below would include the calls of
        // earlier cases.
        fake->calls.clear();
        EXPECT_EQ(c.run(), 0);
        // Fatal on purpose: the loop below indexes both lists with the same i.
        ASSERT_EQ(fake->calls.size(), c.calls.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(fake->calls[i].set, c.calls[i].set) << i;
            EXPECT_EQ(fake->calls[i].control, c.calls[i].control) << i;
            EXPECT_EQ(fake->calls[i].bytes, c.calls[i].bytes) << i;
        }
    }
}

TEST_F(DeviceCommands, RepliesAreParsed) {
    // The buffer arrives holding the request, so it is cleared before the reply is laid in. The
    // identifier takes bytes 5 to 20 and so fills its 21-byte frame to the end, with no terminator
    // after it.
    fake->onGet = [](int control, std::uint8_t* d, std::size_t n) {
        std::memset(d, 0, n);
        if (control == 29)
            std::memcpy(d, "\x7A\x10\"AB12_2019.09.24A\"xx", 22);
        else if (control == 14)
            std::memcpy(d + 5, "QSA2010000000001", 16);
        else if (control == 31)
            std::memcpy(d, "SA201TAIL", 9);
        return 0;
    };
    ScopedConnector connector(fake);
    std::string version, id, flag;
    EXPECT_EQ(ReadFwVersion(version), 0);
    EXPECT_EQ(version, "AB12_2019.09.24A");
    EXPECT_EQ(ReadDeviceID(id), 0);
    EXPECT_EQ(id, "QSA2010000000001");
    EXPECT_EQ(ReadDeviceModelFlag(flag), 0);
    // The reply was SA201TAIL; just its first five characters are the flag.
    EXPECT_EQ(flag, "SA201");
    // The code equals the first six characters of the identifier read above.
    EXPECT_EQ(ReadDeviceCode(), "QSA201");
}

// ReadDeviceID reads the firmware version on control 29 first, and that version decides whether a
// request goes out on control 14 before the identifier is read.
TEST_F(DeviceCommands, IdentifierOfTheLineWithoutRequestSendsNoSetOnControl14) {
    const std::string version = line_ + "1432.2.1.0";
    fake->onGet = [&](int control, std::uint8_t* d, std::size_t n) {
        std::memset(d, 0, n);
        if (control == 29)
            std::memcpy(d + 2, version.data(), version.size()); // no quotes: bytes 2 onward
        else
            std::memcpy(d + 5, "QSC3010000000003", 16);
        return 0;
    };
    ScopedConnector connector(fake);
    std::string id;
    ASSERT_EQ(ReadDeviceID(id), 0);
    EXPECT_EQ(id, "QSC3010000000003");
    // Just control 14 is checked, because reading the version may itself send a SET on control 29.
    for (const auto& call : fake->calls)
        EXPECT_FALSE(call.set && call.control == 14);
    // Another line sends the request first.
    fake->calls.clear();
    // The version now begins with ZZ, and control 14 answers with zeros. ReadDeviceID still
    // returns 0, so an empty identifier is not reported as a failure.
    fake->onGet = [](int control, std::uint8_t* d, std::size_t n) {
        std::memset(d, 0, n);
        if (control == 29)
            std::memcpy(d, "\x7A\x10\"ZZ99.1\"", 10);
        return 0;
    };
    ASSERT_EQ(ReadDeviceID(id), 0);
    bool requested = false;
    for (const auto& call : fake->calls)
        requested = requested || (call.set && call.control == 14);
    EXPECT_TRUE(requested);
}

// The codes belong to each function, not to the kind of failure: a failed GET is 3 for the version
// but 2 for the identifier.
TEST_F(DeviceCommands, FailureCodesAndUntouchedOutputs) {
    struct Case {
        const char* name;
        // The commands use positive control numbers, so -1 matches none of them and that direction
        // always succeeds.
        int failSetControl; // -1: none
        int failGetControl;
        std::function<int(std::string&)> run;
        int expected;
    };
    const std::vector<Case> cases = {
        {"version SET", 29, -1, [](std::string& s) { return ReadFwVersion(s); }, 4},
        {"version GET", -1, 29, [](std::string& s) { return ReadFwVersion(s); }, 3},
        {"identifier SET", 14, -1, [](std::string& s) { return ReadDeviceIDOnDevice(s, false); }, 3},
        {"identifier GET", -1, 14, [](std::string& s) { return ReadDeviceID(s); }, 2},
        {"model flag GET", -1, 31, [](std::string& s) { return ReadDeviceModelFlag(s); }, 3},
        {"record light", 19, -1, [](std::string&) { return SwitchRecordLight(true); }, 2},
        {"snapshot key", 20, -1, [](std::string&) { return SwitchKeyPush4Snapshot(false); }, 2},
        {"still resolution", 23, -1, [](std::string&) { return Com_SetStillResolution(1, 4000, 3000); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_shared<FakeTransport>();
        f->onSet = [&](const RecordedCall& call, std::size_t) {
            return call.control == c.failSetControl ? camera::kErrFailed : 0;
        };
        // The buffer is filled with 0x55 even when the call fails. A command that copied it out
        // despite the error would turn "kept" into a run of U characters.
        f->onGet = [&](int control, std::uint8_t* d, std::size_t n) {
            std::memset(d, 0x55, n);
            return control == c.failGetControl ? camera::kErrFailed : 0;
        };
        // Declared after the fake and its functions, so it is destroyed first and the connector is
        // reset at the end of each case.
        ScopedConnector connector(f);
        std::string out = "kept";
        EXPECT_EQ(c.run(out), c.expected);
        EXPECT_EQ(out, "kept");
    }
    // Without a scanner every command gives 1.
    ScopedConnector none(std::shared_ptr<IExtenUnitTransport>{});
    // The connector installed above exists but hands out a null transport.
    std::string out = "kept";
    EXPECT_EQ(ReadFwVersion(out), 1);
    EXPECT_EQ(ReadDeviceID(out), 1);
    EXPECT_EQ(ReadDeviceModelFlag(out), 1);
    EXPECT_EQ(SwitchRecordLight(true), 1);
    EXPECT_EQ(SwitchKeyPush4Snapshot(true), 1);
    EXPECT_EQ(Com_SetStillResolution(1, 1, 1), 1);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(ReadDeviceCode(), "");
}

// An identifier of sixteen F characters and an empty one both count as having no device code.
TEST_F(DeviceCommands, AllFIdentifierGivesNoDeviceCode) {
    fake->onGet = [](int control, std::uint8_t* d, std::size_t n) {
        std::memset(d, 0, n);
        if (control == 14)
            std::memset(d + 5, 'F', 16);
        return 0;
    };
    ScopedConnector connector(fake);
    EXPECT_EQ(ReadDeviceCode(), "");
    fake->onGet = [](int, std::uint8_t* d, std::size_t n) {
        std::memset(d, 0, n);
        return 0;
    };
    EXPECT_EQ(ReadDeviceCode(), "");
}

} // namespace
