// The simulated scanner: preview thread, still thread, scenario thread and the command responder.
#include "camera/sim/SimulatedScanner.h"

#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"
#include "common/ExtenUnitProtocol.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace camera::sim {

namespace xu = ExtenUnitProtocol;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a virtual book scanner on three threads. The still thread lives as long as the object and
// turns queued jobs into picture pairs; start adds a preview thread that sends JPEG frames at a
// fixed rate and a scenario thread that plays timed steps through the public driving methods. Host
// commands reach State::set and State::get, which check each frame and change or report the shared
// State under one mutex. Scenes are drawn outside that mutex and swapped in as shared renderers.
// Stills requested before start or after stop are dropped.
std::vector<CameraSetting> DefaultSettings() {
    using Kind = CameraSetting::Kind;
    auto make = [](std::uint32_t id, Kind kind, const char* name, int minimum, int maximum, int step,
                   int value, std::vector<std::string> entries = {}) {
        CameraSetting s;
        s.id = id;
        s.kind = kind;
        s.name = name;
        s.minimum = minimum;
        s.maximum = maximum;
        s.step = step;
        s.defaultValue = s.value = value;
        s.entries = std::move(entries);
        return s;
    };
    // changeSetting takes the first entry whose id matches, so the ids must stay unique. The menu
    // counts from 0, so its value indexes the entries directly: 1 is "50 Hz".
    return {make(1, Kind::Integer, "Brightness", -64, 64, 1, 0),
            make(2, Kind::Integer, "Contrast", 0, 95, 1, 32),
            make(3, Kind::Integer, "Saturation", 0, 100, 1, 64),
            make(4, Kind::Integer, "Sharpness", 0, 7, 1, 2),
            make(5, Kind::Boolean, "White Balance, Automatic", 0, 1, 1, 1),
            make(6, Kind::Menu, "Power Line Frequency", 0, 2, 1, 1, {"Disabled", "50 Hz", "60 Hz"})};
}

} // namespace

// Everything the threads and the command calls share. The loops reach the sinks through self,
// because the deliver functions belong to CaptureDevice. cfg is not changed after the constructor,
// so the threads read it without the lock.
struct SimulatedScanner::State {
    SimulatedScanner* self = nullptr;
    SimulatorConfig cfg;
    SimProfile prof;
    ProductData::Family fam;

    // Guards the changing fields below. It is not recursive, and the sinks may call back into the
    // device, so it must be released before any deliver call; scenes are drawn without it too, or
    // commands would wait for a whole render.
    mutable std::mutex m;
    // The _any variant is needed for the waits that take a stop token, which let a jthread's stop
    // request end a wait without a separate flag.
    mutable std::condition_variable_any cv;      // still queue, validate order, hangs
    mutable std::condition_variable_any statsCv; // progress that waiters watch
    SimStats stats;
    bool plugged = true;
    bool running = false;
    bool destroying = false;
    int stillW = 4608, stillH = 3456;
    booksim::SceneOptions scene;
    std::shared_ptr<const booksim::SceneRenderer> renderer;
    // Frames of a page turn still to be shown, with turnIndex the next one. While they run,
    // renderer is still the scene before the turn; afterTurn replaces it once the last frame is
    // out.
    std::vector<cv::Mat> turnFrames;
    std::size_t turnIndex = 0;
    std::shared_ptr<const booksim::SceneRenderer> afterTurn;
    std::map<SimFault, int> faults;
    std::vector<CameraSetting> settings = DefaultSettings();

    // Requests not yet taken by the still thread. A job leaves this count and sets stillBusy under
    // one lock, so a status query cannot find the device idle between the two.
    int stillJobs = 0;
    bool stillBusy = false;
    // Still pairs made beforehand, sent in order in place of renders of the scene.
    std::deque<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> preparedPairs;
    // True from just before a family 0 pair is sent until the host's validate order, the timeout
    // or stop. The still thread holds the next job back meanwhile.
    bool validatePending = false;
    // Byte lengths of the last pair's scan picture and companion, as XU_STILL_SIZE reports them.
    std::uint32_t bigSize = 0, smallSize = 0;
    bool idRequested = false;
    bool buzzer0QueryPending = false;
    std::vector<std::uint8_t> laserData;
    // The size request and the start request each switch the other's mode off, so a GET on the
    // laser control has one meaning at a time. laserOffset is how far the transfer has come.
    bool laserSizeAsked = false, laserTransfer = false;
    std::size_t laserOffset = 0;
    std::vector<std::uint8_t> firmware;
    bool firmwareStarted = false;
    // The verdict of the last CRC check, kept because SET only computes it; the host fetches it
    // with a GET that starts with the same head.
    std::array<std::uint8_t, 6> firmwareAnswer{};
    bool crcOk = false;
    std::array<std::uint8_t, xu::kLenDeviceTime> timeFrame{};
    std::array<std::uint8_t, xu::kLenKeySnapshot> snapshotFrame{};

    // Declared last, so they are destroyed and joined first, while the mutex, the conditions and
    // the data their loops use still exist.
    std::jthread stillThread, previewThread, scenarioThread;

    // Uses up one armed occurrence of the fault. The caller must hold m. With a count of 2 the
    // next two calls return true and the third false; the entry stays in the map at zero.
    bool takeFault(SimFault f) {
        auto it = faults.find(f);
        if (it == faults.end() || it->second <= 0)
            return false;
        --it->second;
        return true;
    }

