// A private PulseAudio server for the sound tests: its own runtime folder and socket, no session bus,
// the sources the test names. It must start: a machine without the server fails the test.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts a private PulseAudio process for one test and removes it again when the object goes out
// of scope. The constructor makes a temporary folder, turns the requested sources, sinks and extra
// modules into command-line arguments, spawns the program and waits for its socket to appear. It
// reports no error itself, so a test must check Running() before it passes Address() to a client.
// The process id and the folder path carry the state from the constructor to the destructor, which
// undoes just the steps that were reached.
extern char** environ;

namespace audio::testing {

struct NullSource {
    // Both texts go unquoted into a module line, where a space would end the value; hence
    // hyphenated descriptions such as "Headset-Mic".
    std::string name, description;
    int rate, channels;
};
// An output whose loop-back ("Monitor of <description>") is a source too.
struct NullSink {
    std::string name, description;
};

class PulseServer {
public:
    // `modules`: further module lines as the server's -L takes them (a sine source, ...).
    explicit PulseServer(const std::vector<NullSource>& sources, const std::vector<NullSink>& sinks = {},
                         const std::vector<std::string>& modules = {}) {
        // mkdtemp replaces the six X in place, so the pattern must be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "pulse-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        root_ = pattern;
        socket_ = root_ / "native";
        const std::string runtime = root_.string();
        // With -n no default script is loaded, so the server has just the modules listed here.
        // Without daemonizing, the spawned process is the server itself, and pid_ can be used to
        // stop it.
        std::vector<std::string> args = {PULSEAUDIO_PROGRAM,
                                         "-n",
                                         "--daemonize=no",
                                         "--use-pid-file=no",
                                         "--system=no",
                                         "--exit-idle-time=-1",
                                         "--disable-shm=yes",
                                         "--log-target=stderr",
                                         "--log-level=error",
                                         "-L",
                                         "module-native-protocol-unix socket=" + socket_.string() +
                                             " auth-anonymous=1"};
        for (const auto& s : sources) {
            args.push_back("-L");
            args.push_back("module-null-source source_name=" + s.name + " description=" + s.description +
                           " rate=" + std::to_string(s.rate) + " channels=" + std::to_string(s.channels));
        }
        for (const auto& s : sinks) {
            args.push_back("-L");
            args.push_back("module-null-sink sink_name=" + s.name +
                           " sink_properties=device.description=" + s.description);
        }
        for (const auto& m : modules) {
            args.push_back("-L");
            args.push_back(m);
        }
        // These pointers refer into the strings of `args`, which must not grow or change from here
        // until the spawn.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server keeps its state and cookie under the private folder, never the user's.
        std::vector<std::string> env = {"HOME=" + runtime,
                                        "XDG_RUNTIME_DIR=" + runtime,
                                        "PULSE_RUNTIME_PATH=" + runtime,
                                        "PULSE_STATE_PATH=" + runtime,
                                        "XDG_CONFIG_HOME=" + runtime,
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn returns an error number and may leave the pid unspecified on failure, so
        // pid_ is set back to mark that there is nothing to stop.
        if (posix_spawn(&pid_, PULSEAUDIO_PROGRAM, nullptr, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket_) && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG gives 0 while the server lives. An early exit is reaped here, and clearing
            // pid_ keeps the destructor from signalling a number the system may have reused.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~PulseServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Waiting reaps the child and makes sure it has stopped using the folder before that
            // is deleted.
            waitpid(pid_, &status, 0);
        }
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    // After a timeout pid_ is still positive but the socket is absent, so this is false while the
    // destructor still stops the process.
    bool Running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    std::string Address() const { return "unix:" + socket_.string(); }

private:
    std::filesystem::path root_, socket_;
    pid_t pid_ = -1;
};

} // namespace audio::testing
