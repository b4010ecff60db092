// The signed put: the canonical text, the signature over OpenSSL, the request over the network client
// and the store's error answer read from its XML.
#include "platform/cloud/ObjectStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cctype>
#include <ctime>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

namespace leafscan::cloud {

namespace {

// Uploads one file with a signed PUT. PutObjectFromFile takes the file's MD5, builds the canonical
// text from it, the date, the token and the key, signs that text and sends the same values as
// headers to the address from ObjectUrl. The signed text, the signature and the headers are wiped
// once they have been used. What went wrong is reported in PutResult, taken from the network
// client or from the store's XML answer.
std::string Base64(const unsigned char* data, std::size_t size) {
    // Four characters for every three bytes begun, plus one for the terminator EVP_EncodeBlock
    // writes: a 20-byte SHA-1 needs 28 + 1, and the resize then drops the last.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::string PercentEncodeSegment(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Splits at the slashes so that they stay separators: "a b/c" becomes "a%20b/c", and empty
// segments survive, as in "a//b".
std::string EncodeKey(const std::string& key) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = key.find('/', start);
        out += PercentEncodeSegment(
            key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

// The text of the first <tag>...</tag> of an XML answer; the store's error answers are flat.
std::string XmlElement(const std::string& xml, const std::string& tag) {
    const std::string open = "<" + tag + ">";
    const std::size_t begin = xml.find(open);
    if (begin == std::string::npos)
        return {};
    const std::size_t end = xml.find("</" + tag + ">", begin);
    if (end == std::string::npos)
        return {};
    // For "<Code>X</Code>" begin is 0 and end is 7, so one character from position 6 is returned;
    // entities are not decoded.
    return xml.substr(begin + open.size(), end - begin - open.size());
}

} // namespace

void ClearSecretText(std::string& s) {
    // A plain overwrite of memory that is about to be dropped may be optimised away;
    // OPENSSL_cleanse is not.
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

void TemporaryCredentials::Clear() {
    ClearSecretText(accessKeyId);
    ClearSecretText(accessKeySecret);
    ClearSecretText(securityToken);
}

std::string ObjectUrl(const ObjectStoreTarget& target, const std::string& key) {
    std::string endpoint = target.endpoint;
    while (!endpoint.empty() && endpoint.back() == '/')
        endpoint.pop_back();
    if (target.virtualHostStyle) {
        const std::size_t scheme = endpoint.find("://");
        // In the virtual-host style the bucket goes in right after "://", or at the very front
        // when the endpoint has no scheme.
        const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
        endpoint.insert(hostStart, target.bucket + ".");
        return endpoint + "/" + EncodeKey(key);
    }
    return endpoint + "/" + PercentEncodeSegment(target.bucket) + "/" + EncodeKey(key);
}

std::string StringToSign(const std::string& verb, const std::string& contentMd5,
                         const std::string& contentType, const std::string& date,
                         const std::string& securityToken, const std::string& bucket,
                         const std::string& key) {
    // The key stands here unencoded, unlike in ObjectUrl. MD5, type, date and token must equal the
    // headers sent, or the signature would not belong to the request.
    return verb + "\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n" +
           "x-lss-security-token:" + securityToken + "\n" + "/" + bucket + "/" + key + "\n";
}

std::string SignText(const std::string& secret, const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &size) == nullptr)
        return {};
    return Base64(md, size);
}

// Uses fixed English names and UTC rather than strftime, whose names follow the locale. tm_mon
// counts from 0 and tm_year from 1900, so 10 and 94 give Nov 1994.
std::string HttpDate(std::chrono::system_clock::time_point when) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

struct ContentMd5::State {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    bool ok = false;
};

ContentMd5::ContentMd5() : state_(std::make_unique<State>()) {
    state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_md5(), nullptr) == 1;
}

ContentMd5::~ContentMd5() = default;

void ContentMd5::Add(const void* data, std::size_t size) {
    if (state_->ok && size > 0)
        state_->ok = EVP_DigestUpdate(state_->ctx.get(), data, size) == 1;
}

std::string ContentMd5::Finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    const bool ok = state_->ok && EVP_DigestFinal_ex(state_->ctx.get(), md, &size) == 1;
    state_->ok = false;
    return ok ? Base64(md, size) : std::string();
}

std::string FileContentMd5(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    ContentMd5 md5;
    std::vector<char> buffer(1u << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        md5.Add(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return {};
    return md5.Finish();
}

PutResult PutObjectFromFile(const ObjectStoreTarget& target, const TemporaryCredentials& credentials,
                            const std::string& key, const std::filesystem::path& file,
                            const PutOptions& options, std::stop_token stop) {
    PutResult result;
    const std::string md5 = options.contentMd5.empty() ? FileContentMd5(file) : options.contentMd5;
    if (md5.empty()) {
        result.transport = net::HttpError::File;
        result.message = "the file cannot be read";
        return result;
    }
    const std::string date = HttpDate(std::chrono::system_clock::now());
    std::string toSign =
        StringToSign("PUT", md5, options.contentType, date, credentials.securityToken, target.bucket, key);
    std::string signature = SignText(credentials.accessKeySecret, toSign);
    ClearSecretText(toSign);
    std::vector<std::string> headers = {
        "Date: " + date,
        "Content-MD5: " + md5,
        "Content-Type: " + options.contentType,
        "x-lss-security-token: " + credentials.securityToken,
        "Authorization: LSS " + credentials.accessKeyId + ":" + signature,
    };
    ClearSecretText(signature);

    net::HttpOptions http;
    http.httpsOnly = true;
    http.caFile = options.caFile;
    http.connectTimeout = options.connectTimeout;
    http.totalTimeout = std::chrono::milliseconds(0);
    http.lowSpeedBytesPerSecond = options.lowSpeedBytesPerSecond;
    http.lowSpeedTime = options.lowSpeedTime;
    // The signature is made for this one request and the headers carry the token, so no redirect
    // is followed.
    http.maxRedirects = 0;
    // An error status must still deliver its body, because the store's code and message are read
    // from it below.
    http.failOnErrorStatus = false;
    http.maxBodyBytes = 1u << 20;
    const net::HttpResult r =
        net::HttpClient(http).PutFile(ObjectUrl(target, key), file, headers, std::move(stop));
    // Wiped only after PutFile has returned, as the request is made from them; they hold the token
    // and the access key id in plain text.
    for (std::string& h : headers)
        ClearSecretText(h);
    result.transport = r.error;
    result.status = r.status;
    result.requestId = r.Header("x-lss-request-id");
    // When the client itself reports a failure, its message is passed on and the body is not
    // searched for XML.
    if (!r.ok()) {
        result.message = r.message;
        return result;
    }
    if (!result.ok()) {
        result.errorCode = XmlElement(r.body, "Code");
        result.message = XmlElement(r.body, "Message");
        if (result.requestId.empty())
            result.requestId = XmlElement(r.body, "RequestId");
    }
    return result;
}

} // namespace leafscan::cloud
