/*
 * Turns a peer's address into a country code with one HTTP request, and separately a country code
 * into a flag emoji. country_code puts only IP literals into the request address, then hands the
 * body of a 200 answer to country_code_from_answer; a refusal at any of these steps comes out as
 * "". country_flag checks its code again by itself, so it can be given any text.
 */
#include "ip_geolocation.h"

#include "build-config.h"
#include "json_parse.h"

#include "socket_port.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace plumo {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The buffer has the size of an IPv6 address because inet_pton writes its result there, and the
// larger family has to fit; only the return value matters here.
bool is_ip_literal(const std::string& address) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, address.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

// Holds only for code points above U+FFFF, since the four-byte lead is written unconditionally:
// U+1F1E6 becomes F0 9F 87 A6.
void append_utf8(std::string& out, char32_t code_point) {
    // Regional indicators lie above U+FFFF: four bytes.
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
}

}  // namespace

std::string geolocation_base() {
    const char* overridden = std::getenv("PLUMO_GEOLOCATION_BASE");
    if (overridden && *overridden) return overridden;
    return PLUMO_GEOLOCATION_BASE;
}

std::string geolocation_request_address(std::string_view base, std::string_view address) {
    while (base.ends_with('/')) base.remove_suffix(1);
    std::string url(base);
    url += "/json/";
    url += address;
    url += "?fields=countryCode";
    return url;
}

std::string country_code_from_answer(std::string_view body) {
    const auto answer = parse_json(body);
    // Text that parse_json refuses arrives as a discarded value, which is no object either, so
    // this one test covers both cases.
    if (!answer.is_object()) return "";
    const auto code = answer.find("countryCode");
    if (code == answer.end() || !code->is_string()) return "";
    const std::string text = code->get<std::string>();
    if (text.size() != 2 || !is_ascii_letter(text[0]) || !is_ascii_letter(text[1])) return "";
    return text;
}

std::string country_flag(std::string_view code) {
    if (code.size() != 2 || !is_ascii_letter(code[0]) || !is_ascii_letter(code[1])) return "";
    std::string flag;
    for (char letter : code) {
        const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
        // The symbols stand in alphabetical order from U+1F1E6 for A, so "de" gives offsets 3 and
        // 4: U+1F1E9 and U+1F1EA, eight bytes in all.
        append_utf8(flag, U'\U0001F1E6' + static_cast<char32_t>(upper - 'A'));
    }
    return flag;
}

IpGeolocation::IpGeolocation(std::string base, std::chrono::milliseconds timeout)
    : base_(std::move(base)), timeout_(timeout) {}

std::string IpGeolocation::country_code(const std::string& address) {
    // A peer's address comes from the swarm: only a plain address may shape the request.
    if (!is_ip_literal(address)) return "";
    const HttpResponse response =
        http_.get(geolocation_request_address(base_, address), HttpTimeouts{timeout_, timeout_});
    if (!response.transport_ok || response.status != 200) return "";
    return country_code_from_answer(response.body);
}

}  // namespace plumo
