// What every request to the maker's web service shares: the [WebService] settings, the values that
// describe this installation (serial code, edition, language, versions, system name), the choice of
// base address, the query encoding, the client options (https only, the configured authorities) and
// the rule that requests the program makes on its own wait for the user's network permission.
#pragma once

#include "core/SystemHelpers.h"
#include "platform/net/HttpClient.h"

#include <chrono>
#include <string>

// The settings of section [WebService] of config.ini.
struct WebServiceSettings {
    std::string serviceBase;   // "https://host/", always with its trailing "/"
    std::string xpServiceBase; // the base of Windows XP requests; never chosen here
    std::string objectStoreEndpoint;
    bool objectStoreVirtualHost = true; // ObjectStoreStyle "virtual-host" (default) or "path"
    std::string reportBucket;
    std::string reportClientId; // empty: no credential request is made
    std::string caBundle;       // empty: the system's authorities
};
inline constexpr const char* kDefaultServiceBase = "https://service.example.com/";
inline constexpr const char* kDefaultObjectStoreEndpoint = "https://objects.example.com";
inline constexpr const char* kDefaultReportBucket = "leafscan-reports";

WebServiceSettings ReadWebServiceSettings();

// This installation as the requests describe it, taken on the user-interface thread when a request or
// flow starts, so that workers never read values the windows may change.
struct ServiceIdentity {
    std::string serialCode;   // g_szDeviceId
    int overseas = 0;         // g_bOverseas
    std::string language;     // the UI language code ("zho", "eng", ...)
    std::string mainVersion;  // of the version file
    std::string buildVersion; //
    std::string osName;       // GetOSName()
    int allowNetwork = 1;     // the user's permission for requests the program makes on its own
    int series = 0;           // g_nSeries
    WebServiceSettings web;
};
ServiceIdentity CurrentServiceIdentity();

// The system's name as requests send it: "Linux". The service's table of Windows names has no Linux
// row, and no Linux system is Windows XP, so the XP base address is never chosen.
std::string GetOSName();
// The base of the update check, the survey and the report form: the XP base only for "Windows XP".
std::string ServiceBaseForOsName(const WebServiceSettings& web, const std::string& osName);
// The base of the firmware check and the event report: the XP base only for Windows kind 0.
std::string ServiceBaseForWindowsKind(const WebServiceSettings& web, int windowsKind);

// "0" for the overseas edition, "1" for the home market; the "Channel" header value "US" or "CN".
const char* DomesticValue(int overseas);
const char* ChannelValue(int overseas);

// Query values are escaped with UrlEncode (core/SystemHelpers.h).
// base + path + "?" + query.
std::string ServiceUrl(const std::string& base, const std::string& path, const std::string& query);
// The address without its query, for logs: the query carries the serial code and the e-mail address.
std::string UrlForLog(const std::string& url);

// The client options of a service request: https only, the configured authorities, the time-outs.
leafscan::net::HttpOptions ServiceHttpOptions(const WebServiceSettings& web,
                                              std::chrono::seconds connectTimeout,
                                              std::chrono::seconds totalTimeout);

// Compares dot-separated versions part by part, numerically where both parts are numbers ("3.10.0"
// is above "3.9.0"; a missing part counts as 0); -1, 0 or 1.
int CompareVersions(const std::string& a, const std::string& b);
// True when offered is a higher version than installed.
bool IsNewerVersion(const std::string& offered, const std::string& installed);

// True for an answer: status 200 or 201.
inline bool IsServiceAnswer(long status) {
    return status == 200 || status == 201;
}
