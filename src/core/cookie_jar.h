// Cookies from a Netscape-format cookies.txt (what browser extensions export) and the
// "Cookie: " header texts the engine is given.
#pragma once

#include "status.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

struct Cookie {
    std::string domain;            // as written, a leading "." included
    bool include_subdomains = false;
    std::string path;
    bool secure = false;
    long long expires = 0;         // seconds since 1970; 0 for a session cookie
    std::string name;
    std::string value;
    bool http_only = false;        // the line began with "#HttpOnly_"
};

// One cookie per line of seven tab-separated fields; "#HttpOnly_" lines are cookies, other
// "#" lines comments. Session and expired cookies are kept. Lines that are not cookies, and
// cookies holding a carriage return or another control character (which would break the
// header), are left out.
std::vector<Cookie> parse_cookies_txt(std::string_view text);

Status read_cookies_txt(const std::filesystem::path& file, std::vector<Cookie>& cookies);

// "Cookie: " and every cookie as name=value, ordered by domain, path and name, joined by "; ".
// "Cookie: " alone when there are none.
std::string cookie_header_for_all(const std::vector<Cookie>& cookies);

// The header for one request: only the cookies a browser would send to `url` (the domain is
// the host or, for a subdomain cookie, a suffix of it at a "."; the path is a prefix of the
// address's path at a "/"; secure cookies only over https), in the order above. "" when none
// matches or the address cannot be read.
std::string cookie_header_for(std::string_view url, const std::vector<Cookie>& cookies);

// The same cookies without "Cookie: " in front, as "a=1; b=2".
std::string cookie_pairs_for(std::string_view url, const std::vector<Cookie>& cookies);

}  // namespace plumo
