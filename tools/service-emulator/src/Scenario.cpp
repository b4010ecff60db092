// The scenario file: offers, the notice answer, route overrides and members kept for later routes.
#include "service_emulator/ServiceEmulator.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>

namespace leafscan::emulator {

namespace {

using rapidjson::Value;

// Turns the JSON text of a scenario into the Scenario that the emulator answers from.
// ParseScenario walks the top-level members once: offers go through OfferOf, route overrides
// through RouteOf, and members it does not know are kept as compact JSON text for handlers to
// read. The typed readers share one rule: an absent member gives the fallback, while one of the
// wrong type, null included, throws std::runtime_error. Nothing is applied here, so a refused
// scenario leaves a running emulator as it was.
std::string Text(const Value& v) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    v.Accept(writer);
    return buffer.GetString();
}

std::string StringMember(const Value& o, const char* name, const std::string& fallback) {
    auto it = o.FindMember(name);
    if (it == o.MemberEnd())
        return fallback;
    if (!it->value.IsString())
        throw std::runtime_error(std::string("scenario: \"") + name + "\" must be a text");
    return it->value.GetString();
}

// A number written with a fraction, such as 10.0, is refused too, because RapidJSON stores it as a
// double.
long long IntMember(const Value& o, const char* name, long long fallback) {
    auto it = o.FindMember(name);
    if (it == o.MemberEnd())
        return fallback;
    if (!it->value.IsInt64())
        throw std::runtime_error(std::string("scenario: \"") + name + "\" must be an integer");
    return it->value.GetInt64();
}

bool BoolMember(const Value& o, const char* name, bool fallback) {
    auto it = o.FindMember(name);
    if (it == o.MemberEnd())
        return fallback;
    if (!it->value.IsBool())
        throw std::runtime_error(std::string("scenario: \"") + name + "\" must be true or false");
    return it->value.GetBool();
}

std::size_t SizeMember(const Value& o, const char* name, std::size_t fallback) {
    const long long v = IntMember(o, name, static_cast<long long>(fallback));
    // The upper bound is inclusive: 4LL << 30 is 4294967296, so 4 GiB passes and one byte more
    // throws. The sign must be checked before the cast, or -1 would become a huge unsigned size.
    if (v < 0 || v > (4LL << 30))
        throw std::runtime_error(std::string("scenario: \"") + name + "\" is out of range");
    return static_cast<std::size_t>(v);
}

// Takes the offer by value and uses its fields as fallbacks, so {"size":10} changes the size and
// leaves version, message and flag as they were. flagName is the one name that differs: "online"
// for software, "update" for firmware.
Offer OfferOf(const Value& v, Offer offer, const char* flagName) {
    if (!v.IsObject())
        throw std::runtime_error("scenario: an offer must be an object");
    offer.version = StringMember(v, "version", offer.version);
    offer.size = SizeMember(v, "size", offer.size);
    offer.message = StringMember(v, "msg", offer.message);
    offer.flag = static_cast<int>(IntMember(v, flagName, offer.flag));
    offer.wrongDigest = BoolMember(v, "wrongDigest", offer.wrongDigest);
    offer.omitDigest = BoolMember(v, "omitDigest", offer.omitDigest);
    offer.urlOverride = StringMember(v, "url", offer.urlOverride);
    return offer;
}

RouteScenario RouteOf(const Value& v) {
    if (!v.IsObject())
        throw std::runtime_error("scenario: a route must be an object");
    RouteScenario r;
    // Status and body stay unset when absent, so that ApplyRouteScenario can tell "body":"", which
    // empties the answer, from no override at all.
    if (v.HasMember("status"))
        r.status = static_cast<int>(IntMember(v, "status", 200));
    if (v.HasMember("body"))
        r.body = StringMember(v, "body", "");
    if (auto it = v.FindMember("members"); it != v.MemberEnd()) {
        if (!it->value.IsObject())
            throw std::runtime_error("scenario: \"members\" must be an object");
        // Kept as text, because there is no answer to merge it into until a request has been
        // handled.
        r.members = Text(it->value);
    }
    const std::string length = StringMember(v, "length", "true");
    if (length == "none")
        r.length = RouteScenario::Length::None;
    else if (length == "false")
        r.length = RouteScenario::Length::False;
    else if (length != "true")
        throw std::runtime_error("scenario: \"length\" is \"true\", \"none\" or \"false\"");
    r.falseLength = IntMember(v, "falseLength", 0);
    r.stallBeforeAnswerMs = static_cast<int>(IntMember(v, "stallBeforeAnswerMs", 0));
    r.stallBeforeBodyMs = static_cast<int>(IntMember(v, "stallMs", 0));
    r.redirect = StringMember(v, "redirect", "");
    r.bytesPerSecond = SizeMember(v, "bytesPerSecond", 0);
    return r;
}

} // namespace

Scenario ParseScenario(const std::string& json) {
    rapidjson::Document d;
    d.Parse(json.c_str(), json.size());
    if (d.HasParseError())
        throw std::runtime_error(std::string("scenario is not JSON: ") +
                                 rapidjson::GetParseError_En(d.GetParseError()) + " at " +
                                 std::to_string(d.GetErrorOffset()));
    if (!d.IsObject())
        throw std::runtime_error("scenario must be a JSON object");
    Scenario s;
    for (auto it = d.MemberBegin(); it != d.MemberEnd(); ++it) {
        const std::string name = it->name.GetString();
        const Value& v = it->value;
        if (name == "clientId") {
            s.clientId = StringMember(d, "clientId", "");
        } else if (name == "bucket") {
            s.bucket = StringMember(d, "bucket", s.bucket);
        } else if (name == "software") {
            s.software = OfferOf(v, s.software, "online");
        } else if (name == "firmware") {
            s.firmware = OfferOf(v, s.firmware, "update");
        } else if (name == "notice") {
            if (!v.IsObject())
                throw std::runtime_error("scenario: \"notice\" must be an object");
            s.notice = Text(v);
        } else if (name == "routes") {
            if (!v.IsObject())
                throw std::runtime_error("scenario: \"routes\" must be an object");
            for (auto r = v.MemberBegin(); r != v.MemberEnd(); ++r)
                s.routes[r->name.GetString()] = RouteOf(r->value);
        } else {
            // {"extra":{"n":1}} is stored as extra["extra"] holding the text {"n":1}; a misspelt
            // top-level name also ends up here instead of throwing.
            s.extra[name] = Text(v);
        }
    }
    return s;
}

} // namespace leafscan::emulator
