// The engine's module, loaded once into a symbol scope of its own, and the root check.
#include "platform/web/WebView.h"

#include "platform/sys/ModuleImports.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace leafscan::web {

namespace {

struct Module {
    CreateWebViewFunction create = nullptr;
    std::string error;
};

// The module beside one of the program's own libraries (libleafscan_*, from the staged or installed
// lib/), in the order they were loaded: found by path, since a loader that stands between the
// program and dlopen (the sanitizers' does) hides the program's own library path, and never from a
// system folder that merely happens to hold a library of the same name.
std::string ModuleBesideOwnLibraries() {
    std::vector<std::filesystem::path> folders;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name == nullptr || info->dlpi_name[0] != '/')
                return 0;
            const std::filesystem::path library(info->dlpi_name);
            if (library.filename().string().rfind("libleafscan_", 0) == 0)
                static_cast<std::vector<std::filesystem::path>*>(out)->push_back(library.parent_path());
            return 0;
        },
        &folders);
    for (const std::filesystem::path& folder : folders) {
        std::error_code ec;
        const std::filesystem::path module = folder / kWebEngineModule;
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
        const std::string path = ModuleBesideOwnLibraries();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            module.error = why != nullptr ? why : "the module could not be loaded";
            // The loader names the first library it missed; the walk names every one, so that a single
            // look tells which packages to install.
            const std::vector<std::string> missing = leafscan::sys::DiagnoseFreDependencies(path);
            for (std::size_t i = 0; i < missing.size(); ++i)
                module.error += (i == 0 ? "; missing libraries: " : ", ") + missing[i];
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
