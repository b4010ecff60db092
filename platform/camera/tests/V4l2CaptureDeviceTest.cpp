// The V4L2 back end against a scripted device: node enumeration, the MJPEG format choice and its
// refusals, streaming of the newest buffer, device loss, stills from the stream, closing twice.
#include "camera/v4l2/V4l2CaptureDevice.h"

#include "FakeVideoSystem.h"
#include "camera/CameraLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using camera::v4l2::CaptureNode;
using camera::v4l2::V4l2CaptureDevice;
using camtest::FakeControl;
using camtest::FakeNodeSpec;
using camtest::FakeVideoSystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Picture(std::uint8_t tag, std::size_t size = 300) {
    Bytes b(size, tag);
    b[0] = 0xFF;
    b[1] = 0xD8;
    return b;
}

// Collects what the device hands on, with bounded waits for the streaming thread.
struct Sinks {
    // Guards the three vectors. The sinks fill them on the device's streaming thread while the
    // test reads them, so a test locks m around direct reads and leaves the locking to waitFor
    // inside its conditions.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Bytes> previews, stills;
    std::vector<camera::DeviceEvent> events;

    void attach(camera::CaptureDevice& d) {
        d.setPreviewSink([this](const std::uint8_t* p, std::size_t n) { add(previews, p, n); });
        d.setStillSink([this](const std::uint8_t* p, std::size_t n) { add(stills, p, n); });
        d.setEventSink([this](const camera::DeviceEvent& e) {
            std::lock_guard g(m);
            events.push_back(e);
            cv.notify_all();
        });
    }
    // Copies the bytes under the lock, so a test can still inspect a frame after its buffer has
    // gone back to the driver and been filled again.
    void add(std::vector<Bytes>& to, const std::uint8_t* p, std::size_t n) {
        std::lock_guard g(m);
        to.emplace_back(p, p + n);
        cv.notify_all();
    }
    // Evaluates done with m held, so the condition may read the vectors directly and must not lock
    // m itself. A condition that already holds returns at once, so a frame that arrived before the
    // call is not missed. Returns false if it still fails after ms milliseconds.
    bool waitFor(const std::function<bool()>& done, int ms = 3000) {
        std::unique_lock g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), done);
    }
};

// Log lines of the camera layer for the test's lifetime.
struct LogCapture {
    // Log lines can come from the streaming thread as well as from the test, so both the sink and
    // count() take this lock.
    std::mutex m;
    std::vector<std::string> lines;
    LogCapture() {
        camera::setLogSink([this](camera::LogLevel, const std::string& line) {
            std::lock_guard g(m);
            lines.push_back(line);
        });
    }
    // Runs before the members are destroyed, so the sink that captured this is taken out while
    // lines and m still exist.
    ~LogCapture() { camera::setLogSink(nullptr); }
    // Counts lines, not occurrences: a line holding the words twice counts once. The tests use it
    // to require exactly one message per refusal or loss.
    int count(const std::string& words) {
        std::lock_guard g(m);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(words) != std::string::npos;
        }));
    }
};

// A node filled in by hand, so the streaming tests need no enumeration. Its path is the one a
// default FakeNodeSpec answers to; a test that wants a failing open changes devicePath to a node
// the fake does not have.
CaptureNode ScannerNode() {
    CaptureNode node;
    node.devicePath = "/dev/video0";
    node.card = "KP Scanner";
    node.usbDevice = "/sys/devices/usb1/1-1";
    node.vendorId = 0x1d6b;
    node.productId = 0xa105;
    return node;
}

