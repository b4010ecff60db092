// The entry of the test programs that recognise text: the OpenMP limit first, then the tests.
#include "ocr/OpenMpLimit.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ocr::EnsureOpenMpThreadLimit(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
