// CHttpUpload: one file sent as a multipart form post on a worker thread, reported once to a callback.
#include "Text.h"
#include "basekit/Basekit.h"

#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace basekit {
namespace {

// An answer is a short status text or token; anything far larger is a hostile or broken server.
constexpr std::size_t kMaxAnswer = 16u << 20;

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct EasyCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeFree {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct SlistFree {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

std::once_flag g_curlInit;

// The task whose callback the current thread is running, if any.
thread_local const void* t_reportingTask = nullptr;

} // namespace

class CHttpUpload {
public:
    // Copies the texts and starts the worker; false (status 8) when no thread can be started.
    bool Start(const char16_t* localFile, const char16_t* url, const char16_t* proxy,
               const char16_t* fieldName, const char16_t* fileName, BskHttpCallback callback, void* user);
    // Cancels the transfer and waits for the worker, which has reported by then.
    void Stop();
    [[nodiscard]] bool InOwnCallback() const { return t_reportingTask == this; }

private:
    void WorkerThread(const std::stop_token& stop);
    int Transfer(const std::stop_token& stop, std::string& answer, std::u16string& error);
    static std::size_t ReadCallback(char* buffer, std::size_t size, std::size_t count, void* stream);
    static int SeekCallback(void* stream, curl_off_t offset, int origin);
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* answer);
    static int ProgressCallback(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    int status_ = 0;
    std::optional<std::u16string> responseText_; // the answer, or libcurl's error text with status 13
    std::u16string localFile_;
    std::u16string url_;
    bool useProxy_ = false;
    std::u16string proxy_;
    std::u16string fieldName_;
    std::u16string fileName_;
    BskHttpCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::jthread thread_;
};

bool CHttpUpload::Start(const char16_t* localFile, const char16_t* url, const char16_t* proxy,
                        const char16_t* fieldName, const char16_t* fileName, BskHttpCallback callback,
                        void* user) {
    status_ = 0;
    callback_ = callback;
    user_ = user;
    localFile_ = localFile;
    url_ = url;
    fieldName_ = fieldName;
    fileName_ = fileName;
    useProxy_ = proxy != nullptr;
    if (proxy)
        proxy_ = proxy;
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    try {
        thread_ = std::jthread([this](const std::stop_token& stop) { WorkerThread(stop); });
    } catch (const std::system_error&) {
        status_ = BSK_ERR_UPLOAD_THREAD;
        return false;
    }
    return true;
}

void CHttpUpload::Stop() {
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
}

std::size_t CHttpUpload::ReadCallback(char* buffer, std::size_t size, std::size_t count, void* stream) {
    return std::fread(buffer, size, count, static_cast<std::FILE*>(stream));
}

int CHttpUpload::SeekCallback(void* stream, curl_off_t offset, int origin) {
    return fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(offset), origin) == 0
               ? CURL_SEEKFUNC_OK
               : CURL_SEEKFUNC_CANTSEEK;
}

std::size_t CHttpUpload::WriteCallback(char* data, std::size_t size, std::size_t count, void* answer) {
    auto& text = *static_cast<std::string*>(answer);
    const std::size_t bytes = size * count;
    if (!data)
        return bytes;
    // Answers may arrive in many chunks; all of them are kept, and decoded only once whole, so a
    // character split between two chunks survives.
    if (text.size() + bytes > kMaxAnswer)
        return 0;
    try {
        text.append(data, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

int CHttpUpload::ProgressCallback(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

int CHttpUpload::Transfer(const std::stop_token& stop, std::string& answer, std::u16string& error) {
    auto url = U16ToUtf8(url_);
    auto fieldName = U16ToUtf8(fieldName_);
    auto fileName = U16ToUtf8(fileName_);
    auto path = U16ToUtf8(localFile_);
    if (!url || !fieldName || !fileName || !path)
        return BSK_ERR_UTF8_CONVERSION;
    std::optional<std::string> proxy;
    if (useProxy_ && !(proxy = U16ToUtf8(proxy_)))
        return BSK_ERR_UTF8_CONVERSION;

    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path->c_str(), "rbe"));
    if (!file)
        return BSK_ERR_LOAD_FILE;
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0)
        return BSK_ERR_FILE_SIZE;
    // A folder opens for reading here but has no content to send.
    if (!S_ISREG(info.st_mode))
        return BSK_ERR_LOAD_FILE;
    const auto size = static_cast<curl_off_t>(info.st_size);

    // Declared before the easy handle so that they are released after it: the handle refers to both.
    std::unique_ptr<curl_mime, MimeFree> form;
    std::unique_ptr<curl_slist, SlistFree> headerList;
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy)
        return BSK_ERR_CURL_SESSION;
    form.reset(curl_mime_init(easy.get()));
    if (!form)
        return BSK_ERR_FORM_BUILD;
    curl_mimepart* part = curl_mime_addpart(form.get());
    if (!part || curl_mime_name(part, fieldName->c_str()) != CURLE_OK ||
        curl_mime_filename(part, fileName->c_str()) != CURLE_OK ||
        curl_mime_data_cb(part, size, &ReadCallback, &SeekCallback, nullptr, file.get()) != CURLE_OK ||
        curl_mime_type(part, "multipart/form-data") != CURLE_OK)
        return BSK_ERR_FORM_BUILD;
    // Empty values: libcurl then sends neither header.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    headerList.reset(headers);
    if (!headers || !curl_slist_append(headers, "Accept:"))
        return BSK_ERR_FORM_BUILD;

    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* c = easy.get();
    // Peer and host verification stay at libcurl's defaults (on); redirects are not followed.
    bool ok = curl_easy_setopt(c, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MAXREDIRS, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 3L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_URL, url->c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteCallback) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &ProgressCallback) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&stop)) == CURLE_OK;
    if (ok && proxy)
        ok = curl_easy_setopt(c, CURLOPT_PROXY, proxy->c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)) == CURLE_OK;
    if (!ok)
        return BSK_ERR_CURL_SESSION;

    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        const char* text = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
        error = LocaleToU16(text).value_or(u"");
        return BSK_ERR_TRANSFER;
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    return code == 200 ? 0 : static_cast<int>(code);
}

