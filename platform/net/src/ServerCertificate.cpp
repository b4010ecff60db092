// The chain check over OpenSSL's verifier.
#include "platform/net/ServerCertificate.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace leafscan::net {

namespace {

struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
    // Frees the stack and the certificates in it, so a pushed certificate must have no other
    // owner.
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

// d2i_X509 moves the pointer it is given, hence the local copy; the result is null when the bytes
// do not parse.
std::unique_ptr<X509, Free> FromDer(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return std::unique_ptr<X509, Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

bool IsIpAddress(const std::string& host) {
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> ip(a2i_IPADDRESS(host.c_str()),
                                                                             ASN1_OCTET_STRING_free);
    return ip != nullptr;
}

} // namespace

bool ServerChainVerifies(const std::vector<std::string>& derChain, const std::string& host,
                         const std::string& caBundleFile) {
    if (derChain.empty() || host.empty() || caBundleFile.empty())
        return false;
    std::unique_ptr<X509_STORE, Free> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), caBundleFile.c_str()) != 1)
        return false;
    auto leaf = FromDer(derChain.front());
    std::unique_ptr<STACK_OF(X509), Free> intermediates(sk_X509_new_null());
    if (!leaf || !intermediates)
        return false;
    // Entry 0 is the leaf; a chain of three puts entries 1 and 2 on the stack. They only help to
    // build a path: trust comes from the bundle in the store.
    for (std::size_t i = 1; i < derChain.size(); ++i) {
        // Ownership leaves the unique_ptr here because the stack takes raw pointers; until the
        // push succeeds, this loop must free the certificate itself.
        X509* cert = FromDer(derChain[i]).release();
        if (cert == nullptr)
            return false;
        if (sk_X509_push(intermediates.get(), cert) == 0) { // the stack owns what it took
            X509_free(cert);
            return false;
        }
    }
    // The context borrows the store, leaf and stack. Declared after them, it is destroyed first,
    // while they still exist.
    std::unique_ptr<X509_STORE_CTX, Free> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // An address is matched against address entries only, never against a DNS name that spells it.
    const int named = IsIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (named != 1)
        return false;
    // Zero and negative results both mean failure, so the comparison with 1 matters: a negative
    // value would convert to true.
    return X509_verify_cert(ctx.get()) == 1;
}

} // namespace leafscan::net
