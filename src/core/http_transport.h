// HTTP exchanges over libcurl. Easy handles are pooled, so consecutive requests to the same
// engine reuse their connection instead of opening a new one per call; every exchange has a
// connect and a total time-out. Safe to use from many threads at once.
#pragma once

#include <chrono>
#include <memory>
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

class HttpTransport {
public:
    HttpTransport();
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    HttpResponse post_json(const std::string& url, const std::string& body,
                           const HttpTimeouts& timeouts = {});
    HttpResponse get(const std::string& url, const HttpTimeouts& timeouts = {});

private:
    // body: the POST body, or null for a GET.
    HttpResponse perform(const std::string& url, const std::string* body, const HttpTimeouts& timeouts);
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

}  // namespace plumo
