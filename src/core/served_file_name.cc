/*
 * Extracts a file name from a Content-Disposition value or from an address and makes it fit as a
 * single name in a folder. Header text is split into parameters, decoded to UTF-8 and cut to its
 * last segment; an address is cut first and decoded afterwards. Both then go through
 * undisguised_name and fit_name, and an empty result means that there is no name to use.
 */
#include "served_file_name.h"

#include "peer_client_name.h"
#include "undisguised_name.h"

#include <glib.h>

#include <algorithm>
#include <optional>

namespace plumo {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only, so the locale has no say and other bytes stay as they are.
std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct Parameters {
    std::optional<std::string> plain;      // filename
    std::optional<std::string> extended;   // filename*, still encoded
};

// Reads `name=value` pairs after the disposition type; a value is a token or a quoted text
// with backslash escapes. Only the first of each name counts.
Parameters parameters_of(std::string_view header) {
    Parameters found;
    std::size_t pos = header.find(';');
    while (pos != std::string_view::npos && pos < header.size()) {
        ++pos;  // past ';'
        // Everything from the semicolon to the next equals sign is taken as the name; without an
        // equals sign no further parameter can follow.
        const std::size_t equals = header.find('=', pos);
        if (equals == std::string_view::npos) break;
        const std::string name = lower_case(trimmed(header.substr(pos, equals - pos)));
        pos = equals + 1;
        while (pos < header.size() && is_blank(header[pos])) ++pos;
        std::string value;
        if (pos < header.size() && header[pos] == '"') {
            ++pos;
            while (pos < header.size() && header[pos] != '"') {
                // Skips the backslash and takes the next character as it is, so an escaped quote
                // does not end the value. A backslash at the very end of the header is kept.
                if (header[pos] == '\\' && pos + 1 < header.size()) ++pos;
                value += header[pos++];
            }
            // Searching from the closing quote leaves semicolons inside the quoted text alone and
            // skips whatever stands before the next one. When there is none, pos becomes npos and
            // ends the loop.
            pos = header.find(';', pos);
        } else {
            const std::size_t end = header.find(';', pos);
            value = std::string(trimmed(header.substr(pos, end == std::string_view::npos ? end : end - pos)));
            pos = end;
        }
        if (name == "filename" && !found.plain) found.plain = std::move(value);
        if (name == "filename*" && !found.extended) found.extended = std::move(value);
    }
    return found;
}

// Each Latin-1 byte is its own code point, so those from 0x80 up need two UTF-8 bytes: 0xE9
// becomes 0xC3 0xA9.
std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

bool is_utf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// "UTF-8''na%C3%AFve.txt": the charset, a language, and the percent-encoded bytes.
std::optional<std::string> extended_value(std::string_view value) {
    const std::size_t first = value.find('\'');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = value.find('\'', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string charset = lower_case(value.substr(0, first));
    const std::string bytes = percent_decoded_bytes(value.substr(second + 1));
    if (charset == "utf-8") return bytes;
    if (charset == "iso-8859-1") return latin1_to_utf8(bytes);
    // An unknown charset or a missing apostrophe counts as no value, which lets the caller fall
    // back to the plain filename.
    return std::nullopt;
}

std::string_view last_segment(std::string_view path) {
    // Both kinds of slash separate here, since a server may send a path in the style of another
    // system.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One name within the folder: trimmed of blanks, a separator (an encoded one in an address)
// made "_", and "" when that leaves nothing, "." or "..".
std::string fit_name(std::string_view name) {
    std::string visible(trimmed(name));
    // The dot names stand for the folder itself and its parent, so neither can name a file.
    if (visible.empty() || visible == "." || visible == "..") return "";
    std::replace(visible.begin(), visible.end(), '/', '_');
    std::replace(visible.begin(), visible.end(), '\\', '_');
    return visible;
}

}  // namespace

std::string content_disposition_file_name(std::string_view header) {
    const Parameters parameters = parameters_of(header);
    std::optional<std::string> raw;
    if (parameters.extended) raw = extended_value(*parameters.extended);
    if (!raw && parameters.plain) raw = is_utf8(*parameters.plain) ? *parameters.plain : latin1_to_utf8(*parameters.plain);
    if (!raw) return "";
    // The extended value is already decoded here, so an encoded slash separates too: a%2Fb.txt is
    // cut to b.txt. fit_name comes last because it has to judge the name as undisguised_name
    // leaves it.
    return fit_name(undisguised_name(last_segment(*raw)));
}

std::string undisguised_address_file_name(std::string_view url) {
    // The query and fragment go first, as either may hold slashes that would mislead the search
    // for the last segment.
    std::string_view address = url.substr(0, url.find_first_of("?#"));
    if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
        const std::size_t path = address.find('/');
        // An address with a host but no path has no file name; without this step the host would be
        // taken for one.
        address = path == std::string_view::npos ? std::string_view() : address.substr(path);
    }
    const std::size_t slash = address.rfind('/');
    // The segment is found before decoding, so an encoded slash stays part of the name until
    // fit_name makes it an underscore.
    const std::string name = percent_decoded_bytes(slash == std::string_view::npos ? address : address.substr(slash + 1));
    if (name.empty() || !is_utf8(name)) return "";
    const std::string undisguised = undisguised_name(name);
    // The comparison comes before fit_name, so a name that would only lose blanks or separators
    // does not count as changed.
    if (undisguised == name) return "";
    return fit_name(undisguised);
}

}  // namespace plumo
