// What the emulator's files share inside: its state and the built-in routes.
#pragma once

#include "service_emulator/ServiceEmulator.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace leafscan::emulator {

struct ServiceEmulator::State {
    mutable std::mutex lock;
    Scenario scenario;
    struct Route {
        std::string method;
        std::string path;
        RouteHandler handler;
    };
    std::vector<Route> routes;
    std::string packageSha;
    std::string firmwareSha;
    std::size_t packageSize = static_cast<std::size_t>(-1);
    std::size_t firmwareSize = static_cast<std::size_t>(-1);
    std::vector<std::string> forms;
    std::map<std::string, std::pair<std::string, std::string>> credentials; // id -> secret, token
    std::uint64_t issued = 0;
    std::mutex recordLock;
    int requests = 0;
};

struct BuiltInRoutes {
    static void Add(ServiceEmulator& emulator);
    static Reply PutObject(ServiceEmulator& emulator, const Request& request, RouteContext& context);
};

// The formula service's login, account information and recognition, and its account pages.
void AddFormulaRoutes(ServiceEmulator& emulator);
void AddFormulaPages(ServiceEmulator& emulator);

// The JSON object text with the members of `members` put in (null members removed); the text itself
// when either is not a JSON object.
std::string MergeMembers(const std::string& json, const std::string& members);
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

} // namespace leafscan::emulator
