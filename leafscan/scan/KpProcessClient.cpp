// The processing client: server start and end, the exchange and the typed requests.
#include "scan/KpProcessClient.h"

#include "core/DailyLog.h"

#include <pagecraft/Pagecraft.h>
#include <platform/ipc/MessagePipe.h>
#include <platform/ipc/NamedMutex.h>
#include <platform/ipc/Process.h>
#include <platform/ipc/RuntimeDir.h>
#include <platform/sys/Folders.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using leafscan::ipc::NamedMutex;
using leafscan::ipc::PipeStatus;

namespace {

// How long a started server may take to hold its mutex and create its pipe. A loaded machine (a test
// run starting many programs at once, a sanitizer build) needs several seconds; a healthy start takes
// a fraction of one, and nothing waits longer than this for a server that never comes up.
constexpr auto kStartWait = 10000ms;
// How long the end of a server this process started is waited for after its exit request.
constexpr auto kExitWait = 3000ms;

std::mutex g_stateLock;
fs::path g_programFolder;          // empty: beside the running program
pid_t g_started[3] = {-1, -1, -1}; // servers this process started, reaped when they end
std::atomic<long long> g_replyTimeoutMs{120000};
// Set once the back end has been released; a server started afterwards clears it.
std::atomic<bool> g_backEndReleased{false};

// Copies a caller's path into its field. An absent path leaves the field empty; a path that does not
// fit is refused, since a cut path would name another file.
template <size_t N> bool CopyPath(char (&field)[N], const char* path, const char* caller) {
    if (path == nullptr) {
        std::memset(field, 0, N);
        return true;
    }
    if (kppipe::SetField(field, path))
        return true;
    g_Log.WriteError("[%s--%d]Path Does Not Fit The Pipe Request (%zu Bytes): %s", caller, __LINE__,
                     std::strlen(path), path);
    return false;
}

// Sends the first `size` bytes of the request and checks the reply; the reply's result, or
// KP_PIPE_FAILED. reply gets the decoded record on success.
int Exchange(int index, const KpPipeRequest& request, size_t size, const char* caller, KpPipeReply& reply) {
    std::vector<unsigned char> receive(KP_PIPE_BUFFER);
    size_t replyLength = 0;
    if (!SendAndResponse(&request, size, receive.data(), index, &replyLength)) {
        g_Log.WriteError("[%s--%d]SendAndResponse Failed!", caller, __LINE__);
        return KP_PIPE_FAILED;
    }
    kppipe::InitReply(reply);
    std::memcpy(&reply, receive.data(), sizeof reply);
    if (!kppipe::FieldEquals(reply.tag, KP_PIPE_TAG_REPLY)) {
        g_Log.WriteError("[%s--%d]Error header!", caller, __LINE__);
        return KP_PIPE_FAILED;
    }
    // A reply cut short would read its missing result as success.
    if (replyLength < kppipe::ReplySizeOf(request.op)) {
        g_Log.WriteError("[%s--%d]Short Reply Of %zu Bytes!", caller, __LINE__, replyLength);
        return KP_PIPE_FAILED;
    }
    // Only a request that ran carries a result; any other status means nothing was done.
    if (reply.status != KP_PIPE_OK && reply.status != REDEWARP_BY_EDGE) {
        g_Log.WriteError("[%s--%d]Pipe Reply Status = 0x%x, Result = %d", caller, __LINE__, reply.status,
                         reply.result);
        return KP_PIPE_FAILED;
    }
    return reply.result;
}

// A request of the given form with its operation and options; null for an unknown server index.
std::unique_ptr<KpPipeRequest> NewRequest(int index, int op, const KpProcessOptions* options, bool longForm) {
    if (kppipe::EndpointOf(index) == nullptr)
        return nullptr;
    auto request = std::make_unique<KpPipeRequest>();
    if (longForm)
        kppipe::InitLongRequest(*request);
    else
        kppipe::InitShortRequest(*request);
    request->op = op;
    if (options)
        request->options = *options;
    return request;
}

// The three paths of a short request; false when one does not fit its field.
bool CopyShortPaths(KpPipeRequest& request, const char* source, const char* second, const char* destination,
                    const char* caller) {
    return CopyPath(request.source, source, caller) && CopyPath(request.second, second, caller) &&
           CopyPath(request.destination, destination, caller);
}

// A laser flatten that fell back to the page edges says so in the caller's options.
int FinishUnfold(int result, const KpPipeReply& reply, KpProcessOptions* options) {
    if (result != KP_PIPE_FAILED && reply.status == REDEWARP_BY_EDGE && options)
        options->DewarpMethod = 2;
    return result;
}

void Reap(int index, std::chrono::milliseconds wait) {
    pid_t pid = -1;
    {
        std::lock_guard lock(g_stateLock);
        pid = g_started[index];
    }
    if (pid <= 0)
        return;
    if (leafscan::ipc::waitForExit(pid, wait)) {
        std::lock_guard lock(g_stateLock);
        if (g_started[index] == pid)
            g_started[index] = -1;
    }
}

} // namespace

