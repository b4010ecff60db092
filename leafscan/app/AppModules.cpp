#include "app/AppModules.h"

#include "core/WorkItems.h"
#include "device/DeviceCommands.h"
#include "dialogs/ContainerButton.h"
#include "export/AutoExport.h"
#include "lists/ListsModule.h"
#include "mainwindow/MainWindowModule.h"

void RegisterAppModules() {
    RegisterContainerControls();
    InstallDeviceCommands();
    RegisterListControls();
    SetAutoExportWorkQueue([](std::function<void()> run, std::function<void()> cancel) {
        return QueueWorkItem(std::move(run), std::move(cancel));
    });
    RegisterMainWindowModule();
}
