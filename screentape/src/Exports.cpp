// The library's two exports.
#include "ScreentapeEx.h"

#include <new>

// Creates and deletes the recorder behind C linkage; a failed allocation or a throwing constructor
// yields null.
extern "C" CScreentape* SR_CreateClassObject() {
    try {
        return new (std::nothrow) CScreentapeEx();
    } catch (...) {
        return nullptr;
    }
}

extern "C" void SR_DeleteClassObject(CScreentape* object) {
    delete static_cast<CScreentapeEx*>(object);
}
