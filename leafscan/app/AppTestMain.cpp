// The entry of the application's test programs: the same registrations as the program, then the tests.
#include "app/AppModules.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    RegisterAppModules();
    return RUN_ALL_TESTS();
}
