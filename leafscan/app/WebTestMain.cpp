// The entry of the web window's tests. The web engine draws through a display, so each run of the
// program starts its own X server (xvfb-run -a) and runs itself again under it, with the settings
// the engine needs there: software drawing, and no sandbox of its own when the tests run as root
// (as CI does), since the engine's sandbox refuses root. Listing the tests needs no display.
#include "app/AppTestRun.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUnderDisplay = "LEAFSCAN_WEB_TEST_DISPLAY";

bool Listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

void Append(const char* name, const std::string& item, const char* separator) {
    const char* old = std::getenv(name);
    const std::string value = old != nullptr && *old != '\0' ? std::string(old) + separator + item : item;
    ::setenv(name, value.c_str(), 1);
}

[[noreturn]] void RunUnderOwnDisplay(char** argv) {
    ::setenv(kUnderDisplay, "1", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The virtual display has no GPU: the engine draws in software, and Qt takes no GL at all (no
    // software GL driver is loaded into the process, nor unloaded while it ends).
    Append("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", " ");
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
    // The engine's own code deletes some objects through a base of another size (inside
    // libQt6WebEngineCore, not ours); that one check is off in these runs, everything else stays on.
    Append("ASAN_OPTIONS", "new_delete_type_mismatch=0", ":");
#endif
    // Parallel runs each look for a free display; starting at different numbers keeps them apart.
    const std::string first = std::to_string(100 + ::getpid() % 5000);
    std::vector<char*> args = {
        const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
        const_cast<char*>("-n"),       const_cast<char*>(first.c_str()),
        const_cast<char*>("-s"),       const_cast<char*>("-screen 0 1280x1024x24 -nolisten tcp")};
    for (char** a = argv; *a != nullptr; ++a)
        args.push_back(*a);
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::perror("xvfb-run (package xvfb) could not be started");
    std::_Exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (!Listing(argc, argv) && std::getenv(kUnderDisplay) == nullptr)
        RunUnderOwnDisplay(argv);
    // Before the application object: the web engine shares GL contexts with the windows.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 0;
    {
        // The application of this run, which the test harness takes: when it goes, the web engine
        // shuts down and joins its threads, so that the program ends (and the leak check at its end
        // runs) without the engine still at work.
        int appArgc = 1;
        QApplication app(appArgc, argv);
        result = RunApplicationTests(argc, argv);
    }
    return result;
}
