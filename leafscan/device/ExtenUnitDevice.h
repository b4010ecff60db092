// The scanner's command channel: a connection of its own to the extension unit (CExtenUnitDevice),
// the bounded sender that the open camera uses, and the parsing of the identity replies.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/ExtenUnitProtocol.h"
#include "device/ExtenUnitTransport.h"

// Makes a new connection to the scanner, or nothing when none is there. The default looks for an
// attached scanner through V4L2; the program or a test puts the simulated scanner (or a fake) here.
using ExtenUnitConnector = std::function<std::shared_ptr<IExtenUnitTransport>()>;
void SetExtenUnitConnector(ExtenUnitConnector connector);
// Back to the V4L2 search.
void ResetExtenUnitConnector();
// Connections to a capture device of the camera layer (the simulated scanner).
ExtenUnitConnector MakeCaptureDeviceConnector(std::shared_ptr<camera::CaptureDevice> device);

// A connection of its own, for the commands that run while no preview is open. Calls run on the
// caller's thread without a bound.
class CExtenUnitDevice {
public:
    CExtenUnitDevice() = default;
    ~CExtenUnitDevice() { Close(); }
    CExtenUnitDevice(const CExtenUnitDevice&) = delete;
    CExtenUnitDevice& operator=(const CExtenUnitDevice&) = delete;

    // False when no scanner was found.
    bool Open();
    bool IsOpen() const { return transport_ != nullptr; }
    // The transport's result; camera::kErrNotConnected when not open.
    int SetCmd(int control, std::uint8_t* data, std::size_t length);
    int GetCmd(int control, std::uint8_t* data, std::size_t length);
    void Close() { transport_.reset(); }

private:
    std::shared_ptr<IExtenUnitTransport> transport_;
};

// The open camera's transport: each command runs on a worker thread of its own, and the sender waits
// at most `timeout`. Returns 0 on success, 1 without a transport or on a timeout, else the transport's
// failure code. A GET copies the reply into `data` only on success; after a timeout `data` is never
// touched again, and the worker finishes whenever the device answers.
inline constexpr std::chrono::milliseconds kExtenUnitCmdTimeout{ExtenUnitProtocol::kCommandTimeoutMs};
int SendExtenUnitSetCmd(const std::shared_ptr<IExtenUnitTransport>& transport, int control,
                        std::uint8_t* data, std::size_t length,
                        std::chrono::milliseconds timeout = kExtenUnitCmdTimeout);
int SendExtenUnitGetCmd(const std::shared_ptr<IExtenUnitTransport>& transport, int control,
                        std::uint8_t* data, std::size_t length,
                        std::chrono::milliseconds timeout = kExtenUnitCmdTimeout);
// Workers of timed-out commands that have not finished yet (they are joined when the program ends).
std::size_t PendingExtenUnitWorkers();

// The version text of a control-29 reply: between the first two double quotes, or bytes 2 to 63 when
// there are fewer than two or the first stands at byte 0.
std::string ParseFwVersionReply(const std::uint8_t* reply, std::size_t length);
// Reply bytes 5 to 20 of control 14 as text (up to the first zero byte).
std::string ParseDeviceIdReply(const std::uint8_t* reply, std::size_t length);
// Reply bytes 0 to 4 of control 31 as text (up to the first zero byte).
std::string ParseModelFlagReply(const std::uint8_t* reply, std::size_t length);
