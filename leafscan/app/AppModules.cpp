#include "app/AppModules.h"

#include "device/DeviceCommands.h"
#include "dialogs/ContainerButton.h"

void RegisterAppModules() {
    RegisterContainerControls();
    InstallDeviceCommands();
}
