// HTTP(S) requests over libcurl for the online services: TLS peers are always verified; every
// request is bounded in time, body size and redirects, and can be stopped from another thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace leafscan::net {

// Called on the transfer's thread after every chunk of the body: the bytes received so far and the
// length the server announced (-1 when it announced none). Returning false stops the transfer.
using ProgressCallback = std::function<bool(std::uint64_t received, std::int64_t announced)>;

// The floor of the low-speed rule: at least this many bytes a second, measured over lowSpeedTime.
inline constexpr long kMinLowSpeedBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kDefaultLowSpeedTime{30};

struct HttpOptions {
    std::chrono::milliseconds connectTimeout{10000};
    // The whole exchange, headers and body; 0 for none (then lowSpeed* must bound the transfer).
    std::chrono::milliseconds totalTimeout{30000};
    // Bodies larger than this are refused, whether announced or found while receiving.
    std::size_t maxBodyBytes = 16u << 20;
    int maxRedirects = 5;
    // Refuses plain http, for the first request and every redirect.
    bool httpsOnly = false;
    // Extra "Name: value" request lines.
    std::vector<std::string> headers;
    // PEM file of the certificate authorities to trust; empty for the system's store.
    std::filesystem::path caFile;
    // A transfer slower than lowSpeedBytesPerSecond for lowSpeedTime ends with Timeout. Every transfer
    // has the rule, so that a server trickling a few bytes a second cannot hold it for ever: a rate
    // below kMinLowSpeedBytesPerSecond takes the floor, a time of 0 the total timeout (or
    // kDefaultLowSpeedTime without one).
    long lowSpeedBytesPerSecond = 0;
    std::chrono::seconds lowSpeedTime{0};
    // Without a total timeout the exchange still ends by a deadline scaled to its size: deadlineBase plus
    // the time the expected bytes (the announced length, or the upload's, else maxBodyBytes) take at
    // slowestAverageBytesPerSecond.
    std::chrono::milliseconds deadlineBase{60000};
    std::size_t slowestAverageBytesPerSecond = 16 * 1024;
    // An answer of 400 or above is an HttpStatus error without its body; off, it is a completed
    // exchange whose status and body the caller reads.
    bool failOnErrorStatus = true;
    ProgressCallback progress;
};

enum class HttpError {
    None,
    BadUrl,        // not an http/https URL that parses cleanly
    SchemeRefused, // http where only https is allowed, or a redirect to another scheme
    Resolve,       // the host name has no address
    Connect,       // no connection
    Tls,           // the peer's certificate or the TLS handshake failed
    Timeout,       // connect or total timeout, or the low-speed rule
    TooLarge,      // the body passed maxBodyBytes
    TooManyRedirects,
    HttpStatus, // the server answered 400 or above (or, for a download, anything but 200)
    Stopped,    // the stop token was triggered, or the progress callback said stop
    File,       // the target file could not be written, or the upload file read
    Mismatch,   // a download whose length or SHA-256 is not the expected one
    Other,
};

struct HttpResult {
    HttpError error = HttpError::Other;
    long status = 0;        // the last HTTP status received, 0 when none
    std::string statusLine; // "HTTP/1.1 200 OK" of the last answer, without its line end
    std::vector<std::pair<std::string, std::string>> headers; // of the last answer, in order
    std::string body;                                         // for Get, Post and Put
    std::string contentType;                                  // as the server gave it
    std::int64_t announcedLength = -1; // the last answer's Content-Length, -1 when none
    std::uint64_t bodyBytes = 0;       // bytes of the body received
    std::string sha256;                // of a downloaded body, lower-case hexadecimal
    std::string message;               // a readable cause when error is not None
    bool ok() const { return error == HttpError::None; }
    // The first header of that name (any case), or empty.
    std::string Header(const std::string& name) const;
};

// What a download must be before it is kept.
struct DownloadCheck {
    std::int64_t size = -1; // the exact byte count, -1 for any
    std::string sha256;     // 64 hexadecimal digits, empty for any
};

// libcurl's process-wide set-up, which is not safe beside running transfers: the program calls it once
// at start, before its threads; every request makes sure of it too, for tools and test programs.
void InitNetworkLibrary();

// True for 64 hexadecimal digits, the text form of a SHA-256.
bool IsSha256Text(const std::string& text);

// A short English name of the error, for logs.
const char* HttpErrorName(HttpError error);

class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});

    HttpResult Get(const std::string& url, std::stop_token stop = {}) const;
    HttpResult Post(const std::string& url, const std::string& body, const std::string& contentType,
                    std::stop_token stop = {}) const;
    // Streams the file as the body of a PUT, with these request lines besides the options' ones.
    HttpResult PutFile(const std::string& url, const std::filesystem::path& file,
                       const std::vector<std::string>& headers, std::stop_token stop = {}) const;
    // Writes the body of a 200 answer to `target` through a temporary file beside it, hashed while it
    // arrives and renamed when whole and as checked; on any failure nothing is left at either name and
    // an existing target stays as it was.
    HttpResult DownloadToFile(const std::string& url, const std::filesystem::path& target,
                              std::stop_token stop = {}, const DownloadCheck& check = {}) const;

    const HttpOptions& Options() const { return options_; }

private:
    HttpOptions options_;
};

// Lower-case hexadecimal SHA-256 of a file, read in pieces; empty when it cannot be read.
std::string FileSha256(const std::filesystem::path& file);

} // namespace leafscan::net
