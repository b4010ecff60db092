// The web view's certificate check against certificates of test authorities made here.
#include "platform/net/ServerCertificate.h"
#include "platform/net/TestCertificateAuthority.h"
#include "platform/sys/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using leafscan::net::ServerChainVerifies;
using leafscan::net::testing::TestCertificateAuthority;

namespace {

// Checks ServerChainVerifies row by row against certificates issued on the spot by two separate
// authorities, each working in its own temporary subfolder. DerOf turns the PEM files the
// authorities write into the DER bytes that a chain consists of, and gives an empty string when a
// file cannot be opened or parsed. The bundle, by contrast, is passed as the path of a PEM file.
std::string DerOf(const fs::path& pem) {
    std::FILE* f = std::fopen(pem.c_str(), "r");
    if (f == nullptr)
        return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (cert == nullptr)
        return {};
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, hence the OPENSSL_free
    // below; a size of zero or less means the encoding failed and becomes an empty string.
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    std::string out =
        size > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(size)) : "";
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

} // namespace

TEST(ServerCertificate, ChainMustLeadToTheBundleAndNameTheHost) {
    leafscan::testing::TempDir dir;
    fs::create_directories(dir.Path() / "a");
    fs::create_directories(dir.Path() / "b");
    const TestCertificateAuthority a(dir.Path() / "a", "a"), b(dir.Path() / "b", "b");
    const std::string server = DerOf(a.IssueServerCertificate("server").certificateFile);
    const std::string named = DerOf(a.IssueServerCertificate("named", {"pages.example.org"}).certificateFile);
    const std::string authority = DerOf(a.CertificateFile());
    // Without this check an unreadable certificate would let the rows that expect false pass for
    // the wrong reason.
    ASSERT_FALSE(server.empty());
    const std::string bundleA = a.CertificateFile().string(), bundleB = b.CertificateFile().string();
    struct Case {
        std::vector<std::string> chain;
        std::string host, bundle;
        bool verifies;
    };
    const Case cases[] = {
        {{server}, "127.0.0.1", bundleA, true},
        {{server}, "localhost", bundleA, true},
        {{server, authority}, "127.0.0.1", bundleA, true}, // a server may send its root along
        {{named}, "pages.example.org", bundleA, true},
        {{named}, "other.example.org", bundleA, false},
        {{named}, "example.org", bundleA, false},
        {{server}, "127.0.0.2", bundleA, false},
        {{server}, "example.org", bundleA, false},
        {{server}, "127.0.0.1", bundleB, false},            // another authority
        {{server, authority}, "127.0.0.1", bundleB, false}, // a root sent along is not trusted for it
        {{authority}, "127.0.0.1", bundleA, false},         // the authority is no server certificate
        {{}, "127.0.0.1", bundleA, false},
        {{"not a certificate"}, "127.0.0.1", bundleA, false},
        {{server}, "127.0.0.1", (dir.Path() / "missing.pem").string(), false},
        {{server}, "127.0.0.1", "", false},
        {{server}, "", bundleA, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerChainVerifies(c.chain, c.host, c.bundle), c.verifies)
            << c.host << " with " << c.chain.size() << " certificates, bundle " << c.bundle;
}
