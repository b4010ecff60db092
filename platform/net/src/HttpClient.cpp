// The libcurl client: one easy handle per request, limits enforced by libcurl and again while the
// body arrives, since a server may announce no length or a false one.
#include "platform/net/HttpClient.h"

#include "platform/net/WebUrl.h"
#include "platform/sys/AtomicFile.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace leafscan::net {

namespace {

// Runs one blocking HTTP exchange per call and turns its outcome into an HttpResult. The client's
// methods fill a Sink and a Request and hand both to Perform, which configures a libcurl handle;
// while curl_easy_perform runs, the callbacks move body, header and upload bytes through the Sink
// and note there why they broke off. Perform reads those notes before libcurl's own code, which
// cannot tell the causes apart. A download also feeds a hashing thread and takes its final name
// after digest, sync and close have succeeded. Requests share connections through one process-wide
// handle.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// What the process's requests share: open connections, TLS sessions and host addresses. A request to
// a host that an earlier one reached goes over that connection while the server keeps it, or resumes
// its TLS session, instead of a new handshake each time. libcurl reuses a connection only for a
// request of the same TLS settings (trusted authorities, verification).
class SharedTransfers {
public:
    // share_ stays null when libcurl cannot make the object, and Perform then runs the request
    // without sharing. The lock callbacks are registered before the data kinds they guard. libcurl
    // keeps `this` as their user data, so the object must not move.
    SharedTransfers() : share_(curl_share_init()) {
        if (share_ == nullptr)
            return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
            curl_share_setopt(share_, CURLSHOPT_SHARE, data);
    }
    CURLSH* Handle() const { return share_; }

private:
    // One mutex per kind of data, so a wait on the address cache does not hold up the TLS
    // sessions. The modulo keeps the index inside locks_ whatever value arrives.
    static std::mutex& LockOf(void* self, curl_lock_data data) {
        return static_cast<SharedTransfers*>(self)->locks_[static_cast<std::size_t>(data) % kLocks];
    }
    // The access mode is ignored: readers take the mutex exclusively too. Locking and unlocking
    // arrive as separate calls, so no scoped guard can span them.
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) { LockOf(self, data).lock(); }
    static void Unlock(CURL*, curl_lock_data data, void* self) { LockOf(self, data).unlock(); }

    static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
    std::mutex locks_[kLocks];
    CURLSH* share_;
};

// Made once after libcurl's set-up and never destroyed: a transfer on another thread may still use it
// while the process ends.
CURLSH* SharedTransferHandle() {
    // The initialiser of a local static runs once even when several threads arrive together; the
    // others wait until it is done.
    static SharedTransfers* shared = new SharedTransfers();
    return shared->Handle();
}

// Two digits a byte, high half first: 0xaf gives digits[10] and digits[15], "af".
std::string Hex(const unsigned char* data, unsigned size) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(std::size_t{size} * 2);
    for (unsigned i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

std::string Lower(std::string s) {
    // The cast to unsigned char matters: a negative char passed to tolower is undefined behaviour.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Line ends are stripped at the back only, blanks and tabs at both ends: " 42\r\n" becomes "42",
// and a text of nothing but blanks becomes empty.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t'))
        ++start;
    return s.substr(start);
}

// SHA-256 of a body on a thread of its own, so that hashing overlaps receiving. Pieces are gathered
// into blocks; at most kMaxBlocks wait, so memory stays bounded when the hash falls behind.
class BackgroundDigest {
public:
    // A failed set-up just leaves good_ false. The thread starts all the same and keeps emptying
    // the queue, so Push cannot wait for ever, and Finish reports the failure as an empty string.
    BackgroundDigest() : ctx_(EVP_MD_CTX_new()) {
        good_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
        current_.reserve(kBlockBytes);
        thread_ = std::jthread([this] { Run(); });
    }
    // Also the way out when Finish was not called, as after a failed transfer: the thread works
    // off what is queued, sees closed_ and returns, and the jthread member joins it.
    ~BackgroundDigest() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            closed_ = true;
        }
        wake_.notify_all();
    }
    // current_ belongs to the adding thread and is touched without the lock; a block becomes
    // visible to the hashing thread only through Push.
    void Add(const char* data, std::size_t size) {
        current_.insert(current_.end(), data, data + size);
        if (current_.size() >= kBlockBytes)
            Push();
    }
    // The digest of everything added, in lower-case hexadecimal; empty when hashing failed.
    std::string Finish() {
        if (!current_.empty())
            Push();
        std::unique_lock<std::mutex> hold(lock_);
        closed_ = true;
        wake_.notify_all();
        // An empty queue is not enough: the last block has already left it while it is being
        // hashed, which busy_ shows. Once both hold, the hashing thread no longer touches ctx_ and
        // it can be finalised here.
        drained_.wait(hold, [this] { return blocks_.empty() && !busy_; });
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        if (!good_ || EVP_DigestFinal_ex(ctx_.get(), md, &size) != 1)
            return {};
        return Hex(md, size);
    }

