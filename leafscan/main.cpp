// Entry of the Leafscan program.
#include "app/AppModules.h"
#include "core/AppStartup.h"
#include "ocr/OpenMpLimit.h"

int main(int argc, char** argv) {
    // First of all: the text recogniser's runtime reads its thread limit only when it loads.
    ocr::EnsureOpenMpThreadLimit(argv);
    RegisterAppModules();
    return WinMain(argc, argv);
}