void SetKpProcessProgramFolder(const fs::path& folder) {
    std::lock_guard lock(g_stateLock);
    g_programFolder = folder;
}

void SetKpProcessReplyTimeout(std::chrono::milliseconds timeout) {
    g_replyTimeoutMs = timeout.count();
}

fs::path KpProcessProgramPath(int index) {
    const kppipe::Endpoint* endpoint = kppipe::EndpointOf(index);
    if (endpoint == nullptr)
        return {};
    std::lock_guard lock(g_stateLock);
    if (!g_programFolder.empty())
        return g_programFolder / endpoint->programName;
    return leafscan::sys::helperProgram(endpoint->programName);
}

bool RunKpProcess(int index) {
    g_backEndReleased = false;
    const kppipe::Endpoint* endpoint = kppipe::EndpointOf(index);
    if (endpoint == nullptr)
        return false;
    if (NamedMutex::exists(endpoint->mutexName)) {
        g_Log.WriteError("[%s--%d]MUTEX_QUOM_KP Already Exists,PipeNo=%d", "RunKpProcess", __LINE__, index);
        return true;
    }
    // A server from an earlier start that has ended since is reaped before a new one starts.
    Reap(index, 0ms);
    const fs::path program = KpProcessProgramPath(index);
    std::error_code ec;
    if (program.empty() || !fs::is_regular_file(program, ec)) {
        g_Log.WriteError("[%s--%d]Error File Path", "RunKpProcess", __LINE__);
        return false;
    }
    // By absolute path and without a shell; its output goes nowhere, as for a hidden console program.
    const leafscan::ipc::SpawnResult spawned = leafscan::ipc::spawnProcess(program, {}, {true, {}});
    if (!spawned.ok()) {
        g_Log.WriteError("[%s--%d]Start Of %s Failed, errno = %d", "RunKpProcess", __LINE__, program.c_str(),
                         spawned.error);
        return false;
    }
    {
        std::lock_guard lock(g_stateLock);
        g_started[index] = spawned.pid;
    }
    // Ready once it holds its mutex and its socket is there (bounded; the exchange retries anyway).
    const auto socket = leafscan::ipc::runtimeDir();
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (NamedMutex::exists(endpoint->mutexName) && socket && fs::exists(*socket / endpoint->pipeName, ec))
            return true;
        if (leafscan::ipc::waitForExit(spawned.pid, 0ms)) {
            std::lock_guard lock(g_stateLock);
            g_started[index] = -1;
            // It ended at once: another copy took the name meanwhile, or it could not start.
            return NamedMutex::exists(endpoint->mutexName);
        }
        std::this_thread::sleep_for(10ms);
    }
    return NamedMutex::exists(endpoint->mutexName);
}

