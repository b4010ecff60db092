// For tests of what an ordinary user meets: folder rights that root passes by. As root the work runs
// in a forked child that first becomes the user "nobody" (uid and gid 65534, no other groups); as
// anybody else it runs in place. The work must not use the test framework's assertions (a child's
// failures would never reach the report): it answers a small number, compared by the caller.
#pragma once

#include <functional>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace leafscan::testing {

inline constexpr uid_t kNobody = 65534;

// The work's answer (0 to 255), or -1 when the child could not give up root's rights or did not end.
inline int RunAsOrdinaryUser(const std::function<int()>& work) {
    if (::geteuid() != 0)
        return work() & 0xFF;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(255);
        ::_exit(work() & 0xFF);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    const int answer = WEXITSTATUS(status);
    return answer == 255 ? -1 : answer;
}

} // namespace leafscan::testing
