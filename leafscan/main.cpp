// Entry of the Leafscan program.
#include "app/AppModules.h"
#include "core/AppStartup.h"

int main(int argc, char** argv) {
    RegisterAppModules();
    return WinMain(argc, argv);
}
