#include "sums_line.h"

namespace plumo {

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool has_control_character(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// "\\" and "\n" as sha256sum writes them for a name with a backslash or a line break in it;
// absent for any other escape.
std::optional<std::string> unescaped_name(std::string_view name) {
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            plain.push_back(name[i]);
            continue;
        }
        if (++i == name.size()) return std::nullopt;
        if (name[i] == '\\') plain.push_back('\\');
        else if (name[i] == 'n') plain.push_back('\n');
        else return std::nullopt;
    }
    return plain;
}

std::optional<SumsLine> finished(std::optional<DigestAlgorithm> named, std::string_view hex,
                                 std::string name) {
    const std::optional<DigestAlgorithm> by_length = algorithm_of_length(hex.size());
    if (!by_length || (named && *named != *by_length)) return std::nullopt;
    std::optional<std::string> normalized = normalized_hex_digest(hex, *by_length);
    if (!normalized || name.empty()) return std::nullopt;
    // An escaped line break is a real character of the name; other control characters are not.
    std::string checked = name;
    for (char& c : checked) {
        if (c == '\n') c = ' ';
    }
    if (has_control_character(checked)) return std::nullopt;
    return SumsLine{named, std::move(*normalized), std::move(name)};
}

// "SHA256 (name) = hex": the name is everything between the first " (" and the last ") = ".
std::optional<SumsLine> parse_bsd_line(std::string_view line) {
    const std::size_t open = line.find(" (");
    const std::size_t close = line.rfind(") = ");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
        return std::nullopt;
    }
    const std::optional<DigestAlgorithm> algorithm = algorithm_named(line.substr(0, open));
    if (!algorithm) return std::nullopt;
    return finished(algorithm, line.substr(close + 4),
                    std::string(line.substr(open + 2, close - open - 2)));
}

std::optional<SumsLine> parse_gnu_line(std::string_view line) {
    bool escaped = false;
    if (!line.empty() && line.front() == '\\') {
        escaped = true;
        line.remove_prefix(1);
    }
    std::size_t hex_end = 0;
    while (hex_end < line.size() && is_hex_digit(line[hex_end])) ++hex_end;
    if (hex_end == 0 || hex_end + 1 >= line.size() || line[hex_end] != ' ') return std::nullopt;
    std::string_view rest = line.substr(hex_end + 1);
    // The mode character: " " for text, "*" for binary. A single space before the name is
    // what some other tools write.
    if (rest.front() == ' ' || rest.front() == '*') rest.remove_prefix(1);
    std::optional<std::string> name = escaped ? unescaped_name(rest) : std::string(rest);
    if (!name) return std::nullopt;
    return finished(std::nullopt, line.substr(0, hex_end), std::move(*name));
}

}  // namespace

std::optional<SumsLine> parse_sums_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    if (std::optional<SumsLine> bsd = parse_bsd_line(line)) return bsd;
    return parse_gnu_line(line);
}

}  // namespace plumo
