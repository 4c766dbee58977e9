// One line of a checksum list as sha256sum and its kin write it ("<hex>  <name>", "<hex> *<name>"
// for a file read in binary mode) or as the BSD tools and `sha256sum --tag` do
// ("SHA256 (<name>) = <hex>"). Such lists come from servers and from the user's clipboard.
#pragma once

#include "digest_algorithm.h"

#include <optional>
#include <string>
#include <string_view>

namespace plumo {

struct SumsLine {
    // Named by the BSD form; the other form names none (its length tells).
    std::optional<DigestAlgorithm> algorithm;
    std::string hex;    // lower case, of a length one of the four algorithms has
    std::string name;   // exactly as written: no path is taken apart, nothing trimmed
};

// A line without its line ending (a trailing carriage return is dropped). Absent for a
// malformed line: no digest, a digest that is not hexadecimal or of no known length (or not
// the length of the named algorithm), an empty name, or a name with a control character.
// A GNU line that begins with "\" has its name escaped ("\\" and "\n"); it is unescaped.
std::optional<SumsLine> parse_sums_line(std::string_view line);

}  // namespace plumo
