// The video library's tests run with SDL's silent sound output and Qt's offscreen platform.
#include <gtest/gtest.h>

#include "UiTestHarness.h"

#include <cstdlib>

namespace {

class ReelpaneEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ui::testing::EnsureApplication();
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ReelpaneEnvironment);

} // namespace
