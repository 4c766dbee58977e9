// One GET of a small file from a server the user already downloads from: a cap on the body
// (the transfer ends as soon as more arrives), short time-outs, no redirect followed (the
// caller decides whether the next hop may be asked), and only the secrets it is handed.
#pragma once

#include "host_secrets.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace plumo {

struct BoundedGetRequest {
    std::string url;
    std::size_t max_body = 1024 * 1024;
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds total_timeout{10000};
    std::string cookie_pairs;                  // "a=1; b=2", or "" for none
    std::optional<Credentials> credentials;    // sent as Basic authentication
    std::function<bool()> give_up;             // asked while the request runs; true abandons it
};

struct BoundedGetAnswer {
    bool reached = false;        // an HTTP answer came (the body may still be cut short)
    std::string failure;         // why not, when not reached
    long status = 0;
    std::string location;        // the absolute address of a redirect, else ""
    bool too_large = false;      // the body went past max_body: `body` is empty, not a part
    std::string body;
};

BoundedGetAnswer bounded_get(const BoundedGetRequest& request);

}  // namespace plumo
