// The checksum a user expects a download to have, as they give it when adding the address:
// an algorithm and a value, or a line pasted from a SHA256SUMS-style list. It goes to the
// engine as the download's "checksum" option and is kept in that same form.
#pragma once

#include "digest_algorithm.h"

#include <optional>
#include <string>
#include <string_view>

namespace plumo {

struct ExpectedChecksum {
    DigestAlgorithm algorithm = DigestAlgorithm::sha256;
    std::string hex;   // lower case, hex_digest_length(algorithm) digits
    bool operator==(const ExpectedChecksum&) const = default;
};

// From the two fields: `algorithm` in any spelling algorithm_named() takes, or empty to tell
// it by the value's length (32 MD5, 40 SHA-1, 64 SHA-256, 128 SHA-512). Spaces around the
// value are dropped. Absent when the value is not a digest of that algorithm.
std::optional<ExpectedChecksum> checksum_from_fields(std::string_view algorithm, std::string_view value);

// A pasted text: a bare digest, or one line of a checksum list in either form sums_line.h
// reads. `file_name` gets the name the line gives ("" for a bare digest), so the caller can
// show it beside the download's own name. Absent when it is neither.
std::optional<ExpectedChecksum> checksum_from_pasted(std::string_view text, std::string* file_name = nullptr);

// The engine's option text: "sha-256=<hex>", "md5=<hex>" and so on.
std::string engine_checksum_option(const ExpectedChecksum& checksum);

// Back from that text (a kept record, an engine's option); absent when it is not one.
std::optional<ExpectedChecksum> checksum_from_engine_option(std::string_view text);

// "SHA-256" and the like, for "Verified (SHA-256)".
std::string_view checksum_display_name(const ExpectedChecksum& checksum);

}  // namespace plumo
