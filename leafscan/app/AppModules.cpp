#include "app/AppModules.h"

#include "device/DeviceCommands.h"
#include "dialogs/ContainerButton.h"
#include "mainwindow/MainWindowModule.h"

void RegisterAppModules() {
    RegisterContainerControls();
    InstallDeviceCommands();
    RegisterMainWindowModule();
}
