/*
 * Settles an address's scheme by hand, then lets libcurl's URL parser judge the whole. The text
 * returned is the one built here, not one rebuilt by libcurl, so whatever follows the scheme stays
 * as typed. The FTP test compares lower-case text only and so relies on an address that has been
 * through the check.
 */
#include "url_check.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace plumo {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The length of a leading "scheme://", or 0 when the text has none.
std::size_t scheme_length(const std::string& text) {
    const std::size_t separator = text.find("://");
    if (separator == std::string::npos || separator == 0 || !is_ascii_alpha(text[0])) return 0;
    for (std::size_t i = 1; i < separator; ++i) {
        const char c = text[i];
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return separator + 3;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::optional<std::string> checked_http_url(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Taken as unsigned char, UTF-8 bytes from 0x80 up do not compare as negative, and so pass.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; })) {
        return std::nullopt;
    }
    std::string url = text;
    const std::size_t scheme = scheme_length(url);
    if (scheme == 0) {
        url = "http://" + url;
    } else {
        const std::string name = lower(url.substr(0, scheme));
        if (name != "http://" && name != "https://" && name != "ftp://") return std::nullopt;
        url.replace(0, scheme, name);
    }
    // "http:///x" names no host; curl would take the path for one.
    const std::size_t authority = url.find("://") + 3;
    if (authority >= url.size() || url[authority] == '/') return std::nullopt;

    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    const bool has_host = host[0] != '\0';
    // libcurl allocated this string for the caller, so it is released before either return below.
    curl_free(host);
    if (!has_host) return std::nullopt;
    return url;
}

bool is_ftp_url(const std::string& checked) { return checked.rfind("ftp://", 0) == 0; }

}  // namespace plumo
