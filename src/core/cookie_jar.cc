/*
 * Turns cookies.txt text into Cookie values and those into header text. Parsing keeps the order of
 * the lines and drops an unusable one without failing the rest. Choosing comes later:
 * cookie_pairs_for reads the address once, filters by scheme, host and path, and sends the matches
 * through the same sort and join that cookie_header_for_all applies to the whole list. The expiry
 * time plays no part in that choice. No state is kept between calls.
 */
#include "cookie_jar.h"

#include "regular_file.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <tuple>

namespace plumo {

namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";
constexpr std::size_t kFieldCount = 7;

// g_uri_parse hands its caller a reference; this gives it back on every way out of
// cookie_pairs_for.
struct GUriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
}

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below
        // 0x20 without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Empty fields are kept, so "a\t\tb" gives "a", "" and "b", and a cookie with an empty value still
// has seven fields. The views point into the text behind `line`, which must outlive them.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// The whole field must be a number: "", "12x", "1.5" and a figure too large for long long all give
// 0, which makes a session cookie.
long long expiry_of(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Domains compare as written, so ".example.org" comes before "example.org". Cookies equal in
// domain, path and name are all kept, in their input order.
std::vector<Cookie> sorted_for_header(std::vector<Cookie> cookies) {
    std::stable_sort(cookies.begin(), cookies.end(), [](const Cookie& a, const Cookie& b) {
        return std::tie(a.domain, a.path, a.name) < std::tie(b.domain, b.path, b.name);
    });
    return cookies;
}

std::string joined_pairs(const std::vector<Cookie>& cookies) {
    std::string text;
    for (const Cookie& cookie : cookies) {
        if (!text.empty()) text += "; ";
        // A cookie without a name is sent as its value alone, as browsers do.
        text += cookie.name.empty() ? cookie.value : cookie.name + "=" + cookie.value;
    }
    return text;
}

// `host` must already be in lower case; only the cookie's domain is lowered here. A leading dot
// allows subdomains even when the flag is false.
bool domain_matches(const Cookie& cookie, const std::string& host, bool host_is_address) {
    std::string domain = lower_ascii(cookie.domain);
    const bool leading_dot = !domain.empty() && domain.front() == '.';
    if (leading_dot) domain.erase(0, 1);
    if (domain.empty()) return false;
    if (host == domain) return true;
    // Only names have subdomains; 10.0.0.1 is not a subdomain of 0.0.1.
    if (host_is_address || !(leading_dot || cookie.include_subdomains)) return false;
    return host.size() > domain.size() + 1 && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool path_matches(std::string_view cookie_path, std::string_view request_path) {
    if (cookie_path.empty()) cookie_path = "/";
    if (!request_path.starts_with(cookie_path)) return false;
    // "/docs" takes "/docs" and "/docs/a" but not "/docsets". The size test comes first: once it
    // fails, the request path is the longer one and the index is in range.
    return cookie_path.size() == request_path.size() || cookie_path.back() == '/' ||
           request_path[cookie_path.size()] == '/';
}

}  // namespace

std::vector<Cookie> parse_cookies_txt(std::string_view text) {
    std::vector<Cookie> cookies;
    std::size_t start = 0;
    // Without a final newline the last line ends at text.size(), and `start` then becomes size +
    // 1, which ends the loop. After a final newline one more, empty line is read and skipped as
    // blank.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);

        bool http_only = false;
        // Tested before the comment rule, because this prefix begins with "#" too.
        if (line.starts_with(kHttpOnlyPrefix)) {
            http_only = true;
            line.remove_prefix(kHttpOnlyPrefix.size());
        } else if (line.starts_with('#') || is_blank(line)) {
            continue;
        }
        const std::vector<std::string_view> fields = split_tabs(line);
        if (fields.size() != kFieldCount) continue;
        // Has to follow the split: the separating tabs are control characters themselves and would
        // rule out every line.
        if (std::any_of(fields.begin(), fields.end(), has_control_character)) continue;

        Cookie cookie;
        cookie.domain = fields[0];
        cookie.include_subdomains = lower_ascii(fields[1]) == "true";
        cookie.path = fields[2];
        cookie.secure = lower_ascii(fields[3]) == "true";
        cookie.expires = expiry_of(fields[4]);
        cookie.name = fields[5];
        cookie.value = fields[6];
        cookie.http_only = http_only;
        if (cookie.domain.empty()) continue;
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

Status read_cookies_txt(const std::filesystem::path& file, std::vector<Cookie>& cookies) {
    const RegularFileText text = read_regular_file(file, kLargestCookieFile);
    // On failure `cookies` keeps what it held; it is replaced, not added to, only after a
    // successful read.
    if (text.outcome != FileRead::read) return Status::failure(file.string() + " " + text.reason);
    cookies = parse_cookies_txt(text.content);
    return Status::success();
}

std::string cookie_header_for_all(const std::vector<Cookie>& cookies) {
    return "Cookie: " + joined_pairs(sorted_for_header(cookies));
}

std::string cookie_header_for(std::string_view url, const std::vector<Cookie>& cookies) {
    std::string pairs = cookie_pairs_for(url, cookies);
    return pairs.empty() ? "" : "Cookie: " + pairs;
}

std::string cookie_pairs_for(std::string_view url, const std::vector<Cookie>& cookies) {
    // g_uri_parse needs a terminating NUL, which a string_view does not promise.
    const std::string address(url);
    const std::unique_ptr<GUri, GUriDeleter> uri(
        g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri || g_uri_get_host(uri.get()) == nullptr) return "";

    const std::string scheme = lower_ascii(g_uri_get_scheme(uri.get()));
    const std::string host = lower_ascii(g_uri_get_host(uri.get()));
    if (host.empty()) return "";
    const bool host_is_address = g_hostname_is_ip_address(host.c_str());
    std::string path = g_uri_get_path(uri.get());
    if (path.empty()) path = "/";

    std::vector<Cookie> matching;
    for (const Cookie& cookie : cookies) {
        if (cookie.secure && scheme != "https") continue;
        if (!domain_matches(cookie, host, host_is_address)) continue;
        if (!path_matches(cookie.path, path)) continue;
        matching.push_back(cookie);
    }
    return joined_pairs(sorted_for_header(std::move(matching)));
}

}  // namespace plumo
