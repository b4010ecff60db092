// The entry of the text-recognition test programs: the OpenMP limit first, then the program's
// start-up registrations, then the tests.
#include "app/AppModules.h"
#include "ocr/OpenMpLimit.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ocr::EnsureOpenMpThreadLimit(argv);
    testing::InitGoogleTest(&argc, argv);
    RegisterAppModules();
    return RUN_ALL_TESTS();
}
