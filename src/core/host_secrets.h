// Cookies and credentials belong to one host. The rules that keep them there: whose address is
// whose (scheme, host and port), a password typed into an address taken out of it, and the
// engine options that hold a download's secrets to the host they were meant for.
#pragma once

#include "json_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace plumo {

struct Credentials {
    std::string user;
    std::string password;
};

// Where an address leads: its scheme and host in lower case and its port (the scheme's own when
// none is written). Credentials go only to the origin they were given for, as curl sends them.
struct UrlOrigin {
    std::string scheme;
    std::string host;     // without the brackets of an IPv6 address
    long port = 0;
    bool operator==(const UrlOrigin&) const = default;
};

// Absent when the address cannot be read or names no host.
std::optional<UrlOrigin> origin_of(std::string_view url);

// Whether both addresses can be read and lead to the same origin.
bool same_origin(std::string_view a, std::string_view b);

// An address with "user:password@" in it, taken apart: `url` without them (otherwise exactly
// as given) and the decoded user name and password. Without user information, `url` is the
// address unchanged and `credentials` is absent.
struct TypedCredentials {
    std::string url;
    std::optional<Credentials> credentials;
    std::string user_information;   // as written, with its "@" ("" without credentials)
};
TypedCredentials split_typed_credentials(const std::string& url);

// The engine options of one download's secrets for the address the engine is given: "header"
// for a non-empty `cookie_header`, "http-user" and "http-passwd" for `credentials`. The engine
// would send both to wherever a redirect leads it, so whenever either is given the options
// also send every request of the download through a proxy:
// - `gate_proxy` (an OriginGate's address, which lets only the address's origin through),
//   with no exception for any host: the usual case, with an engine on this machine;
// - without one (an engine elsewhere cannot reach the gate), a proxy that nothing can listen
//   on, with the address's host as the one exception ("no-proxy"): a redirect to another host
//   fails there. The engine's exceptions know hosts only, so a redirect to another port of
//   the same host still gets the secrets.
// An empty object when there is nothing to send.
Json host_bound_engine_options(const std::string& url, const std::optional<Credentials>& credentials,
                               const std::string& cookie_header, const std::string& gate_proxy);

// "ftp-user" and "ftp-passwd" for a user and password typed into an FTP address, or an empty
// object. FTP has no redirects, so they reach only the address's own server.
Json ftp_credential_options(const std::optional<Credentials>& credentials);

// The proxy that nothing can listen on: a TCP connection to the broadcast address is refused
// by the system itself (port 0, in contrast, is read by the engine as its default, port 80).
inline constexpr const char* kUnreachableProxy = "http://255.255.255.255:9";

// Whether the engine's error message for a download says it was sent to that proxy: a
// redirect to another host, which would have had the secrets.
bool sent_to_unreachable_proxy(std::string_view engine_message);

}  // namespace plumo
