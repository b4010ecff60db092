// The factory of plain wait windows.
#include "lists/WaitWindows.h"

#include "lists/DlgAuxProcess.h"

#include <thread>

namespace {

// The function-local static is built on first use, so a factory can be set even during static
// initialisation. It starts empty, which CreatePlainWaitWindow tests for before calling it.
WaitWindowFactory& Factory() {
    static WaitWindowFactory factory;
    return factory;
}

std::unique_ptr<ui::CWindowWnd> MakePlainWaitDialog(ui::HWND owner, const ui::Rect& area) {
    auto dialog = std::make_unique<CDlgAuxProcessPreview>("DlgChangeOneModal.xml", nullptr);
    dialog->SetPreviewType(CDlgAuxProcessPreview::kPlainWait);
    if (dialog->Create(owner, "", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) == nullptr)
        return nullptr;
    if (!area.IsEmpty()) {
        const ui::CWindowWnd* ownerWindow = ui::CWindowWnd::FromHandle(owner);
        const ui::Point topLeft = ownerWindow != nullptr ? ownerWindow->ClientToScreen({area.left, area.top})
                                                         : ui::Point{area.left, area.top};
        dialog->SetWindowPos(topLeft.x, topLeft.y, area.GetWidth(), area.GetHeight());
    } else {
        dialog->CenterWindow();
    }
    return dialog;
}

} // namespace

std::unique_ptr<ui::CWindowWnd> CreatePlainWaitWindow(ui::HWND owner, const ui::Rect& area) {
    if (const WaitWindowFactory& f = Factory())
        return f(owner, area);
    return MakePlainWaitDialog(owner, area);
}

void SetPlainWaitWindowFactory(WaitWindowFactory factory) {
    Factory() = std::move(factory);
}

void RunBehindPlainWaitWindow(ui::HWND owner, const ui::Rect& area, const std::function<void()>& work,
                              bool fullScreen) {
    std::unique_ptr<ui::CWindowWnd> wait = CreatePlainWaitWindow(owner, area);
    if (!wait) {
        work();
        return;
    }
    const ui::HWND waitWindow = wait->GetHWND();
    // A close posted before the modal loop starts waits in the queue for it.
    std::jthread worker([&work, waitWindow] {
        work();
        ui::PostMessage(waitWindow, ui::WM_CLOSE, 0, 0);
    });
    if (fullScreen)
        wait->FullScreen(true);
    wait->ShowModal();
}