// Builds a small sysfs look-alike in a temporary directory and runs the enumeration over it. The
// directory tree supplies names and USB ids, the fake supplies what opening and querying a node
// returns, and a node has to pass both to be listed.
TEST(V4l2Enumeration, ListsCaptureNodesWithCardNamesAndUsbIds) {
    std::string pattern = (fs::temp_directory_path() / "v4l2-sys-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name only
    // after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path sys = pattern;
    // The id files sit in the device directory 1-1, while the class entries link to its interface
    // directory 1-1:1.0. The enumeration therefore has to climb from the link's target to find
    // them.
    const fs::path usb = sys / "devices/pci0000:00/usb1/1-1";
    fs::create_directories(usb / "1-1:1.0");
    // Sysfs writes the ids as hexadecimal text without a prefix and with a newline; the text a105
    // must come out as the number 0xa105.
    std::ofstream(usb / "idVendor") << "1d6b\n";
    std::ofstream(usb / "idProduct") << "a105\n";
    const fs::path platform = sys / "devices/platform/vivid.0";
    fs::create_directories(platform);
    const fs::path classDir = sys / "class/video4linux";
    // video10 would sort before video2 as text, which is what makes the order check below
    // meaningful.
    for (const char* name : {"video0", "video1", "video2", "video10", "video3", "vbi0"}) {
        fs::create_directories(classDir / name);
        const bool onUsb = std::string(name) == "video0" || std::string(name) == "video1";
        fs::create_directory_symlink(onUsb ? usb / "1-1:1.0" : platform, classDir / name / "device");
    }

    FakeVideoSystem fake;
    FakeNodeSpec scanner;
    fake.addNode(scanner);
    FakeNodeSpec metadata; // the UVC driver's second node of the same camera
    metadata.path = "/dev/video1";
    // Streaming alone is not enough: this node captures metadata and not video, so it must be
    // dropped although it shares the scanner's USB device.
    metadata.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    fake.addNode(metadata);
    FakeNodeSpec builtIn;
    builtIn.path = "/dev/video2";
    builtIn.card = "Built-in camera";
    fake.addNode(builtIn);
    FakeNodeSpec tenth;
    tenth.path = "/dev/video10";
    tenth.card = "Tenth";
    fake.addNode(tenth);
    // video3 has no node file to open; vbi0 is no video node.

    const auto nodes = camera::v4l2::enumerateCaptureNodes(fake, sys, "/dev");
    // Of the six class entries, video0, video2 and video10 remain.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].devicePath, "/dev/video0");
    EXPECT_EQ(nodes[0].card, "KP Scanner");
    EXPECT_EQ(nodes[0].vendorId, 0x1d6b);
    EXPECT_EQ(nodes[0].productId, 0xa105);
    // The enumeration reports the resolved path, so the expected one is resolved too; the
    // temporary directory may itself lie behind a symbolic link.
    EXPECT_EQ(nodes[0].usbDevice, fs::canonical(usb));
    EXPECT_EQ(nodes[1].devicePath, "/dev/video2");
    EXPECT_EQ(nodes[1].card, "Built-in camera");
    // Nothing above the platform device holds USB ids, so the path stays empty and the ids zero,
    // and the node is still listed.
    EXPECT_TRUE(nodes[1].usbDevice.empty());
    EXPECT_EQ(nodes[1].productId, 0);
    EXPECT_EQ(nodes[2].devicePath, "/dev/video10"); // numeric order, not text order
    // Nodes are opened to be queried, and the rejected ones must be closed as well as the listed
    // ones.
    EXPECT_EQ(fake.openDescriptors(), 0);
    EXPECT_EQ(fake.counts().opens, fake.counts().closes);

    // The device path carries the product id the scanner is chosen by, the card is its name.
    V4l2CaptureDevice device(std::make_shared<FakeVideoSystem>(), nodes[0]);
    // The fake given to this device has no nodes, so the description has to come from the
    // CaptureNode alone, without opening anything.
    const camera::DeviceDescription d = device.description();
    EXPECT_EQ(d.name, "KP Scanner");
    EXPECT_NE(d.path.find("pid_a105"), std::string::npos) << d.path;
    EXPECT_NE(d.path.find("vid_1d6b"), std::string::npos) << d.path;
    EXPECT_EQ(d.backend, "v4l2");
    V4l2CaptureDevice plain(std::make_shared<FakeVideoSystem>(), nodes[1]);
    EXPECT_EQ(plain.description().path.find("pid_"), std::string::npos);
    // With an error code, remove_all reports a failed cleanup here instead of throwing out of the
    // test.
    std::error_code ec;
    fs::remove_all(sys, ec);
}

TEST(V4l2Format, PicksTheSizeAtTheFastestIntervalOrRefusesWithOneLogLine) {
    FakeNodeSpec withYuyv;
    // YUYV comes first, so a device that simply took the first format offered would fail this
    // case.
    withYuyv.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
    FakeNodeSpec yuyvOnly;
    yuyvOnly.formats = {V4L2_PIX_FMT_YUYV};
    FakeNodeSpec otherSizes;
    otherSizes.sizes = {{640, 480}, {1920, 1080}};
    FakeNodeSpec adjusting;
    // A V4L2 driver may answer a format request with a different size and still report success, so
    // the device has to compare what it got with what it asked for.
    adjusting.driverPicksOtherSize = true;
    FakeNodeSpec noIntervals;
    // With no interval to choose from, the device leaves the frame rate alone and still starts.
    noIntervals.intervals.clear();
    struct Case {
        const char* what;
        FakeNodeSpec spec;
        bool starts;
        const char* logWords; // the refusal's line
        int intervalsSet;     // S_PARM calls; with one: 1/30 s
    } cases[] = {
        {"MJPEG beside YUYV", withYuyv, true, nullptr, 1},
        {"no MJPEG", yuyvOnly, false, "offers no MJPEG stream", 0},
        {"no 1536x1152", otherSizes, false, "offers no MJPEG 1536x1152 (MJPEG sizes: 640x480 1920x1080)", 0},
        {"driver changes the size", adjusting, false, "the driver set 640x480", 0},
        {"no intervals listed", noIntervals, true, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the device, so it also outlives it and catches what the destructor logs.
        LogCapture log;
        auto fake = std::make_shared<FakeVideoSystem>();
        fake->addNode(c.spec);
        {
            V4l2CaptureDevice device(fake, ScannerNode());
            ASSERT_EQ(device.start(1536, 1152), c.starts);
            EXPECT_EQ(device.isRunning(), c.starts);
            if (c.logWords != nullptr) {
                EXPECT_EQ(log.count(c.logWords), 1);
            }
            const auto intervals = fake->intervalsSet();
            ASSERT_EQ(static_cast<int>(intervals.size()), c.intervalsSet);
            if (!intervals.empty()) {
                // Intervals are seconds per frame, so the fastest is the smallest fraction: 1/30 s
                // means 30 frames a second.
                EXPECT_EQ(intervals[0].numerator, 1u);
                EXPECT_EQ(intervals[0].denominator, 30u);
            }
            if (c.starts) {
                ASSERT_EQ(fake->formatsSet().size(), 1u);
                EXPECT_EQ(fake->formatsSet()[0].width, 1536u);
                EXPECT_EQ(fake->formatsSet()[0].height, 1152u);
                EXPECT_EQ(fake->formatsSet()[0].pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_MJPEG));
                EXPECT_EQ(fake->counts().streamOns, 1);
                EXPECT_EQ(fake->counts().mmaps, 4);
            } else {
                EXPECT_EQ(fake->counts().streamOns, 0);
                // Compared with each other and not with zero: a refusal may come before or after
                // buffers are mapped, as long as none stays mapped.
                EXPECT_EQ(fake->counts().mmaps, fake->counts().munmaps);
            }
        }
        // Checked after the inner block, when the device's destructor has run; this covers refused
        // starts as well as running streams.
        EXPECT_EQ(fake->openDescriptors(), 0);
        EXPECT_EQ(fake->counts().mmaps, fake->counts().munmaps);
    }
}

TEST(V4l2Streaming, HandsOnOnlyTheNewestOfTheFilledBuffers) {
    auto fake = std::make_shared<FakeVideoSystem>();
    fake->addNode({});
    V4l2CaptureDevice device(fake, ScannerNode());
    Sinks sinks;
    sinks.attach(device);
    ASSERT_TRUE(device.start(1536, 1152));
    // Waits until the stream runs at this size with all four buffers queued, so that the three
    // frames below find free buffers and can be filled in one go.
    ASSERT_TRUE(fake->waitStreaming(1536, 1152, 4));
    // Three frames filled while the thread was away: only the last reaches the sink.
    ASSERT_TRUE(fake->fill({Picture(1), Picture(2), Picture(3, 500)}));
    ASSERT_TRUE(sinks.waitFor([&] { return !sinks.previews.empty(); }));
    // Every buffer goes back to the driver, the skipped ones too.
    ASSERT_TRUE(fake->waitStreaming(1536, 1152, 4));
    {
        std::lock_guard g(sinks.m);
        ASSERT_EQ(sinks.previews.size(), 1u);
        // Picture 3 is 500 bytes and the others 300, so this also shows that the sink gets the
        // frame's own length.
        EXPECT_EQ(sinks.previews[0].size(), 500u);
        EXPECT_EQ(sinks.previews[0][2], 3);
    }
    // A buffer the driver flags as broken is not handed on; the next good one is.
    ASSERT_TRUE(fake->fill({Picture(4)}, "/dev/video0", true));
    // All four buffers queued again means the broken one has been dealt with. Without this wait,
    // frame 5 could arrive in the same round and hide frame 4 merely by being newer.
    ASSERT_TRUE(fake->waitStreaming(1536, 1152, 4));
    ASSERT_TRUE(fake->fill({Picture(5)}));
    ASSERT_TRUE(sinks.waitFor([&] { return sinks.previews.size() >= 2; }));
    {
        std::lock_guard g(sinks.m);
        // Frames 3 and 5 only. A third entry would mean the broken frame 4 had been handed on.
        ASSERT_EQ(sinks.previews.size(), 2u);
        EXPECT_EQ(sinks.previews[1][2], 5);
        EXPECT_TRUE(sinks.events.empty());
    }
    device.stop();
    EXPECT_FALSE(device.isRunning());
    EXPECT_EQ(fake->counts().streamOffs, 1);
    EXPECT_EQ(fake->counts().munmaps, 4);
    EXPECT_EQ(fake->counts().freeRequests, 1);
    // Stopped means stopped: a later fill reaches nobody, and the device starts again.
    EXPECT_FALSE(fake->fill({Picture(6)}));
    // Stopping gave back the mappings and the driver's buffers, so this start has to set up the
    // format and buffers anew. The sinks stay attached, and frame 7 arrives as the third preview.
    ASSERT_TRUE(device.start(1536, 1152));
    ASSERT_TRUE(fake->waitStreaming(1536, 1152, 4));
    ASSERT_TRUE(fake->fill({Picture(7)}));
    ASSERT_TRUE(sinks.waitFor([&] { return sinks.previews.size() >= 3; }));
}

TEST(V4l2Streaming, ALostDeviceGivesOneEventAndEndsTheThread) {
    // A vanished device can show up as either error, and both must end the stream in the same way.
    for (int error : {ENODEV, EIO}) {
        SCOPED_TRACE(error);
        LogCapture log;
        auto fake = std::make_shared<FakeVideoSystem>();
        fake->addNode({});
        {
            V4l2CaptureDevice device(fake, ScannerNode());
            // This unit answers kOk to everything, so the kErrNotConnected expected further down
            // can only come from the device's own knowledge that the camera is gone.
            device.setExtensionUnit([](bool, int, std::uint8_t*, std::size_t) { return camera::kOk; });
            Sinks sinks;
            sinks.attach(device);
            ASSERT_TRUE(device.start(1536, 1152));
            ASSERT_TRUE(fake->waitStreaming(1536, 1152, 4));
            ASSERT_TRUE(fake->fill({Picture(1)}));
            ASSERT_TRUE(sinks.waitFor([&] { return !sinks.previews.empty(); }));
            fake->unplug(error);
            ASSERT_TRUE(sinks.waitFor([&] { return !sinks.events.empty(); }));
            // The event can arrive while the streaming thread is still winding down, so
            // isRunning() gets up to a second (100 x 10 ms) to turn false.
            for (int i = 0; i < 100 && device.isRunning(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(device.isRunning());
            {
                std::lock_guard g(sinks.m);
                ASSERT_EQ(sinks.events.size(), 1u);
                EXPECT_EQ(sinks.events[0].kind, camera::DeviceEventKind::Unplugged);
            }
            EXPECT_EQ(log.count("the device is gone"), 1);
            std::uint8_t byte = 0;
            EXPECT_EQ(device.extensionGet(29, &byte, 1), camera::kErrNotConnected);
            device.stop();
            // Back again: the dead descriptor is replaced by a new one and the preview runs.
            fake->replug();
            ASSERT_TRUE(device.start(1536, 1152));
            // One open for the first start and one for the restart; with one descriptor open now,
            // the dead one must have been closed.
            EXPECT_EQ(fake->counts().opens, 2);
            EXPECT_EQ(fake->openDescriptors(), 1);
            ASSERT_TRUE(fake->waitStreaming(1536, 1152, 4));
            ASSERT_TRUE(fake->fill({Picture(2)}));
            ASSERT_TRUE(sinks.waitFor([&] { return sinks.previews.size() >= 2; }));
            device.close();
            device.close();
            std::lock_guard g(sinks.m);
            // Still the one event from the unplugging: closing on purpose does not report a loss.
            EXPECT_EQ(sinks.events.size(), 1u);
        }
        EXPECT_EQ(fake->counts().mmaps, fake->counts().munmaps);
        EXPECT_EQ(fake->openDescriptors(), 0);
    }
}

TEST(V4l2Streaming, ClosingTwiceReleasesEverythingOnce) {
    auto fake = std::make_shared<FakeVideoSystem>();
    fake->addNode({});
    {
        V4l2CaptureDevice device(fake, ScannerNode());
        // Must not open the node merely to close it, hence zero opens.
        device.close(); // never opened
        EXPECT_EQ(fake->counts().opens, 0);
        ASSERT_TRUE(device.start(1536, 1152));
        ASSERT_TRUE(fake->waitStreaming(1536, 1152, 4));
        device.close();
        device.close();
        EXPECT_FALSE(device.isRunning());
        // Taken after both closes, so a second release of anything would show as a count too high.
        const auto c = fake->counts();
        EXPECT_EQ(c.opens, 1);
        EXPECT_EQ(c.closes, 1);
        EXPECT_EQ(c.streamOffs, 1);
        EXPECT_EQ(c.munmaps, 4);
        EXPECT_EQ(c.freeRequests, 1);
        device.stop();
    }
    EXPECT_EQ(fake->counts().closes, 1); // the destructor finds nothing left
    EXPECT_EQ(fake->openDescriptors(), 0);
}

TEST(V4l2Streaming, ASinkMayStopTheDeviceFromTheStreamingThread) {
    auto fake = std::make_shared<FakeVideoSystem>();
    fake->addNode({});
    V4l2CaptureDevice device(fake, ScannerNode());
    // Atomic because the sink counts on the streaming thread while the test reads the value here.
    std::atomic<int> frames{0};
    device.setPreviewSink([&](const std::uint8_t*, std::size_t) {
        ++frames;
        device.stop(); // must neither deadlock nor wait for itself
    });
    ASSERT_TRUE(device.start(1536, 1152));
    ASSERT_TRUE(fake->waitStreaming(1536, 1152, 4));
    ASSERT_TRUE(fake->fill({Picture(1)}));
    // A thread cannot join itself, so stop() inside the sink cannot wait for the stream to end.
    // The test polls for up to two seconds (200 x 10 ms) instead.
    for (int i = 0; i < 200 && device.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(device.isRunning());
    EXPECT_EQ(frames.load(), 1);
    EXPECT_EQ(fake->counts().munmaps, 4); // the thread gave its buffers back on its way out
    device.stop();
    device.close();
    EXPECT_EQ(fake->openDescriptors(), 0);
}

TEST(V4l2Stills, AStillFromTheStreamThenTheFirstPreviewFrame) {
    LogCapture log;
    auto fake = std::make_shared<FakeVideoSystem>();
    FakeNodeSpec spec;
    // Two sizes are 4608 wide and the shorter is listed first, so taking the first match would
    // give 2592 lines and not 3456.
    spec.sizes = {{1536, 1152}, {4608, 2592}, {4608, 3456}, {4896, 3672}};
    fake->addNode(spec);
    V4l2CaptureDevice device(fake, ScannerNode());
    Sinks sinks;
    sinks.attach(device);
    EXPECT_FALSE(device.captureStreamStill(4608)); // no preview running
    ASSERT_TRUE(device.start(1536, 1152));
    ASSERT_TRUE(fake->waitStreaming(1536, 1152, 4));
    // Refused before anything is switched: the three formats counted below leave no room for a
    // fourth from this call.
    EXPECT_FALSE(device.captureStreamStill(5000));
    EXPECT_EQ(log.count("no MJPEG size 5000 pixels wide"), 1);

    // Returns before the still exists. The stream then changes to the still size, takes one frame
    // and goes back to the preview size, and the test supplies a frame at each stage.
    ASSERT_TRUE(device.captureStreamStill(4608));
    ASSERT_TRUE(fake->waitStreaming(4608, 3456, 4)); // the tallest of the sizes that wide
    ASSERT_TRUE(fake->fill({Picture(0x51, 2000)}));
    ASSERT_TRUE(fake->waitStreaming(1536, 1152, 4));
    ASSERT_TRUE(fake->fill({Picture(0x52, 400)}));
    ASSERT_TRUE(sinks.waitFor([&] { return sinks.stills.size() >= 2 && !sinks.previews.empty(); }));
    {
        std::lock_guard g(sinks.m);
        // Two entries from one request: the full-size frame 0x51, then the first frame after the
        // return to preview size, 0x52. That one goes to the preview sink as well, while 0x51 does
        // not.
        ASSERT_EQ(sinks.stills.size(), 2u);
        EXPECT_EQ(sinks.stills[0].size(), 2000u);
        EXPECT_EQ(sinks.stills[0][2], 0x51);
        EXPECT_EQ(sinks.stills[1][2], 0x52);
        ASSERT_EQ(sinks.previews.size(), 1u);
        EXPECT_EQ(sinks.previews[0][2], 0x52);
    }
    const auto formats = fake->formatsSet();
    // The preview's start, the still, and the return to the preview.
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(formats[1].width, 4608u);
    EXPECT_EQ(formats[1].height, 3456u);
    EXPECT_EQ(formats[2].width, 1536u);
    // The still size's own fastest interval, then the preview's again.
    const auto intervals = fake->intervalsSet();
    ASSERT_EQ(intervals.size(), 3u);
    // The still size offers 1/5 s at best, so the preview's 1/30 s has to be set again afterwards
    // or the live view would stay slow.
    EXPECT_EQ(intervals[1].denominator, 5u);
    EXPECT_EQ(intervals[2].denominator, 30u);
    // The preview goes on.
    ASSERT_TRUE(fake->fill({Picture(0x53)}));
    ASSERT_TRUE(sinks.waitFor([&] { return sinks.previews.size() >= 2; }));
    device.close();
    EXPECT_EQ(fake->counts().mmaps, fake->counts().munmaps);
}

TEST(V4l2Controls, QueriesGoToTheNodeAndCommandsToTheUnit) {
    auto fake = std::make_shared<FakeVideoSystem>();
    fake->addNode({});
    fake->setControlReply({0x7A, 0x10, 0x33});
    V4l2CaptureDevice device(fake, ScannerNode());
    std::uint8_t frame[5] = {0x7A, 0x10, 0xA9, 0x00, 0xA7};
    EXPECT_EQ(device.extensionSet(10, frame, sizeof frame), camera::kErrNotSupported); // no unit yet

    std::uint8_t reply[4] = {};
    // The device was never started, so the query has to open the node by itself. The reply's third
    // byte, 0x33, comes from the fake.
    ASSERT_EQ(device.controlQuery(3, 29, UVC_GET_CUR, reply, sizeof reply), 0);
    EXPECT_EQ(reply[2], 0x33);
    const auto queries = fake->controlQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].unit, 3);
    EXPECT_EQ(queries[0].selector, 29);
    EXPECT_EQ(queries[0].size, 4);

    struct Call {
        bool isSet;
        int control;
        std::size_t length;
    };
    std::vector<Call> calls;
    // Answers differently for sets and gets, so the results below show that the unit's own code is
    // passed on unchanged.
    device.setExtensionUnit([&](bool isSet, int control, std::uint8_t*, std::size_t length) {
        calls.push_back({isSet, control, length});
        return isSet ? camera::kOk : camera::kErrFailed;
    });
    EXPECT_EQ(device.extensionSet(10, frame, sizeof frame), camera::kOk);
    EXPECT_EQ(device.extensionGet(11, frame, 2), camera::kErrFailed);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].isSet);
    EXPECT_EQ(calls[0].control, 10);
    EXPECT_FALSE(calls[1].isSet);
    EXPECT_EQ(calls[1].length, 2u);

    // A node that cannot be opened answers with the open's error.
    CaptureNode missing = ScannerNode();
    missing.devicePath = "/dev/video9";
    LogCapture log;
    V4l2CaptureDevice absent(fake, missing);
    EXPECT_EQ(absent.controlQuery(3, 29, UVC_GET_CUR, reply, sizeof reply), ENOENT);
    EXPECT_FALSE(absent.start(1536, 1152));
    // One line from the query and one from the start, since each tries to open the node.
    EXPECT_EQ(log.count("cannot be opened"), 2);
}

