// Country flags for peer addresses, from an outside IP geolocation service: the request, the
// answer, the flag, and the lookup itself. Any thread.
#pragma once

#include "http_transport.h"

#include <chrono>
#include <string>
#include <string_view>

namespace plumo {

// The service's base address: the environment's PLUMO_GEOLOCATION_BASE when set and not
// empty, else the build setting.
std::string geolocation_base();

// base + "/json/" + address + "?fields=countryCode"; a trailing "/" of the base is dropped
// so the path has no empty segment.
std::string geolocation_request_address(std::string_view base, std::string_view address);

// The answer's `countryCode` when the answer is a JSON object holding two ASCII letters
// there; "" for anything else.
std::string country_code_from_answer(std::string_view body);

// The emoji flag of a two-letter code (either case): two regional indicator symbols. ""
// for anything that is not two ASCII letters.
std::string country_flag(std::string_view code);

// Asks the service about one address at a time, each request limited to `timeout`.
class IpGeolocation {
public:
    explicit IpGeolocation(std::string base,
                           std::chrono::milliseconds timeout = std::chrono::seconds(2));

    // The country code of `address`, or "" on any failure (no answer, time-out, another
    // status than 200, a malformed answer). Only IP address literals are sent; anything
    // else is never put into a request.
    std::string country_code(const std::string& address);

private:
    std::string base_;
    std::chrono::milliseconds timeout_;
    HttpTransport http_;
};

}  // namespace plumo
