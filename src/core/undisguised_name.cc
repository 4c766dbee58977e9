#include "undisguised_name.h"

#include "text_escape.h"

#include <cstdint>
#include <optional>

namespace plumo {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The code point of the UTF-8 sequence at text[pos] and its length, or nothing when the
// bytes there do not form one (overlong forms, surrogates and values past U+10FFFF included).
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    if (lead < 0x80) return Decoded{lead, 1};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Decoded{value, length};
}

bool in(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

// Characters that draw nothing of their own and change how the text around them reads or
// which characters it seems to hold.
bool is_invisible_format(char32_t c) {
    return c == 0x00AD                   // soft hyphen
           || c == 0x061C                // Arabic letter mark
           || c == 0x180E                // Mongolian vowel separator
           || c == 0x200B                // zero-width space
           || in(c, 0x200E, 0x200F)      // left-to-right and right-to-left marks
           || in(c, 0x202A, 0x202E)      // embeddings, overrides and their end
           || in(c, 0x2060, 0x2064)      // word joiner, invisible operators
           || in(c, 0x2066, 0x2069)      // isolates and their end
           || in(c, 0x206A, 0x206F)      // deprecated format controls
           || c == 0xFEFF                // zero-width no-break space (byte order mark)
           || in(c, 0xFFF9, 0xFFFB)      // interlinear annotation
           || in(c, 0x1BCA0, 0x1BCA3)    // shorthand format controls
           || in(c, 0x1D173, 0x1D17A)    // musical symbol format controls
           || in(c, 0xE0000, 0xE007F);   // tag characters
}

bool is_control(char32_t c) {
    return c < 0x20 || in(c, 0x7F, 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string undisguised_name(std::string_view name) {
    const std::string plain = without_terminal_escapes(name);
    const std::string_view text(plain);
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::optional<Decoded> decoded = decode_at(text, pos);
        if (!decoded) {
            out += kReplacementCharacter;
            ++pos;
            continue;
        }
        const char32_t c = decoded->code_point;
        if (is_control(c)) {
            out += '_';
        } else if (!is_invisible_format(c)) {
            out.append(text.substr(pos, decoded->length));
        }
        pos += decoded->length;
    }
    return out;
}

}  // namespace plumo
