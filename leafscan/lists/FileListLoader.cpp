// The program's folder loader, and its end when the main window goes.
#include "lists/FileListLoader.h"

#include "core/DailyLog.h"
#include "lists/FileListLoadThread.h"

#include <mutex>
#include <vector>

std::function<std::unique_ptr<IFileListLoader>()>& FileListLoaderFactory() {
    static std::function<std::unique_ptr<IFileListLoader>()> factory;
    return factory;
}

std::unique_ptr<IFileListLoader> MakeFileListLoader() {
    if (const auto& factory = FileListLoaderFactory())
        return factory();
    return std::make_unique<CFileListLoadThread>();
}

void StopFileListLoader(std::unique_ptr<IFileListLoader> loader, std::chrono::milliseconds bound) {
    if (!loader || loader->StopAndWait(bound))
        return;
    // Its thread is stuck in a step (a folder on a hung network share): destroying the loader would
    // wait for it without end, so it stays, unreachable to the program, until the process ends.
    g_Log.WriteError("[%s--%d]The folder loader did not end within %lld ms; left to the end of the program",
                     "StopFileListLoader", __LINE__, static_cast<long long>(bound.count()));
    static std::mutex lock;
    static auto* kept = new std::vector<std::unique_ptr<IFileListLoader>>();
    std::lock_guard hold(lock);
    kept->push_back(std::move(loader));
}
