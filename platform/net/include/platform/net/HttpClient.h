// HTTP(S) requests over libcurl for the online services: TLS peers are always verified; every
// request is bounded in time, body size and redirects, and can be stopped from another thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace leafscan::net {

struct HttpOptions {
    std::chrono::milliseconds connectTimeout{10000};
    // The whole exchange, headers and body.
    std::chrono::milliseconds totalTimeout{30000};
    // Bodies larger than this are refused, whether announced or found while receiving.
    std::size_t maxBodyBytes = 16u << 20;
    int maxRedirects = 5;
    // Refuses plain http, for the first request and every redirect.
    bool httpsOnly = false;
    // Extra "Name: value" request lines.
    std::vector<std::string> headers;
};

enum class HttpError {
    None,
    BadUrl,        // not an http/https URL that parses cleanly
    SchemeRefused, // http where only https is allowed, or a redirect to another scheme
    Resolve,       // the host name has no address
    Connect,       // no connection
    Tls,           // the peer's certificate or the TLS handshake failed
    Timeout,       // connect or total timeout
    TooLarge,      // the body passed maxBodyBytes
    TooManyRedirects,
    HttpStatus, // the server answered 400 or above
    Stopped,    // the stop token was triggered
    File,       // the target file could not be written
    Other,
};

struct HttpResult {
    HttpError error = HttpError::Other;
    long status = 0;         // the last HTTP status received, 0 when none
    std::string body;        // for Get and Post
    std::string contentType; // as the server gave it
    std::string message;     // a readable cause when error is not None
    bool ok() const { return error == HttpError::None; }
};

// A short English name of the error, for logs.
const char* HttpErrorName(HttpError error);

class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});

    HttpResult Get(const std::string& url, std::stop_token stop = {}) const;
    HttpResult Post(const std::string& url, const std::string& body, const std::string& contentType,
                    std::stop_token stop = {}) const;
    // Writes the body to `target` through a temporary file beside it, renamed when whole; on any
    // failure nothing is left at either name and an existing target stays as it was.
    HttpResult DownloadToFile(const std::string& url, const std::filesystem::path& target,
                              std::stop_token stop = {}) const;

    const HttpOptions& Options() const { return options_; }

private:
    HttpOptions options_;
};

} // namespace leafscan::net
