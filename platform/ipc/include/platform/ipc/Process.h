// Starting other programs: by absolute path, with an argument vector, through posix_spawn; never
// through a shell, so no argument is ever parsed as a command.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace leafscan::ipc {

struct SpawnOptions {
    // Connect stdin, stdout and stderr to /dev/null (a "hidden" server that nobody reads from).
    bool silent = false;
    // Extra "NAME=value" entries added to (or replacing in) the inherited environment.
    std::vector<std::string> environment;
};

struct SpawnResult {
    pid_t pid = -1;
    int error = 0; // errno of the failed step; ENOENT for a missing or relative program path
    bool ok() const { return pid > 0; }
};

// argv[0] is the program path; args follow it.
SpawnResult spawnProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const SpawnOptions& options = {});

// Waits for the child to end, at most the timeout; its exit code (128 + signal for a killed child), or
// nullopt when it is still running or is not our child.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout);

// A child that nobody waits for (a program started for the desktop): collected by later calls once it
// has ended, so that none stays a zombie.
void reapLater(pid_t pid);

// The absolute path of a program found on $PATH; empty when there is none.
std::filesystem::path findOnPath(const std::string& name);

// Opens a file, folder or URL with the desktop's default handler (xdg-open) as the current user. The
// child is reaped in the background by later calls; true when it was started.
bool openWithDesktop(const std::string& target);

} // namespace leafscan::ipc
