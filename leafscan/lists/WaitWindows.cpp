// The factory of plain wait windows.
#include "lists/WaitWindows.h"

#include "core/DailyLog.h"

namespace {

// The function-local static is built on first use, so a factory can be set even during static
// initialisation. It starts empty, which CreatePlainWaitWindow tests for before calling it.
WaitWindowFactory& Factory() {
    static WaitWindowFactory factory;
    return factory;
}

} // namespace

std::unique_ptr<ui::CWindowWnd> CreatePlainWaitWindow(ui::HWND owner, const ui::Rect& area) {
    if (const WaitWindowFactory& f = Factory())
        return f(owner, area);
    g_Log.WriteInfo("[%s--%d]Not in this build: wait window", "CreatePlainWaitWindow", __LINE__);
    return nullptr;
}

void SetPlainWaitWindowFactory(WaitWindowFactory factory) {
    Factory() = std::move(factory);
}
