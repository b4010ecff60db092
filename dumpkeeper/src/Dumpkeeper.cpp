// The two exports of libdumpkeeper.so: one crash handler per process, made by the first Dump_Create.
#include "dumpkeeper/Dumpkeeper.h"
#include "CrashHandler.h"

#include <memory>
#include <mutex>

namespace {

// Serialises creation and deletion of the single handler behind one lock and keeps exceptions from
// crossing the C boundary.
std::mutex g_libraryLock;
std::unique_ptr<dumpkeeper::CCrashHandler> g_current;

} // namespace

extern "C" DumpHandle Dump_Create(const wchar_t* dumpPath, DumpWrittenCallback callback) {
    try {
        std::lock_guard lock(g_libraryLock);
        if (dumpPath == nullptr || callback == nullptr)
            return nullptr;
        // While a handler lives, later calls get the same handle and their path and callback are
        // ignored. A failed Install leaves g_current null, so the next call tries again.
        if (!g_current)
            g_current = dumpkeeper::CCrashHandler::Install(dumpPath, callback);
        return g_current.get();
    } catch (...) {
        return nullptr;
    }
}

extern "C" void Dump_Delete(DumpHandle handle) {
    try {
        std::lock_guard lock(g_libraryLock);
        if (handle != nullptr && handle == g_current.get())
            g_current.reset();
    } catch (...) {
    }
}
