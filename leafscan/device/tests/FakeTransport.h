// A recording extension-unit transport for the device tests: keeps every call with its bytes, answers
// GETs from a programmable function, and can fail chosen calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/CaptureDevice.h"
#include "device/ExtenUnitDevice.h"

struct RecordedCall {
    bool set = false;
    int control = 0;
    std::vector<std::uint8_t> bytes; // what the host handed over
};

class FakeTransport final : public IExtenUnitTransport {
public:
    // Answers a GET in place; returns the call's result. Default: leaves the buffer, succeeds.
    std::function<int(int control, std::uint8_t* data, std::size_t length)> onGet;
    // The result of a SET (by call index among all calls); default success.
    std::function<int(const RecordedCall& call, std::size_t index)> onSet;

    int Set(int control, std::uint8_t* data, std::size_t length) override {
        std::lock_guard guard(lock);
        calls.push_back({true, control, {data, data + length}});
        return onSet ? onSet(calls.back(), calls.size() - 1) : 0;
    }
    int Get(int control, std::uint8_t* data, std::size_t length) override {
        std::lock_guard guard(lock);
        calls.push_back({false, control, {data, data + length}});
        if (!onGet)
            return 0;
        // A failing answer must not reach the caller's buffer even when this fake scribbles first.
        return onGet(control, data, length);
    }

    std::mutex lock;
    std::vector<RecordedCall> calls;
};

// Installs a connector that hands out the fake (or nothing) for the test's lifetime.
class ScopedConnector {
public:
    explicit ScopedConnector(std::shared_ptr<IExtenUnitTransport> transport) {
        SetExtenUnitConnector([transport] { return transport; });
    }
    explicit ScopedConnector(ExtenUnitConnector connector) { SetExtenUnitConnector(std::move(connector)); }
    ~ScopedConnector() { ResetExtenUnitConnector(); }
    ScopedConnector(const ScopedConnector&) = delete;
    ScopedConnector& operator=(const ScopedConnector&) = delete;
};

inline std::vector<std::uint8_t> frameBytes(std::size_t length, std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> b(length, 0);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}
