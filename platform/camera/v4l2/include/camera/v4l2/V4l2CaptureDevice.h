// A scanner (or any UVC camera) on a V4L2 capture node: MJPEG preview at the fastest interval the
// device offers for the size, mmap streaming on a thread of its own, device loss as an event, and the
// extension unit through a caller-supplied unit over the node's UVC control query.
#pragma once

#include "camera/CaptureDevice.h"
#include "camera/v4l2/VideoSystem.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace camera::v4l2 {

// A video capture node as enumeration found it.
struct CaptureNode {
    std::string devicePath;          // /dev/videoN
    std::string card;                // the driver's card name, the device's friendly name
    std::filesystem::path usbDevice; // the USB device folder in sysfs; empty for a node not on USB
    std::uint16_t vendorId = 0, productId = 0;
};

// The capture nodes of `sysRoot`/class/video4linux (node files under `devRoot`) in node order: each
// is opened and asked VIDIOC_QUERYCAP; nodes that cannot be opened or capture no video (the UVC
// metadata nodes) are left out.
std::vector<CaptureNode> enumerateCaptureNodes(VideoSystem& system,
                                               const std::filesystem::path& sysRoot = "/sys",
                                               const std::filesystem::path& devRoot = "/dev");

class V4l2CaptureDevice final : public CaptureDevice {
public:
    // One extension-unit call: SET (isSet) or GET of `control` with `length` bytes in place; kOk or a
    // failure code. The device layer's UVC transport (unit id from the descriptors, control lengths)
    // stands behind it, talking through controlQuery.
    using ExtensionUnit = std::function<int(bool isSet, int control, std::uint8_t* data, std::size_t length)>;

    static constexpr int kBufferCount = 4;
    static constexpr int kPollMs = 100;        // longest wait of the streaming thread between stop checks
    static constexpr int kFirstFrameMs = 3000; // longest wait for the first frame after a format switch

    V4l2CaptureDevice(std::shared_ptr<VideoSystem> system, CaptureNode node);
    ~V4l2CaptureDevice() override;
    V4l2CaptureDevice(const V4l2CaptureDevice&) = delete;
    V4l2CaptureDevice& operator=(const V4l2CaptureDevice&) = delete;

    DeviceDescription description() const override;
    bool start(int previewWidth, int previewHeight) override;
    void stop() override;
    bool isRunning() const override;
    // No still pin: the kernel's UVC driver neither negotiates still images (still probe and commit)
    // nor reads a still endpoint, and the streaming interface cannot be claimed from user space while
    // the driver holds it. Stills come from the stream instead (captureStreamStill).
    bool hasStillPin() const override { return false; }
    bool captureStreamStill(int stillWidth) override;
    int extensionSet(int control, std::uint8_t* data, std::size_t length) override;
    int extensionGet(int control, std::uint8_t* data, std::size_t length) override;
    // The node's user controls (VIDIOC_QUERYCTRL): integers, booleans and menus that are not disabled.
    std::vector<CameraSetting> settings() override;
    int changeSetting(std::uint32_t id, int value) override;

    void setExtensionUnit(ExtensionUnit unit);
    // UVCIOC_CTRL_QUERY on the node (opened on first use); 0 or an errno value.
    int controlQuery(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint8_t* data,
                     std::uint16_t size);
    // Stops the stream and closes the node; safe to call any number of times. The next call that needs
    // the node opens it again.
    void close();
    const CaptureNode& node() const { return node_; }

private:
    struct Buffer {
        void* address = nullptr;
        std::size_t length = 0;
    };
    struct Mode {
        std::uint32_t width = 0, height = 0;
        std::uint32_t intervalNumerator = 0, intervalDenominator = 0; // 0/0: the driver's own
    };

    bool openLocked();
    bool chooseMode(int width, int height, Mode& mode);
    bool chooseStillMode(int width, Mode& mode);
    bool hasMjpeg();
    bool applyMode(const Mode& mode);
    bool startStreaming();
    void stopStreaming();
    void stopThreadLocked();
    bool askedFromStreamingThread();
    int extensionCall(bool set, int control, std::uint8_t* data, std::size_t length);
    // The node opened for a query; false (with the reason logged) when it cannot be.
    bool openForQuery();
    void haltStreamLocked(); // streamLock_ held
    void run(std::stop_token stop);
    // Waits for and dequeues the newest filled buffer; -1 on timeout or stop, -2 when the stream failed.
    int dequeueNewest(std::stop_token& stop, int timeoutMs, std::uint32_t& bytes);
    bool requeue(int index);
    bool switchMode(const Mode& mode);
    bool takeStreamStill(std::stop_token& stop, const Mode& still);
    bool chooseInterval(Mode& mode);
    void reportLost(int error, const char* what);

    std::shared_ptr<VideoSystem> sys_;
    CaptureNode node_;
    std::mutex streamLock_;      // starting, stopping and still requests; taken before nodeLock_
    std::shared_mutex nodeLock_; // the descriptor: unique to open or close it, shared to query it
    int fd_ = -1;
    int openError_ = 0;
    std::vector<Buffer> buffers_; // owned by the streaming thread while it runs
    bool streaming_ = false;
    Mode preview_;
    std::jthread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> lost_{false};
    std::atomic<std::thread::id> streamingThread_{};
    std::mutex stillLock_;
    std::optional<Mode> pendingStill_;
    std::mutex unitLock_;
    ExtensionUnit unit_;
};

} // namespace camera::v4l2
