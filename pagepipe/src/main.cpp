// Pagepipe: the headless page-processing server of one pipe instance, fixed at build time.
#include "PagecraftBackend.h"
#include "PagepipeServer.h"
#include "PixmillLog.h"
#include "ThreadSetting.h"

#include <pagecraft/Pagecraft.h>
#include <platform/sys/Folders.h>

#include <opencv2/core/utility.hpp>

#include <chrono>
#include <cstdlib>
#include <malloc.h>

#ifndef PAGEPIPE_INSTANCE
#error "PAGEPIPE_INSTANCE selects the pipe and mutex of this build"
#endif

int main() {
    // Requests run on threads of their own, each with an arena of the allocator, and the allocator's
    // own threshold for large blocks rises to 32 MB once such blocks are freed: a burst of captures then
    // leaves every arena holding its largest pictures, which trimming cannot give back (only the main
    // arena's top is trimmed). Pictures of 4 MB and more (the library's kept buffers start there) come
    // from mappings of their own instead, returned on free, and arenas shrink past 8 MB of free top.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
    const int cvThreads = CvThreadsSetting(std::getenv(kCvThreadsVariable));
    if (cvThreads > 0)
        cv::setNumThreads(cvThreads);
    // The log folder Leafscan writes its own daily log into.
    const std::string logFolder = (leafscan::sys::dataHome() / "QuomInfo" / "TQ_log").string() + "/";
    const std::string modelFolder = (leafscan::sys::programFolder() / "model").string() + "/";

    CPixmillLog log;
    CPagecraftBackend backend;
    bool libraryStarted = false;
    CPagepipeServer server(PAGEPIPE_INSTANCE, backend, log, [&] {
        ReleaseLaserConfig();
        if (libraryStarted)
            KP_AppRelease();
    });
    // The library and the log are started by the copy that serves; a second copy leaves untouched.
    auto startHook = [&] {
        KP_AppInitialize(logFolder.c_str(), modelFolder.c_str());
        libraryStarted = true;
        log.Open(logFolder);
        log.WriteInfo("[%s--%d]--Pixmill Pipe Start", "wmain", __LINE__);
        log.WriteInfo("[%s--%d]--OpenCV Threads = %d", "wmain", __LINE__, cv::getNumThreads());
    };
    server.SetStartHook(startHook);
    server.SetIdleHook([] { KP_ReleaseIdleMemory(); },
                       std::chrono::milliseconds(IdleReleaseMs(std::getenv(kIdleReleaseVariable))));
    return server.Run();
}