private:
    static constexpr std::size_t kBlockBytes = 1u << 20;
    // With blocks of about 1 MiB, some 8 MiB can wait, besides the block being filled, the one
    // being hashed and the spares.
    static constexpr std::size_t kMaxBlocks = 8;
    void Push() {
        std::unique_lock<std::mutex> hold(lock_);
        // Holds up the adding thread, which is the transfer's own, so a slow hash slows the
        // receiving down instead of growing the queue.
        drained_.wait(hold, [this] { return blocks_.size() < kMaxBlocks; });
        blocks_.push_back(std::move(current_));
        // Hashed blocks come back for reuse: their pages are touched once, not once per megabyte.
        if (!spare_.empty()) {
            current_ = std::move(spare_.back());
            spare_.pop_back();
            // clear() keeps the capacity, so the next block fills without a new allocation.
            current_.clear();
        } else {
            current_ = {};
            current_.reserve(kBlockBytes);
        }
        wake_.notify_all();
    }
    void Run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return closed_ || !blocks_.empty(); });
            // Reached with an empty queue only when closed_ is set, so blocks queued before
            // closing are still hashed.
            if (blocks_.empty())
                return;
            std::vector<char> block = std::move(blocks_.front());
            blocks_.pop_front();
            // Set under the same lock that took the block out; otherwise Finish could see an empty
            // queue and an idle thread while a block was still unhashed.
            busy_ = true;
            // Hashing runs without the lock, so that Push can queue the next block meanwhile. The
            // notification tells a waiting Push that a place is free.
            hold.unlock();
            drained_.notify_all();
            if (good_ && EVP_DigestUpdate(ctx_.get(), block.data(), block.size()) != 1)
                good_ = false;
            hold.lock();
            spare_.push_back(std::move(block));
            busy_ = false;
            // This second notification is for Finish, which also waits for busy_ to fall.
            drained_.notify_all();
        }
    }
    Digest ctx_;
    bool good_ = false;
    std::vector<char> current_;
    std::mutex lock_;
    std::condition_variable wake_, drained_;
    std::deque<std::vector<char>> blocks_;
    std::vector<std::vector<char>> spare_;
    bool busy_ = false;
    bool closed_ = false;
    // Declared last so that it is destroyed first: the join happens while the mutex, the queue and
    // the digest context still exist.
    std::jthread thread_;
};

// Where the body goes: into a string, or into an open file; and what is known of the answer.
struct Sink {
    // Exactly one target is used: when text is null, OnBody writes to fd, which must then be open.
    std::string* text = nullptr;
    int fd = -1;
    BackgroundDigest* digest = nullptr;
    // A file's pages are handed to the disk as they come, so that the sync at the end is short and
    // the page cache does not fill with one download.
    std::size_t flushedTo = 0;
    // The most bytes OnBody accepts; the callers set it to maxBodyBytes, since 0 would refuse the
    // first byte.
    std::size_t limit = 0;
    std::size_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    bool progressStopped = false;
    // Points into the caller's HttpOptions, which must outlive the transfer.
    const ProgressCallback* progress = nullptr;
    std::stop_token stop;
    // Of the answer being received; a new status line (redirect, 100 Continue) starts them afresh.
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::int64_t announced = -1;
    // The upload's file.
    int uploadFd = -1;
    bool readFailed = false;
    // The size-scaled deadline of an exchange without a total timeout.
    bool scaledDeadline = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::milliseconds deadlineBase{0};
    double slowestAverage = 1;
    // The size assumed for the deadline while neither direction has a known length.
    std::uint64_t fallbackExpected = 0;
    bool deadlinePassed = false;
};

