// The filter for links that come from outside (web services, messages): only plain http and https
// addresses that parse cleanly may be opened or fetched.
#pragma once

#include <string>

namespace leafscan::net {

// True for "http://host[:port][/path][?query][#fragment]" (or https only when httpsOnly) with a
// host name or address, no user name or password, no spaces, control characters or bytes outside
// printable ASCII, no backslashes, and a port of 1 to 65535 when one is given.
bool IsCleanWebUrl(const std::string& url, bool httpsOnly = false);

} // namespace leafscan::net
