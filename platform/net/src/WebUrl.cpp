// The web-link filter: a strict reading of http and https URLs (RFC 3986 characters only).
#include "platform/net/WebUrl.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace leafscan::net {

namespace {

// Decides whether a string is a plain http or https link by refusing whatever falls outside a
// narrow grammar. IsCleanWebUrl first checks length and raw bytes, then peels off the scheme, cuts
// the rest into authority and tail, splits a port from the host, and walks the tail. The small
// predicates here each judge one piece and keep no state. Nothing is decoded or rewritten, so the
// caller's string stays as it was.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Characters a path, query or fragment may hold besides percent escapes.
bool IsPathChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    // strchr also matches the terminating zero of its list, so a NUL character has to be excluded
    // by hand.
    return std::strchr("-._~!$&'()*+,;=:@/?#", c) != nullptr && c != '\0';
}

// Length limits are those of DNS: 253 for the name, 63 for a label. An empty label is noticed when
// a dot arrives, so "a..b" fails while "a.b." with its final dot passes.
bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-')
        return false;
    std::size_t label = 0;
    for (char c : host) {
        if (c == '.') {
            if (label == 0)
                return false; // empty label
            label = 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            return false;
        if (++label > 63)
            return false;
    }
    return true;
}

// Checks the shape, not the address: brackets around hex digits, dots and at least one colon.
// "[::]" is the shortest form that fits the size limit.
bool IsIpv6Literal(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']')
        return false;
    bool colon = false;
    for (char c : host.substr(1, host.size() - 2)) {
        if (c == ':')
            colon = true;
        else if (!IsHex(c) && c != '.')
            return false;
    }
    return colon;
}

} // namespace

bool IsCleanWebUrl(const std::string& url, bool httpsOnly) {
    if (url.empty() || url.size() > 8192)
        return false;
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        // Refuses controls, space, DEL and non-ASCII bytes. The backslash goes too, because
        // browsers read it as a slash and would see a different host.
        if (u <= 0x20 || u >= 0x7F || c == '\\')
            return false;
    }
    std::string_view rest(url);
    if (StartsWithNoCase(rest, "https://"))
        rest.remove_prefix(8);
    else if (!httpsOnly && StartsWithNoCase(rest, "http://"))
        rest.remove_prefix(7);
    else
        return false;

    const std::size_t end = rest.find_first_of("/?#");
    // With no delimiter, end is npos and the whole rest is the authority. "a.example?x" gives
    // "a.example" and the tail "?x".
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // A user name or password in a link is how addresses are disguised; no link needs one.
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return false;

    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            port = after.substr(1);
            // A colon with nothing after it is refused, so an empty port further down means that
            // none was given.
            if (port.empty())
                return false;
        }
        if (!IsIpv6Literal(host))
            return false;
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty())
                return false;
        }
        if (!IsHostName(host))
            return false;
    }
    if (!port.empty()) {
        // Five digits keep value at 99999 or less, so the sum cannot overflow before the range
        // check.
        if (port.size() > 5)
            return false;
        long value = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535)
            return false;
    }

    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        if (c == '%') {
            // Both hex digits must lie inside the tail: "%4" at the very end fails, "%41" passes.
            if (i + 2 >= tail.size() || !IsHex(tail[i + 1]) || !IsHex(tail[i + 2]))
                return false;
            i += 2;
        } else if (!IsPathChar(c)) {
            return false;
        }
    }
    return true;
}

} // namespace leafscan::net