TEST(V4l2Controls, TheCamerasSettingsAreItsUserControls) {
    auto fake = std::make_shared<FakeVideoSystem>();
    FakeNodeSpec spec;
    // The numbers are minimum, maximum, step, default and current value, then the flags and the
    // menu entries. Contrast runs from 0 to 95 in steps of 5 with default 30; the power line menu
    // has default 1 and value 2.
    spec.controls = {
        FakeControl(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, 10),
        FakeControl(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 5, 30, 30),
        FakeControl(V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1,
                    1, 1),
        FakeControl(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1, 2,
                    0, {"Disabled", "", "60 Hz"}),
        // Left out: a disabled control, a control class heading and a kind the settings do not show.
        FakeControl(V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -40, 40, 1, 0, 0, V4L2_CTRL_FLAG_DISABLED),
        FakeControl(V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0, 0, 0),
        FakeControl(V4L2_CID_CAMERA_CLASS_BASE + 40, V4L2_CTRL_TYPE_BUTTON, "Reset", 0, 0, 0, 0, 0),
        FakeControl(V4L2_CID_CAMERA_CLASS_BASE + 41, V4L2_CTRL_TYPE_INTEGER, "Exposure", 3, 2047, 1, 250, 300,
                    V4L2_CTRL_FLAG_READ_ONLY),
    };
    fake->addNode(spec);
    V4l2CaptureDevice device(fake, ScannerNode());
    const std::vector<camera::CameraSetting> settings = device.settings();
    // Eight controls less the disabled one, the class heading and the button leave five, in the
    // driver's order. The read-only exposure stays in the list, marked as such.
    ASSERT_EQ(settings.size(), 5u);
    const camera::CameraSetting& brightness = settings[0];
    EXPECT_EQ(brightness.name, "Brightness");
    EXPECT_EQ(brightness.kind, camera::CameraSetting::Kind::Integer);
    EXPECT_EQ(brightness.minimum, -64);
    EXPECT_EQ(brightness.maximum, 64);
    EXPECT_EQ(brightness.value, 10);
    EXPECT_EQ(settings[1].step, 5);
    EXPECT_EQ(settings[1].defaultValue, 30);
    EXPECT_EQ(settings[2].kind, camera::CameraSetting::Kind::Boolean);
    EXPECT_EQ(settings[3].kind, camera::CameraSetting::Kind::Menu);
    // The unnamed entry keeps its place, because a menu's value is an index into the list: value 2
    // must still find "60 Hz".
    EXPECT_EQ(settings[3].entries, (std::vector<std::string>{"Disabled", "", "60 Hz"}));
    EXPECT_EQ(settings[3].value, 2);
    EXPECT_TRUE(settings[4].readOnly);
    EXPECT_FALSE(brightness.readOnly);

    struct Case {
        std::uint32_t id;
        int value;
        int result;
        // For a control the device lacks, the fake reports -1.
        int held; // the driver's value afterwards
    };
    // The cases run in order on one device. The first sets brightness to -20, and the two values
    // just outside -64 to 64 must leave it there.
    const Case cases[] = {
        {V4L2_CID_BRIGHTNESS, -20, camera::kOk, -20},
        {V4L2_CID_BRIGHTNESS, 65, camera::kErrInvalidArg, -20},
        {V4L2_CID_BRIGHTNESS, -65, camera::kErrInvalidArg, -20},
        {V4L2_CID_CAMERA_CLASS_BASE + 41, 500, camera::kErrInvalidArg, 300}, // read-only
        {V4L2_CID_HUE, 5, camera::kErrNotSupported, 0},                      // disabled
        {V4L2_CID_SATURATION, 5, camera::kErrNotSupported, -1},              // not on the device
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device.changeSetting(c.id, c.value), c.result)
            << std::hex << c.id << " " << std::dec << c.value;
        EXPECT_EQ(fake->controlValue(c.id), c.held) << std::hex << c.id;
    }
    // Read through settings() again, which has to show the driver's present value and not the 10
    // it listed before.
    EXPECT_EQ(device.settings()[0].value, -20);
}

