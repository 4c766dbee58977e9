// HTTP exchanges over libcurl. Easy handles are pooled, so consecutive requests to the same
// engine reuse their connection instead of opening a new one per call; every exchange has a
// connect and a total time-out. Safe to use from many threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plumo {

struct HttpTimeouts {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds total{15000};
};

struct HttpResponse {
    bool transport_ok = false;     // false: no HTTP answer at all (refused, time-out, bad address)
    std::string transport_error;   // what went wrong when transport_ok is false
    long status = 0;               // HTTP status when transport_ok
    std::string body;
};

// What a request to a listener on this machine must be sure of before it writes a byte.
struct ListenerCheck {
    // Asked before each request: while it says no, nothing is sent at all.
    std::function<bool()> may_send;
    // Asked just before a new connection's socket is made and again once it is connected,
    // before its first byte: it carries requests only when both answers are there and the same
    // (so the listener it reached is the one that was there before). A connection proved so
    // stays trusted until it closes; only new connections are asked.
    std::function<std::optional<std::string>()> proof;
};

class HttpTransport {
public:
    HttpTransport();
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // With `check`, the request goes out only as that check allows.
    HttpResponse post_json(const std::string& url, const std::string& body,
                           const HttpTimeouts& timeouts = {}, const ListenerCheck* check = nullptr);
    HttpResponse get(const std::string& url, const HttpTimeouts& timeouts = {});

private:
    // body: the POST body, or null for a GET.
    HttpResponse perform(const std::string& url, const std::string* body, const HttpTimeouts& timeouts,
                         const ListenerCheck* check);
    struct PooledHandle;
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

}  // namespace plumo
