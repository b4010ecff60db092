// Small system helpers many windows call: the network state, the support web page, the header block
// and form escaping of service requests, pumping one event, and number and byte conversions of the
// device commands and the EXIF writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct curl_slist;

// False only when the system's network information says the network is not available; an unknown
// state (no back end, a worker thread) counts as reachable. Also stored in g_bNetworkConnected. Asks
// the system only and sends nothing.
bool CheckNetworkConnectionStatus();
// 0 connected to the internet, 1 not available, 2 local network only, 3 unknown (also any failure,
// and no network-information back end or no application object).
int GetInternetConnectivity();
// The code of a reachability value of the network information (0 unknown, 1 disconnected, 2 local,
// 3 site, 4 online).
int ConnectivityFromReachability(int reachability);

// Opens the support web page for the connected scanner in the desktop's browser; 0.
int OpenSupportPage(int type);
// The address OpenSupportPage opens: the page setting, "?sn=" and the device code, "&type=" and the
// page type text (1 "software", 2 "video", 3 "manual", else empty), each value escaped.
std::string BuildSupportPageUrl(int type);
inline constexpr const char* kDefaultSupportPage = "https://www.example.com/support";

// The settings section of the maker's web service, and the PEM file of the certificate authorities that
// every client of the service trusts (its key CaBundle), empty for the system's own.
inline constexpr const char* kWebServiceSection = "WebService";
std::string ServiceCaBundle();

// The header lines of a service request, one entry per header, no line ends. 0, or -1 with no lines
// when the device identifier holds CR, LF or another control character.
int BuildServiceRequestHeaders(std::vector<std::string>& headers, int bodyLength, bool overseas,
                               const std::string& udid);
// The same lines as a libcurl list.
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const;
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;
CurlHeaderList MakeCurlHeaderList(const std::vector<std::string>& headers);

// Escapes a form value in place (every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as %XX); 0.
int UrlEncodeFormValue(std::string& text);
// A query value of the online requests: letters, digits and "-", "_", ".", "~" stay, a space
// becomes "+", every other byte %XX (upper case).
std::string UrlEncode(const std::string& text);

// Handles the events waiting on the calling thread's queue without waiting for more.
void PumpOneMessage();

// Starts the program file of this process anew, without a shell and without arguments; false (and
// one log line) when it could not be started. The caller releases the single-instance name first.
bool LaunchProgramAnew();

// Shows or hides a control; nothing for a null control.
template <class Control> void SetControlVisible(Control* control, int flag) {
    if (control != nullptr)
        control->SetVisible(flag != 0);
}

// "%d" into the buffer (cut to its size); the characters written, -1 when nothing fits.
int FormatInt(int value, char* buffer, size_t size);
// A value as its unsigned 32-bit decimal text.
std::string UIntToString(int value);
void SplitWord(int value, uint8_t& low, uint8_t& high);
void StoreByte(int value, uint8_t& out);