    // A scene as this device captures it: at its still size, with its lasers, through its own camera
    // (the nominal head, which its calibration describes); the book varies.
    booksim::SceneOptions deviceScene(const booksim::SceneOptions& s) const {
        booksim::SceneOptions o = s;
        o.captureSize = {stillW, stillH};
        o.laser = prof.laser;
        o.camera = booksim::CameraVariation{};
        return o;
    }

    // Rebuilds the renderer for the still size; the scene's content stays.
    void rebuildRenderer() { renderer = std::make_shared<const booksim::SceneRenderer>(deviceScene(scene)); }

    // A renderer for a new scene with its preview picture drawn already. A camera's stream never pauses
    // while the page under it changes: the stream goes on showing the scene before until this one is
    // ready, instead of stalling for the whole render (seconds on a loaded machine), which the host
    // takes for a dead stream and answers by closing and opening the camera, losing a still in flight.
    static std::shared_ptr<const booksim::SceneRenderer> readyRenderer(const booksim::SceneOptions& o) {
        auto r = std::make_shared<const booksim::SceneRenderer>(o);
        r->renderPreview(0);
        return r;
    }

    void stillLoop(const std::stop_token& st);
    void previewLoop(const std::stop_token& st);
    void scenarioLoop(const std::stop_token& st);
    int set(int control, std::uint8_t* data, std::size_t len);
    int get(int control, std::uint8_t* data, std::size_t len);
    void hangIfAsked();
};

namespace {

// The length is tested first, so a short buffer is refused without reading past its end. With a
// prefix as long as the frame this compares the whole frame.
bool begins(const std::uint8_t* data, std::size_t len, const auto& prefix) {
    return len >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data);
}

// Filler that cannot pass for a JPEG stream, which starts with FF D8. At least 16 bytes long, so
// that writing the first byte is valid even for n = 0. With seed 3 the bytes run 0, 40, 77 and so
// on.
std::vector<std::uint8_t> garbage(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> g(std::max<std::size_t>(n, 16));
    for (std::size_t i = 0; i < g.size(); ++i)
        g[i] = static_cast<std::uint8_t>(seed + i * 37);
    g[0] = 0x00; // never FF D8
    return g;
}

} // namespace

// Must be called without m held, since it locks m itself. The wait releases the lock, so the
// preview and calls from other threads go on during the hang; only the call that used up the fault
// is late.
void SimulatedScanner::State::hangIfAsked() {
    std::unique_lock lock(m);
    if (!takeFault(SimFault::CommandHang))
        return;
    // A device that does not answer in time; it answers late, unless it is being torn down.
    cv.wait_for(lock, std::chrono::milliseconds(cfg.hangMs), [&] { return destroying; });
}

// Takes one job at a time: picks the pair's source and faults under the lock, renders and encodes
// without it, then sends both pictures. The shared pointer copied into r keeps that scene alive
// even if showScene replaces the renderer meanwhile.
void SimulatedScanner::State::stillLoop(const std::stop_token& st) {
    while (true) {
        std::shared_ptr<const booksim::SceneRenderer> r;
        bool notJpeg = false, broken = false;
        bool prepared = false;
        std::vector<std::uint8_t> scanBytes, lineBytes;
        {
            std::unique_lock lock(m);
            if (!cv.wait(lock, st, [&] { return stillJobs > 0; }))
                return;
            --stillJobs;
            // The job is dropped before any fault or prepared pair is taken, so those stay in
            // place for the next still that is really sent.
            if (!running || !plugged)
                continue;
            stillBusy = true;
            r = renderer;
            notJpeg = takeFault(SimFault::StillNotJpeg);
            broken = takeFault(SimFault::BrokenPair);
            if (!preparedPairs.empty()) {
                scanBytes = std::move(preparedPairs.front().first);
                lineBytes = std::move(preparedPairs.front().second);
                preparedPairs.pop_front();
                prepared = true;
            }
        }
        if (!prepared) {
            const cv::Mat scan = r->renderScan();
            cv::Mat line = r->renderLaser();
            // Without a laser picture the companion is a plain scan at the laser picture's size,
            // so the host still receives two buffers for one request.
            if (line.empty())
                line = r->renderScan(booksim::kLaserPictureSize);
            scanBytes = booksim::encodeJpeg(scan, cfg.stillJpegQuality);
            lineBytes = booksim::encodeJpeg(line, cfg.stillJpegQuality);
        }
        if (notJpeg)
            scanBytes = garbage(scanBytes.size(), 3);
        std::vector<std::uint8_t> second = lineBytes;
        // Family 0 gets the companion one byte short: with 200000 bytes announced, 199999 arrive.
        // Other families get the scan picture a second time in place of the companion.
        if (broken)
            second = fam.family == 0 ? std::vector<std::uint8_t>(lineBytes.begin(), lineBytes.end() - 1)
                                     : scanBytes;

        // Checks the state again before each picture, because a stop or an unplug may come during
        // the render or between the two. The first refusal also skips the second picture, and the
        // pair is then not counted.
        auto deliver = [&](const std::vector<std::uint8_t>& b) {
            {
                std::lock_guard lock(m);
                if (!running || !plugged)
                    return false;
            }
            self->deliverStill(b.data(), b.size());
            return true;
        };
        {
            // Sizes and the pending flag must be set before the first picture goes out: the host
            // may ask for the sizes or send its validate order from within the still sink, and a
            // flag set afterwards would wipe out that answer. smallSize is the intact companion's
            // length, which is how a shortened one shows.
            std::lock_guard lock(m);
            bigSize = std::uint32_t(scanBytes.size());
            smallSize = std::uint32_t(lineBytes.size());
            validatePending = fam.family == 0;
        }
        bool sent = deliver(scanBytes) && deliver(second);
        std::unique_lock lock(m);
        // Ends at the validate order, at stop, or after validateWaitMs. The pair counts as sent in
        // each case, so for family 0 waitForPairs returns only after this wait.
        if (sent && fam.family == 0) {
            // The older family holds the next still until the host has judged this pair.
            cv.wait_for(lock, st, std::chrono::milliseconds(cfg.validateWaitMs),
                        [&] { return !validatePending; });
        }
        validatePending = false;
        if (sent)
            ++stats.pairsSent;
        // stop waits on statsCv for this flag, so it may be cleared only once the last sink call
        // for this job has returned.
        stillBusy = false;
        statsCv.notify_all();
        cv.notify_all();
    }
}