// Any return other than n makes libcurl end the transfer with the same write error, so each
// refusal first sets its own flag for Perform to tell them apart.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Checked before anything is stored, so the limit is never passed: with a limit of 100 and 90
    // received, a chunk of 11 is refused whole and one of 10 is taken.
    if (sink->received + n > sink->limit) {
        sink->tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    sink->received += n;
    if (sink->text) {
        sink->text->append(data, n);
    } else {
        size_t done = 0;
        // write may take only part of the chunk; the loop goes on from there and repeats a call
        // that a signal interrupted.
        while (done < n) {
            ssize_t w = ::write(sink->fd, data + done, n - done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                sink->writeFailed = true;
                return 0;
            }
            done += static_cast<size_t>(w);
        }
        constexpr std::size_t kFlushStep = 16u << 20;
        // Starts writing the new range out without waiting for it, about once every 16 MiB. The
        // result is ignored because this is only a head start: the fdatasync in DownloadToFile
        // decides whether the data arrived.
        if (sink->received - sink->flushedTo >= kFlushStep) {
            ::sync_file_range(sink->fd, static_cast<off_t>(sink->flushedTo),
                              static_cast<off_t>(sink->received - sink->flushedTo), SYNC_FILE_RANGE_WRITE);
            sink->flushedTo = sink->received;
        }
    }
    if (sink->digest != nullptr)
        sink->digest->Add(data, n);
    // The function object is tested too, because calling an empty std::function throws, here in
    // the middle of a C library's callback.
    if (sink->progress != nullptr && *sink->progress && !(*sink->progress)(sink->received, sink->announced)) {
        sink->progressStopped = true;
        return 0;
    }
    return n;
}

// libcurl hands over one whole header line at a time, without a terminating zero, hence the copy
// by length.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    // After a 302 followed by a 200, only the headers of the 200 remain; a length announced by the
    // 302 must not pass for that of the file.
    if (line.rfind("HTTP/", 0) == 0) {
        sink->statusLine = Trim(line);
        sink->headers.clear();
        sink->announced = -1;
        return n;
    }
    // The blank line that closes the headers has no colon. It is still reported as consumed, since
    // a smaller count would end the transfer.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (Lower(name) == "content-length") {
        // strtoll reports overflow through errno only and never clears it. The whole value must be
        // a number of 0 or more: "1200" is taken, while "12x" and "-5" leave the length unknown.
        errno = 0;
        char* end = nullptr;
        const long long length = std::strtoll(value.c_str(), &end, 10);
        if (errno == 0 && end != value.c_str() && *end == '\0' && length >= 0)
            sink->announced = length;
    }
    sink->headers.emplace_back(std::move(name), std::move(value));
    return n;
}

// A return of 0, at the end of the file, tells libcurl that the body is complete.
size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    for (;;) {
        ssize_t r = ::read(sink->uploadFd, buffer, size * count);
        if (r >= 0)
            return static_cast<size_t>(r);
        if (errno != EINTR) {
            sink->readFailed = true;
            // Not 0, which libcurl would take for a regular end of the upload.
            return CURL_READFUNC_ABORT;
        }
    }
}

