// The process's skin-change observer.
#include "mainwindow/SkinChangeObserver.h"

ObserverImpl<int, SkinChangedParam>* GetSkinChangeObserver() {
    // Never deleted: receivers may unregister themselves at any point of the program's end.
    static auto* observer = new ObserverImpl<int, SkinChangedParam>;
    return observer;
}
