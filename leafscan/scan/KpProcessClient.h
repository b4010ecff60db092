// Leafscan's side of the processing pipe: starting and ending the Pagepipe servers, one request and
// reply per exchange, and a typed call per kind of request. Every typed call returns the Pagecraft code
// the server reported, or KP_PIPE_FAILED, after which the caller runs the same export in-process.
// No state is kept between exchanges; any thread may call any function.
#pragma once

#include <common/KpPipeRecords.h>
#include <pagecraft/KpRecords.h>

#include <chrono>
#include <cstddef>
#include <filesystem>

// Starts the server of the index (0, 1 or 2) unless it runs; true when it runs or was started.
bool RunKpProcess(int index);
// Sends the exit request when the server of the index runs, and waits a bounded time for a server this
// process started to end.
void CloseKpProcess(int index);
// Shutdown of the processing back end: the laser calibration, both servers, Pagecraft, the daily log.
// A second call with no server started in between does nothing.
int ReleaseKpProcess();

// One exchange: sends length bytes of request and reads the reply into receive, which must hold
// KP_PIPE_BUFFER bytes and is zeroed first. False when a buffer is missing, the index is unknown or
// any step fails; replyLength (optional) gets the reply's size.
bool SendAndResponse(const void* request, std::size_t length, void* receive, int index,
                     std::size_t* replyLength = nullptr);

int ExecuteKpCutPageProcess(int index, const KpProcessOptions* options, const char* source,
                            const char* second, const char* destination, KpPageCorners* cutResult);
int ExecuteKpCutRectRoiProcess(int index, const KpProcessOptions* options, const char* source,
                               const char* second, const char* destination, const int32_t rectangle[4]);
// options may be null: the request keeps the defaults then.
int ExecuteKpProcess(int index, int op, const char* source, const char* second, const char* destination,
                     const KpProcessOptions* options);
// A reply of REDEWARP_BY_EDGE writes 2 into options->DewarpMethod.
int ExecuteKpUnfolderProcess(int index, KpProcessOptions* options, const char* source, const char* laserImage,
                             const char* second, const char* destination, const float centreLine[4]);
int ExecuteKpUnfolderProcess2half(int index, KpProcessOptions* options, const char* source,
                                  const char* laserImage, const char* output3, const char* output4,
                                  const char* leftPage, const char* rightPage);

// Sends the laser calibration file to both servers: 0 when both took it, 901 when server 1 failed,
// 902 when server 2 failed (also when both did). With skip non-zero nothing is sent and 0 returned.
int LoadLaserConfig4Pipe(const char* path, int width, int height, int skip);

// The folder the server programs are started from; by default libexec/leafscan/ of the running
// program's tree. Tests point it at the staged tree.
void SetKpProcessProgramFolder(const std::filesystem::path& folder);
std::filesystem::path KpProcessProgramPath(int index);

// How long a sent request may take to be answered before the exchange counts as failed.
void SetKpProcessReplyTimeout(std::chrono::milliseconds timeout);
