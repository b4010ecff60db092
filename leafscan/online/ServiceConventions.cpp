// The service conventions over the settings accessor and the core's shared values.
#include "online/ServiceConventions.h"

#include "core/ConctrlIni.h"
#include "core/ProgramVersion.h"
#include "core/SharedValues.h"
#include "core/Startup.h"

#include <cctype>

namespace {

// Gathers the service settings and the program's shared values into plain copies and turns these
// into addresses, query values and client options. CurrentServiceIdentity calls
// ReadWebServiceSettings, so an identity carries its own settings, and the address and option
// helpers work on their arguments alone. WithSlash ends a non-empty base with "/", which lets
// ServiceUrl simply join base and path. Version comparison stands apart: it splits both texts at
// the dots and compares them part by part.
std::string WithSlash(std::string base) {
    if (!base.empty() && base.back() != '/')
        base += '/';
    return base;
}

// An empty part is not a number, so the middle of "1..2" is compared as text.
bool AllDigits(const std::string& s) {
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!std::isdigit(c))
            return false;
    return true;
}

// Gives at least one part: "" yields one empty part, and "3." yields "3" and an empty part.
std::vector<std::string> Parts(const std::string& version) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

// Compares digit strings of any length without converting them, so nothing can overflow. Without
// leading zeros the longer one is larger: "010" against "9" becomes "10" against "9" and gives 1.
// A part of zeros only is erased completely, so "0" equals "00".
int CompareNumbers(std::string a, std::string b) {
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace

WebServiceSettings ReadWebServiceSettings() {
    WebServiceSettings w;
    w.serviceBase = WithSlash(g_ConfigIni.ReadString(kWebServiceSection, "ServiceBase", kDefaultServiceBase));
    w.xpServiceBase = WithSlash(g_ConfigIni.ReadString(kWebServiceSection, "XpServiceBase", ""));
    w.objectStoreEndpoint =
        g_ConfigIni.ReadString(kWebServiceSection, "ObjectStoreEndpoint", kDefaultObjectStoreEndpoint);
    // Any value but the exact text "path", a misspelt one included, selects the virtual-host
    // style.
    w.objectStoreVirtualHost =
        g_ConfigIni.ReadString(kWebServiceSection, "ObjectStoreStyle", "virtual-host") != "path";
    w.reportBucket = g_ConfigIni.ReadString(kWebServiceSection, "ReportBucket", kDefaultReportBucket);
    w.reportClientId = g_ConfigIni.ReadString(kWebServiceSection, "ReportClientId", "");
    w.caBundle = ServiceCaBundle();
    return w;
}

ServiceIdentity CurrentServiceIdentity() {
    ServiceIdentity id;
    id.serialCode = g_szDeviceId;
    id.overseas = g_bOverseas;
    id.language = g_strLanguage;
    id.mainVersion = GetMainVersion();
    id.buildVersion = GetBuildVersion();
    id.osName = GetOSName();
    id.allowNetwork = g_StartupSettings.AllowNetwork;
    id.series = g_nSeries;
    id.web = ReadWebServiceSettings();
    return id;
}

std::string GetOSName() {
    return "Linux";
}

// An empty XP base falls back to the normal one; WithSlash leaves an empty setting empty, so this
// test still works.
std::string ServiceBaseForOsName(const WebServiceSettings& web, const std::string& osName) {
    return osName == "Windows XP" && !web.xpServiceBase.empty() ? web.xpServiceBase : web.serviceBase;
}

std::string ServiceBaseForWindowsKind(const WebServiceSettings& web, int windowsKind) {
    return windowsKind == 0 && !web.xpServiceBase.empty() ? web.xpServiceBase : web.serviceBase;
}

const char* DomesticValue(int overseas) {
    return overseas != 0 ? "0" : "1";
}

const char* ChannelValue(int overseas) {
    return overseas != 0 ? "US" : "CN";
}

std::string ServiceUrl(const std::string& base, const std::string& path, const std::string& query) {
    return base + path + "?" + query;
}

// Without a "?" find gives npos, and substr then returns the whole address.
std::string UrlForLog(const std::string& url) {
    return url.substr(0, url.find('?'));
}

leafscan::net::HttpOptions ServiceHttpOptions(const WebServiceSettings& web,
                                              std::chrono::seconds connectTimeout,
                                              std::chrono::seconds totalTimeout) {
    leafscan::net::HttpOptions o;
    o.httpsOnly = true;
    o.caFile = web.caBundle;
    o.connectTimeout = connectTimeout;
    o.totalTimeout = totalTimeout;
    return o;
}

// The first differing part decides. A part that is not all digits makes that pair a text
// comparison: "3.10-b" against "3.9" compares "10-b" with "9" and gives -1, although 10 is above
// 9.
int CompareVersions(const std::string& a, const std::string& b) {
    const std::vector<std::string> pa = Parts(a), pb = Parts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::string x = i < pa.size() ? pa[i] : "0";
        const std::string y = i < pb.size() ? pb[i] : "0";
        int c = 0;
        if (AllDigits(x) && AllDigits(y)) {
            c = CompareNumbers(x, y);
        } else {
            const int s = x.compare(y);
            c = s < 0 ? -1 : s > 0 ? 1 : 0;
        }
        if (c != 0)
            return c;
    }
    return 0;
}

bool IsNewerVersion(const std::string& offered, const std::string& installed) {
    return !offered.empty() && CompareVersions(offered, installed) > 0;
}
