// The libcurl client: one easy handle per request, limits enforced by libcurl and again while the
// body arrives, since a server may announce no length or a false one.
#include "platform/net/HttpClient.h"

#include "platform/net/WebUrl.h"

#include <curl/curl.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace leafscan::net {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Where the body goes: into a string, or into an open file.
struct Sink {
    std::string* text = nullptr;
    int fd = -1;
    std::size_t limit = 0;
    std::size_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    std::stop_token stop;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->received + n > sink->limit) {
        sink->tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    sink->received += n;
    if (sink->text) {
        sink->text->append(data, n);
        return n;
    }
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            sink->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* sink = static_cast<Sink*>(user);
    return sink->stop.stop_requested() ? 1 : 0;
}

HttpResult Fail(HttpError error, std::string message, long status = 0) {
    HttpResult r;
    r.error = error;
    r.status = status;
    r.message = std::move(message);
    return r;
}

HttpResult Perform(const HttpOptions& o, const std::string& url, const std::string* postBody,
                   const std::string& postType, Sink& sink) {
    if (!IsCleanWebUrl(url, false))
        return Fail(HttpError::BadUrl, "not a clean http or https URL");
    if (o.httpsOnly && !IsCleanWebUrl(url, true))
        return Fail(HttpError::SchemeRefused, "only https is allowed here");
    GlobalInit();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return Fail(HttpError::Other, "libcurl could not start a request");
    CURL* c = curl.get();
    const char* protocols = o.httpsOnly ? "https" : "http,https";
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(o.maxRedirects));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.totalTimeout.count()));
    // Worker threads: no signals for the resolver's timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.maxBodyBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Leafscan");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, ""); // libcurl counts the decoded bytes
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& h : o.headers)
        headers.reset(curl_slist_append(headers.release(), h.c_str()));
    if (postBody) {
        headers.reset(curl_slist_append(headers.release(), ("Content-Type: " + postType).c_str()));
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    }
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
    if (sink.stop.stop_requested())
        return Fail(HttpError::Stopped, "stopped", status);
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return Fail(HttpError::TooLarge,
                    "the answer is larger than " + std::to_string(o.maxBodyBytes) + " bytes", status);
    if (sink.writeFailed)
        return Fail(HttpError::File, "the download could not be written", status);
    switch (code) {
    case CURLE_OK:
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Fail(HttpError::SchemeRefused, "redirected to a refused scheme: " + detail, status);
    case CURLE_URL_MALFORMAT:
        return Fail(HttpError::BadUrl, detail, status);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Fail(HttpError::Resolve, detail, status);
    case CURLE_COULDNT_CONNECT:
        return Fail(HttpError::Connect, detail, status);
    case CURLE_OPERATION_TIMEDOUT:
        return Fail(HttpError::Timeout, detail, status);
    case CURLE_TOO_MANY_REDIRECTS:
        return Fail(HttpError::TooManyRedirects, detail, status);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return Fail(HttpError::Tls, detail, status);
    default:
        return Fail(HttpError::Other, detail, status);
    }
    if (status >= 400)
        return Fail(HttpError::HttpStatus, "the server answered " + std::to_string(status), status);
    HttpResult r;
    r.error = HttpError::None;
    r.status = status;
    char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        r.contentType = type;
    return r;
}

} // namespace

const char* HttpErrorName(HttpError error) {
    switch (error) {
    case HttpError::None:
        return "none";
    case HttpError::BadUrl:
        return "bad URL";
    case HttpError::SchemeRefused:
        return "scheme refused";
    case HttpError::Resolve:
        return "host not found";
    case HttpError::Connect:
        return "no connection";
    case HttpError::Tls:
        return "TLS failure";
    case HttpError::Timeout:
        return "timeout";
    case HttpError::TooLarge:
        return "answer too large";
    case HttpError::TooManyRedirects:
        return "too many redirects";
    case HttpError::HttpStatus:
        return "HTTP error status";
    case HttpError::Stopped:
        return "stopped";
    case HttpError::File:
        return "file error";
    case HttpError::Other:
        break;
    }
    return "network failure";
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

HttpResult HttpClient::Get(const std::string& url, std::stop_token stop) const {
    std::string body;
    Sink sink;
    sink.text = &body;
    sink.limit = options_.maxBodyBytes;
    sink.stop = std::move(stop);
    HttpResult r = Perform(options_, url, nullptr, {}, sink);
    if (r.ok())
        r.body = std::move(body);
    return r;
}

HttpResult HttpClient::Post(const std::string& url, const std::string& body, const std::string& contentType,
                            std::stop_token stop) const {
    std::string answer;
    Sink sink;
    sink.text = &answer;
    sink.limit = options_.maxBodyBytes;
    sink.stop = std::move(stop);
    HttpResult r = Perform(options_, url, &body, contentType, sink);
    if (r.ok())
        r.body = std::move(answer);
    return r;
}

HttpResult HttpClient::DownloadToFile(const std::string& url, const std::filesystem::path& target,
                                      std::stop_token stop) const {
    std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::string tmpl = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return Fail(HttpError::File, "no temporary file in " + folder.string());
    const std::filesystem::path temp = tmpl;
    Sink sink;
    sink.fd = fd;
    sink.limit = options_.maxBodyBytes;
    sink.stop = std::move(stop);
    HttpResult r = Perform(options_, url, nullptr, {}, sink);
    const bool flushed = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    std::error_code ec;
    if (r.ok() && (!flushed || !closed))
        r = Fail(HttpError::File, "the download could not be written", r.status);
    if (r.ok()) {
        std::filesystem::rename(temp, target, ec);
        if (ec)
            r = Fail(HttpError::File, "the download could not be renamed: " + ec.message(), r.status);
    }
    if (!r.ok())
        std::filesystem::remove(temp, ec);
    return r;
}

} // namespace leafscan::net
