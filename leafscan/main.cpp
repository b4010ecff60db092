// Entry of the Leafscan program.
#include "app/AppModules.h"
#include "app/AppStartup.h"
#include "ocr/OpenMpLimit.h"

#include <pagecraft/Pagecraft.h>

int main(int argc, char** argv) {
    // First of all: the text recogniser's runtime reads its thread limit only when it loads.
    ocr::EnsureOpenMpThreadLimit(argv);
    // Before any thread uses OpenCV: its parallel regions share the cores with the batch workers.
    KP_UseParallelLanes();
    RegisterAppModules();
    return WinMain(argc, argv);
}
