// Hands work from the online workers to the user-interface thread: a hidden window of the UI layer
// whose posted calls run there, in order, for as long as it lives. Once it is destroyed (by its owner,
// on the user-interface thread) calls still on their way are dropped, so a worker never reaches a
// window that has closed.
#pragma once

#include "ui/UiDefs.h"

#include <functional>
#include <memory>

class CUiRelay {
public:
    CUiRelay(); // on the user-interface thread
    ~CUiRelay();
    CUiRelay(const CUiRelay&) = delete;
    CUiRelay& operator=(const CUiRelay&) = delete;

    ui::HWND Handle() const;

    // From any thread: queues the call for the relay's thread. False (and the call dropped) when the
    // relay is gone.
    static bool Post(ui::HWND relay, std::function<void()> call);

private:
    class Window;
    std::unique_ptr<Window> window_;
};