void CloseKpProcess(int index) {
    const kppipe::Endpoint* endpoint = kppipe::EndpointOf(index);
    if (endpoint == nullptr)
        return;
    if (NamedMutex::exists(endpoint->mutexName)) {
        g_Log.WriteInfo("[%s--%d]MUTEX_QUOM_KP Already Exists,Send MSG_HEADER_EXIT To Kill It.PipeNo=%d",
                        "CloseKpProcess", __LINE__, index);
        auto request = std::make_unique<KpPipeRequest>();
        kppipe::InitShortRequest(*request);
        std::memset(request->tag, 0, sizeof request->tag);
        std::memcpy(request->tag, MSG_HEADER_EXIT, sizeof MSG_HEADER_EXIT);
        std::vector<unsigned char> receive(KP_PIPE_BUFFER);
        SendAndResponse(request.get(), KP_PIPE_SHORT_REQUEST, receive.data(), index);
    }
    Reap(index, kExitWait);
}

int ReleaseKpProcess() {
    // The confirmed exit releases the back end, and the start-up's last step would again: the second
    // call finds nothing left to release (a server started since re-arms it).
    if (g_backEndReleased.exchange(true))
        return 0;
    mocv_release_laser_config();
    CloseKpProcess(1);
    CloseKpProcess(2);
    KP_AppRelease();
    g_Log.Close();
    return 0;
}

bool SendAndResponse(const void* request, size_t length, void* receive, int index, size_t* replyLength) {
    const kppipe::Endpoint* endpoint = kppipe::EndpointOf(index);
    if (request == nullptr || receive == nullptr || endpoint == nullptr || length == 0 ||
        length > KP_PIPE_BUFFER)
        return false;
    std::memset(receive, 0, KP_PIPE_BUFFER);
    leafscan::ipc::PipeClientOptions options;
    options.attempts = 5;
    options.retryDelay = 100ms;
    options.busyWait = 5000ms;
    options.replyTimeout = std::chrono::milliseconds(g_replyTimeoutMs.load());
    const leafscan::ipc::PipeResult result = leafscan::ipc::pipeTransact(
        endpoint->pipeName, std::string_view(static_cast<const char*>(request), length), options);
    switch (result.status) {
    case PipeStatus::Ok:
        break;
    case PipeStatus::Busy:
        g_Log.WriteError("[%s--%d]Could not open pipe: 2 second wait timed out.", "SendAndResponse",
                         __LINE__);
        return false;
    case PipeStatus::NotFound:
    case PipeStatus::PeerRefused:
    case PipeStatus::InvalidName:
    case PipeStatus::NoRuntimeDir:
        g_Log.WriteError("[%s--%d]Could not open pipe. GLE = %d (%s)", "SendAndResponse", __LINE__,
                         result.error, leafscan::ipc::pipeStatusText(result.status));
        return false;
    default:
        g_Log.WriteError("[%s--%d]ReadFile from pipe failed. GLE = %d (%s)", "SendAndResponse", __LINE__,
                         result.error, leafscan::ipc::pipeStatusText(result.status));
        return false;
    }
    if (result.reply.size() > KP_PIPE_BUFFER) {
        g_Log.WriteError("[%s--%d]ReadFile from pipe failed. Reply of %zu Bytes", "SendAndResponse", __LINE__,
                         result.reply.size());
        return false;
    }
    std::memcpy(receive, result.reply.data(), result.reply.size());
    if (replyLength != nullptr)
        *replyLength = result.reply.size();
    return true;
}

int ExecuteKpCutPageProcess(int index, const KpProcessOptions* options, const char* source,
                            const char* second, const char* destination, KpPageCorners* cutResult) {
    const char* name = "ExecuteKpCutPageProcess";
    auto request = NewRequest(index, OP_SEGMENT, options, false);
    if (!request || !CopyShortPaths(*request, source, second, destination, name))
        return KP_PIPE_FAILED;
    KpPipeReply reply;
    const int result = Exchange(index, *request, KP_PIPE_SHORT_REQUEST, name, reply);
    if (result != KP_PIPE_FAILED && cutResult != nullptr) {
        static_assert(sizeof(KpPageCorners) == sizeof reply.cutResult);
        std::memcpy(cutResult, reply.cutResult, sizeof *cutResult);
    }
    return result;
}

