/*
 * Scans a checksum list for one file's digest, passing over lines that don't parse or don't fit
 * the name or algorithm.
 */
#include "sums_file.h"

#include "sums_line.h"

namespace plumo {

std::optional<ExpectedChecksum> find_sum_for_file(std::string_view list, std::string_view file_name,
                                                  DigestAlgorithm algorithm) {
    std::optional<ExpectedChecksum> found;
    while (!list.empty()) {
        const std::size_t end = list.find('\n');
        const std::string_view line = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);

        const std::optional<SumsLine> parsed = parse_sums_line(line);
        if (!parsed || parsed->name != file_name) continue;
        if (parsed->hex.size() != hex_digest_length(algorithm)) continue;
        // A line that names no algorithm is accepted on its digest's length alone.
        if (parsed->algorithm && *parsed->algorithm != algorithm) continue;
        // Repeating the same digest is fine; two different ones give no result.
        if (found && found->hex != parsed->hex) return std::nullopt;
        found = ExpectedChecksum{algorithm, parsed->hex};
    }
    return found;
}

}  // namespace plumo
