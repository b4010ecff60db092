// The emulator's frame: its state, the route table, the request record and the downloads it serves.
#include "service_emulator/ServiceEmulator.h"

#include "EmulatorInternal.h"
#include "platform/net/TestCertificateAuthority.h"

#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace leafscan::emulator {

namespace {

// Runs an HTTP or HTTPS server on loopback that answers from a table of handlers and a scenario
// that can be changed while it serves. The constructor builds the download files, the routes and,
// for TLS, a certificate before it starts the server. Each request then goes through Dispatch,
// which records it, runs the matching handler and lets the scenario for that route reshape the
// reply. Requests and callers share the state: s_->lock guards scenario, routes, digests, forms
// and the credential count, and s_->recordLock guards the request count and the record file.
// Dispatch holds neither while a handler runs.
constexpr const char* kPackageName = "Veranto.zip";
constexpr const char* kFirmwareName = "UPDATE.BRN";

std::string Hex(const unsigned char* data, unsigned size) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

std::string Sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(data.data(), data.size(), md, &size, EVP_sha256(), nullptr);
    return Hex(md, size);
}

// Writes `size` bytes of seeded noise and answers their SHA-256: the same seed and size give the same file.
std::string Generate(const fs::path& file, std::size_t size, std::uint64_t seed) {
    fs::create_directories(file.parent_path());
    // Written under a temporary name and renamed when complete, so the final path never shows a
    // half-written file.
    const fs::path temp = file.string() + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("emulator: cannot write " + temp.string());
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::mt19937_64 random(seed);
    // The noise is drawn once and reused for each block. As blocks depend on seed and position
    // alone, a 1000-byte file equals the first 1000 bytes of a larger one with the same seed.
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    for (auto& word : block)
        word = random();
    std::size_t written = 0;
    std::uint64_t index = 0;
    while (written < size) {
        block[0] = index++ ^ seed; // no two megabytes alike
        // The last block is cut to what is left: 1500000 bytes are written as 1048576 and then
        // 451424. Size 0 skips the loop and gives an empty file.
        const std::size_t n = std::min(size - written, block.size() * sizeof(std::uint64_t));
        if (std::fwrite(block.data(), 1, n, f) != n) {
            std::fclose(f);
            throw std::runtime_error("emulator: cannot write " + temp.string());
        }
        EVP_DigestUpdate(ctx.get(), block.data(), n);
        written += n;
    }
    // fwrite may only have filled the buffer, so a full disk can first show up when fclose flushes
    // it.
    if (std::fclose(f) != 0)
        throw std::runtime_error("emulator: cannot write " + temp.string());
    fs::rename(temp, file);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdSize = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &mdSize);
    return Hex(md, mdSize);
}

} // namespace

ServiceEmulator::ServiceEmulator(EmulatorOptions options)
    : state_(options.stateFolder), s_(std::make_unique<State>()) {
    if (state_.empty())
        throw std::runtime_error("emulator: no state folder");
    fs::create_directories(state_);
    s_->scenario = std::move(options.scenario);
    PrepareDownloads(s_->scenario, true);
    BuiltInRoutes::Add(*this);
    net::testing::LoopbackHttpServer::Options server;
    server.port = options.port;
    // As the service's web servers do: a client's next request may come over the same connection.
    server.keepAlive = true;
    if (options.tls) {
        const fs::path ca = state_ / "ca";
        fs::create_directories(ca);
        ca_ = std::make_unique<net::testing::TestCertificateAuthority>(ca, "leafscan-emulator");
        server.tls = ca_->IssueServerCertificate("service");
    }
    server_ = std::make_unique<net::testing::LoopbackHttpServer>(
        [this](const Request& request) { return Dispatch(request); }, server);
}

ServiceEmulator::~ServiceEmulator() {
    server_.reset(); // no request runs on the state after this
}

int ServiceEmulator::Port() const {
    return server_->Port();
}

std::string ServiceEmulator::BaseUrl() const {
    return server_->Url("/");
}

std::string ServiceEmulator::ObjectStoreEndpoint() const {
    std::string url = server_->Url("");
    return url;
}

fs::path ServiceEmulator::CaFile() const {
    return ca_ ? ca_->CertificateFile() : fs::path();
}

