// Serves the files under a folder over HTTP/1.1 on 127.0.0.1 for the Windows tests (the Linux
// side's Python server cannot be started from under Wine): HEAD and GET, one request per
// connection, "Range: bytes=A-" and "bytes=A-B" answered with 206, each body at most
// `bytes_per_second` fast (0: at once; changeable while it serves), and every path asked for
// kept with the range asked for.
#pragma once

#include <atomic>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plumo::test {

class LoopbackFolderServer {
public:
    LoopbackFolderServer(std::filesystem::path root, int bytes_per_second);
    ~LoopbackFolderServer();
    LoopbackFolderServer(const LoopbackFolderServer&) = delete;
    LoopbackFolderServer& operator=(const LoopbackFolderServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void set_rate(int bytes_per_second) { rate_ = bytes_per_second; }

    struct Request {
        std::string method;  // "GET", "HEAD", ...
        std::string path;
        long long range_start = -1;  // the first byte asked for, -1 without a range
    };
    std::vector<Request> requests() const;
    std::vector<std::string> paths() const;                // of every request, in order
    int gets_of(std::string_view path) const;              // GET requests for `path`

private:
    void accept_all();
    void answer(unsigned long long client);

    std::filesystem::path root_;
    std::atomic<int> rate_;
    unsigned long long listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accepting_;
    std::list<std::thread> connections_;  // only the accepting thread adds; joined at the end
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace plumo::test
