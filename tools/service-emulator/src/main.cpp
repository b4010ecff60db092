// service-emulator: the emulator as a program for process tests and benchmarks. Its first line on
// standard output is "<port> <CA file>" (the CA file is "-" with --plain); it serves until it is
// sent SIGTERM or SIGINT.
//   service-emulator --port 0 --state DIR [--scenario FILE] [--plain]
#include "service_emulator/ServiceEmulator.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    leafscan::emulator::EmulatorOptions options;
    std::string scenarioFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue)
            options.port = std::atoi(argv[++i]);
        else if (arg == "--state" && hasValue)
            options.stateFolder = argv[++i];
        else if (arg == "--scenario" && hasValue)
            scenarioFile = argv[++i];
        else if (arg == "--plain")
            options.tls = false;
        else {
            std::fprintf(stderr, "usage: %s --port N --state DIR [--scenario FILE] [--plain]\n", argv[0]);
            return 2;
        }
    }
    if (options.stateFolder.empty()) {
        std::fprintf(stderr, "service-emulator: --state is required\n");
        return 2;
    }
    // Blocked before any thread starts, so that only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        if (!scenarioFile.empty()) {
            std::ifstream in(scenarioFile, std::ios::binary);
            if (!in)
                throw std::runtime_error("cannot read " + scenarioFile);
            std::stringstream text;
            text << in.rdbuf();
            options.scenario = leafscan::emulator::ParseScenario(text.str());
        }
        leafscan::emulator::ServiceEmulator emulator(options);
        const std::string ca = emulator.CaFile().empty() ? "-" : emulator.CaFile().string();
        std::printf("%d %s\n", emulator.Port(), ca.c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "service-emulator: %s\n", e.what());
        return 1;
    }
    return 0;
}
