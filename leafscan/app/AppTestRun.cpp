// The run of an application test program.
#include "app/AppTestRun.h"

#include "app/AppModules.h"
#include "online/OnlineWorkers.h"
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

int RunApplicationTests(int& argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    RegisterAppModules();
    leafscan::net::InitNetworkLibrary();
    const int result = RUN_ALL_TESTS();
    // No worker of the online services may outlive the test program's statics.
    JoinOnlineWorkers();
    return result;
}