void ServiceEmulator::PrepareDownloads(const Scenario& scenario, bool first) {
    // Callers hold no lock; the digests are published under it.
    std::string packageSha, firmwareSha;
    std::size_t packageSize, firmwareSize;
    {
        std::lock_guard<std::mutex> hold(s_->lock);
        packageSha = s_->packageSha;
        firmwareSha = s_->firmwareSha;
        packageSize = s_->packageSize;
        firmwareSize = s_->firmwareSize;
    }
    // Only a changed size causes a rewrite; a new version or message reuses the file. The first
    // call writes whatever the sizes are. The lock is free here, so generating a large file does
    // not block requests on it.
    if (first || packageSize != scenario.software.size) {
        packageSha = Generate(PackageFile(), scenario.software.size, 0x5eed0001);
        packageSize = scenario.software.size;
    }
    if (first || firmwareSize != scenario.firmware.size) {
        firmwareSha = Generate(FirmwareFile(), scenario.firmware.size, 0x5eed0002);
        firmwareSize = scenario.firmware.size;
    }
    std::lock_guard<std::mutex> hold(s_->lock);
    s_->packageSha = packageSha;
    s_->firmwareSha = firmwareSha;
    s_->packageSize = packageSize;
    s_->firmwareSize = firmwareSize;
}

void ServiceEmulator::SetScenario(Scenario scenario) {
    // Must come before the lock below, because PrepareDownloads takes the same non-recursive
    // mutex. It also means that files of the new sizes exist before a request can see the scenario
    // that announces them.
    PrepareDownloads(scenario, false);
    std::lock_guard<std::mutex> hold(s_->lock);
    s_->scenario = std::move(scenario);
}

Scenario ServiceEmulator::CurrentScenario() const {
    std::lock_guard<std::mutex> hold(s_->lock);
    return s_->scenario;
}

// Also shapes the 404 of a path without a handler. Lasts until the next SetScenario, which
// replaces the routes map whole.
void ServiceEmulator::SetRoute(const std::string& path, RouteScenario route) {
    std::lock_guard<std::mutex> hold(s_->lock);
    s_->scenario.routes[path] = std::move(route);
}

// A second call with the same method and path replaces the handler. The path is compared exactly
// and must not contain a query, which Dispatch cuts off first.
void ServiceEmulator::AddRoute(const std::string& method, const std::string& path, RouteHandler handler) {
    std::lock_guard<std::mutex> hold(s_->lock);
    for (auto& r : s_->routes)
        if (r.method == method && r.path == path) {
            r.handler = std::move(handler);
            return;
        }
    s_->routes.push_back({method, path, std::move(handler)});
}

fs::path ServiceEmulator::PackageFile() const {
    return state_ / "downloads" / kPackageName;
}

fs::path ServiceEmulator::FirmwareFile() const {
    return state_ / "downloads" / kFirmwareName;
}

std::string ServiceEmulator::PackageSha256() const {
    std::lock_guard<std::mutex> hold(s_->lock);
    return s_->packageSha;
}

std::string ServiceEmulator::FirmwareSha256() const {
    std::lock_guard<std::mutex> hold(s_->lock);
    return s_->firmwareSha;
}

fs::path ServiceEmulator::ObjectFile(const std::string& bucket, const std::string& key) const {
    return state_ / "objects" / bucket / key;
}

std::vector<std::string> ServiceEmulator::ReportForms() const {
    std::lock_guard<std::mutex> hold(s_->lock);
    return s_->forms;
}

std::size_t ServiceEmulator::CredentialsIssued() const {
    std::lock_guard<std::mutex> hold(s_->lock);
    return s_->issued;
}

int ServiceEmulator::RequestCount() const {
    std::lock_guard<std::mutex> hold(s_->recordLock);
    return s_->requests;
}

void ServiceEmulator::ApplyRouteScenario(const RouteScenario& route, Reply& reply) {
    // A redirect replaces the whole answer and returns early, so status, body, length and stalls
    // of the same route have no effect.
    if (!route.redirect.empty()) {
        reply.status = 302;
        reply.headers = {{"Location", route.redirect}};
        reply.body.clear();
        reply.bodyFile.clear();
        return;
    }
    if (route.status)
        reply.status = *route.status;
    if (route.body) {
        reply.body = *route.body;
        reply.bodyFile.clear();
    } else if (!route.members.empty()) {
        // Only reached without a fixed body. As the tests show, {"code":"1000","msg":null} sets
        // code and drops msg from the handler's JSON.
        reply.body = MergeMembers(reply.body, route.members);
    }
    if (route.length == RouteScenario::Length::None)
        reply.sendLength = false;
    else if (route.length == RouteScenario::Length::False)
        reply.announcedLength = route.falseLength;
    // Assigned even when the route leaves them at 0, so they also clear a delay or rate limit that
    // the handler set.
    reply.stallBeforeHeaders = std::chrono::milliseconds(route.stallBeforeAnswerMs);
    reply.stallBeforeBody = std::chrono::milliseconds(route.stallBeforeBodyMs);
    reply.bytesPerSecond = route.bytesPerSecond;
}

