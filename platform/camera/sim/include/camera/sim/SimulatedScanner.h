// The simulated scanner: a capture device that shows synthetic book scenes as an MJPEG preview,
// sends still pairs the way its device family does, and answers every extension-unit command.
#pragma once

#include "booksim/GroundTruth.h"
#include "booksim/SceneOptions.h"
#include "camera/CaptureDevice.h"
#include "camera/sim/ProductData.h"
#include "camera/sim/Scenario.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camera::sim {

struct SimulatorConfig {
    ProductData product;
    std::string profile;         // empty: the product data's default profile
    booksim::SceneOptions scene; // the first scene (its capture size follows the still size)
    std::vector<ScenarioStep> scenario;
    int previewFps = 25;
    int previewJpegQuality = 80;
    int stillJpegQuality = 92;
    int hangMs = 4500;         // how late a hanging command answers
    int validateWaitMs = 5000; // family 0: how long a pair waits for its validate order
    // The firmware version the device reports once an image was installed (control 21's install
    // order); empty: the profile's version stays.
    std::string installedFirmwareVersion;
};

// What the device was told and what it did, for tests and scenarios.
struct SimStats {
    int stillRequests = 0;
    int pairsSent = 0;
    int validateOk = 0, validateFail = 0;
    int keyPresses = 0;
    int previewFrames = 0;
    bool recordLight = false;
    bool buzzer = false;
    bool keySnapshot = false;
    bool iqSwitch = false;
    int focusType = -1, focusPosition = -1;
    int exposureAuto = -1, exposureA = 0, exposureB = 0, exposureValue = -1;
    int powerFrequencyHz = 0;
    int stillResolutionType = -1;
    std::array<int, 6> deviceTime{}; // year, month, day, hour, minute, second
    std::size_t firmwareBytes = 0;
    int firmwareFrames = 0;
    int firmwareCrcChecks = 0;
    bool firmwareInstalled = false;
    int firmwareRedos = 0;
};

class SimulatedScanner final : public CaptureDevice {
public:
    // Fails (throws std::invalid_argument) only for a profile the product data does not hold.
    explicit SimulatedScanner(SimulatorConfig config);
    ~SimulatedScanner() override;

    DeviceDescription description() const override;
    bool start(int previewWidth, int previewHeight) override;
    void stop() override;
    bool isRunning() const override;
    bool hasStillPin() const override;
    int extensionSet(int control, std::uint8_t* data, std::size_t length) override;
    int extensionGet(int control, std::uint8_t* data, std::size_t length) override;
    // A camera's usual picture settings (brightness, contrast, saturation, sharpness, automatic white
    // balance, power line frequency), kept by the device; they do not change its pictures.
    std::vector<CameraSetting> settings() override;
    int changeSetting(std::uint32_t id, int value) override;

    // Driving the device.
    void pressSnapshotKey();
    void showScene(const booksim::SceneOptions& scene);
    // A still pair made beforehand (scan picture, companion picture, both whole JPEG streams): the
    // next still request or key capture sends it as it stands instead of capturing the scene. Pairs
    // queue in order; faults armed still apply to them.
    void queuePreparedStills(std::vector<std::uint8_t> scan, std::vector<std::uint8_t> companion);
    std::size_t preparedStillsLeft() const;
    void turnPage(int frames);
    void injectFault(SimFault fault, int count = 1);
    void unplug();
    void replug();

    SimStats stats() const;
    booksim::GroundTruth sceneTruth() const; // in still-picture pixels
    const SimProfile& profile() const;
    int family() const;     // the device family its firmware text gives
    int stillWidth() const; // the still size the device sends now
    int stillHeight() const;
    std::vector<std::uint8_t> laserCalibration() const;
    // Bounded wait until `pairs` still pairs have been sent; false on timeout.
    bool waitForPairs(int pairs, int timeoutMs) const;
    bool waitForPreviewFrames(int frames, int timeoutMs) const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

// Product data from the staged program folder or the source tree, then the default profile.
std::unique_ptr<SimulatedScanner> createDefaultSimulatedScanner(const std::filesystem::path& productData,
                                                                std::string* error = nullptr);

} // namespace camera::sim
