// curl as the peer of the online rows: a program run with its standard output kept, and the signed
// PUT of an archive to the object store that a report upload makes, done by "curl -T".
#pragma once

#include "online/ProblemReportProtocol.h"
#include "platform/cloud/ObjectStore.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace leafscan_bench {

// Runs a program (found on the PATH), its standard output into `out` when given; the exit status, -1
// when it could not run.
inline int RunProgram(const std::vector<std::string>& args, std::string* out = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Seconds curl takes to put the archive into the bucket under `key` at the store of `base` (which
// also hands out the credentials), with the headers a report upload signs. The credentials are asked
// for first and not timed. Throws when a step fails.
inline double CurlPutSeconds(const std::string& base, const std::string& caFile,
                             const std::filesystem::path& archive, const std::string& bucket,
                             const std::string& key) {
    leafscan::cloud::TemporaryCredentials c;
    if (get_sts_token4oss_putfile(base + "leafscan/v1/oss/token.do", c.accessKeyId, c.accessKeySecret,
                                  c.securityToken) != 0)
        throw std::runtime_error("no credentials for curl");
    const std::string md5 = leafscan::cloud::FileContentMd5(archive);
    const std::string date = leafscan::cloud::HttpDate(std::chrono::system_clock::now());
    const std::string signature = leafscan::cloud::SignText(
        c.accessKeySecret,
        leafscan::cloud::StringToSign("PUT", md5, "application/zip", date, c.securityToken, bucket, key));
    std::string out;
    if (RunProgram({"curl",
                    "-s",
                    "-f",
                    "--cacert",
                    caFile,
                    "-T",
                    archive.string(),
                    "-H",
                    "Date: " + date,
                    "-H",
                    "Content-MD5: " + md5,
                    "-H",
                    "Content-Type: application/zip",
                    "-H",
                    "x-lss-security-token: " + c.securityToken,
                    "-H",
                    "Authorization: LSS " + c.accessKeyId + ":" + signature,
                    "-o",
                    "/dev/null",
                    "-w",
                    "%{time_total}",
                    base + bucket + "/" + key},
                   &out) != 0)
        throw std::runtime_error("curl failed");
    return std::stod(out);
}

} // namespace leafscan_bench
