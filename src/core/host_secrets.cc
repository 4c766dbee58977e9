/*
 * Takes addresses apart and builds the engine options that carry a download's cookie and
 * credentials together with the proxy settings confining them. An address is read in two ways:
 * origin_of lets curl parse it and lowers the case for comparison, while authority_of and
 * written_host cut the text itself, so its spelling survives. split_typed_credentials relies on
 * the textual cut too, and host_bound_engine_options needs both readings to succeed before it puts
 * a secret into its result. The functions share no state and report an unreadable address by an
 * absent value or an empty object.
 */
#include "host_secrets.h"

#include <curl/curl.h>
#include <glib.h>

#include <cstdlib>
#include <memory>

namespace plumo {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

struct GTextDeleter {
    void operator()(char* text) const { g_free(text); }
};

// A part the address lacks is an error code from curl, not an empty text, so it comes back absent.
// The text is curl's own allocation: it is copied, then released with curl_free.
std::optional<std::string> part_of(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> text(raw);
    return std::string(text.get());
}

std::string lower_ascii(std::string text) {
    for (char& c : text) c = g_ascii_tolower(c);
    return text;
}

// A percent-encoded part of the user information, decoded; as written when it does not decode.
std::string decoded(const std::string& text) {
    // GLib returns null for a malformed escape: "p%40ss" becomes "p@ss", while "50%" stays "50%".
    std::unique_ptr<char, GTextDeleter> plain(g_uri_unescape_string(text.c_str(), nullptr));
    return plain ? std::string(plain.get()) : text;
}

// Where the authority of an address begins and ends, or absent without "://".
std::optional<std::pair<std::size_t, std::size_t>> authority_of(const std::string& url) {
    const std::size_t separator = url.find("://");
    if (separator == std::string::npos) return std::nullopt;
    const std::size_t begin = separator + 3;
    const std::size_t end = url.find_first_of("/?#", begin);
    return std::pair{begin, end == std::string::npos ? url.size() : end};
}

// The host as the address writes it, brackets removed: the engine compares "no-proxy" with
// the host of each request as written.
std::optional<std::string> written_host(const std::string& url) {
    const auto authority = authority_of(url);
    if (!authority) return std::nullopt;
    std::string host = url.substr(authority->first, authority->second - authority->first);
    if (const std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        // An IPv6 host has colons of its own, so it is cut at its bracket and not at the first
        // colon: "[::1]:8080" gives "::1".
        host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string::npos) {
        host.erase(colon);
    }
    if (host.empty()) return std::nullopt;
    return host;
}

}  // namespace

std::optional<UrlOrigin> origin_of(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    const std::string text(url);
    // The view need not end in a null character, which curl requires, hence the copy. With no
    // flags set, curl does not guess a missing scheme, so "example.org/x" has no origin.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    std::optional<std::string> scheme = part_of(parsed.get(), CURLUPART_SCHEME);
    std::optional<std::string> host = part_of(parsed.get(), CURLUPART_HOST);
    std::optional<std::string> port = part_of(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->empty() || !port) return std::nullopt;
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    UrlOrigin origin;
    origin.scheme = lower_ascii(*scheme);
    origin.host = lower_ascii(*host);
    origin.port = std::strtol(port->c_str(), nullptr, 10);
    return origin;
}

bool same_origin(std::string_view a, std::string_view b) {
    const std::optional<UrlOrigin> first = origin_of(a);
    const std::optional<UrlOrigin> second = origin_of(b);
    // Two unreadable addresses would compare equal as absent values, so both must be present
    // first.
    return first && second && *first == *second;
}

TypedCredentials split_typed_credentials(const std::string& url) {
    TypedCredentials split{url, std::nullopt};
    const auto authority = authority_of(url);
    if (!authority) return split;
    const auto [begin, end] = *authority;
    // The last "@" ends the user information: a password may hold an "@" of its own.
    const std::size_t at = url.substr(begin, end - begin).rfind('@');
    if (at == std::string::npos) return split;

    const std::string user_information = url.substr(begin, at);
    // The first colon divides, so a password may hold more of them. The split comes before the
    // decoding, so that an encoded "%3A" in the user name is not taken for the divider.
    const std::size_t colon = user_information.find(':');
    Credentials credentials;
    credentials.user = decoded(user_information.substr(0, colon));
    if (colon != std::string::npos) credentials.password = decoded(user_information.substr(colon + 1));
    split.url = url.substr(0, begin) + url.substr(begin + at + 1);
    split.credentials = std::move(credentials);
    split.user_information = url.substr(begin, at + 1);
    return split;
}

Json ftp_credential_options(const std::optional<Credentials>& credentials) {
    Json options = Json::object();
    if (!credentials) return options;
    options["ftp-user"] = credentials->user;
    options["ftp-passwd"] = credentials->password;
    return options;
}

Json host_bound_engine_options(const std::string& url, const std::optional<Credentials>& credentials,
                               const std::string& cookie_header, const std::string& gate_proxy) {
    Json options = Json::object();
    if (!credentials && cookie_header.empty()) return options;
    // Without a host to hold them to, the secrets are not sent at all.
    const std::optional<std::string> host = written_host(url);
    if (!host || !origin_of(url)) return options;

    if (!cookie_header.empty()) options["header"] = Json::array({cookie_header});
    if (credentials) {
        options["http-user"] = credentials->user;
        options["http-passwd"] = credentials->password;
    }
    const std::string proxy = gate_proxy.empty() ? std::string(kUnreachableProxy) : gate_proxy;
    // Each protocol's own proxy would win over "all-proxy"; http requests go to the proxy as
    // whole addresses, https ones as CONNECT.
    for (const char* name : {"all-proxy", "http-proxy", "https-proxy"}) options[name] = proxy;
    options["proxy-method"] = "get";
    if (gate_proxy.empty()) {
        std::string hosts = *host;
        // A redirect may spell the same host in lower case, so both spellings are excepted:
        // "Example.org" gives "Example.org,example.org".
        if (const std::string lower = lower_ascii(*host); lower != *host) hosts += "," + lower;
        options["no-proxy"] = hosts;
    } else {
        options["no-proxy"] = "";
    }
    return options;
}

bool sent_to_unreachable_proxy(std::string_view engine_message) {
    // The address repeats the host of kUnreachableProxy and has to change with it.
    return engine_message.find("host 255.255.255.255,") != std::string_view::npos;
}

}  // namespace plumo
