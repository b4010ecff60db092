// A Leafscan stand-in for the crash tests: runs the start-up's crash-dump step on the user data folder
// it is given, points the crash callback at the given report program, and then fails.
// Usage: crashing_leafscan <user data folder with trailing /> <report program>
#include "core/CrashCallback.h"
#include "core/Startup.h"

__attribute__((noinline, no_sanitize("address", "undefined"))) static void FailHere(volatile int* target) {
    *target = 1;
}

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    InitCrashDump(argv[1]);
    if (g_ProcessInfo.dump == nullptr)
        return 3;
    SetCrashReporter(argv[2]);
    FailHere(nullptr);
    return 5;
}
