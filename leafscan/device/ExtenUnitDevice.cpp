// The command channel: connections, the bounded sender of the open camera, reply parsing.
#include "device/ExtenUnitDevice.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/DailyLog.h"
#include "device/CameraDS.h"
#include "device/DeviceData.h"
#include "device/ExtenUnitTransport.h"
#include "device/UvcExtenUnitTransport.h"

namespace {

std::shared_ptr<IExtenUnitTransport> connectAttached() {
    if (auto attached = OpenAttachedScanner(CDeviceData::Get()->productIds))
        return attached;
    // Without an attached scanner the commands go to the device the camera would open, so that the
    // simulated scanner answers them as it delivers the pictures.
    const CaptureDeviceList devices = EnumerateCaptureDevices();
    if (!devices.empty() && devices.front())
        return std::make_shared<CaptureDeviceTransport>(devices.front());
    return nullptr;
}

std::mutex g_connectorLock;
ExtenUnitConnector g_connector = connectAttached;

// One command on its way to its worker. Sender and worker share it; the worker writes the result and
// its own copy of the data before it marks the block done, and the sender reads them only after that.
struct CmdBlock {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int result = 1;
    std::vector<std::uint8_t> data;
};

// Workers of commands whose sender gave up. They end by themselves when the device call returns; the
// finished ones are joined at the next command, the rest when the program ends.
class StragglerWorkers {
public:
    ~StragglerWorkers() {
        std::lock_guard guard(lock_);
        pending_.clear(); // joins
    }
    void add(std::shared_ptr<CmdBlock> block, std::jthread worker) {
        std::lock_guard guard(lock_);
        reapLocked();
        pending_.emplace_back(std::move(block), std::move(worker));
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        reapLocked();
        return pending_.size();
    }

private:
    void reapLocked() {
        std::erase_if(pending_, [](auto& p) {
            std::lock_guard g(p.first->m);
            return p.first->done;
        });
    }
    std::mutex lock_;
    std::vector<std::pair<std::shared_ptr<CmdBlock>, std::jthread>> pending_;
};

StragglerWorkers g_stragglers;

int sendBounded(const std::shared_ptr<IExtenUnitTransport>& transport, int control, std::uint8_t* data,
                std::size_t length, bool isSet, std::chrono::milliseconds timeout, const char* name) {
    if (!transport)
        return 1;
    try {
        auto block = std::make_shared<CmdBlock>();
        if (length > 0)
            block->data.assign(data, data + length);
        std::jthread worker([transport, block, control, isSet] {
            int result = 1;
            try {
                result = isSet ? transport->Set(control, block->data.data(), block->data.size())
                               : transport->Get(control, block->data.data(), block->data.size());
            } catch (...) {
                result = 1;
            }
            std::lock_guard guard(block->m);
            block->result = result;
            block->done = true;
            block->cv.notify_all();
        });
        std::unique_lock lock(block->m);
        if (!block->cv.wait_for(lock, timeout, [&] { return block->done; })) {
            lock.unlock();
            g_stragglers.add(block, std::move(worker));
            return 1;
        }
        const int result = block->result;
        if (!isSet && result == 0 && length > 0)
            std::copy(block->data.begin(), block->data.end(), data);
        lock.unlock();
        worker.join();
        return result;
    } catch (const std::exception& e) {
        g_Log.WriteError("[%s--%d]Exception %s", name, __LINE__, e.what());
        return 1;
    }
}

std::string textOf(const std::uint8_t* bytes, std::size_t count) {
    std::size_t n = 0;
    while (n < count && bytes[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

} // namespace

void SetExtenUnitConnector(ExtenUnitConnector connector) {
    std::lock_guard guard(g_connectorLock);
    g_connector = std::move(connector);
}

void ResetExtenUnitConnector() {
    SetExtenUnitConnector(connectAttached);
}

ExtenUnitConnector MakeCaptureDeviceConnector(std::shared_ptr<camera::CaptureDevice> device) {
    return [device]() -> std::shared_ptr<IExtenUnitTransport> {
        if (!device)
            return nullptr;
        return std::make_shared<CaptureDeviceTransport>(device);
    };
}

bool CExtenUnitDevice::Open() {
    ExtenUnitConnector connector;
    {
        std::lock_guard guard(g_connectorLock);
        connector = g_connector;
    }
    try {
        transport_ = connector ? connector() : nullptr;
    } catch (const std::exception& e) {
        g_Log.WriteError("[%s--%d]Exception %s", __func__, __LINE__, e.what());
        transport_ = nullptr;
    }
    return transport_ != nullptr;
}

int CExtenUnitDevice::SetCmd(int control, std::uint8_t* data, std::size_t length) {
    return transport_ ? transport_->Set(control, data, length) : camera::kErrNotConnected;
}

int CExtenUnitDevice::GetCmd(int control, std::uint8_t* data, std::size_t length) {
    if (!transport_)
        return camera::kErrNotConnected;
    // The transport contract already leaves the buffer alone on failure; a copy makes sure of it.
    std::vector<std::uint8_t> copy(data, data + length);
    const int rc = transport_->Get(control, copy.data(), copy.size());
    if (rc == 0)
        std::copy(copy.begin(), copy.end(), data);
    return rc;
}

int SendExtenUnitSetCmd(const std::shared_ptr<IExtenUnitTransport>& transport, int control,
                        std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout) {
    return sendBounded(transport, control, data, length, true, timeout, "sendExtenUnitSetCmd");
}

int SendExtenUnitGetCmd(const std::shared_ptr<IExtenUnitTransport>& transport, int control,
                        std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout) {
    return sendBounded(transport, control, data, length, false, timeout, "sendExtenUnitGetCmd");
}

std::size_t PendingExtenUnitWorkers() {
    return g_stragglers.count();
}

std::string ParseFwVersionReply(const std::uint8_t* reply, std::size_t length) {
    const std::size_t n = std::min<std::size_t>(length, ExtenUnitProtocol::kLenFwVersion);
    std::size_t first = n, second = n;
    for (std::size_t i = 0; i < n; ++i)
        if (reply[i] == '"') {
            if (first == n) {
                first = i;
            } else {
                second = i;
                break;
            }
        }
    if (second < n && first > 0)
        return textOf(reply + first + 1, second - first - 1);
    // At most 62 characters, the reply's bytes 2 to 63.
    return n > 2 ? textOf(reply + 2, n - 2) : std::string();
}

std::string ParseDeviceIdReply(const std::uint8_t* reply, std::size_t length) {
    using namespace ExtenUnitProtocol;
    if (length <= kDeviceIdOffset)
        return {};
    return textOf(reply + kDeviceIdOffset, std::min(kDeviceIdChars, length - kDeviceIdOffset));
}

std::string ParseModelFlagReply(const std::uint8_t* reply, std::size_t length) {
    return textOf(reply, std::min(ExtenUnitProtocol::kModelFlagChars, length));
}
