// Entry of the crash report program.
#include "FaultpostMain.h"

int main(int argc, char** argv) {
    return FaultpostMain(argc, argv);
}
