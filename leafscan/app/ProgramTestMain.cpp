// The entry of the test programs that run the program's whole day (its windows, its page servers and
// its text recognition): the process starts as the program's main starts it, with the recogniser's
// OpenMP limit and the parallel lanes, then runs the application tests.
#include "app/AppTestRun.h"
#include "ocr/OpenMpLimit.h"

#include <pagecraft/Pagecraft.h>

int main(int argc, char** argv) {
    // As in the program: first the thread limit the recogniser's runtime reads when it loads (without
    // it the runtime's idle threads spin beside the workers), then OpenCV's regions on the lanes.
    ocr::EnsureOpenMpThreadLimit(argv);
    KP_UseParallelLanes();
    return RunApplicationTests(argc, argv);
}
