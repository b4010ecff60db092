// The entry of the application's test programs: the same registrations as the program, then the tests.
#include "app/AppTestRun.h"

int main(int argc, char** argv) {
    return RunApplicationTests(argc, argv);
}