// Sends one frame per period on fixed deadlines, so the time spent drawing does not add to the
// interval. At 25 frames a second the period is 40000 microseconds; a rate of 0 or less counts as
// 1. While the device is unplugged the loop keeps its rhythm but sends nothing.
void SimulatedScanner::State::previewLoop(const std::stop_token& st) {
    const auto period = std::chrono::microseconds(1000000 / std::max(1, cfg.previewFps));
    auto next = Clock::now();
    int frameIndex = 0;
    while (!st.stop_requested()) {
        next += period;
        cv::Mat frame;
        std::shared_ptr<const booksim::SceneRenderer> r;
        bool notJpeg = false;
        bool live = false;
        {
            std::lock_guard lock(m);
            live = plugged && running;
            if (live) {
                // Turn frames come first. In the tick after the last of them the new scene's
                // renderer takes over and, with frame still empty, draws that tick's picture, so
                // no tick goes without a frame.
                if (turnIndex < turnFrames.size()) {
                    frame = turnFrames[turnIndex++];
                } else if (afterTurn) {
                    renderer = afterTurn;
                    afterTurn.reset();
                    turnFrames.clear();
                    turnIndex = 0;
                }
                r = renderer;
                notJpeg = takeFault(SimFault::PreviewNotJpeg);
            }
        }
        if (live) {
            if (frame.empty())
                frame = r->renderPreview(frameIndex);
            ++frameIndex;
            std::vector<std::uint8_t> bytes = booksim::encodeJpeg(frame, cfg.previewJpegQuality);
            if (notJpeg)
                bytes = garbage(bytes.size(), 9);
            self->deliverPreview(bytes.data(), bytes.size());
            std::lock_guard lock(m);
            ++stats.previewFrames;
            statsCv.notify_all();
        }
        std::unique_lock lock(m);
        // The condition is never true, so this is a sleep until the deadline that a stop request
        // cuts short; other notifications on cv do not end it.
        cv.wait_until(lock, st, next, [] { return false; });
        // At 25 frames a second the schedule is dropped when it is more than 160 ms late. Smaller
        // delays are made up by sending the next frames without a pause.
        if (Clock::now() > next + period * 4)
            next = Clock::now(); // rendering fell behind: do not try to catch up in a burst
    }
}

// Step times count from the start of this thread, not from the step before, and steps run in list
// order. With steps at 800 and 1200 ms, a first step that takes 600 ms makes the second run at
// once at 1400. Each start plays the scenario from its beginning.
void SimulatedScanner::State::scenarioLoop(const std::stop_token& st) {
    const auto t0 = Clock::now();
    for (const ScenarioStep& step : cfg.scenario) {
        {
            std::unique_lock lock(m);
            // The wait returns false for a timeout and for a stop alike, so its result is ignored
            // and the token decides whether to leave.
            if (cv.wait_until(lock, st, t0 + std::chrono::milliseconds(step.atMs), [] { return false; }),
                st.stop_requested())
                return;
        }
        switch (step.kind) {
        case ScenarioStep::Kind::Scene:
            self->showScene(step.scene);
            break;
        case ScenarioStep::Kind::PageTurn:
            self->turnPage(step.frames);
            break;
        case ScenarioStep::Kind::SnapshotKey:
            self->pressSnapshotKey();
            break;
        case ScenarioStep::Kind::Fault:
            self->injectFault(step.fault);
            break;
        case ScenarioStep::Kind::Unplug:
            self->unplug();
            break;
        case ScenarioStep::Kind::Replug:
            self->replug();
            break;
        }
    }
    // Reached only when the steps ran to the end: a stop during a wait returns earlier. An empty
    // scenario reports nothing.
    if (!cfg.scenario.empty())
        self->deliverEvent({DeviceEventKind::ScenarioEnded, {}});
}