// libcurl sends the body again from its start when a kept connection turns out to have been closed by
// the server meanwhile.
int OnUploadSeek(void* user, curl_off_t offset, int origin) {
    auto* sink = static_cast<Sink*>(user);
    return ::lseek(sink->uploadFd, static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL
                                                                           : CURL_SEEKFUNC_OK;
}

// libcurl calls this repeatedly, also while no data moves, so a stop request is noticed when the
// server is silent and OnBody is not called. A return of 1 aborts the transfer.
int OnProgress(void* user, curl_off_t downloadTotal, curl_off_t, curl_off_t uploadTotal, curl_off_t) {
    auto* sink = static_cast<Sink*>(user);
    if (sink->stop.stop_requested())
        return 1;
    if (sink->scaledDeadline) {
        // Both totals are 0 until known, so the deadline is worked out anew on each call and moves
        // from the fallback to the real size once that is announced.
        const curl_off_t known = std::max(downloadTotal, uploadTotal);
        const std::uint64_t expected = known > 0 ? static_cast<std::uint64_t>(known) : sink->fallbackExpected;
        // With the default options and no known length, 16 MiB at 16 KiB a second is 1024 seconds;
        // with the base of 60 seconds the exchange may take 1084 seconds.
        const auto allowed =
            sink->deadlineBase + std::chrono::milliseconds(static_cast<long long>(
                                     1000.0 * static_cast<double>(expected) / sink->slowestAverage));
        if (std::chrono::steady_clock::now() - sink->started > allowed) {
            sink->deadlinePassed = true;
            return 1;
        }
    }
    return 0;
}

HttpResult Fail(HttpError error, std::string message, long status = 0) {
    HttpResult r;
    r.error = error;
    r.status = status;
    r.message = std::move(message);
    return r;
}

enum class Method { Get, Post, Put };

// Borrows the body and the extra headers by pointer; the caller keeps them alive until Perform
// returns.
struct Request {
    Method method = Method::Get;
    const std::string* body = nullptr; // Post
    std::string contentType;           // Post
    const std::vector<std::string>* extraHeaders = nullptr;
    curl_off_t uploadSize = 0; // Put
};

// Expects a fresh Sink with its target, limit and stop token set, and fills in the rest. On
// success the result has no body: the caller moves its own string in.
HttpResult Perform(const HttpOptions& o, const std::string& url, const Request& req, Sink& sink) {
    if (!IsCleanWebUrl(url, false))
        return Fail(HttpError::BadUrl, "not a clean http or https URL");
    // The first check let http pass, so a URL failing only here is sound but of the wrong scheme,
    // and gets the error that says so.
    if (o.httpsOnly && !IsCleanWebUrl(url, true))
        return Fail(HttpError::SchemeRefused, "only https is allowed here");
    InitNetworkLibrary();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return Fail(HttpError::Other, "libcurl could not start a request");
    CURL* c = curl.get();
    if (CURLSH* shared = SharedTransferHandle())
        curl_easy_setopt(c, CURLOPT_SHARE, shared);
    const char* protocols = o.httpsOnly ? "https" : "http,https";
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects are followed inside libcurl, out of reach of the URL checks above, so the scheme
    // rule has to be set for them separately.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(o.maxRedirects));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.caFile.empty()) {
        // Only the named authorities: a test or private deployment trusts nothing else.
        curl_easy_setopt(c, CURLOPT_CAINFO, o.caFile.c_str());
        // The directory of authorities is a second source beside the file; left at a built-in
        // default it would add to the trusted ones.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.totalTimeout.count()));
    // Without a time of its own the rule waits as long as the total timeout does (a server may think
    // that long before it answers), or its default when there is none.
    std::chrono::seconds lowSpeedTime = o.lowSpeedTime;
    // Rounded up to whole seconds, the unit libcurl takes: 1500 ms becomes 2 seconds, and 400 ms
    // becomes 1 instead of a 0 that would switch the rule off.
    if (lowSpeedTime.count() <= 0)
        lowSpeedTime = o.totalTimeout.count() > 0 ? std::chrono::ceil<std::chrono::seconds>(o.totalTimeout)
                                                  : kDefaultLowSpeedTime;
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT,
                     std::max(o.lowSpeedBytesPerSecond, kMinLowSpeedBytesPerSecond));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lowSpeedTime.count()));
    // A timeout of 0 means no limit to libcurl, so OnProgress has to enforce an end of its own.
    if (o.totalTimeout.count() == 0) {
        sink.scaledDeadline = true;
        sink.started = std::chrono::steady_clock::now();
        sink.deadlineBase = o.deadlineBase;
        // At least 1, because OnProgress divides by it.
        sink.slowestAverage = static_cast<double>(std::max<std::size_t>(o.slowestAverageBytesPerSecond, 1));
        // The larger of the two, so that an upload of 100 MiB is not measured against an answer
        // limit of 16 MiB.
        sink.fallbackExpected =
            std::max<std::uint64_t>(o.maxBodyBytes, static_cast<std::uint64_t>(req.uploadSize));
    }
    // Worker threads: no signals for the resolver's timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.maxBodyBytes));
    // Large reads for large bodies: fewer calls into the sink per megabyte.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 128L * 1024L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
    // Progress reports are off by default; without this line OnProgress is never called, and
    // neither stop requests nor the scaled deadline would work through it.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Leafscan");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, ""); // libcurl counts the decoded bytes
    sink.progress = &o.progress;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&headers](const std::string& line) {
        // Appending returns the head of the list, usually the very pointer already held. It is
        // released before the reset, which would otherwise free the list it is about to keep.
        if (curl_slist* next = curl_slist_append(headers.get(), line.c_str())) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    for (const std::string& h : o.headers)
        addHeader(h);
    if (req.extraHeaders != nullptr)
        for (const std::string& h : *req.extraHeaders)
            addHeader(h);
    if (req.method == Method::Post) {
        addHeader("Content-Type: " + req.contentType);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes, so the caller's string must stay unchanged until the
        // transfer ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    } else if (req.method == Method::Put) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &OnUpload);
        curl_easy_setopt(c, CURLOPT_READDATA, &sink);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &OnUploadSeek);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &sink);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, req.uploadSize);
        curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    }
    // The handle only refers to the list, which lives until Perform returns.
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    // Blocks until the exchange ends; the callbacks run on this thread, so the Sink needs no lock.
    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
    // Keeps what is known of the answer, so that a caller can still read the status line and
    // headers of a refused one.
    auto failed = [&](HttpError error, std::string message) {
        HttpResult r = Fail(error, std::move(message), status);
        r.statusLine = sink.statusLine;
        r.headers = sink.headers;
        r.announcedLength = sink.announced;
        r.bodyBytes = sink.received;
        return r;
    };
    // The deadline aborts through the same callback as a stop request; without this check first,
    // it would come out as Stopped.
    if (sink.deadlinePassed)
        return failed(HttpError::Timeout, "the transfer passed its deadline for its size");
    // Reads the token itself, so a stop requested just as the transfer completed is also reported
    // as Stopped.
    if (sink.stop.stop_requested() || sink.progressStopped)
        return failed(HttpError::Stopped, "stopped");
    // The flag covers a body that outgrew the limit on arrival, the code one whose announced
    // length was already too large.
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return failed(HttpError::TooLarge,
                      "the answer is larger than " + std::to_string(o.maxBodyBytes) + " bytes");
    if (sink.writeFailed)
        return failed(HttpError::File, "the download could not be written");
    if (sink.readFailed)
        return failed(HttpError::File, "the upload could not be read");
    switch (code) {
    case CURLE_OK:
        break;
    // The first URL has passed the scheme checks by now, so the refusal is put down to a redirect.
    case CURLE_UNSUPPORTED_PROTOCOL:
        return failed(HttpError::SchemeRefused, "redirected to a refused scheme: " + detail);
    case CURLE_URL_MALFORMAT:
        return failed(HttpError::BadUrl, detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return failed(HttpError::Resolve, detail);
    case CURLE_COULDNT_CONNECT:
        return failed(HttpError::Connect, detail);
    case CURLE_OPERATION_TIMEDOUT:
        return failed(HttpError::Timeout, detail);
    case CURLE_TOO_MANY_REDIRECTS:
        return failed(HttpError::TooManyRedirects, detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return failed(HttpError::Tls, detail);
    case CURLE_ABORTED_BY_CALLBACK:
        return failed(HttpError::Stopped, detail);
    default:
        return failed(HttpError::Other, detail);
    }
    // The error's body has been received into the sink by now, but the callers pass a body on only
    // when the result is ok.
    if (status >= 400 && o.failOnErrorStatus)
        return failed(HttpError::HttpStatus, "the server answered " + std::to_string(status));
    HttpResult r;
    r.error = HttpError::None;
    r.status = status;
    r.statusLine = sink.statusLine;
    r.headers = std::move(sink.headers);
    r.announcedLength = sink.announced;
    r.bodyBytes = sink.received;
    char* type = nullptr;
    // The text belongs to the handle and goes with it, so it is copied into the result here.
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        r.contentType = type;
    return r;
}

} // namespace