void CHttpUpload::WorkerThread(const std::stop_token& stop) {
    std::string answer;
    std::u16string error;
    try {
        status_ = Transfer(stop, answer, error);
        if (status_ == BSK_ERR_TRANSFER)
            responseText_ = std::move(error);
        else if (!answer.empty())
            responseText_ = Utf8ToU16(answer);
    } catch (...) {
        status_ = BSK_ERR_NO_MEMORY;
        responseText_.reset();
    }
    t_reportingTask = this;
    try {
        callback_(this, status_, responseText_ ? responseText_->c_str() : nullptr, user_);
    } catch (...) {
        // A callback that throws must not end the process from a worker thread.
    }
    t_reportingTask = nullptr;
    // The text is the callback's to read only while it runs.
    responseText_.reset();
}

} // namespace basekit

using basekit::CHttpUpload;

extern "C" {

BSK_HANDLE BSK_Http_Create(const char16_t* localFile, const char16_t* url, const char16_t* proxy,
                           const char16_t* fieldName, const char16_t* fileName, BskHttpCallback callback,
                           void* user) {
    if (!localFile || !url || !fieldName || !fileName || !callback)
        return nullptr;
    try {
        std::unique_ptr<CHttpUpload> task(new (std::nothrow) CHttpUpload());
        if (!task || !task->Start(localFile, url, proxy, fieldName, fileName, callback, user))
            return nullptr;
        return task.release();
    } catch (...) {
        return nullptr;
    }
}

int BSK_Http_Delete(BSK_HANDLE task) {
    if (!task)
        return BSK_ERR_INVALID_HANDLE;
    auto* upload = static_cast<CHttpUpload*>(task);
    // Deleting from inside the callback would wait for the very thread that runs it.
    if (upload->InOwnCallback())
        return BSK_ERR_INVALID_HANDLE;
    upload->Stop();
    delete upload;
    return BSK_ERR_NONE;
}

} // extern "C"
