// The engine's module, loaded once into a symbol scope of its own, and the root check.
#include "platform/web/WebView.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace leafscan::web {

namespace {

struct Module {
    CreateWebViewFunction create = nullptr;
    std::string error;
};

// Found through the program's library path (its run path: the staged or installed lib/), loaded
// locally so that none of the engine's symbols is seen by the rest of the program, and never
// unloaded: the engine's threads and its exit handlers outlive any one view.
const Module& LoadedModule() {
    static Module module;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = ::dlopen(kWebEngineModule, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            module.error = why != nullptr ? why : "the module could not be loaded";
            return;
        }
        module.create = reinterpret_cast<CreateWebViewFunction>(::dlsym(handle, kCreateWebViewSymbol));
        if (module.create == nullptr)
            module.error = std::string(kWebEngineModule) + " has no " + kCreateWebViewSymbol;
    });
    return module;
}

} // namespace

bool WebView::EngineCanStart() {
    if (::geteuid() != 0)
        return true;
    const char* disabled = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    return (disabled != nullptr && *disabled != '\0' && std::string(disabled) != "0") ||
           (flags != nullptr && std::string(flags).find("--no-sandbox") != std::string::npos);
}

std::unique_ptr<WebView> CreateWebView(QWidget* parent, WebViewOptions options, std::string* error) {
    const Module& module = LoadedModule();
    if (module.create == nullptr) {
        if (error != nullptr)
            *error = module.error;
        return nullptr;
    }
    return std::unique_ptr<WebView>(module.create(parent, &options));
}

} // namespace leafscan::web
