/*
 * Checksums arrive as separate fields, as pasted text or as an engine option, and end as an
 * algorithm with its normalized hex digest. The pasted and option forms are taken apart first and
 * then use checksum_from_fields, except that a line with a file name goes through parse_sums_line.
 * engine_checksum_option writes the "name=hex" form that checksum_from_engine_option reads.
 */
#include "expected_checksum.h"

#include "sums_line.h"

namespace plumo {

namespace {

std::string_view trimmed(std::string_view text) {
    const std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::optional<ExpectedChecksum> checksum_from_fields(std::string_view algorithm, std::string_view value) {
    value = trimmed(value);
    algorithm = trimmed(algorithm);
    // Without a named algorithm the digest's length decides, which is why the value is trimmed
    // first.
    const std::optional<DigestAlgorithm> chosen =
        algorithm.empty() ? algorithm_of_length(value.size()) : algorithm_named(algorithm);
    if (!chosen) return std::nullopt;
    std::optional<std::string> hex = normalized_hex_digest(value, *chosen);
    if (!hex) return std::nullopt;
    return ExpectedChecksum{*chosen, std::move(*hex)};
}

std::optional<ExpectedChecksum> checksum_from_pasted(std::string_view text, std::string* file_name) {
    // A copied line usually comes with its line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.find('\n') != std::string_view::npos) return std::nullopt;
    if (file_name) file_name->clear();
    // A digest alone is tried first; file_name then stays empty.
    if (std::optional<ExpectedChecksum> bare = checksum_from_fields("", text)) return bare;
    std::optional<SumsLine> line = parse_sums_line(trimmed(text));
    if (!line) return std::nullopt;
    if (file_name) *file_name = line->name;
    return ExpectedChecksum{*algorithm_of_length(line->hex.size()), std::move(line->hex)};
}

std::string engine_checksum_option(const ExpectedChecksum& checksum) {
    return std::string(engine_algorithm_name(checksum.algorithm)) + "=" + checksum.hex;
}

std::optional<ExpectedChecksum> checksum_from_engine_option(std::string_view text) {
    const std::size_t equals = text.find('=');
    // "=abc" is refused here, since an empty name would make checksum_from_fields choose by
    // length.
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    return checksum_from_fields(text.substr(0, equals), text.substr(equals + 1));
}

std::string_view checksum_display_name(const ExpectedChecksum& checksum) {
    return display_algorithm_name(checksum.algorithm);
}

}  // namespace plumo
