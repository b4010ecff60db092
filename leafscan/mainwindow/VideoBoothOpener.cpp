// Opening the video booth from the video mode: the booth lists what it records and photographs in the
// window's video list.
#include "booth/VideoDisplayWindow.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/VideoList.h"

std::function<void(MainWindow&)>& VideoBoothOpenerHook() {
    static std::function<void(MainWindow&)> hook;
    return hook;
}

void OpenVideoBooth(MainWindow& window) {
    if (VideoBoothOpenerHook()) {
        VideoBoothOpenerHook()(window);
        return;
    }
    BoothOwner owner;
    owner.window = window.GetHWND();
    owner.mainWindow = &window;
    owner.addVideoListItem = [&window](const std::string& path) {
        MediaFileInfo item;
        item.SetFilePath(path);
        window.Video().AddVideoListItem(item, true);
    };
    CVideoDisplayWindow::Open(std::move(owner));
}
