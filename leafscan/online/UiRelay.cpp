// The relay window: one private message whose payload is the call.
#include "online/UiRelay.h"

#include "ui/WindowWnd.h"

namespace {

// Runs a function on the thread of a zero-sized window. Post moves the function to the heap and
// sends it as the message's payload; HandleMessage takes it out and calls it.
constexpr ui::UINT kRunCall = ui::WM_USER + 1; // the relay's own; no other window receives it

} // namespace

class CUiRelay::Window final : public ui::CWindowWnd {
public:
    [[nodiscard]] std::string GetWindowClassName() const override { return "OnlineUiRelay"; }
    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override {
        if (msg == kRunCall) {
            // The payload is owned here and freed after the call; a missing payload or an empty
            // function is skipped.
            if (auto call = TakePayload<std::function<void()>>(); call && *call)
                (*call)();
            return 0;
        }
        return CWindowWnd::HandleMessage(msg, w, l);
    }
    ~Window() override { DestroyQuietly(); }
};

CUiRelay::CUiRelay() : window_(std::make_unique<Window>()) {
    window_->Create(nullptr, "", 0, 0, 0, 0, 0, 0);
}

CUiRelay::~CUiRelay() = default;

ui::HWND CUiRelay::Handle() const {
    return window_->GetHWND();
}

bool CUiRelay::Post(ui::HWND relay, std::function<void()> call) {
    return ui::PostMessage(relay, kRunCall, 0, std::make_unique<std::function<void()>>(std::move(call)));
}
