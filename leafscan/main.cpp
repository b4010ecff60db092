// Entry of the Leafscan program.
#include "core/AppStartup.h"

int main(int argc, char** argv) {
    return WinMain(argc, argv);
}
