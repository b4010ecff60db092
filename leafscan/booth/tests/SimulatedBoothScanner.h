// The simulated scanner the booth's tests film with: profile line-a from the shipped product data,
// its preview at 25 frames a second and its captures at 1536 x 1152.
#pragma once

#include "camera/sim/SimulatedScanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace boothtest {

// Null, with a failure recorded, when the product data cannot be read.
inline std::shared_ptr<camera::sim::SimulatedScanner> SimulatedBoothScanner() {
    auto product = camera::sim::loadProductData(std::string(LEAFSCAN_SOURCE_DIR) + "/config/productdata.ini");
    if (!product) {
        ADD_FAILURE() << "the simulated scanner's product data could not be read";
        return nullptr;
    }
    camera::sim::SimulatorConfig cfg;
    cfg.product = *product;
    cfg.previewFps = 25;
    cfg.scene.captureSize = {1536, 1152};
    return std::make_shared<camera::sim::SimulatedScanner>(std::move(cfg));
}

} // namespace boothtest
