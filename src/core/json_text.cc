/*
 * Writes a Json value as one line of ASCII text, walking it recursively and appending to a single
 * string. append_value handles the containers and sends keys and texts to append_string, which
 * decodes UTF-8 and writes what is not ASCII as escapes. Malformed UTF-8 turns into U+FFFD instead
 * of raising an error. The recursion goes as deep as the value nests, so the depth has to be
 * bounded where the value is made, as parse_json does.
 */
#include "json_text.h"

#include <cstdint>
#include <string_view>

namespace plumo {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the low 16 bits as four lower-case digits; higher bits are dropped, so larger code points
// must be split first.
void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    out += kHexDigits[(unit >> 12) & 0xF];
    out += kHexDigits[(unit >> 8) & 0xF];
    out += kHexDigits[(unit >> 4) & 0xF];
    out += kHexDigits[unit & 0xF];
}

void append_code_point(std::string& out, char32_t code_point) {
    if (code_point < 0x10000) {
        append_u_escape(out, static_cast<unsigned>(code_point));
        return;
    }
    const char32_t offset = code_point - 0x10000;
    append_u_escape(out, 0xD800 + static_cast<unsigned>(offset >> 10));
    append_u_escape(out, 0xDC00 + static_cast<unsigned>(offset & 0x3FF));
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence starting at `pos`. A malformed sequence yields U+FFFD and
// consumes its maximal valid prefix (at least one byte), so decoding always moves on.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t code_point = 0;
    // Bounds of the second byte rule out overlong forms, surrogates and values past U+10FFFF.
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall through to the last branch, together
    // with stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        // After E0, a second byte below A0 would spell a code point under U+0800; after ED, one
        // above 9F would spell a surrogate.
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        ++pos;
        return kReplacementCharacter;
    }
    std::size_t next = pos + 1;
    for (std::size_t i = 1; i < length; ++i, ++next) {
        if (next >= text.size()) {
            pos = next;
            return kReplacementCharacter;
        }
        const auto byte = static_cast<unsigned char>(text[next]);
        const bool fits = i == 1 ? (byte >= second_min && byte <= second_max)
                                 : is_continuation(byte);
        if (!fits) {
            // The byte that did not fit is left for the next call: E2 28 yields U+FFFD and then
            // "(".
            pos = next;
            return kReplacementCharacter;
        }
        // Each continuation byte adds six bits. E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    pos = next;
    return code_point;
}

void append_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        // char may be signed; without the cast, bytes from 0x80 up could compare as negative.
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x80) {
            // decode_utf8 moves pos itself, hence the jump past the ++pos below.
            append_code_point(out, decode_utf8(text, pos));
            continue;
        }
        ++pos;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // Like the control characters, DEL is written as an escape.
                if (byte < 0x20 || byte == 0x7F) {
                    append_u_escape(out, byte);
                } else {
                    out += static_cast<char>(byte);
                }
        }
    }
    out += '"';
}

void append_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            // ordered_json keeps members in insertion order, so the text follows that order too.
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ", ";
                first = false;
                append_string(out, key);
                out += ": ";
                append_value(out, member);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                append_value(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            return;
        default:
            // Numbers, booleans, null: nlohmann's own form ("1.0" stays "1.0").
            out += value.dump();
            return;
    }
}

}  // namespace

std::string to_json_text(const Json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace plumo
