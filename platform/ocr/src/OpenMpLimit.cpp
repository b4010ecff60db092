#include "ocr/OpenMpLimit.h"

#include <cstdlib>

#include <unistd.h>

namespace ocr {

void EnsureOpenMpThreadLimit(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr || argv == nullptr || argv[0] == nullptr)
        return;
    if (::setenv("OMP_THREAD_LIMIT", "1", 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // Still here: the program goes on without the limit, only slower on many cores.
}

} // namespace ocr
