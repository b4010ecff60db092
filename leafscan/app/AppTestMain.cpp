// The entry of the application's test programs: the same registrations as the program, then the tests.
#include "app/AppModules.h"
#include "online/OnlineWorkers.h"
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    RegisterAppModules();
    leafscan::net::InitNetworkLibrary();
    const int result = RUN_ALL_TESTS();
    // No worker of the online services may outlive the test program's statics.
    JoinOnlineWorkers();
    return result;
}
