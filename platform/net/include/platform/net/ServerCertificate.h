// A server's certificate chain checked against the authorities of a bundle file, for the one client
// that does not verify through libcurl: the web view, which hands its certificate errors to the
// program. The same authorities as the other clients ([WebService] CaBundle), the same host rule.
#pragma once

#include <string>
#include <vector>

namespace leafscan::net {

// True when the chain (DER certificates, the server's own first, then the intermediates the server
// sent) leads to an authority of the PEM bundle, every certificate is valid now and the server's
// certificate names the host (a DNS name, or an IP address as an address entry).
bool ServerChainVerifies(const std::vector<std::string>& derChain, const std::string& host,
                         const std::string& caBundleFile);

} // namespace leafscan::net
