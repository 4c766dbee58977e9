// Starts tests/harness/http_test_server.py as a child process on a free loopback port and
// stops it again when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox.h"

namespace plumo::test {

class HttpTestServer {
public:
    // Serves the files under `root` on `host` (a loopback address; 127.0.0.2 stands for a second
    // host); `extra_args` go to the server as they are (e.g. {"--user", "alice", "--slow-rate",
    // "10000"}). Throws if the server doesn't start.
    explicit HttpTestServer(std::filesystem::path root, std::vector<std::string> extra_args = {},
                            std::string host = "127.0.0.1");
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    const std::string& host() const { return host_; }
    // "<host>:<port>", as the /redirect-host/ route takes it.
    std::string authority() const;
    const std::filesystem::path& root() const { return root_; }

    // "http://<host>:<port>/<path>"; a leading slash on `path` is optional.
    std::string url(std::string_view path = "") const;

    // Every request this server (host and port) received so far, oldest first: {"method", "path", "headers": {...}}
    // ("path" is the request target with its query; POST entries also carry "body").
    nlohmann::json requests() const;

private:
    void stop();

    std::filesystem::path root_;
    std::string host_;
    TempDir log_dir_;
    std::filesystem::path request_log_;
    pid_t pid_ = -1;
    int stdout_fd_ = -1;  // kept open so a late write from the server never hits a closed pipe
    int port_ = 0;
};

}  // namespace plumo::test