// Answers a SET by control number, then by frame length and fixed bytes, since some controls carry
// several frames. An accepted frame changes state under the lock and the slow work is left to the
// still thread; a new still resolution is the exception and draws within the call.
int SimulatedScanner::State::set(int control, std::uint8_t* d, std::size_t len) {
    std::unique_lock lock(m);
    if (!plugged)
        return kErrNotConnected;
    switch (control) {
    case xu::XU_STILL_PIC:
        if (len != xu::kLenStillPic || !begins(d, len, xu::kStillPicRequest))
            return kErrInvalidArg;
        // Accepting the order only queues it. The reply comes at once and the pictures follow from
        // the still thread, so several orders in a row add up.
        ++stats.stillRequests;
        ++stillJobs;
        cv.notify_all();
        return kOk;
    case xu::XU_FILE_VALIDATE:
        if (len != xu::kLenFileValidate)
            return kErrInvalidArg;
        if (begins(d, len, xu::kValidateOk))
            ++stats.validateOk;
        else if (begins(d, len, xu::kValidateFail))
            ++stats.validateFail;
        else
            return kErrInvalidArg;
        // Either verdict releases the still thread; a failed one is counted but does not make the
        // device send the pair again.
        validatePending = false;
        cv.notify_all();
        statsCv.notify_all();
        return kOk;
    case xu::XU_DEVICE_ID:
        if (len != xu::kLenDeviceId || !begins(d, len, xu::kDeviceIdRequest))
            return kErrInvalidArg;
        idRequested = true;
        return kOk;
    case xu::XU_EXPOSURE:
        if (len == xu::kLenExposureMode && d[0] == xu::kLead && d[1] == xu::kExposureModeSub) {
            stats.exposureAuto = d[3] == xu::kExposureAuto ? 1 : 0;
            stats.exposureA = d[2];
            stats.exposureB = d[4];
            return kOk;
        }
        if (len == xu::kLenExposureValue && begins(d, len, xu::kExposureValueHead) && d[5] == xu::kEnd) {
            // Low byte first: 0x2C in d[3] and 0x01 in d[4] give 300. The still resolution on its
            // own control has the high byte first.
            stats.exposureValue = d[3] | (d[4] << 8);
            return kOk;
        }
        return kErrInvalidArg;
    case xu::XU_FOCUS_IQ:
        if (len == xu::kLenFocusMode && d[0] == xu::kLead && d[1] == xu::kFocusModeSub && d[5] == xu::kEnd) {
            stats.focusType = d[2];
            stats.focusPosition = d[3];
            return kOk;
        }
        if (len == xu::kLenIqSwitch && d[0] == xu::kLead && d[1] == xu::kIqSwitchSub && d[4] == xu::kEnd) {
            if (!prof.imageQualitySwitch)
                return kErrFailed;
            stats.iqSwitch = d[2] == 1;
            return kOk;
        }
        return kErrInvalidArg;
    case xu::XU_RECORD_LIGHT:
        if (len != xu::kLenRecordLight)
            return kErrInvalidArg;
        if (begins(d, len, xu::kRecordLightOn))
            stats.recordLight = true;
        else if (begins(d, len, xu::kRecordLightOff))
            stats.recordLight = false;
        else
            return kErrInvalidArg;
        return kOk;
    case xu::XU_KEY_SNAPSHOT:
        if (len != xu::kLenKeySnapshot || !begins(d, len, xu::kKeySnapshotHead) || d[4] != xu::kEnd ||
            d[3] > 1)
            return kErrInvalidArg;
        // Decides what a later key press does: when on, pressSnapshotKey also queues a still; when
        // off, the press is only reported as an event.
        stats.keySnapshot = d[3] == 1;
        return kOk;
    case xu::XU_FW_UPDATE:
        if (len == xu::kLenBuzzer) {
            if (fam.family == 0)
                return kErrNotSupported; // the older family takes the buzzer on control 29
            if (d[0] != xu::kLead || d[1] > 1 ||
                !std::equal(xu::kBuzzerTail.begin(), xu::kBuzzerTail.end(), d + 2))
                return kErrInvalidArg;
            stats.buzzer = d[1] == 1;
            return kOk;
        }
        if (len != xu::kLenFwFrame)
            return kErrInvalidArg;
        // An update runs start, data frames, CRC check, install. Start empties the buffer and
        // cancels an earlier CRC result, so an install cannot rest on the check of a previous
        // image.
        if (begins(d, len, xu::kFwStart)) {
            firmware.clear();
            firmwareStarted = true;
            firmwareAnswer = {};
            crcOk = false;
            return kOk;
        }
        // A data frame is known by these fixed bytes; bytes 0, 2 and 3 vary with the length. It
        // has to be tested before the frames below, and is refused until a start frame has come.
        if (d[1] == 0x30 && d[4] == 0x0F && d[5] == 0xF9 && d[6] == 0x01) {
            if (!firmwareStarted)
                return kErrFailed;
            std::size_t n = xu::kFwDataPerFrame;
            // A full frame has 0, 0 and 1 in bytes 0, 2 and 3. The last one has 0 in byte 3 and
            // its length in the other two, low byte first: 0x2C and 0x01 mean 300 data bytes,
            // accepted if that is no more than a full frame holds.
            if (d[3] == 0x00) // the last frame carries its own length
                n = std::size_t(d[0]) | (std::size_t(d[2]) << 8);
            else if (d[0] != 0x00 || d[2] != 0x00 || d[3] != 0x01)
                return kErrInvalidArg;
            if (n == 0 || n > xu::kFwDataPerFrame)
                return kErrInvalidArg;
            firmware.insert(firmware.end(), d + xu::kFwHeader, d + xu::kFwHeader + n);
            ++stats.firmwareFrames;
            stats.firmwareBytes = firmware.size();
            return kOk;
        }
        if (begins(d, len, xu::kFwCrcHead)) {
            // The expected checksum comes high byte first: 12 34 56 78 in hexadecimal is
            // 0x12345678. It is compared with the checksum over all data bytes gathered since the
            // start or redo frame.
            const std::uint32_t want = (std::uint32_t(d[4]) << 24) | (std::uint32_t(d[5]) << 16) |
                                       (std::uint32_t(d[6]) << 8) | std::uint32_t(d[7]);
            const std::uint32_t got = xu::Crc32(0, firmware.data(), firmware.size());
            // The fault is tested last, so it is used up only by a check that would have passed. A
            // mismatch still returns kOk for the SET; the host learns of it by reading
            // firmwareAnswer.
            crcOk = firmwareStarted && want == got && !takeFault(SimFault::FirmwareCrcMismatch);
            ++stats.firmwareCrcChecks;
            firmwareAnswer =
                crcOk ? xu::kFwCrcAccepted : std::array<std::uint8_t, 6>{0x7A, 0x10, 0x1F, 0x31, 0x40, 0xFF};
            return kOk;
        }
        if (begins(d, len, xu::kFwInstall)) {
            if (!crcOk)
                return kErrFailed;
            // Only the reported version text changes. The family was worked out in the constructor
            // and stays, so the command rules do not shift under a running host.
            stats.firmwareInstalled = true;
            firmwareStarted = false;
            // The image installs at the restart; a device reports the new version from then on.
            if (!cfg.installedFirmwareVersion.empty())
                prof.firmwareVersion = cfg.installedFirmwareVersion;
            return kOk;
        }
        // Throws away the bytes but leaves firmwareStarted as it is, so data frames can follow
        // without another start frame.
        if (begins(d, len, xu::kFwRedo)) {
            firmware.clear();
            ++stats.firmwareRedos;
            return kOk;
        }
        return kErrInvalidArg;
    case xu::XU_STILL_RESOLUTION: {
        if (len != xu::kLenStillResolution || d[0] != xu::kLead || d[1] != xu::kStillResolutionSub ||
            d[7] != xu::kEnd || d[2] > 1)
            return kErrInvalidArg;
        // High byte first: 0x1D 0x00 is 7424 and 0x15 0xC0 is 5568. The limits are inclusive, from
        // 640 x 480 to 8192 x 6144.
        const int w = (d[3] << 8) | d[4], h = (d[5] << 8) | d[6];
        if (w < 640 || h < 480 || w > 8192 || h > 6144)
            return kErrInvalidArg;
        stats.stillResolutionType = d[2];
        // The same size again costs no render. For a new one the size and the laser data change at
        // once, but until the new renderer is swapped in, stills still come from the old one at
        // its size.
        if (w != stillW || h != stillH) {
            stillW = w;
            stillH = h;
            laserData = booksim::makeLaserCalibration({stillW, stillH});
            lock.unlock();
            // Drawing the pages again takes a moment; the device is busy meanwhile, as a real one is.
            booksim::SceneOptions o;
            {
                std::lock_guard relock(m);
                o = deviceScene(scene);
            }
            auto r = readyRenderer(o);
            std::lock_guard relock(m);
            renderer = r;
        }
        return kOk;
    }
    case xu::XU_LASER_DATA:
        if (len != xu::kLenLaserBlockSmall && len != xu::kLenLaserBlockLarge)
            return kErrInvalidArg;
        if (d[0] == 0x00 && d[1] == xu::kLaserSizeRequest) {
            laserSizeAsked = true;
            laserTransfer = false;
            return kOk;
        }
        if (d[0] == 0x00 && d[1] == xu::kLaserStartRequest) {
            laserSizeAsked = false;
            laserTransfer = true;
            laserOffset = 0;
            return kOk;
        }
        return kErrInvalidArg;
    case xu::XU_DEVICE_TIME:
        if (len != xu::kLenDeviceTime || !begins(d, len, xu::kDeviceTimeHead) || d[10] != xu::kEnd)
            return kErrInvalidArg;
        std::copy(d, d + len, timeFrame.begin());
        // The year is the one two-byte field, high byte first; the other five take a byte each.
        // The whole frame is also kept, so that a GET returns exactly what was set.
        stats.deviceTime = {(d[3] << 8) | d[4], d[5], d[6], d[7], d[8], d[9]};
        return kOk;
    case xu::XU_FW_VERSION:
        if (len == xu::kLenFwVersion) {
            return begins(d, len, xu::kFwVersionRequest) ? kOk : kErrInvalidArg;
        }
        if (len == xu::kLenBuzzerFamily0) {
            if (fam.family != 0)
                return kErrNotSupported;
            if (begins(d, len, xu::kBuzzerFamily0On))
                stats.buzzer = true;
            else if (begins(d, len, xu::kBuzzerFamily0Off))
                stats.buzzer = false;
            else if (begins(d, len, xu::kBuzzerFamily0Query))
                buzzer0QueryPending = true;
            else
                return kErrInvalidArg;
            return kOk;
        }
        return kErrInvalidArg;
    case xu::XU_POWER_FREQUENCY:
        if (len != xu::kLenPowerFrequency)
            return kErrInvalidArg;
        if (begins(d, len, xu::kPowerFrequency50))
            stats.powerFrequencyHz = 50;
        else if (begins(d, len, xu::kPowerFrequency60))
            stats.powerFrequencyHz = 60;
        else
            return kErrInvalidArg;
        return kOk;
    default:
        return kErrNotSupported;
    }
}