int ExecuteKpCutRectRoiProcess(int index, const KpProcessOptions* options, const char* source,
                               const char* second, const char* destination, const int32_t rectangle[4]) {
    const char* name = "ExecuteKpCutRectRoiProcess";
    auto request = NewRequest(index, OP_CUT_ROI, options, false);
    if (!request || !CopyShortPaths(*request, source, second, destination, name))
        return KP_PIPE_FAILED;
    if (rectangle)
        std::memcpy(request->rectangle, rectangle, sizeof request->rectangle);
    KpPipeReply reply;
    return Exchange(index, *request, KP_PIPE_SHORT_REQUEST, name, reply);
}

int ExecuteKpProcess(int index, int op, const char* source, const char* second, const char* destination,
                     const KpProcessOptions* options) {
    const char* name = "ExecuteKpProcess";
    auto request = NewRequest(index, op, options, false);
    if (!request || !CopyShortPaths(*request, source, second, destination, name))
        return KP_PIPE_FAILED;
    KpPipeReply reply;
    return Exchange(index, *request, KP_PIPE_SHORT_REQUEST, name, reply);
}

int ExecuteKpUnfolderProcess(int index, KpProcessOptions* options, const char* source, const char* laserImage,
                             const char* second, const char* destination, const float centreLine[4]) {
    const char* name = "ExecuteKpUnfolderProcess";
    auto request = NewRequest(index, OP_UnfoldByLaser, options, true);
    if (!request)
        return KP_PIPE_FAILED;
    if (centreLine)
        std::memcpy(request->centreLine, centreLine, sizeof request->centreLine);
    if (!CopyPath(request->source, source, name) || !CopyPath(request->laserImage, laserImage, name) ||
        !CopyPath(request->second, second, name) || !CopyPath(request->destination, destination, name))
        return KP_PIPE_FAILED;
    KpPipeReply reply;
    return FinishUnfold(Exchange(index, *request, KP_PIPE_LONG_REQUEST, name, reply), reply, options);
}

int ExecuteKpUnfolderProcess2half(int index, KpProcessOptions* options, const char* source,
                                  const char* laserImage, const char* output3, const char* output4,
                                  const char* leftPage, const char* rightPage) {
    const char* name = "ExecuteKpUnfolderProcess2half";
    auto request = NewRequest(index, OP_UnfoldByLaser2Half, options, true);
    if (!request || !CopyPath(request->source, source, name) ||
        !CopyPath(request->laserImage, laserImage, name) || !CopyPath(request->output3, output3, name) ||
        !CopyPath(request->output4, output4, name) || !CopyPath(request->leftPage, leftPage, name) ||
        !CopyPath(request->rightPage, rightPage, name))
        return KP_PIPE_FAILED;
    KpPipeReply reply;
    return FinishUnfold(Exchange(index, *request, KP_PIPE_LONG_REQUEST, name, reply), reply, options);
}

int LoadLaserConfig4Pipe(const char* path, int width, int height, int skip) {
    if (skip != 0)
        return 0;
    KpProcessOptions options{};
    options.ExW = width;
    options.ExH = height;
    int result = 0;
    if (ExecuteKpProcess(1, OP_LOAD_LASER_CONFIG, path, nullptr, nullptr, &options) != 0) {
        result = 901;
        g_Log.WriteError("[%s--%d]****---OP_LOAD_LASER_CONFIG For Pipe01 Error!---", "LoadLaserConfig4Pipe",
                         __LINE__);
    }
    if (ExecuteKpProcess(2, OP_LOAD_LASER_CONFIG, path, nullptr, nullptr, &options) != 0) {
        result = 902;
        g_Log.WriteError("[%s--%d]****---OP_LOAD_LASER_CONFIG For Pipe02 Error!---", "LoadLaserConfig4Pipe",
                         __LINE__);
    }
    return result;
}
