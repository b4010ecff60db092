// A stand-in for the maker's web service and its object store on one loopback port, for tests and
// benchmarks: every endpoint the online services call, answers shaped by a scenario (set in code or
// read from a JSON file), TLS with a certificate of a test authority made in the state folder, and a
// record of every request in <state>/requests.jsonl.
#pragma once

#include "platform/net/LoopbackHttpServer.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace leafscan::net::testing {
class TestCertificateAuthority;
}

namespace leafscan::emulator {

using Request = net::testing::LoopbackHttpServer::Request;
using Reply = net::testing::LoopbackHttpServer::Reply;

// How one route answers instead of (or on top of) its own answer. Unset fields keep the route's own.
struct RouteScenario {
    std::optional<int> status;
    // The whole body, in place of the route's answer (for example text that is not JSON).
    std::optional<std::string> body;
    // A JSON object whose members replace the members of the route's JSON answer; a null member
    // removes it. Members of the wrong type are how a broken answer is made.
    std::string members;
    enum class Length { True, None, False } length = Length::True;
    long long falseLength = 0; // announced with Length::False
    int stallBeforeAnswerMs = 0;
    int stallBeforeBodyMs = 0;
    std::string redirect; // answered 302 with this Location
    std::size_t bytesPerSecond = 0;
};

struct Offer {
    std::string version;
    std::size_t size = 0; // of the generated package or image
    std::string message;
    int flag = 1;             // software: "online"; firmware: "update"
    bool wrongDigest = false; // the answer's sha256 is not the file's
    bool omitDigest = false;  // no size and sha256 in the answer
    std::string urlOverride;  // offered in place of the emulator's own download address
};

struct Scenario {
    // The client identifier the credential endpoint accepts; empty: any.
    std::string clientId;
    std::string bucket = "leafscan-reports";
    Offer software{"9.0.0", 64 * 1024, "A new version is available", 1, false, false, {}};
    Offer firmware{"", 32 * 1024, "New firmware is available", 1, false, false, {}};
    // The members of the pushed-notice answer (v_q.do), a JSON object.
    std::string notice = R"({"msg_code":0})";
    // By path ("/leafscan/v1/v_n.do", "/downloads/Veranto.zip", ...), "object-store" for every put.
    std::map<std::string, RouteScenario> routes;
    // Top-level members the built-in routes do not read, as JSON texts, for routes added later.
    std::map<std::string, std::string> extra;
};

// Reads a scenario file's JSON; throws std::runtime_error with the reason when it is not one.
Scenario ParseScenario(const std::string& json);

// What a route sees besides its request.
class ServiceEmulator;
struct BuiltInRoutes;
struct RouteContext {
    ServiceEmulator& emulator;
    const Scenario& scenario; // a snapshot for this request
};
using RouteHandler = std::function<Reply(const Request&, RouteContext&)>;

struct EmulatorOptions {
    std::filesystem::path stateFolder; // created when missing
    bool tls = true;
    int port = 0;
    Scenario scenario;
};

class ServiceEmulator {
public:
    explicit ServiceEmulator(EmulatorOptions options);
    ~ServiceEmulator();
    ServiceEmulator(const ServiceEmulator&) = delete;
    ServiceEmulator& operator=(const ServiceEmulator&) = delete;

    int Port() const;
    // "https://127.0.0.1:<port>/", the service base address.
    std::string BaseUrl() const;
    // The object store's endpoint (path style on the same port).
    std::string ObjectStoreEndpoint() const;
    // The authority a client must trust; empty without TLS.
    std::filesystem::path CaFile() const;
    const std::filesystem::path& StateFolder() const { return state_; }

    // Replaces the scenario; regenerates the package and image when their sizes changed.
    void SetScenario(Scenario scenario);
    Scenario CurrentScenario() const;
    void SetRoute(const std::string& path, RouteScenario route);

    // A route of its own for a method and an exact path (query ignored); a later route replaces an
    // earlier one. The built-in routes are added this way too.
    void AddRoute(const std::string& method, const std::string& path, RouteHandler handler);

    // The files the downloads serve and their digests.
    std::filesystem::path PackageFile() const;
    std::filesystem::path FirmwareFile() const;
    std::string PackageSha256() const;
    std::string FirmwareSha256() const;
    // The object stored under bucket and key, when one was put.
    std::filesystem::path ObjectFile(const std::string& bucket, const std::string& key) const;
    // Every report form received, in order (bodies as sent).
    std::vector<std::string> ReportForms() const;
    // The credentials handed out so far (access key id to secret).
    std::size_t CredentialsIssued() const;
    int RequestCount() const;

    // Applies a route's scenario to an answer (for routes added later that want the same knobs).
    static void ApplyRouteScenario(const RouteScenario& route, Reply& reply);

    struct State;

private:
    friend struct BuiltInRoutes;
    Reply Dispatch(const Request& request);
    void Record(const Request& request);
    void PrepareDownloads(const Scenario& previous, bool first);

    std::filesystem::path state_;
    std::unique_ptr<net::testing::TestCertificateAuthority> ca_;
    std::unique_ptr<State> s_;
    std::unique_ptr<net::testing::LoopbackHttpServer> server_;
};

// Percent-decoding of one form or query component ("+" is a space).
std::string FormDecode(const std::string& text);
// name=value pairs of a form body or query, decoded, in order.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& text);

} // namespace leafscan::emulator