// Upper-case digits pass too, which is why DownloadToFile lowers the expected digest before
// comparing.
bool IsSha256Text(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

void InitNetworkLibrary() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until the set-up is complete, so none goes on
    // with a half-ready library.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An empty result does not tell a missing header from one with an empty value. Repeated headers
// are all in `headers`; only the first is returned here.
std::string HttpResult::Header(const std::string& name) const {
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers)
        if (Lower(key) == wanted)
            return value;
    return {};
}

const char* HttpErrorName(HttpError error) {
    // There is no default label, so compilers can warn when a new error lacks a name; a value
    // outside the enumeration gets the closing text.
    switch (error) {
    case HttpError::None:
        return "none";
    case HttpError::BadUrl:
        return "bad URL";
    case HttpError::SchemeRefused:
        return "scheme refused";
    case HttpError::Resolve:
        return "host not found";
    case HttpError::Connect:
        return "no connection";
    case HttpError::Tls:
        return "TLS failure";
    case HttpError::Timeout:
        return "timeout";
    case HttpError::TooLarge:
        return "answer too large";
    case HttpError::TooManyRedirects:
        return "too many redirects";
    case HttpError::HttpStatus:
        return "HTTP error status";
    case HttpError::Stopped:
        return "stopped";
    case HttpError::File:
        return "file error";
    case HttpError::Mismatch:
        return "length or digest mismatch";
    case HttpError::Other:
        break;
    }
    return "network failure";
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

HttpResult HttpClient::Get(const std::string& url, std::stop_token stop) const {
    std::string body;
    Sink sink;
    sink.text = &body;
    sink.limit = options_.maxBodyBytes;
    sink.stop = std::move(stop);
    HttpResult r = Perform(options_, url, Request{}, sink);
    // A partial body of a failed request is dropped with the local string.
    if (r.ok())
        r.body = std::move(body);
    return r;
}

HttpResult HttpClient::Post(const std::string& url, const std::string& body, const std::string& contentType,
                            std::stop_token stop) const {
    std::string answer;
    Sink sink;
    sink.text = &answer;
    sink.limit = options_.maxBodyBytes;
    sink.stop = std::move(stop);
    Request req;
    req.method = Method::Post;
    req.body = &body;
    req.contentType = contentType;
    HttpResult r = Perform(options_, url, req, sink);
    if (r.ok())
        r.body = std::move(answer);
    return r;
}

HttpResult HttpClient::PutFile(const std::string& url, const std::filesystem::path& file,
                               const std::vector<std::string>& headers, std::stop_token stop) const {
    // Opened before any network work, so a missing file costs no request.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(HttpError::File, "the upload file cannot be opened: " + file.string());
    struct stat st {};
    // Size and type come from the open descriptor, not the path, so they belong to the file that
    // is read. A pipe or device has no fixed size to announce and no way to rewind for
    // OnUploadSeek.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(HttpError::File, "the upload is not a regular file: " + file.string());
    }
    std::string answer;
    Sink sink;
    sink.text = &answer;
    sink.limit = options_.maxBodyBytes;
    sink.stop = std::move(stop);
    sink.uploadFd = fd;
    Request req;
    req.method = Method::Put;
    req.extraHeaders = &headers;
    req.uploadSize = static_cast<curl_off_t>(st.st_size);
    HttpResult r = Perform(options_, url, req, sink);
    ::close(fd);
    if (r.ok())
        r.body = std::move(answer);
    return r;
}

