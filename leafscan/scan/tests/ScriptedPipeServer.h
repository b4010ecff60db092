// A scripted stand-in for a Pagepipe server: answers every request on one instance's pipe with a
// fixed reply and keeps the requests it got.
#pragma once

#include <common/KpPipeRecords.h>
#include <pagecraft/KpRecords.h>

#include "platform/ipc/MessagePipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline std::string Reply(int status, int result, size_t size = KP_PIPE_REPLY,
                         const char* tag = KP_PIPE_TAG_REPLY) {
    KpPipeReply r;
    kppipe::InitReply(r);
    std::memset(r.tag, 0, sizeof r.tag);
    std::memcpy(r.tag, tag, std::strlen(tag));
    r.status = status;
    r.result = result;
    KpPageCorners corners{};
    corners.Result = 5;
    corners.Points[2] = {10.0f, 20.0f};
    std::memcpy(r.cutResult, &corners, sizeof corners);
    return std::string(reinterpret_cast<const char*>(&r), size);
}

// A server on the pipe of one instance that answers every request with a fixed reply and keeps the
// requests it got.
class ScriptedServer {
public:
    ScriptedServer(int index, std::string reply) : reply_(std::move(reply)) {
        server_ = leafscan::ipc::PipeServer::listen(kppipe::EndpointOf(index)->pipeName);
        EXPECT_TRUE(server_.listening());
        thread_ = std::jthread([this](std::stop_token stop) {
            server_.serve(stop, [this](std::string_view request) {
                std::lock_guard lock(mutex_);
                requests_.emplace_back(request);
                return reply_;
            });
        });
    }
    ~ScriptedServer() {
        thread_.request_stop();
        thread_.join();
    }
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    KpPipeRequest Last() {
        KpPipeRequest r{};
        auto all = Requests();
        if (!all.empty())
            std::memcpy(&r, all.back().data(), std::min(all.back().size(), sizeof r));
        return r;
    }

private:
    std::string reply_;
    leafscan::ipc::PipeServer server_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::jthread thread_;
};
