// For tests: a certificate authority made on the spot in a temporary folder, and server certificates
// it signs for the loopback server, so that clients are tested with TLS verification on. Nothing of
// it is ever committed; every run makes new keys.
#pragma once

#include "platform/net/LoopbackHttpServer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace leafscan::net::testing {

class TestCertificateAuthority {
public:
    // Writes "<name>-ca.pem" (and keeps its key in memory) in the folder, which must exist.
    explicit TestCertificateAuthority(const std::filesystem::path& folder,
                                      const std::string& name = "leafscan-test");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The authority's certificate, the file a client trusts.
    const std::filesystem::path& CertificateFile() const { return caFile_; }
    // A server certificate for these host names and IP addresses ("127.0.0.1", "localhost" by
    // default), signed by the authority; written as "<fileStem>.pem" and "<fileStem>-key.pem".
    TlsIdentity IssueServerCertificate(const std::string& fileStem, const std::vector<std::string>& hosts = {
                                                                        "127.0.0.1", "localhost"}) const;

private:
    struct Keys;
    std::filesystem::path folder_;
    std::filesystem::path caFile_;
    Keys* keys_ = nullptr;
};

} // namespace leafscan::net::testing
