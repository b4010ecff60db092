// Replay of the simulated scanner's preview for the live-view benchmarks: frames are rendered before
// the clock starts and streamed again at 25 per second, so the simulator's rendering is not measured.
#pragma once

#include "camera/sim/SimulatedScanner.h"
#include "core/AppFolders.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Replays pre-rendered preview samples at 25 per second on a thread of its own; commands go to the
// simulated scanner that rendered them, so the camera opens as it does on that device.
class ReplayDevice : public camera::CaptureDevice {
public:
    ReplayDevice(std::shared_ptr<camera::sim::SimulatedScanner> sim,
                 std::vector<std::vector<std::uint8_t>> frames)
        : sim_(std::move(sim)), frames_(std::move(frames)) {}
    ~ReplayDevice() override { stop(); }
    camera::DeviceDescription description() const override { return sim_->description(); }
    bool start(int, int) override {
        thread_ = std::jthread([this](std::stop_token st) {
            auto next = std::chrono::steady_clock::now();
            for (std::size_t i = 0; !st.stop_requested(); ++i) {
                const auto& f = frames_[i % frames_.size()];
                if (beforeDelivery_)
                    beforeDelivery_(i);
                deliverPreview(f.data(), f.size());
                {
                    std::lock_guard lock(countLock_);
                    ++delivered_;
                }
                counted_.notify_all();
                next += std::chrono::milliseconds(40);
                std::this_thread::sleep_until(next);
            }
        });
        return true;
    }
    void stop() override {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
    }
    bool isRunning() const override { return thread_.joinable(); }
    // Samples handed to the sink so far; waitForFrame waits, at most `timeout`, until there are more
    // than `seen` (the consumer's wake-up by the grabber's frame message).
    std::uint64_t delivered() {
        std::lock_guard lock(countLock_);
        return delivered_;
    }
    std::uint64_t waitForFrame(std::uint64_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(countLock_);
        counted_.wait_for(lock, timeout, [&] { return delivered_ > seen; });
        return delivered_;
    }
    bool hasStillPin() const override { return true; }
    // Runs on the replay thread just before sample `index` is delivered (set before start).
    void SetBeforeDelivery(std::function<void(std::size_t index)> hook) { beforeDelivery_ = std::move(hook); }
    int extensionSet(int c, std::uint8_t* d, std::size_t n) override { return sim_->extensionSet(c, d, n); }
    int extensionGet(int c, std::uint8_t* d, std::size_t n) override { return sim_->extensionGet(c, d, n); }

private:
    std::shared_ptr<camera::sim::SimulatedScanner> sim_;
    std::vector<std::vector<std::uint8_t>> frames_;
    std::mutex countLock_;
    std::condition_variable counted_;
    std::uint64_t delivered_ = 0;
    std::function<void(std::size_t)> beforeDelivery_;
    std::jthread thread_;
};

inline std::shared_ptr<camera::sim::SimulatedScanner> MakeScanner() {
    AppFolders::Instance().OverrideExeFolder(LEAFSCAN_SOURCE_DIR);
    auto product = camera::sim::loadProductData(std::string(LEAFSCAN_SOURCE_DIR) + "/config/productdata.ini");
    if (!product)
        return nullptr;
    camera::sim::SimulatorConfig cfg;
    cfg.product = *product;
    return std::make_shared<camera::sim::SimulatedScanner>(cfg);
}

inline std::vector<std::vector<std::uint8_t>> RenderFrames(camera::sim::SimulatedScanner& sim,
                                                           std::size_t count) {
    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> frames;
    sim.setPreviewSink([&](const std::uint8_t* d, std::size_t n) {
        std::lock_guard g(lock);
        if (frames.size() < count)
            frames.emplace_back(d, d + n);
    });
    sim.start(1536, 1152);
    sim.waitForPreviewFrames(static_cast<int>(count), 30000);
    sim.stop();
    sim.setPreviewSink(nullptr);
    std::lock_guard g(lock);
    return frames;
}

} // namespace bench
