#include "peer_client_name.h"

#include "undisguised_name.h"

#include <glib.h>

#include <array>
#include <utility>

namespace plumo {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Tested in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kClientPrefixes{{
    {"-AR", "Aria2"},
    {"-TR", "Transmission"},
    {"-qB", "qBittorrent"},
    {"-DE", "Deluge"},
    {"-UT", "\u00b5Torrent"},
    {"-AZ", "Azureus/Vuze"},
    {"-LT", "libtorrent"},
}};

}  // namespace

std::string valid_utf8_text(std::string_view bytes) {
    // A peer id is 20 raw bytes, mostly random after the client prefix: replacement marks
    // for them would only clutter the label, so what is not a printable character goes.
    std::string text;
    text.reserve(bytes.size());
    const char* at = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    while (at < end) {
        const gunichar character = g_utf8_get_char_validated(at, end - at);
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
            ++at;  // not a character here: try from the next byte
            continue;
        }
        const char* next = g_utf8_next_char(at);
        // NUL would cut the label short; other control characters show as boxes.
        if (!g_unichar_iscntrl(character)) text.append(at, next);
        at = next;
    }
    return text;
}

std::string percent_decoded_bytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return bytes;
}

std::string percent_decode_utf8(std::string_view text) {
    return valid_utf8_text(percent_decoded_bytes(text));
}

std::string peer_client_text(std::string_view peer_id) {
    std::string decoded = percent_decode_utf8(peer_id);
    for (const auto& [prefix, name] : kClientPrefixes) {
        if (decoded.starts_with(prefix)) {
            // The prefixes are ASCII, so three characters are three bytes.
            return std::string(name) + " (" + undisguised_name(decoded.substr(3)) + ")";
        }
    }
    return undisguised_name(decoded);
}

}  // namespace plumo
