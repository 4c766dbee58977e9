// The HEAD request a download task sends before it hands an address to the engine: it tells
// whether the server can be reached at all, whether it asks for a password, and where its
// redirects end. The redirects are followed here, hop by hop, so that each hop gets only the
// cookies and credentials that belong to it.
#pragma once

#include "cookie_jar.h"
#include "host_secrets.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plumo {

struct HeadTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds total{20000};    // for the whole chain of redirects
};

// What the requests may carry, each only where it belongs.
struct HeadSecrets {
    // Every hop gets the cookies that match its own address (domain, path, secure).
    std::vector<Cookie> cookies;
    // For the first address's origin (scheme, host, port) only, whatever the redirects do.
    std::optional<Credentials> credentials;
    // Typed into the address by the user: sent from the first request on. Otherwise they are
    // sent once that origin has answered 401, and then to its later hops too.
    bool credentials_up_front = false;
};

struct HeadAnswer {
    // false: no HTTP answer at all (refused, unresolvable host, time-out, too many redirects,
    // a redirect to something other than http or https, given up).
    bool reached = false;
    std::string failure;   // the reason when not reached
    long status = 0;       // the final status, after redirects
    // The address that gave the final answer: the first one itself when nothing redirected.
    std::string final_url;
    // The credentials belong to `final_url` (its origin is the first address's) and were
    // asked for there or typed in: the download sends them.
    bool credentials_for_final = false;
    // Some request of the chain carried a cookie or the credentials: the way to `final_url`
    // may depend on them.
    bool carried_secrets = false;
    // The final answer's Content-Disposition header, as the server sent it; "" without one.
    std::string content_disposition;
};

inline constexpr long kMaxRedirects = 20;

// Sends HEAD to `url`, following redirects (at most kMaxRedirects). Any HTTP status counts as
// reached, a refusal of HEAD (405, 501) included. `give_up` is asked while a request runs;
// true abandons it.
HeadAnswer head_request(const std::string& url, const HeadTimeouts& timeouts = {},
                        const std::function<bool()>& give_up = {}, const HeadSecrets& secrets = {});

}  // namespace plumo