Reply ServiceEmulator::Dispatch(const Request& request) {
    // Recorded before routing, so refused requests count too, and a client that has its answer can
    // already find its line.
    Record(request);
    const std::string path = request.target.substr(0, request.target.find('?'));
    Scenario scenario;
    RouteHandler handler;
    bool pathKnown = false;
    {
        // Handler and scenario are copied under the lock and used after it is released. The
        // request then sees one scenario throughout, and the handler may call methods that take
        // the lock without deadlock.
        std::lock_guard<std::mutex> hold(s_->lock);
        scenario = s_->scenario;
        for (const auto& r : s_->routes) {
            if (r.path != path)
                continue;
            pathKnown = true;
            if (r.method == request.method)
                handler = r.handler;
        }
    }
    Reply reply;
    std::string routeKey = path;
    if (handler) {
        RouteContext context{*this, scenario};
        reply = handler(request, context);
    } else if (pathKnown) {
        reply.status = 405;
        reply.body = "method not allowed";
    } else if (request.method == "PUT") {
        // Puts to different objects share one override under this key; their own paths are not
        // looked up. A known path without a PUT handler has already answered 405.
        routeKey = "object-store";
        RouteContext context{*this, scenario};
        reply = BuiltInRoutes::PutObject(*this, request, context);
    } else {
        reply.status = 404;
        reply.body = "no such endpoint";
    }
    // Applied after the handler, whose side effects therefore happen even when the override
    // replaces its answer, for example with status 500.
    if (auto it = scenario.routes.find(routeKey); it != scenario.routes.end())
        ApplyRouteScenario(it->second, reply);
    return reply;
}

void ServiceEmulator::Record(const Request& request) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    auto text = [&w](const std::string& s) {
        // Raw header and form bytes may not be UTF-8, which would make the line invalid JSON.
        const std::string clean = ValidUtf8(s);
        w.String(clean.c_str(), static_cast<rapidjson::SizeType>(clean.size()));
    };
    auto pairs = [&](const std::vector<std::pair<std::string, std::string>>& items) {
        w.StartObject();
        for (const auto& [name, value] : items) {
            text(name);
            text(value);
        }
        w.EndObject();
    };
    w.StartObject();
    w.Key("tls");
    w.Bool(request.tls);
    w.Key("method");
    text(request.method);
    w.Key("target");
    text(request.target);
    w.Key("headers");
    pairs(request.headers);
    w.Key("bodyLength");
    w.Uint64(request.body.size());
    w.Key("bodySha256");
    text(Sha256(request.body));
    if (request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        w.Key("form");
        pairs(ParseForm(request.body));
    }
    if (const std::size_t q = request.target.find('?'); q != std::string::npos) {
        w.Key("query");
        pairs(ParseForm(request.target.substr(q + 1)));
    }
    w.EndObject();
    // The line is built before the lock is taken; the lock then keeps lines whole. If the file
    // cannot be opened, the request is still counted but leaves no line.
    std::lock_guard<std::mutex> hold(s_->recordLock);
    ++s_->requests;
    if (std::FILE* f = std::fopen((state_ / "requests.jsonl").c_str(), "ab")) {
        std::fputs(buffer.GetString(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

// One pass over the text, so decoded characters are not decoded again: "a%2Bb" gives "a+b", not "a
// b". A percent sign without two hex digits after it, as in "50%" or "%zz", is kept as it stands.
std::string FormDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits first and decodes after, so "content=a%26b" stays one pair with the value "a&b". Only the
// first "=" separates: "a=b=c" gives "b=c". Order and repeated names are kept, empty items are
// dropped, and an item without "=" gets an empty value.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            out.emplace_back(FormDecode(item.substr(0, eq)),
                             eq == std::string::npos ? std::string() : FormDecode(item.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

} // namespace leafscan::emulator
