// The engine's module, loaded once into a symbol scope of its own, and the root check.
#include "platform/web/WebView.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <unistd.h>

namespace leafscan::web {

namespace {

struct Module {
    CreateWebViewFunction create = nullptr;
    std::string error;
};

// The module beside a library the program has already loaded from its own tree (staged or
// installed lib/): found by path, since a loader that stands between the program and dlopen (the
// sanitizers' does) hides the program's own library path.
std::string ModuleBesideLoadedLibraries() {
    std::set<std::string> folders;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
                static_cast<std::set<std::string>*>(out)->insert(
                    std::filesystem::path(info->dlpi_name).parent_path().string());
            return 0;
        },
        &folders);
    for (const std::string& folder : folders) {
        std::error_code ec;
        const std::filesystem::path module = std::filesystem::path(folder) / kWebEngineModule;
        if (std::filesystem::is_regular_file(module, ec))
            return module.string();
    }
    return kWebEngineModule; // the program's library path then
}

// Loaded locally, so that none of the engine's symbols is seen by the rest of the program, and never
// unloaded: the engine's threads and its exit handlers outlive any one view.
const Module& LoadedModule() {
    static Module module;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = ::dlopen(ModuleBesideLoadedLibraries().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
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
