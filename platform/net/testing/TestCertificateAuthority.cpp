// The test authority over OpenSSL: P-256 keys, a self-signed CA certificate and leaf certificates with
// subject alternative names, valid from an hour ago for two days.
#include "platform/net/TestCertificateAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace leafscan::net::testing {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("test CA: no key");
    return key;
}

// The context gives OpenSSL both certificates: "hash" is computed from the subject's public key,
// and "keyid" is copied from the issuer's key identifier. Both must be in place before the call.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr)
        throw std::runtime_error("test CA: bad extension " + value);
    // Position -1 appends. The certificate stores its own copy, so the extension is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Fills in what authority and leaf share. The caller still has to set the issuer, add extensions
// and sign, in that order.
Cert NewCertificate(EVP_PKEY* key, const std::string& commonName) {
    Cert cert(X509_new());
    if (!cert)
        throw std::runtime_error("test CA: no certificate");
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit, for example 0xFF to 0x7F, spares the DER integer a leading zero byte
    // that would keep it positive.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Both offsets count from now, so the span is 49 hours; the hour in the past allows for a
    // verifier whose clock runs behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

// Writes the key when one is given and the certificate otherwise, so the unused argument may be
// null. An existing file is overwritten, and the folder must already exist.
void WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("test CA: cannot write " + path.string());
    bool ok = true;
    // The mode is narrowed to the owner before key bytes are written. The key is stored without a
    // passphrase.
    if (key != nullptr) {
        ::chmod(path.c_str(), 0600);
        ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    } else {
        ok = PEM_write_X509(f, cert) == 1;
    }
    // fclose flushes buffered data, so its failure counts as a failed write. It stands first in
    // the condition so that the file is closed even when ok is false.
    if (std::fclose(f) != 0 || !ok)
        throw std::runtime_error("test CA: cannot write " + path.string());
}

bool IsIpAddress(const std::string& host) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

struct TestCertificateAuthority::Keys {
    Key key;
    Cert cert;
};

TestCertificateAuthority::TestCertificateAuthority(const std::filesystem::path& folder,
                                                   const std::string& name)
    : folder_(folder), caFile_(folder / (name + "-ca.pem")), keys_(new Keys) {
    keys_->key = NewKey();
    keys_->cert = NewCertificate(keys_->key.get(), name + " authority");
    X509* cert = keys_->cert.get();
    // Issuer equal to subject is what makes this certificate self-issued; signing with its own key
    // below completes it.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Leaves copy this identifier through their "keyid" extension, so it must be present before
    // one is issued.
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    // The signature covers the names and extensions, so it has to come after them.
    if (X509_sign(cert, keys_->key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("test CA: cannot sign");
    WritePem(caFile_, cert, nullptr);
}

TestCertificateAuthority::~TestCertificateAuthority() {
    delete keys_;
}

TlsIdentity TestCertificateAuthority::IssueServerCertificate(const std::string& fileStem,
                                                             const std::vector<std::string>& hosts) const {
    Key key = NewKey();
    Cert cert = NewCertificate(key.get(), hosts.empty() ? fileStem : hosts.front());
    // Must equal the authority's subject exactly, or a verifier cannot link the leaf to it.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
    std::string names;
    for (const std::string& host : hosts) {
        if (!names.empty())
            names += ",";
        names += (IsIpAddress(host) ? "IP:" : "DNS:") + host;
    }
    AddExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid");
    if (!names.empty())
        AddExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, names);
    // Signed with the authority's key, not the leaf's new one.
    if (X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("test CA: cannot sign");
    TlsIdentity id;
    // The stem names both files: "a" gives "a.pem" and "a-key.pem", and issuing again with the
    // same stem replaces them.
    id.certificateFile = folder_ / (fileStem + ".pem");
    id.keyFile = folder_ / (fileStem + "-key.pem");
    WritePem(id.certificateFile, cert.get(), nullptr);
    WritePem(id.keyFile, nullptr, key.get());
    return id;
}

} // namespace leafscan::net::testing