// Builds the reply in a copy that starts out as the caller's bytes, since some controls read their
// query from them. The copy goes back only at the end, so each early return leaves the buffer
// untouched.
int SimulatedScanner::State::get(int control, std::uint8_t* out, std::size_t len) {
    std::lock_guard lock(m);
    if (!plugged)
        return kErrNotConnected;
    // The reply is built on a copy so that a refused GET leaves the caller's buffer as it was.
    std::vector<std::uint8_t> r(out, out + len);
    std::uint8_t* d = r.data();
    auto le32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            d[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    switch (control) {
    case xu::XU_STILL_PIC:
        if (len != xu::kLenStillPic)
            return kErrInvalidArg;
        // Queued jobs count as busy too, so a host polling right after its order does not read 0
        // before the still thread has woken up.
        le32(0, stillBusy || stillJobs > 0 ? 1u : 0u);
        break;
    case xu::XU_STILL_SIZE:
        if (len != xu::kLenStillSize)
            return kErrInvalidArg;
        le32(0, bigSize);
        le32(4, smallSize);
        break;
    case xu::XU_DEVICE_ID:
        if (len == xu::kLenDeviceId) {
            if (!begins(d, len, xu::kDeviceIdRead))
                return kErrInvalidArg;
            // Lines other than the one of rows 3 to 9 answer the identifier only after its request.
            const std::string id =
                idRequested || fam.readsIdWithoutRequest ? prof.deviceId : std::string(16, 'F');
            std::memcpy(d + xu::kDeviceIdOffset, id.data(), xu::kDeviceIdChars);
            // One request pays for one read: the next read without a request gives sixteen F
            // characters again, except on the firmware line that needs none.
            idRequested = false;
        } else if (len == xu::kLenDeviceIdHead) {
            d[5] = std::uint8_t(prof.deviceId[0]);
            d[6] = std::uint8_t(prof.deviceId[1]);
        } else {
            return kErrInvalidArg;
        }
        break;
    case xu::XU_FOCUS_IQ:
        if (len != xu::kLenIqQuery || !begins(d, len, xu::kIqQuery))
            return kErrInvalidArg;
        d[2] = prof.imageQualitySwitch ? 1 : 0;
        break;
    case xu::XU_KEY_SNAPSHOT:
        if (len != xu::kLenKeySnapshot)
            return kErrInvalidArg;
        // This reply has its own layout, with the state in byte 2, while the SET frame carries it
        // in byte 3. Clearing first keeps the caller's query bytes out of it.
        std::fill(r.begin(), r.end(), 0);
        d[0] = xu::kKeySnapshotAnswer0;
        d[1] = xu::kKeySnapshotAnswer1;
        d[2] = stats.keySnapshot ? xu::kKeySnapshotOn : 0x00;
        break;
    case xu::XU_FW_UPDATE:
        if (len == xu::kLenBuzzer) {
            if (fam.family == 0)
                return kErrNotSupported;
            d[1] = stats.buzzer ? 1 : 0;
        } else if (len == xu::kLenFwFrame) {
            if (begins(d, len, xu::kFwCompletionQuery)) {
                d[5] = stats.firmwareInstalled ? 1 : 0;
            } else if (begins(d, len, xu::kFwCrcHead)) {
                std::copy(firmwareAnswer.begin(), firmwareAnswer.end(), r.begin());
            }
            // The start frame is read back unchanged.
        } else {
            return kErrInvalidArg;
        }
        break;
    case xu::XU_LASER_DATA: {
        // The two block sizes are taken at any time, other lengths only during a transfer, so that
        // the host can read the remainder with a shorter last block.
        if (len != xu::kLenLaserBlockSmall && len != xu::kLenLaserBlockLarge && !(laserTransfer && len > 0))
            return kErrInvalidArg;
        if (laserSizeAsked) {
            std::fill(r.begin(), r.end(), 0);
            const std::size_t total = prof.laser ? laserData.size() : 0;
            // Low byte first: 5000 bytes are sent as 0x88 0x13. A device without lasers reports 0.
            d[0] = std::uint8_t(total & 0xFF);
            d[1] = std::uint8_t(total >> 8);
        } else if (laserTransfer && prof.laser) {
            if (laserOffset >= laserData.size())
                return kErrFailed;
            // Blocks follow one another without an offset from the host. Reading 5000 bytes in
            // blocks of 512 gives nine full ones, then 392 bytes padded with zeros; a read after
            // that fails until a new start request.
            const std::size_t n = std::min(len, laserData.size() - laserOffset);
            std::fill(r.begin(), r.end(), 0);
            std::memcpy(d, laserData.data() + laserOffset, n);
            laserOffset += n;
        } else {
            return kErrFailed;
        }
        break;
    }
    case xu::XU_DEVICE_TIME:
        if (len != xu::kLenDeviceTime)
            return kErrInvalidArg;
        std::copy(timeFrame.begin(), timeFrame.end(), r.begin());
        break;
    case xu::XU_PROBE27:
        if (len != xu::kLenProbe27)
            return kErrInvalidArg;
        d[0] = 1;
        break;
    case xu::XU_FW_VERSION:
        if (len == xu::kLenFwVersion) {
            std::fill(r.begin(), r.end(), 0);
            d[0] = xu::kLead;
            d[1] = 0x10;
            // The version text stands between quotation marks after three head bytes, the third
            // being the opening mark. A text of four characters fills bytes 3 to 6 and the closing
            // mark is byte 7; zeros follow.
            d[2] = '"';
            std::memcpy(d + 3, prof.firmwareVersion.data(), prof.firmwareVersion.size());
            d[3 + prof.firmwareVersion.size()] = '"';
        } else if (len == xu::kLenBuzzerFamily0) {
            if (fam.family != 0 || !buzzer0QueryPending)
                return kErrFailed;
            buzzer0QueryPending = false;
            d[2] = stats.buzzer ? 1 : 0;
        } else {
            return kErrInvalidArg;
        }
        break;
    case xu::XU_PROD_TYPE:
        if (len != xu::kLenProdTypeCamera && len != xu::kLenProdTypeOwn)
            return kErrInvalidArg;
        std::fill(r.begin(), r.end(), 0);
        std::memcpy(d, prof.modelFlag.data(), std::min(prof.modelFlag.size(), xu::kModelFlagChars));
        break;
    default:
        return kErrNotSupported;
    }
    std::copy(r.begin(), r.end(), out);
    return kOk;
}

// The still thread starts last because its loop uses everything set up before it. An unknown
// profile throws before any thread exists.
SimulatedScanner::SimulatedScanner(SimulatorConfig config) : s_(std::make_unique<State>()) {
    s_->self = this;
    s_->cfg = std::move(config);
    const std::string name = s_->cfg.profile.empty() ? s_->cfg.product.defaultProfile : s_->cfg.profile;
    const SimProfile* p = s_->cfg.product.profile(name);
    if (!p)
        throw std::invalid_argument("no simulated scanner profile \"" + name + "\"");
    s_->prof = *p;
    s_->fam = s_->cfg.product.familyOf(s_->prof.firmwareVersion);
    // The 48-megapixel line sends 4000 x 3000 until the host sets its still resolution.
    s_->stillW = s_->fam.line48m ? 4000 : (s_->fam.stillWidth > 0 ? s_->fam.stillWidth : 4608);
    s_->stillH = s_->stillW * 3 / 4;
    s_->scene = s_->cfg.scene;
    booksim::ensureGuiApplication();
    s_->rebuildRenderer();
    s_->laserData = booksim::makeLaserCalibration({s_->stillW, s_->stillH});
    s_->stillThread = std::jthread([this](const std::stop_token& st) { s_->stillLoop(st); });
}

// stop comes first so that no sink is running, then the flag ends a command that still hangs. The
// still thread is joined here, while the state and the base class it delivers through are both
// alive.
SimulatedScanner::~SimulatedScanner() {
    stop();
    {
        std::lock_guard lock(s_->m);
        s_->destroying = true;
    }
    s_->cv.notify_all();
    s_->stillThread.request_stop();
    s_->stillThread = {};
}

DeviceDescription SimulatedScanner::description() const {
    DeviceDescription d;
    d.name = s_->cfg.product.friendlyNames.empty() ? "Leafscan Simulated Scanner"
                                                   : s_->cfg.product.friendlyNames[0];
    char ids[64];
    // Ids are padded to four lowercase hexadecimal digits, so product id 0x1A2 appears as
    // pid_01a2.
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", s_->cfg.product.vendorId, s_->prof.productId);
    d.path = std::string("sim:usb#") + ids + "#" + s_->prof.deviceId;
    d.vendorId = s_->cfg.product.vendorId;
    d.productId = s_->prof.productId;
    d.backend = "sim";
    return d;
}

// Returns true without a second set of threads when the device already runs. running is set under
// the lock before the first picture is drawn, so a second caller during that time sees a running
// device.
bool SimulatedScanner::start(int previewWidth, int previewHeight) {
    if (previewWidth != xu::kPreviewWidth || previewHeight != xu::kPreviewHeight)
        return false; // the device offers its MJPEG stream at this one size
    std::shared_ptr<const booksim::SceneRenderer> r;
    {
        std::lock_guard lock(s_->m);
        if (!s_->plugged)
            return false;
        if (s_->running)
            return true;
        s_->running = true;
        r = s_->renderer;
    }
    // The stream's first frame follows its start at once, as a device's does; drawn once per scene.
    r->renderPreview(0);
    s_->previewThread = std::jthread([this](const std::stop_token& st) { s_->previewLoop(st); });
    s_->scenarioThread = std::jthread([this](const std::stop_token& st) { s_->scenarioLoop(st); });
    return true;
}

// Assigning an empty jthread requests the stop and joins. That must happen before m is taken,
// since both loops need m to finish, and it means this cannot be called from a sink on the preview
// or scenario thread.
void SimulatedScanner::stop() {
    s_->previewThread = {};
    s_->scenarioThread = {};
    std::unique_lock lock(s_->m);
    // With running false the still thread refuses further pictures, and clearing the pending
    // verdict frees it from a family 0 wait, so it can end its job soon.
    s_->running = false;
    s_->validatePending = false;
    s_->cv.notify_all();
    // A still pair on its way is finished (or dropped) before stop returns: no sink runs after it.
    s_->statsCv.wait_for(lock, std::chrono::seconds(30), [&] { return !s_->stillBusy; });
}

bool SimulatedScanner::isRunning() const {
    std::lock_guard lock(s_->m);
    return s_->running;
}

bool SimulatedScanner::hasStillPin() const {
    return true;
}

std::vector<CameraSetting> SimulatedScanner::settings() {
    std::lock_guard lock(s_->m);
    if (!s_->plugged)
        return {};
    return s_->settings;
}

int SimulatedScanner::changeSetting(std::uint32_t id, int value) {
    std::lock_guard lock(s_->m);
    if (!s_->plugged)
        return kErrNotConnected;
    for (CameraSetting& setting : s_->settings)
        if (setting.id == id) {
            // Both bounds are allowed values: Brightness takes -64 and 64 and refuses 65.
            if (value < setting.minimum || value > setting.maximum)
                return kErrInvalidArg;
            setting.value = value;
            return kOk;
        }
    return kErrNotSupported;
}

int SimulatedScanner::extensionSet(int control, std::uint8_t* data, std::size_t length) {
    if (!data || length == 0)
        return kErrInvalidArg;
    // The argument check comes before this, so a null or empty call does not use up an armed hang.
    // Whether the device is plugged in is looked at after the hang, so one unplugged meanwhile
    // answers kErrNotConnected.
    s_->hangIfAsked();
    return s_->set(control, data, length);
}

int SimulatedScanner::extensionGet(int control, std::uint8_t* data, std::size_t length) {
    if (!data || length == 0)
        return kErrInvalidArg;
    s_->hangIfAsked();
    return s_->get(control, data, length);
}

void SimulatedScanner::pressSnapshotKey() {
    bool take = false;
    {
        std::lock_guard lock(s_->m);
        if (!s_->plugged)
            return;
        ++s_->stats.keyPresses;
        take = s_->stats.keySnapshot;
        if (take) {
            ++s_->stillJobs;
            s_->cv.notify_all();
        }
        s_->statsCv.notify_all();
    }
    // Sent after the lock is released, because the sink may well call the device in return. The
    // detail "still" tells the host that a picture pair was queued by this press; it is empty when
    // the key only signals.
    deliverEvent({DeviceEventKind::SnapshotKey, take ? "still" : ""});
}

void SimulatedScanner::queuePreparedStills(std::vector<std::uint8_t> scan,
                                           std::vector<std::uint8_t> companion) {
    std::lock_guard lock(s_->m);
    s_->preparedPairs.emplace_back(std::move(scan), std::move(companion));
}

std::size_t SimulatedScanner::preparedStillsLeft() const {
    std::lock_guard lock(s_->m);
    return s_->preparedPairs.size();
}

void SimulatedScanner::showScene(const booksim::SceneOptions& scene) {
    booksim::SceneOptions o;
    {
        std::lock_guard lock(s_->m);
        o = s_->deviceScene(scene);
    }
    // Drawn between two locked sections, so the preview keeps showing the old scene. The swap also
    // cancels a page turn under way; without that its leftover frames and afterTurn would cover
    // the new scene.
    auto r = State::readyRenderer(o);
    std::lock_guard lock(s_->m);
    s_->scene = scene;
    s_->renderer = r;
    s_->turnFrames.clear();
    s_->turnIndex = 0;
    s_->afterTurn.reset();
}

// Draws the turn and the opening after it first, then hands both over in one locked step. scene
// moves on at once while renderer waits for the last frame, so a second turn during the first
// starts from its target: first page 5 becomes 7, then 9.
void SimulatedScanner::turnPage(int frames) {
    booksim::SceneOptions o;
    {
        std::lock_guard lock(s_->m);
        o = s_->scene;
    }
    o.kind = booksim::SceneKind::OpenBook;
    o.camera = booksim::CameraVariation{}; // the preview shows the turn through the device's camera
    // At least 2 and at most 100 frames, whatever was asked, which bounds the pictures kept in
    // memory.
    booksim::PageTurnSequence seq = booksim::renderPageTurn(o, 0, std::clamp(frames, 2, 100), 0);
    booksim::SceneOptions next = o;
    next.firstPageNumber += 2;
    booksim::SceneOptions still;
    {
        std::lock_guard lock(s_->m);
        still = s_->deviceScene(next);
    }
    auto after = State::readyRenderer(still);
    std::lock_guard lock(s_->m);
    s_->turnFrames.clear();
    for (auto& f : seq.frames)
        s_->turnFrames.push_back(f.image);
    s_->turnIndex = 0;
    s_->afterTurn = after;
    s_->scene = next;
}

void SimulatedScanner::injectFault(SimFault fault, int count) {
    std::lock_guard lock(s_->m);
    // Counts add up over several calls, and a negative count changes nothing rather than disarming
    // the fault.
    s_->faults[fault] += std::max(0, count);
}

// A second call while unplugged sends no second event. A pair being sent is cut off at its next
// picture, since delivery checks plugged each time.
void SimulatedScanner::unplug() {
    {
        std::lock_guard lock(s_->m);
        if (!s_->plugged)
            return;
        s_->plugged = false;
        s_->cv.notify_all();
    }
    deliverEvent({DeviceEventKind::Unplugged, {}});
}

void SimulatedScanner::replug() {
    {
        std::lock_guard lock(s_->m);
        if (s_->plugged)
            return;
        s_->plugged = true;
    }
    deliverEvent({DeviceEventKind::Replugged, {}});
}

SimStats SimulatedScanner::stats() const {
    std::lock_guard lock(s_->m);
    return s_->stats;
}

booksim::GroundTruth SimulatedScanner::sceneTruth() const {
    std::lock_guard lock(s_->m);
    // Belongs to the renderer in use, so during a page turn it still describes the pages before
    // the turn.
    return s_->renderer->truth();
}

const SimProfile& SimulatedScanner::profile() const {
    return s_->prof;
}
int SimulatedScanner::family() const {
    return s_->fam.family;
}

int SimulatedScanner::stillWidth() const {
    std::lock_guard lock(s_->m);
    return s_->stillW;
}

int SimulatedScanner::stillHeight() const {
    std::lock_guard lock(s_->m);
    return s_->stillH;
}

std::vector<std::uint8_t> SimulatedScanner::laserCalibration() const {
    std::lock_guard lock(s_->m);
    return s_->laserData;
}

// pairs is a total since the object was made, not since this call: after three pairs, waiting for
// two more means passing 5. A total already reached returns true at once.
bool SimulatedScanner::waitForPairs(int pairs, int timeoutMs) const {
    std::unique_lock lock(s_->m);
    return s_->statsCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return s_->stats.pairsSent >= pairs; });
}

bool SimulatedScanner::waitForPreviewFrames(int frames, int timeoutMs) const {
    std::unique_lock lock(s_->m);
    return s_->statsCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return s_->stats.previewFrames >= frames; });
}

std::unique_ptr<SimulatedScanner> createDefaultSimulatedScanner(const std::filesystem::path& productData,
                                                                std::string* error) {
    // A missing or malformed file gives null, with the reason in error. A default profile the data
    // does not hold is reported otherwise, by the exception the constructor throws.
    auto data = loadProductData(productData, error);
    if (!data)
        return nullptr;
    SimulatorConfig cfg;
    cfg.product = std::move(*data);
    return std::make_unique<SimulatedScanner>(std::move(cfg));
}

} // namespace camera::sim
