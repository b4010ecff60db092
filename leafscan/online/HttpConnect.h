// The HTTP client of the update, firmware and notice requests: IHttpInterface and CHttpConnect (a
// file download with progress messages to a window, and plain GET and POST requests), and the four
// request functions of the settings and main windows. All of them run over the network client with
// TLS verification on and https only.
#pragma once

#include "platform/net/HttpClient.h"
#include "ui/UiDefs.h"

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>

// The process-wide download permission: every client made sets it, anyone may clear it to stop every
// running download at its next chunk (the update's stop button, the settings window's close).
extern std::atomic<bool> g_KeepSoftwareDownload;

// The download's progress messages to the notify window, as lParam: wParam the total size once at
// the start (only when the server announced one), then the bytes received.
inline constexpr ui::LPARAM kDownloadProgressTotal = 4;
inline constexpr ui::LPARAM kDownloadProgressReceived = 1;

class IHttpInterface {
public:
    // Slot 0: GET for kind 1, POST for any other; the header block has CR LF between its lines (empty:
    // the default block). The body of a 2xx answer, else empty with the error text set.
    virtual std::string HttpRequest(const std::u16string& url, int kind, const std::u16string& postData,
                                    const std::u16string& headers) = 0;
    // Slot 1: the same with 8-bit texts.
    virtual std::string HttpPost(const std::string& url, int kind, const std::string& postData,
                                 const std::string& headers) = 0;
    // Slot 2: 8-bit URL and path in the locale's character set, converted for slot 3.
    virtual bool DownloadFileA(const std::string& url, const std::string& path) = 0;
    // Slot 3.
    virtual bool DownloadFile(const std::u16string& url, const std::u16string& path) = 0;
    virtual void SetNotifyWindow(ui::HWND window) = 0;
    virtual void SetNotifyMessage(ui::UINT message) = 0;
    virtual std::u16string GetErrorInfo() const = 0;
    virtual const char16_t* GetErrorInfoText() const = 0;
    virtual std::u16string AnsiToUnicode(const std::string& text) = 0;
    virtual std::string UnicodeToAnsi(const std::u16string& text) = 0;
    virtual std::u16string Utf8ToUnicode(const std::string& text) = 0;
    // Slot 11: deletes the object.
    virtual void Release() = 0;

protected:
    virtual ~IHttpInterface() = default;
};

class CHttpConnect final : public IHttpInterface {
public:
    // The client options of every request; downloads and requests are https only whatever they say.
    explicit CHttpConnect(leafscan::net::HttpOptions options);
    ~CHttpConnect() override = default;

    std::string HttpRequest(const std::u16string& url, int kind, const std::u16string& postData,
                            const std::u16string& headers) override;
    std::string HttpPost(const std::string& url, int kind, const std::string& postData,
                         const std::string& headers) override;
    bool DownloadFileA(const std::string& url, const std::string& path) override;
    bool DownloadFile(const std::u16string& url, const std::u16string& path) override;
    void SetNotifyWindow(ui::HWND window) override { notifyWindow_ = window; }
    void SetNotifyMessage(ui::UINT message) override { notifyMessage_ = message; }
    std::u16string GetErrorInfo() const override { return error_; }
    const char16_t* GetErrorInfoText() const override { return error_.c_str(); }
    std::u16string AnsiToUnicode(const std::string& text) override;
    std::string UnicodeToAnsi(const std::u16string& text) override;
    std::u16string Utf8ToUnicode(const std::string& text) override;
    void Release() override { delete this; }

    // What the next download must be: its size and SHA-256 (a file that differs is not kept), and the
    // largest body taken.
    void SetDownloadCheck(const leafscan::net::DownloadCheck& check, std::size_t maxBytes);
    // Stops a running download or request as the permission flag does (a closed window, a stopped thread).
    void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }
    // The last error text in UTF-8, for logs.
    std::string ErrorText() const;
    // The last download's details for logs: the network client's cause.
    const std::string& DownloadDetail() const { return detail_; }

private:
    std::string Request(const std::string& url, int kind, const std::string& postData,
                        const std::string& headers);
    void SetError(const char* text);

    leafscan::net::HttpOptions options_;
    leafscan::net::DownloadCheck check_;
    std::stop_token stop_;
    ui::HWND notifyWindow_ = nullptr;
    ui::UINT notifyMessage_ = 0;
    std::u16string error_;
    std::string detail_;
};

// A new client with the service's options ([WebService] CaBundle); it sets g_KeepSoftwareDownload.
// Released with Release().
IHttpInterface* CreateHttpConnect();

// One request with the given time-outs in seconds: 1 when the exchange completed and its status is
// read (whatever it is: 404 and 500 included), 0 otherwise. Https only, certificates checked, redirects
// followed; the address is logged without its query.
int CurlHttpGetSettingsNet(const std::string& url, std::string& response, long& status, long connectTimeout,
                           long totalTimeout, std::stop_token stop = {});
int CurlHttpPostSettingsNet(const std::string& url, const std::string& body, std::string& response,
                            long& status, long connectTimeout, long totalTimeout, std::stop_token stop = {});
// The main window's two: GET with connect 10 s, total 30 s; POST with the header lines (CR LF between
// them) and total 60 s.
int CurlHttpGetMainWindowNet(const std::string& url, std::string& body, long& status,
                             std::stop_token stop = {});
int CurlHttpPostMainWindowNet(const std::string& url, const std::string& body, const std::string& headerText,
                              std::string& reply, long& status, std::stop_token stop = {});