HttpResult HttpClient::DownloadToFile(const std::string& url, const std::filesystem::path& target,
                                      std::stop_token stop, const DownloadCheck& check) const {
    // A malformed digest could never match, so it is refused before a file is made or a byte
    // fetched.
    if (!check.sha256.empty() && !IsSha256Text(check.sha256))
        return Fail(HttpError::Mismatch, "the expected digest is not a SHA-256");
    std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::filesystem::path temp;
    // The temporary lies beside the target so that the final rename stays within one file system,
    // where it replaces the name in one step.
    int fd = leafscan::sys::MakeTemporaryBeside(target, false, temp);
    if (fd < 0)
        return Fail(HttpError::File, "no temporary file in " + folder.string());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    BackgroundDigest digest;
    Sink sink;
    sink.fd = fd;
    sink.digest = &digest;
    sink.limit = options_.maxBodyBytes;
    sink.stop = std::move(stop);
    HttpResult r = Perform(options_, url, Request{}, sink);
    // Only the file itself is ever kept: an error page, a redirect answer or a partial answer is not it.
    if (r.ok() && r.status != 200)
        r = Fail(HttpError::HttpStatus, "the server answered " + std::to_string(r.status) + ", not the file",
                 r.status);
    if (r.ok()) {
        // Waits for the hashing thread to catch up. On a failed transfer it is skipped, and the
        // digest's destructor ends the thread.
        r.sha256 = digest.Finish();
        if (r.sha256.empty())
            r = Fail(HttpError::Other, "the download could not be hashed", r.status);
        else if (check.size >= 0 && r.bodyBytes != static_cast<std::uint64_t>(check.size)) {
            const long status = r.status;
            r = Fail(HttpError::Mismatch,
                     "received " + std::to_string(r.bodyBytes) + " bytes, expected " +
                         std::to_string(check.size),
                     status);
        } else if (!check.sha256.empty() && r.sha256 != Lower(check.sha256)) {
            const long status = r.status;
            r = Fail(HttpError::Mismatch, "the download does not have the expected SHA-256", status);
        }
    }
    // The download is on the disk before it takes its name: after a crash the name holds either the
    // whole package or nothing, never a file of the right name whose last pages were still in memory
    // (the updater would start a package the digest check had passed in memory only).
    const bool synced = !r.ok() || ::fdatasync(fd) == 0;
    // Closed on every path, before the outcome is looked at, so the descriptor is not leaked on
    // failure. A failing close counts as a failed write.
    const bool closed = ::close(fd) == 0;
    std::error_code ec;
    if (r.ok() && (!synced || !closed))
        r = Fail(HttpError::File, "the download could not be written", r.status);
    if (r.ok()) {
        // The one step that touches the target; whatever fails before it leaves an existing file
        // as it was.
        std::filesystem::rename(temp, target, ec);
        if (ec)
            r = Fail(HttpError::File, "the download could not be renamed: " + ec.message(), r.status);
    }
    // Also covers a failed rename. The removal's own error is ignored, so the first cause stays in
    // the result.
    if (!r.ok())
        std::filesystem::remove(temp, ec);
    return r;
}

// An empty file still gives a digest of 64 digits, so an empty string can only mean failure.
std::string FileSha256(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    Digest digest(EVP_MD_CTX_new());
    bool good = digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(1u << 20);
    while (good) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // 0 is the end of the file and keeps the digest valid; a negative count is a read
            // error, after which a digest of the part read so far must not be returned.
            good = n == 0;
            break;
        }
        good = EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (!good || EVP_DigestFinal_ex(digest.get(), md, &size) != 1)
        return {};
    return Hex(md, size);
}

} // namespace leafscan::net
