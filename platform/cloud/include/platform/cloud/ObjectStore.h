// Putting one file into a bucket of the object store with temporary credentials: a PUT of the file to
// the object's address, signed with HMAC-SHA1 of the request's canonical text under the secret, the
// security token in its own header. The credentials are the caller's and are never logged or kept.
#pragma once

#include "platform/net/HttpClient.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace leafscan::cloud {

struct ObjectStoreTarget {
    // "https://host[:port]" of the store's regional endpoint.
    std::string endpoint;
    std::string bucket;
    // true: "https://<bucket>.<host>/<key>"; false (path style): "https://<host>/<bucket>/<key>".
    bool virtualHostStyle = true;
};

// Overwrites a text that held a secret (a credential, an answer that carried one), then empties it.
void ClearSecretText(std::string& text);

struct TemporaryCredentials {
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string securityToken;
    // Overwrites the texts before they are freed.
    void Clear();
    ~TemporaryCredentials() { Clear(); }
};

struct PutOptions {
    std::chrono::milliseconds connectTimeout{5000};
    // A put slower than this for so long is given up; there is no other time limit.
    long lowSpeedBytesPerSecond = 50;
    std::chrono::seconds lowSpeedTime{5};
    std::string contentType = "application/octet-stream";
    std::filesystem::path caFile; // empty: the system's store
    // Base64 of the file's MD5 when the caller already has it (taken while the file was read for
    // something else); empty: the put reads the file once more to take it.
    std::string contentMd5;
};

struct PutResult {
    net::HttpError transport = net::HttpError::Other; // None when an answer came
    long status = 0;
    // From the store's error answer, when it gave one.
    std::string errorCode;
    std::string message;
    std::string requestId;
    // Succeeded: the store answered 2xx.
    bool ok() const { return transport == net::HttpError::None && status >= 200 && status < 300; }
};

// The object's address; every key segment percent-encoded, the slashes kept.
std::string ObjectUrl(const ObjectStoreTarget& target, const std::string& key);
// The text that is signed: verb, Content-MD5, Content-Type, Date, "x-lss-security-token:" and the token,
// "/<bucket>/<key>", each ended by a line feed.
std::string StringToSign(const std::string& verb, const std::string& contentMd5,
                         const std::string& contentType, const std::string& date,
                         const std::string& securityToken, const std::string& bucket, const std::string& key);
// Base64 of HMAC-SHA1(secret, text).
std::string SignText(const std::string& secret, const std::string& text);
// "Sun, 06 Nov 1994 08:49:37 GMT" of the moment.
std::string HttpDate(std::chrono::system_clock::time_point when);
// Base64 of the file's MD5; empty when it cannot be read.
std::string FileContentMd5(const std::filesystem::path& file);

// The same value for bytes handed over piece by piece, so that a writer can take it as it writes a file
// instead of reading the file again.
class ContentMd5 {
public:
    ContentMd5();
    ~ContentMd5();
    ContentMd5(const ContentMd5&) = delete;
    ContentMd5& operator=(const ContentMd5&) = delete;
    void Add(const void* data, std::size_t size);
    // Base64 of the digest; empty when the digest could not be taken. Ends the digest.
    std::string Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

PutResult PutObjectFromFile(const ObjectStoreTarget& target, const TemporaryCredentials& credentials,
                            const std::string& key, const std::filesystem::path& file,
                            const PutOptions& options = {}, std::stop_token stop = {});

} // namespace leafscan::cloud
