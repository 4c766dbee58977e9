// A file server on 127.0.0.1 for the Windows tests, in the test program itself (the Linux
// side's Python server cannot be started from under Wine): it answers HEAD and GET of one
// address with one body, one request per connection, and 404 for anything else.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace plumo::test {

class LoopbackFileServer {
public:
    LoopbackFileServer(std::string path, std::string body);
    ~LoopbackFileServer();
    LoopbackFileServer(const LoopbackFileServer&) = delete;
    LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }
    int gets() const { return gets_; }
    int requests() const { return requests_; }  // of any kind

private:
    void serve();

    std::string path_;
    std::string body_;
    unsigned long long listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> gets_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace plumo::test
