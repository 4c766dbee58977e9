#include "text_escape.h"

#include "progress_format.h"

namespace plumo {

namespace {

constexpr char kEscape = '\x1B';

bool in_range(char c, char low, char high) { return c >= low && c <= high; }

// Length of the escape sequence that starts at text[start] (an ESC), or 0 when the characters
// after it do not form one; the ESC then stays as it is.
std::size_t escape_sequence_length(std::string_view text, std::size_t start) {
    std::size_t pos = start + 1;
    if (pos >= text.size()) return 0;
    const char introducer = text[pos];
    if (in_range(introducer, '@', 'Z') || in_range(introducer, '\\', '_')) return 2;
    if (introducer != '[') return 0;
    ++pos;
    // The three classes do not overlap, so taking each greedily is the only possible match.
    while (pos < text.size() && in_range(text[pos], '0', '?')) ++pos;
    while (pos < text.size() && in_range(text[pos], ' ', '/')) ++pos;
    if (pos >= text.size() || !in_range(text[pos], '@', '~')) return 0;
    return pos + 1 - start;
}

}  // namespace

std::string without_terminal_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] == kEscape) {
            if (const std::size_t length = escape_sequence_length(text, pos); length > 0) {
                pos += length;
                continue;
            }
        }
        out += text[pos];
        ++pos;
    }
    return out;
}

std::string escape_special_characters(std::string_view text) {
    const std::string plain = without_terminal_escapes(text);
    std::string out;
    out.reserve(plain.size());
    for (const char c : plain) {
        if (c == '&') {
            out += "&amp;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string total_speed_text(std::uint64_t total_bytes_per_second, std::size_t completed,
                             std::size_t task_count, const Translate& translate) {
    const SpeedFigure figure = speed_figure(total_bytes_per_second);
    std::string text = figure.number + translate(figure.unit_key);
    if (task_count > 0) {
        text += kFigureSeparator;
        text += std::to_string(completed) + "/" + std::to_string(task_count);
    }
    return text;
}

}  // namespace plumo