TEST(V4l2Controls, ASettingTheDriverRefusesIsAFailureWithALogLine) {
    auto fake = std::make_shared<FakeVideoSystem>();
    FakeNodeSpec spec;
    spec.controls = {
        FakeControl(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, 10)};
    spec.refuseSetControl = true;
    fake->addNode(spec);
    LogCapture log;
    V4l2CaptureDevice device(fake, ScannerNode());
    // 3 lies within -64 to 64, so the device's own range check passes and the refusal comes from
    // the driver. That gives kErrFailed, not kErrInvalidArg.
    EXPECT_EQ(device.changeSetting(V4L2_CID_BRIGHTNESS, 3), camera::kErrFailed);
    EXPECT_EQ(fake->controlValue(V4L2_CID_BRIGHTNESS), 10);
    EXPECT_EQ(log.count("cannot be set"), 1);
    // A node that cannot be opened has no settings.
    CaptureNode missing = ScannerNode();
    missing.devicePath = "/dev/video9";
    V4l2CaptureDevice absent(fake, missing);
    // An unopenable node gives an empty list, while a change reports kErrNotConnected, which sets
    // it apart from kErrNotSupported for a control the camera lacks.
    EXPECT_TRUE(absent.settings().empty());
    EXPECT_EQ(absent.changeSetting(V4L2_CID_BRIGHTNESS, 3), camera::kErrNotConnected);
}

} // namespace
